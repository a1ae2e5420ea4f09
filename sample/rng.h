// The sample church's one source of chance: a small generator of our own
// (splitmix64), so that a seed gives the same church on every machine and
// every compiler (the standard library's distributions do not promise that).
#pragma once

#include <cstdint>
#include <span>

namespace kova::demo {

inline uint64_t Mix(uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

class Rng {
 public:
  explicit Rng(uint64_t seed) : s_(Mix(seed)) {}
  // The generator whose draws are Mix(state), Mix(state + 1), ... (the
  // constructor starts from Mix(seed) instead).
  static Rng AtState(uint64_t state) {
    Rng r(0);
    r.s_ = state;
    return r;
  }
  // A generator of its own for one part (a family, a file), so that the parts
  // do not shift one another when one of them changes.
  static Rng For(uint64_t seed, uint64_t part, uint64_t index = 0) {
    return Rng(Mix(seed ^ Mix(part * 0x100000001B3ull + index)));
  }
  uint64_t Next() { return Mix(s_++); }
  // 0 .. n-1 (n > 0).
  int64_t Below(int64_t n) { return static_cast<int64_t>(Next() % static_cast<uint64_t>(n)); }
  // lo .. hi, both included.
  int64_t Between(int64_t lo, int64_t hi) { return lo + Below(hi - lo + 1); }
  // True `percent` times in a hundred.
  bool Chance(int percent) { return Below(100) < percent; }
  template <typename T>
  const T& Pick(std::span<const T> items) { return items[static_cast<size_t>(Below(static_cast<int64_t>(items.size())))]; }

 private:
  uint64_t s_;
};

}  // namespace kova::demo
