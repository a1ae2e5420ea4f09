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
void SortEntries(uint8_t* base, size_t n, size_t es);

// A stretch of entries that agree on their first `shared` bytes and are
// in place among the others: sorting each stretch alone sorts the whole.
struct SortGroup {
  size_t first, count, shared;
};
// The radix passes of SortEntries over the n entries at `base` until no
// group left to sort holds more than `most` entries (or one that does is
// all alike), so that the groups may be sorted at once on several threads
// (SortGroupOf). The groups come in order; nothing for entries in order.
std::vector<SortGroup> SplitForSorting(uint8_t* base, size_t n, size_t es, size_t most);
void SortGroupOf(uint8_t* base, const SortGroup& g, size_t es);

// The n entries of `es` bytes at `base` sorted where they lie in the runs
// RunsInMemory makes of them (which then finds each in order at once).
void SortInRuns(uint8_t* base, size_t n, size_t es, size_t run_bytes);

// The n entries of `es` bytes at `base`, sorted in runs of about
// `run_bytes` each where they lie (a run fits the processor's cache, where
// sorting the whole at once would move each entry to a place far away),
// then read back in one sorted stream, merging the runs.
class RunsInMemory {
 public:
  RunsInMemory(uint8_t* base, size_t n, size_t es, size_t run_bytes);
  size_t runs() const { return runs_; }
  // The next entry in order (valid while the entries are), nullptr at the end.
  const uint8_t* Next() {
    if (heap_.empty()) return nullptr;
    Head& top = heap_[0];
    const uint8_t* out = top.at;
    top.at += es_;
    if (top.at == top.end) {
      top = heap_.back();
      heap_.pop_back();
    } else {
      top.key = KeyOf(top.at);
    }
    if (heap_.size() > 1) SiftDown(0);
    return out;
  }

 private:
  // A run's next entry, with its first eight bytes as a number in their order.
  struct Head {
    uint64_t key;
    const uint8_t* at;
    const uint8_t* end;
  };
  uint64_t KeyOf(const uint8_t* e) const;
  bool Less(const Head& a, const Head& b) const;
  void SiftDown(size_t i);
  size_t es_, runs_ = 0;
  std::vector<Head> heap_;
};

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
