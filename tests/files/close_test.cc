// Putting a created file in place at Close, and a rebuild's new keys: a
// rename or a folder's sync that fails is the close's (or the rebuild's)
// failure, naming the file and the cause, and the next open finishes what
// was left or finds the old file as it was.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "runtime/files/inspect.h"
#include "runtime/files/mem_io.h"
#include "runtime/files/recfile.h"
#include "tests/files/fixture.h"

namespace kova::testing {
namespace {

using Call = files::MemIo::Call;

class CloseFailure : public ::testing::Test {
 protected:
  void SetUp() override { opts_.io = &io_; }
  // A file of `count` records, put in place by its Close (whose result is returned).
  Status Make(int count) {
    DataFile f(kTst, dir_);
    if (Status s = f.Create(opts_); !s.ok()) return s;
    for (int id = 1; id <= count; ++id) {
      Fill(f, {id, "n" + std::to_string(id)});
      if (Status s = f.Add(); !s.ok()) return s;
    }
    return f.Close();
  }
  // Every call of `call` on the file named `name` fails with errno `e`.
  void Fail(Call call, const std::string& name, int e) {
    io_.SetFault([call, name, e](Call c, const std::filesystem::path& p) {
      return c == call && files::Name(p) == name ? files::SysError("cannot use", p, e) : Status::OK();
    });
  }
  // The records an open finds, or the open's failure.
  std::string Records() {
    DataFile f(kTst, dir_);
    Status s = f.Open(opts_);
    if (!s.ok()) return s.text();
    std::string report;
    if (!CheckFile(kTst, dir_, opts_, &report).ok()) return report;
    return std::to_string(f.Records()) + " records";
  }
  bool Temporaries() const {
    for (const auto& p : io_.Names())
      if (p.string().back() == '~') return true;
    return false;
  }

  files::MemIo io_;
  std::filesystem::path dir_ = "/church";
  OpenOptions opts_;
};

TEST_F(CloseFailure, ARenameOrSyncAfterTheDataFileIsReportedAndTheNextOpenFinishes) {
  struct Case {
    const char* what;
    Call call;
    const char* file;
    const char* cause;
    bool open_fails_meanwhile;  // the next open cannot finish while the cause stays
  };
  const std::vector<Case> cases = {
      {"the key file's rename", Call::kRename, "TST_KOVA.K", "cannot use TST_KOVA.K", true},
      {"the memo file's rename", Call::kRename, "TST_KOVA.M", "cannot use TST_KOVA.M", true},
      {"the folder's sync", Call::kSyncDir, "TST_KOVA.DAT", "cannot use TST_KOVA.DAT", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    io_.Clear();
    ASSERT_TRUE(Make(5).ok());
    Fail(c.call, c.file, EIO);
    const Status s = Make(2);
    EXPECT_EQ(s.code(), kIo);
    for (const std::string& part : std::vector<std::string>{"TST_KOVA.DAT: the new file is in place", c.cause,
                                                            std::strerror(EIO), "open the file again"})
      EXPECT_NE(s.text().find(part), std::string::npos) << s.text();
    const std::string meanwhile = Records();
    if (c.open_fails_meanwhile) {
      EXPECT_NE(meanwhile.find("TST_KOVA.DAT: the new files of its creation are not all in place yet"),
                std::string::npos)
          << meanwhile;
      EXPECT_NE(meanwhile.find(c.cause), std::string::npos) << meanwhile;
    }
    io_.SetFault(nullptr);
    EXPECT_EQ(Records(), "2 records");
    EXPECT_FALSE(Temporaries());
  }
}

TEST_F(CloseFailure, ADataFileThatCannotBeRenamedLeavesTheOldFile) {
  ASSERT_TRUE(Make(5).ok());
  Fail(Call::kRename, "TST_KOVA.DAT", EIO);
  const Status s = Make(2);
  EXPECT_EQ(s.code(), kIo);
  EXPECT_NE(s.text().find("TST_KOVA.DAT was not replaced (cannot use TST_KOVA.DAT"), std::string::npos) << s.text();
  io_.SetFault(nullptr);
  EXPECT_EQ(Records(), "5 records");
  EXPECT_FALSE(Temporaries());
}

TEST_F(CloseFailure, ARebuildWhoseNewKeysCannotBeMadeToLastFails) {
  ASSERT_TRUE(Make(5).ok());
  Fail(Call::kSyncDir, "TST_KOVA.K", EIO);
  DataFile f(kTst, dir_);
  const Status s = f.RebuildKeys(opts_);
  EXPECT_EQ(s.code(), kIo);
  EXPECT_NE(s.text().find("cannot use TST_KOVA.K"), std::string::npos) << s.text();
  io_.SetFault(nullptr);
  EXPECT_TRUE(f.RebuildKeys(opts_).ok()) << f.ErrorText();
  EXPECT_EQ(f.Records(), 5u);
}

// An open that cannot open files (too many open) where no creation was cut
// short is not told that one was: it looks for new parts only where there are.
TEST_F(CloseFailure, NoNewPartsAreLookedForWhereThereAreNone) {
  ASSERT_TRUE(Make(3).ok());
  for (const char* name : {"TST_KOVA.K~", "TST_KOVA.M~", "TST_KOVA.T~"}) {
    SCOPED_TRACE(name);
    Fail(Call::kOpen, name, EMFILE);
    EXPECT_EQ(Records(), "3 records");
  }
}

}  // namespace
}  // namespace kova::testing
