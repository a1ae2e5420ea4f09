// Archives in the standard tar form (POSIX ustar), optionally compressed
// with gzip, so any system can open them without the suite. Members are
// plain files only, written and read as streams: nothing is held in memory
// but one block.
//
// The writer makes a new file (never overwriting one), and Finish() puts the
// archive on disk (synced) before it returns. The reader takes both forms,
// compressed or not, and refuses anything that is not a ustar archive of
// plain files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "runtime/core/status.h"

namespace kova::archive {

// SHA-256 over a stream of bytes; Hex() gives the 64 lower-case digits.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void Update(const uint8_t* p, size_t n);
  std::string Hex();  // ends the stream

 private:
  struct Ctx;
  std::unique_ptr<Ctx> ctx_;
};

// The SHA-256 and size of the file at `path`, read by its own name: a link
// there or anything but a plain file is kNoAccess, naming it. kNoFile, kIo.
Status HashFile(const std::filesystem::path& path, std::string* hex, uint64_t* size);

class TarWriter {
 public:
  TarWriter();
  ~TarWriter();  // abandons an archive not finished
  TarWriter(const TarWriter&) = delete;
  TarWriter& operator=(const TarWriter&) = delete;

  // Makes `path` (it must not exist; kBadArgument if it does), readable by
  // its owner only, gzip-compressed when `compress`.
  Status Open(const std::filesystem::path& path, bool compress);
  // Adds a member `name` holding the bytes / the file at `source`. A file
  // whose size differs from `size` when read is kIo (it changed); a link or
  // anything but a plain file at `source` is kNoAccess, as for HashFile.
  Status AddBytes(std::string_view name, std::string_view bytes, int64_t mtime);
  Status AddFile(std::string_view name, const std::filesystem::path& source, uint64_t size, int64_t mtime);
  // Writes the end of the archive and syncs it. kIo or kNoSpace.
  Status Finish();
  // Closes and removes an archive not finished.
  void Abandon();

 private:
  Status Header(std::string_view name, uint64_t size, int64_t mtime);
  Status Write(const void* p, size_t n);
  Status Pad(uint64_t size);

  struct Out;
  std::unique_ptr<Out> out_;
  std::filesystem::path path_;
};

class TarReader {
 public:
  TarReader();
  ~TarReader();
  TarReader(const TarReader&) = delete;
  TarReader& operator=(const TarReader&) = delete;

  // kNoFile, kIo.
  Status Open(const std::filesystem::path& path);
  // Moves to the next member: its name and size. kNoRecord at the end of
  // the archive; kDamaged for a block that is not a ustar header of a plain
  // file, or an archive cut short.
  Status Next(std::string* name, uint64_t* size);
  // Reads the current member's bytes, handing them to `sink` in pieces; a
  // sink that fails stops the read with its status. kDamaged when cut short.
  Status Read(const std::function<Status(std::span<const uint8_t>)>& sink);
  void Close();

 private:
  Status ReadBlock(uint8_t* block, bool* at_end);

  struct In;
  std::unique_ptr<In> in_;
  std::filesystem::path path_;
  uint64_t remaining_ = 0;  // of the current member, its padding apart
  uint64_t padding_ = 0;
};

}  // namespace kova::archive
