// Declaration types: how a program describes a record file it uses. The data
// dictionary (dictionary/) holds the 21 declarations of the suite as constant
// tables of these types; the file services take them as their argument.
//
// A declaration is plain constant data: nothing here does input or output.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace kova {

// DO NOT CHANGE THESE VALUES: they are stored in every data file's header.
enum class FieldType : uint8_t {
  kByte = 1,     // unsigned 0..255, 1 byte
  kShort = 2,    // signed 16-bit, 2 bytes
  kLong = 3,     // signed 32-bit, 4 bytes
  kReal = 4,     // IEEE double, 8 bytes
  kDecimal = 5,  // signed packed decimal of `digits` digits, `places` after the point
  kString = 6,   // `width` 8-bit characters, blank padded
  kPattern = 7,  // a string shown through `pattern` ("(###) ###-####")
  kGroup = 8,    // a dimensioned group: `dim` elements, members follow it
};

// The type's name as declarations and tools show it.
constexpr std::string_view FieldTypeName(FieldType t) {
  switch (t) {
    case FieldType::kByte: return "BYTE";
    case FieldType::kShort: return "SHORT";
    case FieldType::kLong: return "LONG";
    case FieldType::kReal: return "REAL";
    case FieldType::kDecimal: return "DECIMAL";
    case FieldType::kString: return "STRING";
    case FieldType::kPattern: return "PATTERN";
    case FieldType::kGroup: return "GROUP";
  }
  return "?";
}

// The telephone pattern: the one pattern the data files store by number.
inline constexpr std::string_view kTelephonePattern = "(###) ###-####";

struct FieldDecl {
  std::string_view name;  // "CTL:CHURCH_NO": prefix, colon, name; at most 16 characters
  FieldType type;
  uint16_t width;   // bytes in the record; a group: element size x dim
  uint16_t offset;  // from the start of the record; a group member: within element 1
  uint8_t digits = 0;           // DECIMAL(t,d): t
  uint8_t places = 0;           // DECIMAL(t,d): d
  std::string_view pattern{};   // kPattern only: '#' is a digit, anything else shown as is
  uint16_t dim = 0;             // kGroup only: element count
  int8_t group = -1;            // a group member: index of its kGroup field, else -1
};

// DO NOT CHANGE THESE VALUES: stored in the key definitions of the header.
enum KeyAttr : uint8_t {
  kKeyDuplicates = 0,     // no bit: duplicates allowed
  kKeyUnique = 1,         // never two records with one key value
  kKeyNoCase = 2,         // letters compare without regard to case
  kKeyExcludeBlank = 4,   // a record whose components are all blank/zero is left out
};

struct KeyDecl {
  std::string_view name;                       // "MBR:CHMKEY1"
  std::array<std::string_view, 4> components;  // field names in component order; unused are empty
  uint16_t length;                             // sum of the component widths
  uint8_t attrs;                               // KeyAttr bits
};

// DO NOT CHANGE THESE VALUES: stored in the header.
enum FileAttr : uint8_t {
  kFileCreate = 1,     // this program may create (replace) the file
  kFileReclaim = 2,    // deleted record slots are reused
  kFileOwner = 4,      // opened only with the owner password setting
  kFileEncrypted = 8,  // records stored enciphered under the owner password
  kFileMemo = 16,      // the file has a memo
};

struct MemoDecl {
  std::string_view name;  // "APP:COMMENTS"
  uint16_t size;          // characters: lines x width
  uint8_t lines;
  uint8_t width;
};

struct FileDecl {
  std::string_view file_name;  // name on disk, 8.3: "CTL_KOVA.DAT"
  std::string_view prefix;     // "CTL"
  uint8_t attrs;               // FileAttr bits
  std::span<const FieldDecl> fields;
  std::span<const KeyDecl> keys;
  const MemoDecl* memo;        // nullptr when the file has none
  uint16_t record_size;        // end of the last field

  bool has(FileAttr a) const { return (attrs & a) != 0; }

  // Index of the field named `field_name` (full name with prefix), or -1.
  constexpr int field_index(std::string_view field_name) const {
    for (size_t i = 0; i < fields.size(); ++i)
      if (fields[i].name == field_name) return static_cast<int>(i);
    return -1;
  }
};

}  // namespace kova
