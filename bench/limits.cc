/*
 * Times raw writes, syncs and reads on a scratch file of fixed-size slots, giving a floor to set a
 * store's figures against. RunLimits opens the file and hands one descriptor to each step in turn;
 * the write steps must come first, since the reads and the mapping use the slots they leave.
 * Results and the error text gather in one Limits, and a failed write or pread ends the run with
 * the later figures still zero.
 */
#include "bench/limits.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "bench/member_gen.h"

namespace bench {
namespace {

// Closes its descriptor on each way out of RunLimits. A negative value from a failed open is held
// but not closed.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// Returns false so that a caller can report and leave in one statement; call it straight after the
// failing call, while errno is still that call's.
bool Fail(Limits* l, const char* what) {
  l->Fail(std::string("limits: ") + what + ": " + std::strerror(errno));
  return false;
}

// The data file's bytes, in 1 MiB writes, then one fdatasync.
bool SequentialWrite(int fd, int64_t slots, Limits* l) {
  std::vector<char> chunk(size_t{1} << 20);
  // Filled before the stopwatch starts, so seq_s holds writing and syncing only.
  for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>(Mix(i));
  int64_t left = slots * kSlotBytes;
  Stopwatch sw;
  while (left > 0) {
    // The last write is cut to what is left: 10,000 slots are 2,940,000 bytes, so two full chunks
    // and then 842,848 bytes.
    size_t n = static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(chunk.size())));
    if (write(fd, chunk.data(), n) != static_cast<ssize_t>(n)) return Fail(l, "write");
    left -= static_cast<int64_t>(n);
  }
  if (fdatasync(fd) != 0) return Fail(l, "fdatasync");
  l->seq_s = sw.Seconds();
  l->seq_bytes = slots * kSlotBytes;
  return true;
}

// One slot appended to the end of the file and synced, `count` times.
bool AppendSync(int fd, int32_t count, Limits* l) {
  Stopwatch sw;
  if (!AppendSyncs(fd, count)) return Fail(l, "append + fdatasync");
  l->append_s = sw.Seconds();
  l->appends = count;
  return true;
}

// One pread of a slot for each of `order`.
bool Preads(int fd, const std::vector<int64_t>& order, double* seconds, Limits* l) {
  char slot[kSlotBytes];
  uint64_t sum = 0;
  Stopwatch sw;
  for (int64_t s : order) {
    if (pread(fd, slot, sizeof slot, s * kSlotBytes) != static_cast<ssize_t>(sizeof slot)) return Fail(l, "pread");
    sum += static_cast<uint8_t>(slot[s % kSlotBytes]);
  }
  *seconds = sw.Seconds();
  if (sum == 1) l->Fail("unlikely checksum");
  return true;
}

// The slots of `order` copied out of a mapping of the file whose pages are
// all mapped first.
bool MappedReads(int fd, int64_t slots, const std::vector<int64_t>& order, Limits* l) {
  size_t bytes = static_cast<size_t>(slots) * kSlotBytes;
  void* map = mmap(nullptr, bytes, PROT_READ, MAP_SHARED | MAP_POPULATE, fd, 0);
  if (map == MAP_FAILED) return Fail(l, "mmap");
  const char* base = static_cast<const char*>(map);
  char slot[kSlotBytes];
  uint64_t sum = 0;
  Stopwatch sw;
  for (int64_t s : order) {
    // The copy is the work being timed; summing a byte of it and testing the sum afterwards gives
    // it a use, so the compiler cannot drop it.
    std::memcpy(slot, base + s * kSlotBytes, sizeof slot);
    sum += static_cast<uint8_t>(slot[s % kSlotBytes]);
  }
  l->map_s = sw.Seconds();
  munmap(map, bytes);
  if (sum == 1) l->Fail("unlikely checksum");
  return true;
}

}  // namespace

// Goes on from wherever the descriptor writes, so the caller must open it to append. A count of 0
// succeeds without touching the file.
bool AppendSyncs(int fd, int32_t count) {
  char slot[kSlotBytes];
  std::memset(slot, 'a', sizeof slot);
  for (int32_t i = 0; i < count; ++i) {
    if (write(fd, slot, sizeof slot) != static_cast<ssize_t>(sizeof slot)) return false;
    if (fdatasync(fd) != 0) return false;
  }
  return true;
}

void RunLimits(const Work& w, const std::string& dir, Limits* l) {
  const int64_t slots = static_cast<int64_t>(w.n) + w.durable;
  Fd fd(open((dir + "/slots.dat").c_str(), O_RDWR | O_CREAT | O_TRUNC | O_APPEND, 0644));
  if (fd.get() < 0) return static_cast<void>(Fail(l, "open"));
  if (!SequentialWrite(fd.get(), w.n, l) || !AppendSync(fd.get(), w.durable, l)) return;

  Rng rng(11);
  std::vector<int64_t> gets(static_cast<size_t>(w.gets));
  for (auto& s : gets) s = static_cast<int64_t>(rng.Below(static_cast<uint64_t>(slots)));
  std::vector<int64_t> all(static_cast<size_t>(slots));
  for (size_t i = 0; i < all.size(); ++i) all[i] = static_cast<int64_t>(i);
  // A Fisher-Yates shuffle from the back: the swaps only reorder the list, so each slot stays in
  // it exactly once.
  for (size_t i = all.size(); i > 1; --i) std::swap(all[i - 1], all[rng.Below(i)]);
  if (!Preads(fd.get(), gets, &l->pread_s, l) || !Preads(fd.get(), all, &l->scan_pread_s, l)) return;
  l->reads = w.gets;
  l->scan_reads = slots;
  MappedReads(fd.get(), slots, gets, l);
}

}  // namespace bench
