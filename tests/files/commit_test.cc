// An addition that fails at any of its writes or syncs, to a file shared
// with other programs or held open: the call reports it, and the next open
// (after a rebuild where it asks for one) finds every earlier record and the
// new one either whole or absent, with a sound file.
#include <gtest/gtest.h>

#include <cerrno>
#include <map>
#include <string>
#include <vector>

#include "runtime/files/inspect.h"
#include "runtime/files/mem_io.h"
#include "runtime/files/recfile.h"
#include "tests/files/fixture.h"

namespace kova {
namespace {

using files::MemIo;
using testing::Fill;
using testing::kTst;
using testing::Order;

TEST(CommitTest, AnAdditionFailingAtAnyWriteLeavesTheFileBeforeOrAfterIt) {
  struct Case {
    const char* what;
    MemIo::Call call;
    const char* file;
  } cases[] = {
      {"the memo", MemIo::Call::kWrite, "TST_KOVA.M"},
      {"the record", MemIo::Call::kWrite, "TST_KOVA.DAT"},
      {"the record's sync", MemIo::Call::kSync, "TST_KOVA.DAT"},
      {"a key page or the meta page", MemIo::Call::kWrite, "TST_KOVA.K"},
  };
  const std::vector<int32_t> before{1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  for (bool exclusive : {false, true})
    for (bool stays : {false, true})
    for (const Case& c : cases)
      // The n-th such call of the addition fails (and, where the failure
      // stays, every one after it: a disk that stopped), until an n the
      // addition does not reach.
      for (int n = 1;; ++n) {
        SCOPED_TRACE(std::string(c.what) + (exclusive ? ", held open" : ", shared") +
                     (stays ? ", for good" : ", once") + ", call " + std::to_string(n));
        MemIo io;
        OpenOptions o;
        o.io = &io;
        o.exclusive = exclusive;
        {
          DataFile f(kTst, "/church");
          ASSERT_TRUE(f.Create(o).ok()) << f.ErrorText();
          ASSERT_TRUE(f.Close().ok());
          ASSERT_TRUE(f.Open(o).ok()) << f.ErrorText();
          for (int32_t id : before) {
            Fill(f, {id, "n" + std::to_string(id), "s"});
            ASSERT_TRUE(f.Add().ok()) << f.ErrorText();
          }
          int calls = 0;
          io.SetFault([&](MemIo::Call call, const std::filesystem::path& p) {
            if (call != c.call || files::Name(p) != c.file || ++calls < n || (!stays && calls > n)) return Status::OK();
            return files::SysError("cannot use", p, EIO);
          });
          Fill(f, {11, "eleven", "s"});
          const Status s = f.Add();
          io.SetFault(nullptr);
          if (s.ok() && calls < n) {  // n is past the addition's calls of this kind
            EXPECT_GT(n, 1) << "the addition made no such call";
            break;
          }
          EXPECT_EQ(s.code(), kIo) << "a failed call went unreported: " << s.text();
          f.Close();
        }
        DataFile f(kTst, "/church");
        Status s = f.Open(o);
        if (s.code() == kRebuildKeys) s = f.RebuildKeys(o);
        ASSERT_TRUE(s.ok()) << s.text();
        std::vector<int32_t> got = Order(f, "TST:K_ID");
        if (got.size() == before.size() + 1) {
          EXPECT_EQ(got.back(), 11);
        }
        got.resize(std::min(got.size(), before.size()));
        EXPECT_EQ(got, before);
        EXPECT_EQ(Order(f, "TST:K_NAME").size(), f.Records());
        ASSERT_TRUE(f.Close().ok());
        std::string report;
        EXPECT_TRUE(CheckFile(kTst, "/church", o, &report).ok()) << report;
        ASSERT_LT(n, 50) << "the addition never got past its calls";
      }
}

}  // namespace
}  // namespace kova
