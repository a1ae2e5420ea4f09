// A store's durable adds in blocks, each block in a turn of its own
// (bench/turns.h), so that every store's durable adds are timed at the same
// moments of the disk. Every store's durable phase reads the same way:
//
//   DurableBlocks blocks(w, MemberChunks::Form::kRecords, r);
//   while (blocks.Next())                // the next block's turn: its clock runs
//     for (int32_t i = 0; i < blocks.size(); ++i)
//       ... add blocks.record(i) durably; on failure return false ...
//   if (!blocks.fits()) ... fail ...
//   r->durable_s = blocks.seconds();
//
// A block's records are made in its turn before its clock starts; the clock
// stops when Next is called again. After the last block, Next asks for the
// turn of the phases after the durable adds; what follows runs in it.
#pragma once

#include <algorithm>
#include <cstdint>

#include "bench/member_chunks.h"
#include "bench/turns.h"
#include "bench/work.h"

namespace bench {

// The blocks the durable adds of `w` are made in: kMaxBlocks (fewer when
// there are fewer adds), more when a block would not fit in one chunk.
inline int32_t DurableBlockCount(const Work& w) {
  constexpr int32_t kMaxBlocks = 100;
  if (w.durable <= 0) return 0;
  return std::max(std::min(kMaxBlocks, w.durable), (w.durable + MemberChunks::kChunk - 1) / MemberChunks::kChunk);
}

class DurableBlocks {
 public:
  DurableBlocks(const Work& w, MemberChunks::Form form, Result* r)
      : chunks_(DurableOrder(w), form), adds_(w.durable), blocks_(DurableBlockCount(w)), r_(r) {
    r_->durable_blocks = blocks_;
  }

  // Ends the block before (its time added in) and waits for the next one's
  // turn; makes its records and starts its clock. False after the last
  // block (the turn of the phases after then taken), when a record did not
  // fit (fits()), or when the turns have ended (r's error says so).
  bool Next() {
    if (done_) return false;
    if (index_ >= 0) {
      seconds_ += clock_.Seconds();
      const CpuTimes c = ProcessCpu();
      cpu_.user += c.user - cpu0_.user;
      cpu_.sys += c.sys - cpu0_.sys;
    }
    const bool last = index_ + 1 >= blocks_;
    if (!TakeTurn(last ? Ask::kRest : Ask::kDurable)) {
      r_->Fail("the bench's turns ended before the store's");
      done_ = true;
      return false;
    }
    if ((done_ = last)) return false;
    ++index_;
    const int32_t first = Start(index_), count = Start(index_ + 1) - first;
    if (!chunks_.Next(count) || chunks_.size() != count) return false;
    cpu0_ = ProcessCpu();
    clock_ = Stopwatch();
    return true;
  }

  int32_t index() const { return index_; }  // the block's number, from 0
  int32_t size() const { return chunks_.size(); }
  std::span<const uint8_t> record(int32_t i) const { return chunks_.record(i); }
  const Member& member(int32_t i) const { return chunks_.member(i); }
  bool fits() const { return chunks_.fits(); }
  // The wall-clock and process time inside the blocks so far.
  double seconds() const { return seconds_; }
  const CpuTimes& cpu() const { return cpu_; }

 private:
  // The first add of block `b` (of the adds' count for b == blocks_).
  int32_t Start(int32_t b) const { return static_cast<int32_t>(int64_t{adds_} * b / blocks_); }

  MemberChunks chunks_;
  int32_t adds_, blocks_, index_ = -1;
  bool done_ = false;
  Result* r_;
  Stopwatch clock_;
  double seconds_ = 0;
  CpuTimes cpu0_, cpu_;
};

}  // namespace bench
