// Scaffolding the tests share: a temporary directory per test, a small disk
// that fills, whole files read and written, numbers from the environment,
// byte edits of a file, and a forked child that writes to its parent through
// a pipe (the crash and damage runs).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace kova::testing {

// A fresh directory, kova-<tag>-XXXXXX under the system's temporary folder,
// removed with everything in it by the destructor.
class TempDir {
 public:
  explicit TempDir(const std::string& tag = "test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// A small file system (a tmpfs of `size`, as "4m") mounted on `dir` (made
// here) for the life of the object, where the test may mount one (as root):
// mounted() says, and a test without one skips. Fill() writes the file
// "filler" there until the disk is full; Free(blocks) gives back that many
// 4096-byte blocks of it.
class SmallDisk {
 public:
  SmallDisk(const std::filesystem::path& dir, const std::string& size);
  ~SmallDisk();
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  bool mounted() const { return mounted_; }
  const std::filesystem::path& path() const { return dir_; }
  void Fill() const;
  void Free(uintmax_t blocks) const;

 private:
  std::filesystem::path dir_;
  bool mounted_ = false;
};

// The whole file ("" when it cannot be read).
std::string ReadFile(const std::filesystem::path& p);
// Replaces the file's contents with `bytes`.
void WriteFile(const std::filesystem::path& p, const std::string& bytes);
// The same, then gives the file mode 0755 (a program a test runs) when
// `executable`, else 0644.
void WriteFile(const std::filesystem::path& p, const std::string& bytes, bool executable);
// Makes directory `p` (and its parents); returns `p`.
std::filesystem::path MakeDir(const std::filesystem::path& p);
// Changes the file in place: `bytes` over the bytes at `at` (the file grows
// when they reach past its end); Flip inverts the bits of one byte; Cut
// keeps the first `size` bytes.
void Overwrite(const std::filesystem::path& p, size_t at, const std::string& bytes);
void FlipByte(const std::filesystem::path& p, size_t at, unsigned char mask = 0xff);
void CutFile(const std::filesystem::path& p, size_t size);

// The number in environment variable `name`, else `fallback`.
long EnvNumber(const char* name, long fallback);

// A child process running `body`, which gets the write end of a pipe and
// must end with _exit (returning from it exits with 0). The parent reads
// what it wrote; the destructor kills and reaps it if still running.
class ForkedChild {
 public:
  explicit ForkedChild(const std::function<void(int out)>& body);
  ~ForkedChild();
  ForkedChild(const ForkedChild&) = delete;
  ForkedChild& operator=(const ForkedChild&) = delete;
  bool started() const { return pid_ > 0; }
  // Reads until `done(output so far)` holds or the child closes its end;
  // what was read is appended to output().
  void ReadUntil(const std::function<bool(const std::string&)>& done);
  // Reads until the child closes its end (it ended).
  void ReadAll();
  // Kills it (SIGKILL), reaps it and reads what is left; returns the wait status.
  int Kill();
  // Waits for it to end and reads what is left; returns the wait status.
  int Wait();
  const std::string& output() const { return output_; }

 private:
  bool ReadSome();
  int Reap();
  pid_t pid_ = -1;
  int in_ = -1;
  std::string output_;
};

}  // namespace kova::testing
