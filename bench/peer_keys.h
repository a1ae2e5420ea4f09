// The member keys as a key-value store keeps them: the member number as the
// primary key, and the three secondary keys (name, envelope, family), each
// in a key space of its own, made from the record's bytes as the engine
// makes its keys: letters folded to capitals, all-blank values left out of
// the name and envelope keys, numbers so that byte order is number order.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "bench/member_record.h"

namespace bench {

inline constexpr int kSecondaryKeys = 3;  // name, envelope, family
inline constexpr const char* kSecondaryNames[kSecondaryKeys] = {"chmkey2", "chmkey3", "key4"};

// `v` as 4 bytes, most significant first, the sign bit flipped.
inline void PutOrdered32(std::string* out, int32_t v) {
  uint32_t u = static_cast<uint32_t>(v) ^ 0x80000000u;
  for (int s = 24; s >= 0; s -= 8) out->push_back(static_cast<char>(u >> s));
}

inline int32_t GetOrdered32(const char* p) {
  uint32_t u = 0;
  for (int i = 0; i < 4; ++i) u = (u << 8) | static_cast<uint8_t>(p[i]);
  return static_cast<int32_t>(u ^ 0x80000000u);
}

// Secondary key `k` of the record, without the member number; false when
// the record is left out of that key.
inline bool SecondaryKey(int k, std::span<const uint8_t> rec, std::string* out) {
  out->clear();
  const MemberLayout& l = Layout();
  auto folded = [&](size_t at, size_t width) {
    bool blank = true;
    for (size_t i = 0; i < width; ++i) {
      char c = static_cast<char>(rec[at + i]);
      if (c != ' ') blank = false;
      out->push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c);
    }
    return !blank;
  };
  if (k == 0) return folded(l.last_name_at, 27);
  if (k == 1) return folded(l.envelope_at, 10);
  uint16_t u = static_cast<uint16_t>(rec[l.family_at] | (rec[l.family_at + 1] << 8)) ^ 0x8000u;
  out->push_back(static_cast<char>(u >> 8));
  out->push_back(static_cast<char>(u));
  return true;
}

inline int32_t MemberNo(std::span<const uint8_t> rec) {
  return static_cast<int32_t>(static_cast<uint32_t>(rec[0]) | static_cast<uint32_t>(rec[1]) << 8 |
                              static_cast<uint32_t>(rec[2]) << 16 | static_cast<uint32_t>(rec[3]) << 24);
}

// True when the record's 27 name bytes fold to the name key `key`.
inline bool NameMatchesKey(std::span<const uint8_t> rec, const char* key) {
  std::string k;
  SecondaryKey(0, rec, &k);
  return k.compare(0, 27, key, 27) == 0;
}

}  // namespace bench
