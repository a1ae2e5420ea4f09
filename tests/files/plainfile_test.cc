#include "runtime/files/plainfile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

namespace kova {
namespace {

namespace fs = std::filesystem;

TEST(PlainFile, OnlyARegularFileOpensAndTellsItsSize) {
  const fs::path dir = fs::temp_directory_path() / ("plainfile-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  { std::ofstream(dir / "CTL_KOVA.DAT", std::ios::binary) << std::string(1198, 'x'); }
  fs::create_directory(dir / "DIR.DAT");
  ASSERT_EQ(::mkfifo((dir / "FIFO.DAT").c_str(), 0600), 0);

  PlainFile f;
  ASSERT_TRUE(f.Open(dir / "CTL_KOVA.DAT").ok());
  EXPECT_EQ(f.Size(), 1198);
  EXPECT_TRUE(f.Close().ok());
  EXPECT_EQ(f.Size(), -1);

  struct {
    const char* name;
    int code;
  } refused[] = {{"MISSING.DAT", kNoFile}, {"DIR.DAT", kNoAccess}, {"FIFO.DAT", kNoAccess}};
  for (const auto& r : refused) {
    Status s = f.Open(dir / r.name);
    EXPECT_EQ(s.code(), r.code) << r.name << ": " << s.text();
    EXPECT_FALSE(f.is_open()) << r.name;
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace kova
