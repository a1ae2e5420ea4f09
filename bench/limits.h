// What the machine itself allows for the phases, measured in the same run:
// a file of the data file's records (294-byte slots) written and synced,
// then appends each synced, then reads of one slot at random.
#pragma once

#include <cstdint>
#include <string>

#include "bench/work.h"

namespace bench {

inline constexpr int kSlotBytes = 294;  // a record's slot in the data file

struct Limits {
  int64_t seq_bytes = 0;    // written in 1 MiB writes, then one fdatasync
  double seq_s = 0;
  int32_t appends = 0;      // slots appended, each followed by fdatasync
  double append_s = 0;
  int32_t reads = 0;        // random slots read, one pread each
  double pread_s = 0;
  int64_t scan_reads = 0;   // every slot once in random order, one pread each
  double scan_pread_s = 0;
  double map_s = 0;         // `reads` random slots copied from a mapping (pages mapped)
  int64_t maxrss_kib = 0;
  char error[200] = {};

  void Fail(const std::string& what) {
    if (error[0] == 0) std::strncpy(error, what.c_str(), sizeof error - 1);
  }
  double SeqBytesPerSecond() const { return seq_s > 0 ? static_cast<double>(seq_bytes) / seq_s : 0; }
  double PerAppend() const { return appends > 0 ? append_s / appends : 0; }
  double PerRead() const { return reads > 0 ? pread_s / reads : 0; }
  double PerScanRead() const { return scan_reads > 0 ? scan_pread_s / static_cast<double>(scan_reads) : 0; }
  double PerMappedRead() const { return reads > 0 ? map_s / reads : 0; }
};

// One slot (kSlotBytes) written to the end of `fd` (opened to append) and
// synced with fdatasync, `count` times: what a durable add cannot do
// without. False (errno set) when a write or a sync fails.
bool AppendSyncs(int fd, int32_t count);

// Measures the limits for `w` (n + durable slots, w.gets reads) in `dir`.
void RunLimits(const Work& w, const std::string& dir, Limits* l);

}  // namespace bench
