// Internal to the record files: sorting fixed-size key entries, in memory
// and as the merge of sorted runs in a work file (the rebuild's external
// sort). Entries order by memcmp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "runtime/core/status.h"
#include "runtime/files/io.h"

namespace kova::files {

// Sorts the entries of `es` bytes each in `buf` in place (what it needs
// besides is a small fraction of the entries).
void SortEntries(std::vector<uint8_t>& buf, size_t es);

// A sorted run of entries in the work file.
struct SortedRun {
  uint64_t off, count;
};

// Reads the runs back in one sorted stream, each through a buffer of its
// share of `budget` bytes (at least 64 entries).
class RunMerger {
 public:
  RunMerger(Io& io, int fd, const std::filesystem::path& path, size_t es, const std::vector<SortedRun>& runs,
            size_t budget);
  // The next entry in order, or nullptr at the end; valid until the next
  // call. kIo when the work file cannot be read.
  Status Next(const uint8_t** entry);

 private:
  struct Reader {
    uint64_t off, left;  // the part of the run not read yet
    std::vector<uint8_t> buf;
    size_t pos = 0, have = 0;
  };
  Status Fill(Reader& r);

  Io& io_;
  int fd_;
  const std::filesystem::path& path_;
  size_t es_;
  std::vector<Reader> readers_;
};

}  // namespace kova::files
