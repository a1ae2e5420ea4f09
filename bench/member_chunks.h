// The members an add phase adds, made a chunk at a time with the phase's
// clock stopped, so that a store's figures are its own work and not the
// making of its input. Every store's add phases take their records from
// here the same way: make a chunk (off the clock), add its records (on it),
// and at the end take the time spent making them off the phase's wall-clock
// and processor time.
#pragma once

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <span>
#include <vector>

#include "bench/member_gen.h"
#include "bench/member_record.h"
#include "bench/work.h"

namespace bench {

// The members numbered first..first+count-1 in a shuffled order (or in
// order), by position: a permutation of the positions computed from each
// position alone, so that no list of all the numbers is held (at 10,000,000
// members it would be 40 MB of the phase's memory).
class MemberOrder {
 public:
  MemberOrder(int32_t first, int32_t count, bool shuffled) : first_(first), count_(count), shuffled_(shuffled) {
    while ((uint64_t{1} << bits_) < static_cast<uint64_t>(count)) ++bits_;
  }
  int32_t size() const { return count_; }
  int32_t operator[](int32_t i) const {
    if (!shuffled_) return first_ + i;
    uint64_t x = static_cast<uint64_t>(i);
    do x = Permute(x);  // within the power of two; walked until it falls inside
    while (x >= static_cast<uint64_t>(count_));
    return first_ + static_cast<int32_t>(x);
  }

 private:
  // A bijection on [0, 2^bits): multiplications by odd numbers and
  // right shifts folded in with xor, each invertible modulo 2^bits.
  uint64_t Permute(uint64_t x) const {
    const uint64_t mask = (uint64_t{1} << bits_) - 1;
    const unsigned s = bits_ / 2 + 1;
    for (uint64_t k : {0x9E3779B97F4A7C15ull, 0xBF58476D1CE4E5B9ull, 0x94D049BB133111EBull}) {
      x = (x * (k | 1)) & mask;
      x ^= x >> s;
      x = (x + (k >> 40)) & mask;
    }
    return x;
  }
  int32_t first_, count_;
  bool shuffled_;
  unsigned bits_ = 1;
};

// The time taken off a phase: the making of its records, in wall-clock
// time and in the processor time of the thread that made them.
struct OffClock {
  double wall_s = 0, cpu_s = 0;
};

class MemberChunks {
 public:
  static constexpr int32_t kChunk = 2048;
  enum class Form { kRecords, kMembers };  // record bytes (FillRecord), or the Members only

  MemberChunks(MemberOrder order, Form form) : order_(order), form_(form) {
    if (form_ == Form::kRecords) bytes_.resize(static_cast<size_t>(kChunk) * Layout().record_size);
  }

  // Makes the next chunk; false when every member has been made, or when a
  // value did not fit its field (fits() then says so).
  bool Next() { return Next(kChunk); }
  // The same, with a chunk of at most `most` members (at most kChunk).
  bool Next(int32_t most) {
    const auto t0 = std::chrono::steady_clock::now();
    const double c0 = ThreadCpu();
    at_ += size_;
    size_ = std::min({most, kChunk, order_.size() - at_});
    const size_t rs = Layout().record_size;
    if (form_ == Form::kMembers) members_.resize(static_cast<size_t>(size_));
    for (int32_t i = 0; i < size_ && fits_; ++i) {
      Member m = MakeMember(order_[at_ + i]);
      if (form_ == Form::kRecords)
        fits_ = FillRecord(std::span<uint8_t>(bytes_.data() + static_cast<size_t>(i) * rs, rs), m);
      else
        members_[static_cast<size_t>(i)] = std::move(m);
    }
    off_.cpu_s += ThreadCpu() - c0;
    off_.wall_s += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return size_ > 0 && fits_;
  }

  int32_t size() const { return size_; }
  std::span<const uint8_t> record(int32_t i) const {
    const size_t rs = Layout().record_size;
    return {bytes_.data() + static_cast<size_t>(i) * rs, rs};
  }
  const Member& member(int32_t i) const { return members_[static_cast<size_t>(i)]; }
  bool fits() const { return fits_; }
  const OffClock& off() const { return off_; }

 private:
  static double ThreadCpu() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
  }
  MemberOrder order_;
  Form form_;
  int32_t at_ = 0, size_ = 0;
  bool fits_ = true;
  std::vector<uint8_t> bytes_;
  std::vector<Member> members_;
  OffClock off_;
};

// The shuffled order of the batch adds: member numbers 1..n, so that the
// primary key is not simply appended to.
inline MemberOrder AddOrder(int32_t n) { return MemberOrder(1, n, true); }
// The durable adds after them: n+1..n+count in order.
inline MemberOrder DurableOrder(const Work& w) { return MemberOrder(w.n + 1, w.durable, false); }

}  // namespace bench
