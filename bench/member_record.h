// A member as the bytes of its MBR record: the buffer the record-file engine
// reads and writes, and the value the key-value stores keep for it.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "bench/member_gen.h"
#include "runtime/core/decl.h"

namespace bench {

// Where the fields the benchmarks look at sit in the record.
struct MemberLayout {
  std::vector<const kova::FieldDecl*> fields;  // in record order, found once by name
  size_t record_size = 0;
  size_t last_name_at = 0;    // last name (15) then first name (12): the name key's 27 bytes
  size_t envelope_at = 0;     // envelope number, 10
  size_t family_at = 0;       // family number, a little-endian SHORT
  MemberLayout();
};

const MemberLayout& Layout();

// Fills `rec` (Layout().record_size bytes) with member `m`, field by field in
// record order; false when a value does not fit its field.
bool FillRecord(std::span<uint8_t> rec, const Member& m);

// `s` cut or padded with blanks to `w` characters, as a text field holds it.
std::string Padded(const std::string& s, size_t w);

// True when the record's last name is the one member `no` was made with.
bool LastNameMatches(std::span<const uint8_t> rec, int32_t no);

// A sum over the record's bytes, so that reading it is not optimised away.
inline uint64_t Touch(std::span<const uint8_t> rec) {
  uint64_t sum = 0;
  for (size_t i = 0; i < rec.size(); i += 8) sum += rec[i];
  return sum;
}

}  // namespace bench
