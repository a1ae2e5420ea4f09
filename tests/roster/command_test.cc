/*
 * Runs the roster command inside the test process and checks its exit codes, its error text and
 * what it did to the files. Each Church closes its files before a command works on its directory
 * and is reopened to look at the result.
 */
#include "roster/command.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "tests/roster/church_support.h"

namespace kova::roster {
namespace {
namespace fs = std::filesystem;
using testing::Church;

// Replaces the text in err on each call and drops the normal output.
int RunRoster(const std::vector<std::string>& args, const fs::path& dir, std::string* err) {
  std::ostringstream out, e;
  int code = RunCommand(args, dir.string(), testing::TestSettings(), out, e);
  *err = e.str();
  return code;
}

TEST(Command, ExportAndImportFromTheCommandLine) {
  std::string err;
  // Exit 2 is for arguments that do not fit together: no path, two actions, or a map without an
  // import.
  EXPECT_EQ(RunRoster({"--import"}, ".", &err), 2);
  EXPECT_EQ(RunRoster({"--export", "a", "--import", "b"}, ".", &err), 2);
  EXPECT_EQ(RunRoster({"--export", "a", "--map", "X=Y"}, ".", &err), 2);

  Church from, to;
  from.Family(1, "Smith");
  from.Member(1, 1, "Smith", "Ann");
  from.m().Close();
  fs::path out = from.dir() / "out";
  fs::create_directory(out);
  ASSERT_EQ(RunRoster({"--export", out.string()}, from.dir(), &err), 0) << err;
  to.m().Close();
  ASSERT_EQ(RunRoster({"--import", out.string()}, to.dir(), &err), 0) << err;
  // The exported row carries member number 1, so this second import meets the same member and the
  // count stays 1.
  ASSERT_EQ(RunRoster({"--import", (out / "members.csv").string()}, to.dir(), &err), 0) << err;
  to.Reopen();
  EXPECT_EQ(to.m().mbr.Records(), 1u);
  to.m().Close();
  // A refused file: the reason on the error output, exit 1.
  std::ofstream(out / "bad.csv") << "LAST_NAME,FAMILY_NO\nJones,77\n";
  EXPECT_EQ(RunRoster({"--import", (out / "bad.csv").string()}, to.dir(), &err), 1);
  EXPECT_EQ(err, "bad.csv line 2: FAMILY_NO: there is no family number 77\n"
                 "roster: 1 row was refused; nothing was imported\n");
}

}  // namespace
}  // namespace kova::roster
