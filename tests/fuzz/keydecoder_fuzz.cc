// The key decoder on random bytes: never a crash, only known key codes out,
// memory bounded, and the keys do not depend on how read() cut the bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "runtime/term/keydecoder.h"
#include "runtime/term/keys.h"

namespace {

bool KnownKey(int k) {
  return (k >= 1 && k <= 256) || k == kova::kKeyScreenCancel || k == kova::kKeyScreenConfirm ||
         (k >= kova::kKeyF1 && k <= kova::kKeyF12) || (k >= kova::kKeyUp && k <= kova::kKeyBackTab);
}

void Drain(kova::KeyDecoder& d, std::vector<int>& keys) {
  size_t taken = 0;
  while (d.HasKey()) {
    int k = d.Next();
    if (!KnownKey(k)) std::abort();
    keys.push_back(k);
    if (++taken > kova::KeyDecoder::kMaxQueued) std::abort();  // the queue is bounded
  }
  if (d.Next() != kova::kNoKey) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // First byte: UTF-8 or Latin-1, and the seed of the chunk sizes.
  bool utf8 = (data[0] & 1) != 0;
  unsigned cut = data[0] >> 1;
  const uint8_t* in = data + 1;
  size_t n = size - 1;

  // One byte at a time.
  kova::KeyDecoder one(utf8);
  std::vector<int> a;
  for (size_t i = 0; i < n; ++i) {
    one.Feed(in + i, 1);
    Drain(one, a);
  }
  one.Flush();
  Drain(one, a);
  if (one.Pending()) std::abort();

  // In chunks of 1..64 bytes, as read() might give them.
  kova::KeyDecoder chunked(utf8);
  std::vector<int> b;
  for (size_t i = 0; i < n;) {
    size_t len = 1 + (cut * 7 + i) % 64;
    if (len > n - i) len = n - i;
    chunked.Feed(in + i, len);
    Drain(chunked, b);
    i += len;
  }
  chunked.Flush();
  Drain(chunked, b);
  if (a != b) std::abort();
  return 0;
}
