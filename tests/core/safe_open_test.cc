// Making and opening files where another user may have put something at
// the name first: a link is never followed, a FIFO never waited on, only a
// plain file of ours is replaced, and never through another name of it.
#include "runtime/core/safe_open.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>

#include "tests/support/test_support.h"

namespace kova {
namespace {

using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

struct Planted {
  const char* what;
  std::function<void(const std::filesystem::path& at, const std::filesystem::path& target)> plant;
  bool created;      // CreateFresh makes the file in its place
  int create_errno;  // else fails with this
  int open_errno;    // OpenPlain's errno, 0 when it opens
};

const Planted kPlanted[] = {
    {"nothing", [](auto&, auto&) {}, true, 0, ENOENT},
    {"a stale plain file of ours", [](auto& at, auto&) { WriteFile(at, "stale"); }, true, 0, 0},
    {"a hard link to a file of ours", [](auto& at, auto& target) { ASSERT_EQ(::link(target.c_str(), at.c_str()), 0); },
     true, 0, 0},
    // Taken for another user's only where the test may give it away (as root).
    {"a plain file of another user",
     [](auto& at, auto&) {
       WriteFile(at, "theirs");
       if (::geteuid() == 0) {
         ASSERT_EQ(::chown(at.c_str(), 65534, 65534), 0);
       }
     },
     false, EEXIST, 0},
    {"a symbolic link", [](auto& at, auto& target) { ASSERT_EQ(::symlink(target.c_str(), at.c_str()), 0); }, false,
     ELOOP, ELOOP},
    {"a link to nowhere", [](auto& at, auto&) { ASSERT_EQ(::symlink("nowhere", at.c_str()), 0); }, false, ELOOP, ELOOP},
    {"a FIFO", [](auto& at, auto&) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }, false, EEXIST, EINVAL},
    {"a folder", [](auto& at, auto&) { std::filesystem::create_directory(at); }, false, EEXIST, EINVAL},
};

TEST(SafeOpen, WhatStandsAtTheNameIsReplacedOnlyWhenItIsAPlainFileOfOurs) {
  for (const Planted& c : kPlanted) {
    SCOPED_TRACE(c.what);
    TempDir dir("safe-open");
    const auto target = dir.path() / "private";
    const auto at = dir.path() / "WORK.TMP";
    WriteFile(target, "private text");
    c.plant(at, target);
    if (std::string(c.what) == "a plain file of another user" && ::geteuid() != 0) continue;
    const int fd = CreateFresh(at, O_WRONLY, 0600);
    const int e = errno;
    EXPECT_EQ(fd >= 0, c.created);
    if (fd >= 0) {
      ASSERT_EQ(::write(fd, "new", 3), 3);
      ::close(fd);
      EXPECT_EQ(ReadFile(at), "new");
      struct stat st {};
      ASSERT_EQ(::lstat(at.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0600u);
    } else {
      EXPECT_EQ(e, c.create_errno);
    }
    // Whatever the name led to keeps its bytes.
    EXPECT_EQ(ReadFile(target), "private text");
    if (!c.created) {
      EXPECT_FALSE(NotCreatedText(at).empty());
    }
    if (std::string(c.what) == "a plain file of another user") {
      EXPECT_EQ(ReadFile(at), "theirs");
    }
  }
}

TEST(SafeOpen, OnlyAPlainFileIsOpenedAndAFifoNeverWaitedOn) {
  for (const Planted& c : kPlanted) {
    SCOPED_TRACE(c.what);
    TempDir dir("safe-open");
    const auto target = dir.path() / "private";
    const auto at = dir.path() / "DATA.DAT";
    WriteFile(target, "private text");
    c.plant(at, target);
    for (int access : {O_RDONLY, O_RDWR}) {
      // A FIFO opened for reading without O_NONBLOCK would wait here for a writer.
      const int fd = OpenPlain(at, access);
      const int e = errno;
      EXPECT_EQ(fd >= 0, c.open_errno == 0);
      if (fd >= 0) {
        EXPECT_EQ(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
        ::close(fd);
      } else {
        EXPECT_EQ(e, c.open_errno);
      }
    }
    EXPECT_EQ(ReadFile(target), "private text");
  }
}

}  // namespace
}  // namespace kova
