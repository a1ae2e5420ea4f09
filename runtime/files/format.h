// Internal to the record files: byte order, checksums, the stored header and
// definitions, key value encoding and the cipher. docs/file-format.md is the
// byte-by-byte description; the sizes here are frozen with it.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/core/decl.h"
#include "runtime/core/status.h"
#include "runtime/files/crc32c.h"

namespace kova::files {

// DO NOT CHANGE THESE SIZES: a control file holding its one record must be
// 85 + 26 x 27 + 25 + 5 + 381 = 1198 bytes.
inline constexpr size_t kHeaderSize = 85;
inline constexpr size_t kFieldDefSize = 27;
inline constexpr size_t kKeyDefSize = 25;
inline constexpr size_t kFrameSize = 5;
inline constexpr uint16_t kFormatVersion = 1;
inline constexpr char kDataMagic[8] = {'K', 'O', 'V', 'A', 'D', 'A', 'T', 0x1a};
inline constexpr char kKeyMagic[8] = {'K', 'O', 'V', 'A', 'K', 'E', 'Y', 0x1a};
inline constexpr char kMemoMagic[8] = {'K', 'O', 'V', 'A', 'M', 'E', 'M', 0x1a};
inline constexpr char kTagMagic[8] = {'K', 'O', 'V', 'A', 'T', 'A', 'G', 0x1a};
inline constexpr char kJournalMagic[8] = {'K', 'O', 'V', 'A', 'J', 'N', 'L', 0x1a};
inline constexpr size_t kMemoHeaderSize = 48;  // MemoHeader::kEncodedLength
// Frame state bytes.
inline constexpr uint8_t kSlotLive = 'L';
inline constexpr uint8_t kSlotFree = 'F';
// Bounds on what a header may claim (a hostile file cannot make us allocate more).
inline constexpr size_t kMaxFields = 1024;
inline constexpr size_t kMaxKeys = 64;

// Little-endian stores and loads.
inline void Put16(uint8_t* p, uint16_t v) { p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); }
inline void Put32(uint8_t* p, uint32_t v) { for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i)); }
inline void Put64(uint8_t* p, uint64_t v) { for (int i = 0; i < 8; ++i) p[i] = uint8_t(v >> (8 * i)); }
inline uint16_t Get16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
inline uint32_t Get32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline uint64_t Get64(const uint8_t* p) { return uint64_t(Get32(p)) | (uint64_t(Get32(p + 4)) << 32); }
// Big-endian 32-bit (record numbers inside key entries, so memcmp orders them).
inline void PutBE32(uint8_t* p, uint32_t v) { for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (24 - 8 * i)); }
inline uint32_t GetBE32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

// The header of a data file, decoded.
struct Header {
  uint16_t version = kFormatVersion;
  uint16_t record_size = 0;
  uint16_t field_count = 0;
  uint16_t key_count = 0;
  uint8_t attrs = 0;
  uint8_t memo_lines = 0, memo_width = 0;
  uint16_t memo_size = 0;
  uint8_t kdf_log2n = 0, kdf_r = 0, kdf_p = 0;
  std::array<uint8_t, 16> salt{};
  std::array<uint8_t, 16> verifier{};
  uint64_t nonce_high = 0;  // counters below it may have been used
  uint64_t file_id = 0;     // shared with the key and memo files
  uint32_t defs_crc = 0;
  size_t DefsSize() const { return size_t{field_count} * kFieldDefSize + size_t{key_count} * kKeyDefSize; }
  size_t SlotsStart() const { return kHeaderSize + DefsSize(); }
  size_t SlotSize() const { return kFrameSize + record_size; }
};
void EncodeHeader(const Header& h, uint8_t out[kHeaderSize]);
// kBadLayout when not a data file of this suite, kDamaged on a bad checksum.
Status DecodeHeader(const uint8_t in[kHeaderSize], Header& h);

// The memo file's header.
struct MemoHeader {
  static constexpr size_t kEncodedLength = 48;
  static constexpr size_t kFileIdAt = 16;
  uint16_t version = kFormatVersion;
  uint16_t memo_size = 0;
  uint8_t lines = 0, width = 0;
  uint64_t file_id = 0;
  std::string name;  // the memo's declared name, at most 16 characters stored
  void EncodeTo(uint8_t out[kEncodedLength]) const;
  // False when the bytes are not a memo header or fail their checksum.
  bool DecodeFrom(const uint8_t in[kEncodedLength]);
};

// The header of an enciphered file's record check file.
struct CheckHeader {
  static constexpr size_t kEncodedLength = 32;
  static constexpr size_t kFileIdAt = 16;
  uint64_t file_id = 0;
  uint16_t version = kFormatVersion;
  void EncodeTo(uint8_t out[kEncodedLength]) const;
  // False when the bytes are not a check file header or fail their checksum.
  bool DecodeFrom(const uint8_t in[kEncodedLength]);
};

// Field and key definitions as stored.
std::vector<uint8_t> EncodeDefs(const FileDecl& decl);
// Compares stored definitions with the declaration; kBadLayout naming the first difference.
Status CompareLayout(const Header& h, std::span<const uint8_t> defs, const FileDecl& decl);

// Fresh values for a record buffer: numbers 0, strings and patterns blank.
void FreshRecord(const FileDecl& decl, std::span<uint8_t> rec);

// Key value encoding: one entry is the encoded key (decl length) followed by
// the big-endian record number, so memcmp order is key order and duplicates
// keep record-number order.
struct KeyPlan {
  struct Part { uint16_t offset, width; FieldType type; };
  std::vector<Part> parts;
  uint16_t length = 0;
  bool unique = false, nocase = false, exclude_blank = false;
  size_t EntrySize() const { return size_t{length} + 4; }
};
// kBadArgument when a component is unknown or the length disagrees.
Status PlanKey(const FileDecl& decl, const KeyDecl& key, KeyPlan& plan);
// Writes the key value of `rec` into out[0..length); returns false when the
// key leaves this record out (all components blank or zero).
bool EncodeKey(const KeyPlan& plan, std::span<const uint8_t> rec, uint8_t* out);
// Case folding of code page 437 letters for case-insensitive keys.
uint8_t FoldCase(uint8_t c);

// The owner password's keys.
struct Secrets {
  std::array<uint8_t, 16> verifier{};
  std::array<uint8_t, 32> enc{};
  std::array<uint8_t, 32> mac{};
};
#ifndef KOVA_FUZZ_BUILD
// scrypt N = 2^12, r = 8, p = 1: 4 MiB of memory, about 30 ms per open here.
// A file asking for less than 2^10 or more than 2^20 is refused as damaged.
inline constexpr uint8_t kKdfLog2N = 12, kKdfR = 8, kKdfP = 1;
inline constexpr uint8_t kKdfMinLog2N = 10, kKdfMaxLog2N = 20;
#else
// The fuzzing build only (KOVA_FUZZ): N = 2, so that an input costs no key
// derivation time; its files are refused by every other build.
inline constexpr uint8_t kKdfLog2N = 1, kKdfR = 1, kKdfP = 1;
inline constexpr uint8_t kKdfMinLog2N = 1, kKdfMaxLog2N = 4;
#endif
Status DeriveSecrets(std::string_view password, const Header& h, Secrets& out);
Status RandomBytes(uint8_t* out, size_t n);
// Cipher domains keep record, memo and key page keystreams apart.
enum class Domain : uint8_t { kRecord = 1, kMemo = 2, kKeyPage = 3 };
// AES-256-CTR in place, IV = domain, index, counter.
Status Cipher(const Secrets& s, Domain d, uint32_t index, uint32_t counter, uint8_t* data, size_t n);
// HMAC-SHA-256 over the parts, truncated to 8 bytes.
void Tag8(const Secrets& s, std::initializer_list<std::span<const uint8_t>> parts, uint8_t out[8]);

}  // namespace kova::files
