// Record and memo buffers: the bytes of one record of a declared file, read
// and assigned by field name with conversion to and from the field's type.
//
// The layout in memory is the declaration's, byte for byte: fields packed at
// their offsets, numbers little-endian, REAL an IEEE double little-endian,
// DECIMAL(t,d) signed packed decimal in t div 2 + 1 bytes (see docs/values.md:
// digits most significant first, two per byte, high nibble first; the last
// nibble is the sign, 0 for plus and 0xD for minus; zero is all-zero bytes).
//
// Every setter either stores the whole value or, when it does not fit, leaves
// the buffer unchanged and returns kBadValue with a text naming the field. A
// field name that the declaration does not have, or an element index outside
// 1..dim (1 for a field outside a group), gives kBadArgument.
//
// `index` addresses element 1..dim of a member of a dimensioned group
// (APP:APPOINTMENT element i lies at 4 + 20 x (i - 1)); other fields take 1.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/core/decl.h"
#include "runtime/core/status.h"

namespace kova {

class Record {
 public:
  // A fresh buffer: numbers 0, strings and pattern strings blank, DECIMAL and
  // REAL all-zero bytes. `decl` must outlive the record (declarations are
  // constant tables).
  explicit Record(const FileDecl& decl);

  const FileDecl& decl() const { return *decl_; }
  size_t size() const { return bytes_.size(); }
  std::span<uint8_t> bytes() { return bytes_; }
  std::span<const uint8_t> bytes() const { return bytes_; }

  // Back to the fresh values.
  void Clear();

  // --- Assignment. On failure the buffer is unchanged. ---

  // STRING: padded with blanks or cut at the width (cutting is the field
  // type's rule, not an error). Pattern STRING: blank or empty text stores
  // blanks; a text already in the pattern's form is stored as it is; otherwise
  // the text's digits, when there are exactly as many as the pattern has '#',
  // are placed into the pattern ("5551234567" -> "(555) 123-4567"); anything
  // else is refused. Numeric fields parse the text as SetDecimal does (leading
  // and trailing blanks allowed); REAL accepts any decimal text strtod reads.
  Status SetText(std::string_view field, std::string_view text, int index = 1);
  // BYTE 0..255, SHORT -32768..32767, LONG 32-bit, DECIMAL within t-d whole
  // digits, REAL exactly. A STRING receives the number's decimal text, which
  // must fit the width (never cut).
  Status SetNumber(std::string_view field, int64_t value, int index = 1);
  // A decimal text "-12345.67": optional sign, digits, optional point and
  // places. A DECIMAL refuses more places than d unless the extra digits are
  // zeros (no silent rounding), and more than t-d whole digits. Whole number
  // fields refuse a fraction that is not zero.
  Status SetDecimal(std::string_view field, std::string_view text, int index = 1);
  // REAL stores the double. DECIMAL rounds to d places (half away from zero:
  // a double rarely holds decimal places exactly), then checks the range.
  // Whole number fields refuse a value that is not whole or out of range.
  // NaN and infinities are refused everywhere.
  Status SetReal(std::string_view field, double value, int index = 1);

  // --- Reading. An unknown field or a bad index reads as "" / 0 and, when
  // `status` is given, sets it to the error (else it is set to OK). ---

  // Display form: STRING and pattern as stored (full width, blanks kept);
  // whole numbers in decimal; DECIMAL as Decimal(); REAL in the shortest
  // form that reads back exactly.
  std::string Text(std::string_view field, int index = 1, Status* status = nullptr) const;
  // BYTE, SHORT, LONG, DECIMAL(t,0); a DECIMAL with places gives its whole
  // part (towards zero); REAL its value truncated; a STRING is kBadArgument.
  int64_t Number(std::string_view field, int index = 1, Status* status = nullptr) const;
  // DECIMAL: text with exactly d places ("-12.50", "0.00", "7" for d = 0).
  // Whole number fields: their decimal text. Other types: kBadArgument.
  std::string Decimal(std::string_view field, int index = 1, Status* status = nullptr) const;
  // Any numeric field as a double. A STRING is kBadArgument.
  double Real(std::string_view field, int index = 1, Status* status = nullptr) const;

  // --- By declaration, for the file services (keys, dumps). ---

  // The bytes of `f`'s element `index`; empty when the index is out of range.
  std::span<const uint8_t> FieldBytes(const FieldDecl& f, int index = 1) const;
  // Record offset of element `index` of `f`, or -1 when the index is out of range.
  int FieldOffset(const FieldDecl& f, int index = 1) const;

  friend bool operator==(const Record& a, const Record& b) {
    return a.decl_ == b.decl_ && a.bytes_ == b.bytes_;
  }

 private:
  Status Locate(std::string_view field, int index, const FieldDecl** f, size_t* offset) const;

  const FileDecl* decl_;
  std::vector<uint8_t> bytes_;
};

// A memo buffer: `lines` x `width` characters, blank when fresh. Line i
// (1-based) is characters (i-1) x width .. i x width - 1 of text().
class Memo {
 public:
  explicit Memo(const MemoDecl& decl);

  const MemoDecl& decl() const { return *decl_; }
  const std::string& text() const { return text_; }
  // The whole memo: padded with blanks or cut to the memo's size.
  void SetText(std::string_view text);
  // Line `line` (1..lines), `width` characters with its blanks; "" outside 1..lines.
  std::string Line(int line) const;
  // Line `line` padded or cut to the width; kBadArgument outside 1..lines.
  Status SetLine(int line, std::string_view text);
  void Clear();
  bool blank() const;

 private:
  const MemoDecl* decl_;
  std::string text_;
};

// --- Value conversions on raw field bytes, shared with the file tools. ---

// Packs the scaled integer `units` (value x 10^places) into `out`
// (digits / 2 + 1 bytes). kBadValue when |units| needs more than `digits` digits.
Status PackDecimal(int64_t units, int digits, std::span<uint8_t> out);
// Unpacks to the scaled integer. kDamaged when a nibble is not a digit or the
// sign is neither 0 nor 0xD.
Status UnpackDecimal(std::span<const uint8_t> in, int digits, int64_t* units);
// The scaled integer as text with exactly `places` places.
std::string DecimalText(int64_t units, int places);

}  // namespace kova
