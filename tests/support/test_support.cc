/*
 * Gives tests real directories, mounts, files and processes, and cleans up after them in
 * destructors. Overwrite and FlipByte read the whole file, change it in memory and write it back.
 * A child's output comes in through ReadSome, which the other reading methods repeat, and both
 * Kill and Wait finish in Reap.
 */
#include "tests/support/test_support.h"

#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

namespace kova::testing {

TempDir::TempDir(const std::string& tag) {
  // mkdtemp replaces the six X's in place, so it needs a writable string, and path_ is taken only
  // afterwards.
  std::string t = (std::filesystem::temp_directory_path() / ("kova-" + tag + "-XXXXXX")).string();
  if (!::mkdtemp(t.data())) std::abort();
  path_ = t;
}

TempDir::~TempDir() {
  // The overload with an error code keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

SmallDisk::SmallDisk(const std::filesystem::path& dir, const std::string& size) : dir_(dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir_, ec);
  const std::string options = "size=" + size;
  // A process that is not root never attempts the mount; mounted_ then stays false and the
  // destructor unmounts nothing.
  mounted_ = ::geteuid() == 0 && ::mount("tmpfs", dir_.c_str(), "tmpfs", 0, options.c_str()) == 0;
}

SmallDisk::~SmallDisk() {
  // MNT_DETACH lets the unmount succeed while a file there is still open.
  if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
}

void SmallDisk::Fill() const {
  std::ofstream filler(dir_ / "filler", std::ios::binary);
  const std::string block(4096, 'f');
  // Flushing after each block makes a full disk fail the stream at once, which ends the loop.
  while (filler.write(block.data(), static_cast<std::streamsize>(block.size())) && filler.flush()) {
  }
}

void SmallDisk::Free(uintmax_t blocks) const {
  const std::filesystem::path filler = dir_ / "filler";
  // `blocks` must not exceed what the filler holds, as the subtraction is unsigned. Freeing 3 of
  // 10 blocks leaves 40960 - 12288 = 28672 bytes.
  std::filesystem::resize_file(filler, std::filesystem::file_size(filler) - 4096u * blocks);
}

std::string ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const std::filesystem::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << bytes;
}

void WriteFile(const std::filesystem::path& p, const std::string& bytes, bool executable) {
  WriteFile(p, bytes);
  std::filesystem::permissions(p, executable ? std::filesystem::perms(0755) : std::filesystem::perms(0644));
}

std::filesystem::path MakeDir(const std::filesystem::path& p) {
  std::filesystem::create_directories(p);
  return p;
}

void Overwrite(const std::filesystem::path& p, size_t at, const std::string& bytes) {
  std::string b = ReadFile(p);
  // Two bytes written at 5 into a 3-byte file make it 7 long, with zeros at 3 and 4.
  if (b.size() < at + bytes.size()) b.resize(at + bytes.size(), '\0');
  b.replace(at, bytes.size(), bytes);
  WriteFile(p, b);
}

void FlipByte(const std::filesystem::path& p, size_t at, unsigned char mask) {
  std::string b = ReadFile(p);
  if (at < b.size()) b[at] = static_cast<char>(static_cast<unsigned char>(b[at]) ^ mask);
  WriteFile(p, b);
}

void CutFile(const std::filesystem::path& p, size_t size) {
  std::error_code ec;
  std::filesystem::resize_file(p, size, ec);
}

long EnvNumber(const char* name, long fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::atol(v) : fallback;
}

ForkedChild::ForkedChild(const std::function<void(int out)>& body) {
  int fds[2];
  if (::pipe(fds) != 0) return;
  // Each side closes the end it does not use. While the parent held a write end, its reads would
  // never see end of file.
  pid_ = ::fork();
  if (pid_ == 0) {
    ::close(fds[0]);
    body(fds[1]);
    ::_exit(0);
  }
  ::close(fds[1]);
  if (pid_ < 0) {
    ::close(fds[0]);
    return;
  }
  in_ = fds[0];
}

ForkedChild::~ForkedChild() {
  if (pid_ > 0) Kill();
  if (in_ >= 0) ::close(in_);
}

bool ForkedChild::ReadSome() {
  if (in_ < 0) return false;
  char buf[4096];
  ssize_t n = ::read(in_, buf, sizeof buf);
  // End of file and errors are treated alike, and in_ at -1 makes later calls return at once.
  if (n <= 0) {
    ::close(in_);
    in_ = -1;
    return false;
  }
  output_.append(buf, static_cast<size_t>(n));
  return true;
}

void ForkedChild::ReadUntil(const std::function<bool(const std::string&)>& done) {
  while (!done(output_) && ReadSome()) {}
}

void ForkedChild::ReadAll() {
  while (ReadSome()) {}
}

int ForkedChild::Reap() {
  int status = 0;
  if (pid_ > 0) ::waitpid(pid_, &status, 0);
  // Forgetting the pid keeps a later Kill or the destructor from signalling a process already
  // reaped.
  pid_ = -1;
  ReadAll();
  return status;
}

int ForkedChild::Kill() {
  if (pid_ > 0) ::kill(pid_, SIGKILL);
  return Reap();
}

int ForkedChild::Wait() {
  // Reading comes first: a child blocked on a full pipe would never exit, and waitpid would hang.
  ReadAll();
  return Reap();
}

}  // namespace kova::testing
