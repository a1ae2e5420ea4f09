// Internal to the record files: the undo journal file's layout, shared by
// the writer (an operation about to overwrite bytes in place) and the
// reader (recovery at the next open). A header, then one entry per range
// overwritten: the file it is in, where, how long, and the original bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace kova::files {

struct JournalHeader {
  static constexpr size_t kEncodedLength = 64;
  uint64_t size = 0;     // of the whole journal
  uint64_t file_id = 0;  // of the data file it belongs to
  uint32_t entries = 0;
  uint64_t sizes[4] = {};  // of the data, key, memo and check files before the operation
  // Writes the header; the checksum is left for Seal.
  void EncodeTo(uint8_t out[kEncodedLength]) const;
  void DecodeFrom(const uint8_t in[kEncodedLength]);
  // Sets the checksum of a whole journal (over all of it after the checksum).
  static void Seal(std::span<uint8_t> journal);
  // Whether a whole journal is one: its magic, its size and its checksum.
  static bool Intact(std::span<const uint8_t> journal);
};

struct JournalEntry {
  static constexpr size_t kEncodedLength = 13;  // then `length` original bytes
  uint8_t file = 0;  // FileId
  uint64_t off = 0;
  uint32_t length = 0;
  void EncodeTo(uint8_t out[kEncodedLength]) const;
  void DecodeFrom(const uint8_t in[kEncodedLength]);
};

}  // namespace kova::files
