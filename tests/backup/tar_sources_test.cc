// The archive's sources are read by their own names only: a plain file is
// hashed and archived as it is, while a link at a source's name (which
// could lead anywhere) or a FIFO (which would hang the read) is refused at
// once, naming it, and nothing is read through it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "runtime/archive/tar.h"
#include "tests/support/test_support.h"

namespace kova {
namespace {

namespace fs = std::filesystem;
constexpr const char* kBytes = "the member's bytes\n";

struct Source {
  const char* what;
  void (*put)(const fs::path& at, const fs::path& elsewhere);
  int code;
  const char* says;  // "" for a source that is archived
};

TEST(TarSources, OnlyAPlainFileAtItsOwnNameIsHashedAndArchived) {
  const Source sources[] = {
      {"a plain file", [](const fs::path& at, const fs::path&) { std::ofstream(at) << kBytes; }, kOk, ""},
      {"a link to a plain file",
       [](const fs::path& at, const fs::path& elsewhere) {
         std::ofstream(elsewhere) << kBytes;
         fs::create_symlink(elsewhere, at);
       },
       kNoAccess, "SOURCE.DAT is a symbolic link"},
      {"a FIFO", [](const fs::path& at, const fs::path&) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }, kNoAccess,
       "SOURCE.DAT is a FIFO"},
      {"nothing", [](const fs::path&, const fs::path&) {}, kNoFile, "File not found: SOURCE.DAT"},
  };
  for (const Source& src : sources) {
    SCOPED_TRACE(src.what);
    testing::TempDir dir("tar-sources");
    const fs::path at = dir.path() / "SOURCE.DAT";
    src.put(at, dir.path() / "ELSEWHERE.DAT");
    std::string hex;
    uint64_t size = 0;
    const Status hashed = archive::HashFile(at, &hex, &size);
    archive::TarWriter w;
    ASSERT_TRUE(w.Open(dir.path() / "out.tar", false).ok());
    const Status added = w.AddFile("SOURCE.DAT", at, std::string(kBytes).size(), 0);
    for (const Status& s : {hashed, added}) {
      EXPECT_EQ(s.code(), src.code) << s.text();
      EXPECT_NE(s.text().find(src.says), std::string::npos) << s.text();
    }
    if (src.code != kOk) continue;
    EXPECT_EQ(size, std::string(kBytes).size());
    archive::Sha256 sha;
    sha.Update(reinterpret_cast<const uint8_t*>(kBytes), size);
    EXPECT_EQ(hex, sha.Hex());
    ASSERT_TRUE(w.Finish().ok());
    archive::TarReader r;
    ASSERT_TRUE(r.Open(dir.path() / "out.tar").ok());
    std::string name, got;
    ASSERT_TRUE(r.Next(&name, &size).ok());
    ASSERT_TRUE(r.Read([&](std::span<const uint8_t> b) {
                   got.append(reinterpret_cast<const char*>(b.data()), b.size());
                   return Status::OK();
                 }).ok());
    EXPECT_EQ(name, "SOURCE.DAT");
    EXPECT_EQ(got, kBytes);
  }
}

}  // namespace
}  // namespace kova
