// Writes and reads in place through the real files' shared view: what a
// copy into the view writes is the file's at once for every other reader,
// bytes past the file's end and past the view make the file and the view
// grow, a file cut short under the view and a file open for reading only
// give what the calls give, never a crash.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/files/io.h"
#include "tests/support/test_support.h"

namespace kova::files {
namespace {

class SharedViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_.path() / "T.K";
    fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd_, 0);
    ASSERT_EQ(::ftruncate(fd_, 4 * kPage), 0);
  }
  void TearDown() override {
    io_.DropShared(view_);
    ::close(fd_);
  }
  static std::vector<uint8_t> Page(uint8_t fill) { return std::vector<uint8_t>(kPage, fill); }
  Status Write(uint8_t fill, uint64_t off) {
    const std::vector<uint8_t> p = Page(fill);
    return io_.WriteShared(fd_, view_, p.data(), p.size(), off, path_);
  }
  // The bytes at `off` as another handle reads them with a call.
  std::vector<uint8_t> Pread(uint64_t off, size_t n = kPage) {
    int other = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    std::vector<uint8_t> got(n);
    const ssize_t r = ::pread(other, got.data(), n, off_t(off));
    ::close(other);
    got.resize(r < 0 ? 0 : size_t(r));
    return got;
  }

  static constexpr size_t kPage = 4096;
  testing::TempDir dir_{"shared-view"};
  std::filesystem::path path_;
  int fd_ = -1;
  Io& io_ = PosixIo();
  Io::SharedView view_;
};

TEST_F(SharedViewTest, CopiesAreTheFilesBytesAndTheFileAndViewGrow) {
  ASSERT_TRUE(Write(1, 2 * kPage).ok());
  EXPECT_NE(view_.base, nullptr);  // the file's own pages went through the view
  EXPECT_EQ(Pread(2 * kPage), Page(1));
  // Past the end, then far past the view's room: the file grows each time,
  // and a second write there goes through a view made anew.
  for (uint64_t off : {uint64_t{6} * kPage, uint64_t{200} << 20}) {
    ASSERT_TRUE(Write(2, off).ok());
    EXPECT_EQ(io_.Size(fd_), off + kPage);
    ASSERT_TRUE(Write(3, off).ok());
    EXPECT_EQ(Pread(off), Page(3));
    EXPECT_GE(view_.length, off + kPage);
  }
  // What another handle writes with a call is read through the view.
  int other = ::open(path_.c_str(), O_RDWR | O_CLOEXEC);
  const std::vector<uint8_t> p = Page(4);
  ASSERT_EQ(::pwrite(other, p.data(), kPage, 0), ssize_t(kPage));
  ::close(other);
  std::vector<uint8_t> got(kPage);
  size_t n = 0;
  ASSERT_TRUE(io_.ReadShared(fd_, view_, got.data(), kPage, 0, &n, path_).ok());
  EXPECT_EQ(n, kPage);
  EXPECT_EQ(got, Page(4));
}

TEST_F(SharedViewTest, AFileCutShortUnderTheViewReadsShortAndIsWrittenAgain) {
  ASSERT_TRUE(Write(1, 3 * kPage).ok());
  ASSERT_EQ(::truncate(path_.c_str(), off_t(kPage)), 0);  // another program cuts it
  std::vector<uint8_t> got(kPage);
  size_t n = 99;
  ASSERT_TRUE(io_.ReadShared(fd_, view_, got.data(), kPage, 3 * kPage, &n, path_).ok());
  EXPECT_EQ(n, 0u);
  ASSERT_TRUE(Write(5, 3 * kPage).ok());
  EXPECT_EQ(io_.Size(fd_), 4 * kPage);
  EXPECT_EQ(Pread(3 * kPage), Page(5));
}

TEST_F(SharedViewTest, AFileOpenForReadingIsReadThroughAViewAndRefusesWrites) {
  ASSERT_TRUE(Write(7, kPage).ok());
  io_.DropShared(view_);
  ::close(fd_);
  fd_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  std::vector<uint8_t> got(kPage);
  size_t n = 0;
  ASSERT_TRUE(io_.ReadShared(fd_, view_, got.data(), kPage, kPage, &n, path_).ok());
  EXPECT_EQ(got, Page(7));
  EXPECT_NE(view_.base, nullptr);
  EXPECT_FALSE(view_.writable);
  EXPECT_EQ(Write(8, kPage).code(), kIo);
  EXPECT_EQ(Pread(kPage), Page(7));
}

// A page of a sparse file finds no room on a full disk: the copy's bus error
// becomes the write's kNoSpace, and the write goes in once there is room.
TEST(SharedViewDiskTest, NoRoomForAPageIsAFullDiskNotACrash) {
  testing::TempDir dir("shared-view-disk");
  testing::SmallDisk disk(dir.path() / "disk", "1m");
  if (!disk.mounted()) GTEST_SKIP() << "no small file system to fill here";
  const std::filesystem::path path = disk.path() / "T.K";
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, 64 * 4096), 0);  // a hole: no page has room yet
  Io& io = PosixIo();
  Io::SharedView view;
  const std::vector<uint8_t> page(4096, 9);
  ASSERT_TRUE(io.WriteShared(fd, view, page.data(), page.size(), 0, path).ok());
  disk.Fill();
  EXPECT_EQ(io.WriteShared(fd, view, page.data(), page.size(), 40 * 4096, path).code(), kNoSpace);
  disk.Free(16);
  EXPECT_TRUE(io.WriteShared(fd, view, page.data(), page.size(), 40 * 4096, path).ok());
  std::vector<uint8_t> got(4096);
  size_t n = 0;
  ASSERT_TRUE(io.ReadShared(fd, view, got.data(), got.size(), 40 * 4096, &n, path).ok());
  EXPECT_EQ(got, page);
  io.DropShared(view);
  ::close(fd);
}

}  // namespace
}  // namespace kova::files
