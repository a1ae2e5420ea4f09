// The sample church keeps its totals by the same rules: gifts --retotal over
// it corrects nothing.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/gifts/gifts_support.h"

namespace kova::gifts {
namespace {

std::string Shell(const std::string& cmd, int* rc) {
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[512];
  while (std::fgets(buf, sizeof buf, p)) out += buf;
  *rc = ::pclose(p);
  return out;
}

TEST(SampleChurch, RetotalFindsNothingToCorrect) {
  const std::string bin = KOVA_BIN_DIR;
  if (!std::filesystem::exists(bin + "/demo1")) GTEST_SKIP() << "demo1 is not built";
  testing::TempDir dir;
  const std::string cd = "cd '" + dir.path().string() + "' && env -u KOVA_OWNER_PASSWORD ";
  int rc = -1;
  Shell(cd + "'" + bin + "/demo1' --today 2026-12-20 --families 60 2>&1", &rc);
  ASSERT_EQ(rc, 0);
  const std::string out = Shell(cd + "'" + bin + "/gifts' --retotal --check 2>&1", &rc);
  EXPECT_EQ(rc, 0) << out;
  EXPECT_NE(out.find("0 corrections in 0 records"), std::string::npos) << out;
  // Statements for every giver of the year, one file each.
  const std::string made = Shell(cd + "'" + bin + "/gifts' --statements 2026 --to OUT 2>&1", &rc);
  EXPECT_EQ(rc, 0) << made;
  int files = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir.path() / "OUT")) files += e.is_regular_file();
  EXPECT_GT(files, 10);
  EXPECT_NE(made.find(std::to_string(files) + " statements for 2026 saved in OUT"), std::string::npos) << made;
}

}  // namespace
}  // namespace kova::gifts
