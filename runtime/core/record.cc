/*
 * Converts between program values (text, integers, decimals, reals) and the fixed byte layout of a
 * record, and keeps a memo as one blank-padded block of characters. Getters and setters that take
 * a field name first go through Locate, which turns the name and element number into a checked
 * offset. Setters then parse or scale the value, sometimes handing over to a setter better suited
 * to the field's type, and refuse what does not fit before a byte is changed. Getters report
 * through an optional Status and give an empty or zero value on failure. DECIMAL values travel as
 * integers scaled by 10^places.
 */
#include "runtime/core/record.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace kova {
namespace {

constexpr uint8_t kBlank = 0x20;
// Low nibble of a DECIMAL's last byte for a negative value; zero and positive values have 0 there.
constexpr uint8_t kSignMinus = 0xD;

// 10^0 .. 10^18, the bounds of DECIMAL's digits.
constexpr auto kPow10 = [] {
  // The index is the exponent, so kPow10[digits] is the first magnitude with too many digits, and
  // 18 digits need 19 entries.
  std::array<uint64_t, 19> p{};
  p[0] = 1;
  for (size_t i = 1; i < p.size(); ++i) p[i] = p[i - 1] * 10;
  return p;
}();

// Callers pass at most 18, DECIMAL's largest digit count: 10^18 fits an int64_t, 10^19 does not.
int64_t Pow10(int n) {
  int64_t p = 1;
  for (int i = 0; i < n; ++i) p *= 10;
  return p;
}

// Starts at the last byte because the least significant one is stored first. The bytes FE FF of a
// SHORT build up FFFE; bit 15 is set, so the upper bits are filled and the result is -2. A BYTE is
// unsigned and must not be read through here: 200 would come out as -56.
int64_t ReadLE(const uint8_t* p, int n) {
  uint64_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = (v << 8) | p[i];
  // Sign-extend from n bytes.
  if (n < 8 && (v & (uint64_t{1} << (8 * n - 1))) != 0) v |= ~uint64_t{0} << (8 * n);
  return static_cast<int64_t>(v);
}

// Keeps the low n bytes and drops the rest without a check, so the range has to be tested first,
// as StoreUnits does. Negative values need no special case: -2 in two bytes is FE FF.
void WriteLE(uint8_t* p, int n, int64_t value) {
  auto v = static_cast<uint64_t>(value);
  for (int i = 0; i < n; ++i) {
    p[i] = static_cast<uint8_t>(v & 0xFF);
    v >>= 8;
  }
}

// Going through an integer fixes the stored byte order whatever the machine's own is, and memcpy
// moves the bits without breaking the aliasing rules.
double ReadReal(const uint8_t* p) {
  uint64_t bits = static_cast<uint64_t>(ReadLE(p, 8));
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

void WriteReal(uint8_t* p, double d) {
  uint64_t bits;
  std::memcpy(&bits, &d, sizeof bits);
  WriteLE(p, 8, static_cast<int64_t>(bits));
}

bool IsWhole(FieldType t) {
  return t == FieldType::kByte || t == FieldType::kShort || t == FieldType::kLong;
}

bool IsNumeric(FieldType t) {
  return IsWhole(t) || t == FieldType::kReal || t == FieldType::kDecimal;
}

bool IsText(FieldType t) { return t == FieldType::kString || t == FieldType::kPattern; }

// The result is a view into the caller's text and must not outlive it.
std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// For values that a field cannot take (kBadValue); a wrong name, element or declaration is
// reported as kBadArgument instead.
Status Refuse(const FieldDecl& f, const std::string& why) {
  return Status(kBadValue, std::string(f.name) + ": " + why);
}

// A decimal text split into sign, whole digits and place digits.
struct ParsedDecimal {
  bool negative = false;
  // Both views point into the parsed text; either one may be empty, but not both after a
  // successful parse.
  std::string_view whole;
  std::string_view places;
};

// "-12.50" gives negative, whole "12" and places "50"; "5." and ".5" pass with one side empty. A
// lone sign or point fails because both sides are empty, and a second point ends up in the places,
// where the digit test refuses it. Exponents are refused too.
bool ParseDecimalText(std::string_view text, ParsedDecimal* out) {
  std::string_view s = TrimBlanks(text);
  if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
    out->negative = s.front() == '-';
    s.remove_prefix(1);
  }
  size_t point = s.find('.');
  out->whole = s.substr(0, point);
  out->places = point == std::string_view::npos ? std::string_view{} : s.substr(point + 1);
  if (out->whole.empty() && out->places.empty()) return false;
  for (char c : out->whole)
    if (c < '0' || c > '9') return false;
  for (char c : out->places)
    if (c < '0' || c > '9') return false;
  return true;
}

// Largest magnitude of a field's scaled integer, and its name for messages.
int64_t WholeMin(FieldType t) {
  // The default stands for LONG; callers ask only about whole number types.
  switch (t) {
    case FieldType::kByte: return 0;
    case FieldType::kShort: return std::numeric_limits<int16_t>::min();
    default: return std::numeric_limits<int32_t>::min();
  }
}
int64_t WholeMax(FieldType t) {
  switch (t) {
    case FieldType::kByte: return 255;
    case FieldType::kShort: return std::numeric_limits<int16_t>::max();
    default: return std::numeric_limits<int32_t>::max();
  }
}

// A field whose width agrees with its type (declarations read from a file
// may not); anything else is never read or written.
bool WellFormed(const FieldDecl& f) {
  switch (f.type) {
    case FieldType::kByte: return f.width == 1;
    case FieldType::kShort: return f.width == 2;
    case FieldType::kLong: return f.width == 4;
    case FieldType::kReal: return f.width == 8;
    // One nibble for each digit and one for the sign, rounded up to whole bytes: 7 digits take 4
    // bytes, 8 digits take 5 with the first nibble spare. The limit of 18 digits keeps the scaled
    // value inside an int64_t.
    case FieldType::kDecimal:
      return f.digits >= 1 && f.digits <= 18 && f.places <= f.digits && f.width == f.digits / 2 + 1;
    default: return true;
  }
}

std::string ShapeName(const FieldDecl& f) {
  if (f.type == FieldType::kDecimal)
    return "DECIMAL(" + std::to_string(f.digits) + "," + std::to_string(f.places) + ")";
  return std::string(FieldTypeName(f.type));
}

std::string LargestText(const FieldDecl& f) {
  // 10^digits - 1 is all nines: DECIMAL(7,2) gives 99999.99.
  return DecimalText(Pow10(f.digits) - 1, f.places);
}

// Stores the scaled integer `units` (value x 10^places for DECIMAL, the value
// itself otherwise) into a numeric field, or refuses it.
Status OutOfRange(const FieldDecl& f, std::string_view shown) {
  return Refuse(f, std::string(shown) + " does not fit a " + std::string(FieldTypeName(f.type)) + " (" +
                       std::to_string(WholeMin(f.type)) + " to " +
                       std::to_string(WholeMax(f.type)) + ")");
}

// `shown` is the value in the caller's terms, so a message never shows scaled units. For DECIMAL
// the digit limit is tested by PackDecimal, whose general message is replaced by one that names
// the field and its largest value.
Status StoreUnits(const FieldDecl& f, uint8_t* p, int64_t units, std::string_view shown) {
  if (IsWhole(f.type)) {
    if (units < WholeMin(f.type) || units > WholeMax(f.type)) return OutOfRange(f, shown);
    WriteLE(p, f.width, units);
    return Status::OK();
  }
  if (f.type == FieldType::kDecimal) {
    Status s = PackDecimal(units, f.digits, std::span<uint8_t>(p, f.width));
    if (!s.ok())
      return Refuse(f, std::string(shown) + " does not fit " + ShapeName(f) + " (largest " +
                           LargestText(f) + ")");
    return Status::OK();
  }
  return Status(kBadArgument, std::string(f.name) + ": not a number field");
}

Status StoreTextNumber(const FieldDecl& f, uint8_t* p, std::string_view digits) {
  // Refused rather than cut, since a number that lost digits would be a different number. In a
  // field of 3 characters 12345 fails, while 42 is stored left-aligned with one blank after it.
  if (digits.size() > f.width)
    return Refuse(f, std::string(digits) + " is wider than " + std::to_string(f.width) +
                         " characters");
  std::memset(p, kBlank, f.width);
  std::memcpy(p, digits.data(), digits.size());
  return Status::OK();
}

std::string RealText(double d) {
  char buf[64];
  // Shortest form that reads back exactly.
  for (int prec = 1; prec <= 17; ++prec) {
    // 17 significant digits are enough for any finite double to read back as itself, so the loop
    // ends on an exact text; 0.1 already stops at one digit. NaN equals nothing, runs through all
    // the precisions and keeps the last text.
    std::snprintf(buf, sizeof buf, "%.*g", prec, d);
    if (std::strtod(buf, nullptr) == d) break;
  }
  return buf;
}

}  // namespace

// ---------------------------------------------------------------- decimals

Status PackDecimal(int64_t units, int digits, std::span<uint8_t> out) {
  const size_t bytes = static_cast<size_t>(digits / 2 + 1);
  // Has to come before kPow10[digits] is read, whose last index is 18.
  if (out.size() < bytes || digits <= 0 || digits > 18)
    return Status(kBadArgument, "bad DECIMAL shape");
  const bool negative = units < 0;
  // Negating as unsigned gives the right magnitude even for the smallest int64_t, which has no
  // positive counterpart in signed arithmetic.
  uint64_t mag = negative ? 0 - static_cast<uint64_t>(units) : static_cast<uint64_t>(units);
  if (mag >= kPow10[digits])
    return Status(kBadValue, "value has more than " + std::to_string(digits) + " digits");
  // From the last byte: the least significant digit beside the sign (zero
  // is all-zero bytes, never minus zero), then two digits a byte.
  uint8_t* p = out.data() + bytes - 1;
  *p = static_cast<uint8_t>((mag % 10) << 4 | (negative && mag != 0 ? kSignMinus : 0));
  mag /= 10;
  // Runs to the first byte even when mag has become 0, so the unused leading bytes are cleared.
  // For -12345 in 5 digits the last byte is 5D, then 34 and 12 go in before it: 12 34 5D.
  while (p != out.data()) {
    const uint64_t two = mag % 100;
    mag /= 100;
    *--p = static_cast<uint8_t>((two / 10) << 4 | two % 10);
  }
  return Status::OK();
}

Status UnpackDecimal(std::span<const uint8_t> in, int digits, int64_t* units) {
  const size_t bytes = static_cast<size_t>(digits / 2 + 1);
  if (in.size() < bytes || digits <= 0 || digits > 18)
    return Status(kBadArgument, "bad DECIMAL shape");
  int64_t v = 0;
  // Visits each nibble except the last one, which is the sign, high half first: 3 bytes give 5
  // digits, and 12 34 5D adds up to 12345 before the sign makes it -12345. With an even digit
  // count the spare first nibble is read as well; PackDecimal leaves it 0.
  for (size_t i = 0; i + 1 < bytes * 2; ++i) {
    uint8_t n = (i % 2 == 0) ? in[i / 2] >> 4 : in[i / 2] & 0xF;
    if (n > 9) return Status(kDamaged, "DECIMAL holds a nibble that is not a digit");
    v = v * 10 + n;
  }
  uint8_t sign = in[bytes - 1] & 0xF;
  // On failure `*units` is left as it was.
  if (sign != 0 && sign != kSignMinus) return Status(kDamaged, "DECIMAL holds an unknown sign");
  *units = sign == kSignMinus ? -v : v;
  return Status::OK();
}

std::string DecimalText(int64_t units, int places) {
  bool negative = units < 0;
  uint64_t mag = negative ? 0 - static_cast<uint64_t>(units) : static_cast<uint64_t>(units);
  std::string digits = std::to_string(mag);
  if (places > 0) {
    // Pads until one digit stands before the point: 5 units with 2 places become "005", then
    // "0.05". 1234 needs no padding and becomes "12.34".
    if (digits.size() <= static_cast<size_t>(places))
      digits.insert(0, static_cast<size_t>(places) + 1 - digits.size(), '0');
    digits.insert(digits.size() - static_cast<size_t>(places), ".");
  }
  return negative ? "-" + digits : digits;
}

// ---------------------------------------------------------------- Record

Record::Record(const FileDecl& decl) : decl_(&decl), bytes_(decl.record_size, 0) { Clear(); }

void Record::Clear() {
  // Zero bytes read as 0 in each numeric type, DECIMAL included, so only text fields need more
  // work below.
  std::fill(bytes_.begin(), bytes_.end(), uint8_t{0});
  for (const FieldDecl& f : decl_->fields) {
    if (!IsText(f.type)) continue;
    // A text field inside a group has one copy in each element, and all of them are blanked.
    const int elements =
        f.group >= 0 && static_cast<size_t>(f.group) < decl_->fields.size()
            ? decl_->fields[static_cast<size_t>(f.group)].dim
            : 1;
    for (int i = 1; i <= elements; ++i) {
      const int at = FieldOffset(f, i);
      // A field that its declaration puts past the end of the record is skipped, not written.
      if (at >= 0 && static_cast<size_t>(at) + f.width <= bytes_.size())
        std::memset(bytes_.data() + at, kBlank, f.width);
    }
  }
}

// Checks the element number against the declaration only. Whether the field ends inside the record
// is for the caller to test, as Clear, FieldBytes and Locate do.
int Record::FieldOffset(const FieldDecl& f, int index) const {
  if (f.group < 0) return index == 1 ? f.offset : -1;
  if (static_cast<size_t>(f.group) >= decl_->fields.size()) return -1;
  const FieldDecl& g = decl_->fields[static_cast<size_t>(f.group)];
  // A zero dim must be refused here, before the division below.
  if (g.type != FieldType::kGroup || g.dim == 0 || index < 1 || index > g.dim) return -1;
  // The group's width covers all its elements: width 60 and dim 12 make elements of 5 bytes, so a
  // member at offset 10 has its third element at 10 + 2 * 5 = 20.
  const int element = g.width / g.dim;
  // A member's own offset is its place within element 1.
  return f.offset + (index - 1) * element;
}

std::span<const uint8_t> Record::FieldBytes(const FieldDecl& f, int index) const {
  int at = FieldOffset(f, index);
  // An empty span stands for a missing element or a field outside the record. A filled one points
  // into the record's own bytes, so it shows later changes and must not outlive the record.
  if (at < 0 || static_cast<size_t>(at) + f.width > bytes_.size()) return {};
  return std::span<const uint8_t>(bytes_.data() + at, f.width);
}

// Sets `*f` and `*offset` only on success.
Status Record::Locate(std::string_view field, int index, const FieldDecl** f,
                      size_t* offset) const {
  int i = decl_->field_index(field);
  if (i < 0)
    return Status(kBadArgument,
                  std::string(field) + ": no such field in " + std::string(decl_->file_name));
  const FieldDecl& fd = decl_->fields[static_cast<size_t>(i)];
  if (fd.type == FieldType::kGroup)
    return Status(kBadArgument, std::string(field) + ": a group is addressed by its members");
  int at = FieldOffset(fd, index);
  if (at < 0)
    return Status(kBadArgument, std::string(field) + ": no element " + std::to_string(index));
  // Past this test callers may touch fd.width bytes at the offset without further checks, and may
  // trust that the width suits the type, as the 8-byte reads and writes of a REAL require.
  if (!WellFormed(fd) || static_cast<size_t>(at) + fd.width > bytes_.size())
    return Status(kBadArgument, std::string(field) + ": the declaration does not place it in the record");
  *f = &fd;
  *offset = static_cast<size_t>(at);
  return Status::OK();
}

Status Record::SetText(std::string_view field, std::string_view text, int index) {
  const FieldDecl* f;
  size_t at;
  if (Status s = Locate(field, index, &f, &at); !s.ok()) return s;
  uint8_t* p = bytes_.data() + at;

  if (f->type == FieldType::kString) {
    // Text longer than the field is cut without an error.
    size_t n = std::min<size_t>(text.size(), f->width);
    std::memset(p, kBlank, f->width);
    std::memcpy(p, text.data(), n);
    return Status::OK();
  }
  if (f->type == FieldType::kPattern) {
    std::string_view pat = f->pattern;
    // Blank text is stored as plain blanks, without the pattern's punctuation, so an absent value
    // stays blank.
    if (TrimBlanks(text).empty()) {
      std::memset(p, kBlank, f->width);
      return Status::OK();
    }
    // Already in the pattern's form?
    bool matches = text.size() == pat.size();
    for (size_t i = 0; matches && i < pat.size(); ++i)
      matches = pat[i] == '#' ? (text[i] >= '0' && text[i] <= '9') : text[i] == pat[i];
    std::string shown(pat);
    // Text in another form is reduced to its digits, which are then set into the pattern:
    // 555-123-4567 becomes (555) 123-4567.
    if (!matches) {
      std::string digits;
      for (char c : text)
        if (c >= '0' && c <= '9') digits += c;
      size_t slots = 0;
      for (char c : pat) slots += c == '#';
      // The counts must agree exactly; this also keeps digits[d++] below within range.
      if (digits.size() != slots)
        return Refuse(*f, "\"" + std::string(text) + "\" does not fit the pattern " +
                              std::string(pat));
      size_t d = 0;
      for (char& c : shown)
        if (c == '#') c = digits[d++];
    } else {
      shown.assign(text);
    }
    std::memset(p, kBlank, f->width);
    std::memcpy(p, shown.data(), std::min<size_t>(shown.size(), f->width));
    return Status::OK();
  }
  if (f->type == FieldType::kReal) {
    std::string t(TrimBlanks(text));
    char* end = nullptr;
    double d = std::strtod(t.c_str(), &end);
    // strtod stops at the first character it cannot use, so an `end` before the end of the text
    // means something follows the number, as in "12x". Exponents such as 1e3 pass here, though
    // SetDecimal refuses them; infinities and NaN pass too and are refused by SetReal.
    if (t.empty() || end != t.c_str() + t.size())
      return Refuse(*f, "\"" + std::string(text) + "\" is not a number");
    return SetReal(field, d, index);
  }
  // Whole number and DECIMAL fields are left, and SetDecimal parses them without going through a
  // double.
  return SetDecimal(field, text, index);
}

Status Record::SetNumber(std::string_view field, int64_t value, int index) {
  const FieldDecl* f;
  size_t at;
  if (Status s = Locate(field, index, &f, &at); !s.ok()) return s;
  uint8_t* p = bytes_.data() + at;
  const std::string shown = std::to_string(value);
  switch (f->type) {
    case FieldType::kReal: WriteReal(p, static_cast<double>(value)); return Status::OK();
    case FieldType::kString:
    case FieldType::kPattern:
      if (f->type == FieldType::kPattern) return SetText(field, shown, index);
      return StoreTextNumber(*f, p, shown);
    case FieldType::kDecimal: {
      const int whole = f->digits - f->places;
      // Testing the whole part before scaling keeps the product below inside an int64_t.
      // DECIMAL(7,2) has 5 whole digits: 99999 passes and is stored as 9999900 units, 100000 is
      // refused.
      if (value >= Pow10(whole) || value <= -Pow10(whole))
        return Refuse(*f, shown + " does not fit " + ShapeName(*f) + " (largest " +
                              LargestText(*f) + ")");
      return StoreUnits(*f, p, value * Pow10(f->places), shown);
    }
    default: return StoreUnits(*f, p, value, shown);
  }
}

Status Record::SetDecimal(std::string_view field, std::string_view text, int index) {
  const FieldDecl* f;
  size_t at;
  if (Status s = Locate(field, index, &f, &at); !s.ok()) return s;
  uint8_t* p = bytes_.data() + at;
  if (IsText(f->type)) return SetText(field, text, index);

  ParsedDecimal d;
  if (!ParseDecimalText(text, &d))
    return Refuse(*f, "\"" + std::string(text) + "\" is not a number");
  if (f->type == FieldType::kReal) {
    std::string t(TrimBlanks(text));
    WriteReal(p, std::strtod(t.c_str(), nullptr));
    return Status::OK();
  }
  const int places = f->type == FieldType::kDecimal ? f->places : 0;
  // Places beyond the field's must be zeros: no silent rounding.
  std::string_view extra =
      d.places.size() > static_cast<size_t>(places) ? d.places.substr(places) : std::string_view{};
  // For a field of two places, 1.2300 leaves "00" over and passes, while 1.235 leaves "5" and is
  // refused.
  if (extra.find_first_not_of('0') != std::string_view::npos)
    return Refuse(*f, "\"" + std::string(text) + "\" has more than " + std::to_string(places) +
                          " decimal places");
  // Leading zeros must not count against the room for whole digits; the last one is kept so that
  // "000" still reads as 0.
  std::string_view whole = d.whole;
  while (whole.size() > 1 && whole.front() == '0') whole.remove_prefix(1);
  // More whole digits than the field can hold are refused before they are
  // added up (a LONG has 10; 11 keeps the sum far from overflow).
  const size_t room = f->type == FieldType::kDecimal ? static_cast<size_t>(f->digits - places) : 11;
  // A lone 0 passes even where there is no room for whole digits, as with 0.25 in DECIMAL(2,2).
  if (whole.size() > room && !(whole.size() == 1 && whole[0] == '0'))
    return Refuse(*f, "\"" + std::string(TrimBlanks(text)) + "\" does not fit " + ShapeName(*f) +
                          (f->type == FieldType::kDecimal ? " (largest " + LargestText(*f) + ")"
                                                          : std::string()));
  int64_t units = 0;
  for (char c : whole) units = units * 10 + (c - '0');
  // Missing places are filled with zeros so that the scale is right: 12.5 in DECIMAL(7,2) goes
  // from 12 to 125 to 1250 units.
  for (int i = 0; i < places; ++i)
    units = units * 10 + (static_cast<size_t>(i) < d.places.size() ? d.places[i] - '0' : 0);
  if (d.negative) units = -units;
  return StoreUnits(*f, p, units, TrimBlanks(text));
}

Status Record::SetReal(std::string_view field, double value, int index) {
  const FieldDecl* f;
  size_t at;
  if (Status s = Locate(field, index, &f, &at); !s.ok()) return s;
  uint8_t* p = bytes_.data() + at;
  const std::string shown = RealText(value);
  // Refused for each field type, so the rounding and the casts below work on finite values.
  if (!std::isfinite(value)) return Refuse(*f, shown + " is not a number that can be kept");
  switch (f->type) {
    case FieldType::kReal: WriteReal(p, value); return Status::OK();
    case FieldType::kDecimal: {
      // Unlike SetDecimal, this rounds surplus places, halves away from zero: 12.346 with two
      // places becomes 1235 units. The limit is tested after rounding, because 999.996 in
      // DECIMAL(5,2) scales to 99999.6 and rounds to 100000, one digit too many.
      double scaled = std::round(value * static_cast<double>(Pow10(f->places)));
      if (std::fabs(scaled) >= static_cast<double>(Pow10(f->digits)))
        return Refuse(*f, shown + " does not fit " + ShapeName(*f) + " (largest " +
                              LargestText(*f) + ")");
      return StoreUnits(*f, p, static_cast<int64_t>(scaled), shown);
    }
    case FieldType::kString:
    case FieldType::kPattern:
      if (f->type == FieldType::kPattern) return SetText(field, shown, index);
      return StoreTextNumber(*f, p, shown);
    default:
      if (value != std::trunc(value)) return Refuse(*f, shown + " is not a whole number");
      // Compared as doubles before the cast, since converting a double that lies outside the
      // integer type's range is undefined.
      if (value < static_cast<double>(WholeMin(f->type)) ||
          value > static_cast<double>(WholeMax(f->type)))
        return OutOfRange(*f, shown);
      return StoreUnits(*f, p, static_cast<int64_t>(value), shown);
  }
}

std::string Record::Text(std::string_view field, int index, Status* status) const {
  const FieldDecl* f;
  size_t at;
  Status s = Locate(field, index, &f, &at);
  if (status) *status = s;
  if (!s.ok()) return {};
  const uint8_t* p = bytes_.data() + at;
  switch (f->type) {
    case FieldType::kString:
    // The full width is returned, trailing blanks included.
    case FieldType::kPattern: return std::string(reinterpret_cast<const char*>(p), f->width);
    case FieldType::kReal: return RealText(ReadReal(p));
    // Decimal sets `*status` again, so damage found while unpacking still reaches the caller.
    case FieldType::kDecimal: return Decimal(field, index, status);
    default: {
      int64_t v = f->type == FieldType::kByte ? p[0] : ReadLE(p, f->width);
      return std::to_string(v);
    }
  }
}

int64_t Record::Number(std::string_view field, int index, Status* status) const {
  const FieldDecl* f;
  size_t at;
  Status s = Locate(field, index, &f, &at);
  if (s.ok() && !IsNumeric(f->type))
    s = Status(kBadArgument, std::string(field) + ": not a number field");
  int64_t v = 0;
  if (s.ok()) {
    const uint8_t* p = bytes_.data() + at;
    if (f->type == FieldType::kByte) {
      v = p[0];
    } else if (IsWhole(f->type)) {
      v = ReadLE(p, f->width);
    } else if (f->type == FieldType::kReal) {
      double d = ReadReal(p);
      // 9.2e18 lies just under the int64_t limit, past which the cast would be undefined. A value
      // beyond it, or one that is not finite, gives 0 with an OK status; others lose their
      // fraction, so -2.7 gives -2.
      v = std::isfinite(d) && std::fabs(d) < 9.2e18 ? static_cast<int64_t>(d) : 0;
    } else {
      s = UnpackDecimal(std::span<const uint8_t>(p, f->width), f->digits, &v);
      // Integer division drops the places toward zero: 12.99, held as 1299 units, gives 12.
      if (s.ok()) v /= Pow10(f->places);
      else v = 0;
    }
  }
  if (status) *status = s;
  return v;
}

// No double is involved, so the text is exact, keeps all its places ("12.50") and can be given
// back to SetDecimal for the same field without loss.
std::string Record::Decimal(std::string_view field, int index, Status* status) const {
  const FieldDecl* f;
  size_t at;
  Status s = Locate(field, index, &f, &at);
  if (s.ok() && f->type != FieldType::kDecimal && !IsWhole(f->type))
    s = Status(kBadArgument, std::string(field) + ": not a DECIMAL or whole number field");
  std::string out;
  if (s.ok()) {
    const uint8_t* p = bytes_.data() + at;
    if (f->type == FieldType::kDecimal) {
      int64_t units = 0;
      // A failure keeps UnpackDecimal's code and gains the field's name, which UnpackDecimal does
      // not know.
      s = UnpackDecimal(std::span<const uint8_t>(p, f->width), f->digits, &units);
      if (s.ok()) out = DecimalText(units, f->places);
      else s = Status(s.code(), std::string(field) + ": " + s.text());
    } else {
      out = std::to_string(f->type == FieldType::kByte ? p[0] : ReadLE(p, f->width));
    }
  }
  if (status) *status = s;
  return out;
}

double Record::Real(std::string_view field, int index, Status* status) const {
  const FieldDecl* f;
  size_t at;
  Status s = Locate(field, index, &f, &at);
  if (s.ok() && !IsNumeric(f->type))
    s = Status(kBadArgument, std::string(field) + ": not a number field");
  double v = 0;
  if (s.ok()) {
    const uint8_t* p = bytes_.data() + at;
    if (f->type == FieldType::kReal) {
      v = ReadReal(p);
    } else if (f->type == FieldType::kDecimal) {
      int64_t units = 0;
      s = UnpackDecimal(std::span<const uint8_t>(p, f->width), f->digits, &units);
      // Units below 2^53 and the power of ten are both exact as doubles, so this single division
      // gives the double nearest to the decimal value.
      if (s.ok()) v = static_cast<double>(units) / static_cast<double>(Pow10(f->places));
    } else {
      v = static_cast<double>(f->type == FieldType::kByte ? p[0] : ReadLE(p, f->width));
    }
  }
  if (status) *status = s;
  return v;
}

// ---------------------------------------------------------------- Memo

Memo::Memo(const MemoDecl& decl) : decl_(&decl), text_(decl.size, ' ') {}

void Memo::SetText(std::string_view text) {
  // The text is kept at exactly decl_->size characters, which Line and SetLine rely on; longer
  // input is cut, shorter input padded.
  text_.assign(decl_->size, ' ');
  text_.replace(0, std::min<size_t>(text.size(), decl_->size), text.substr(0, decl_->size));
}

std::string Memo::Line(int line) const {
  if (line < 1 || line > decl_->lines) return {};
  return text_.substr(static_cast<size_t>(line - 1) * decl_->width, decl_->width);
}

Status Memo::SetLine(int line, std::string_view text) {
  if (line < 1 || line > decl_->lines)
    return Status(kBadArgument, std::string(decl_->name) + ": no line " + std::to_string(line));
  size_t at = static_cast<size_t>(line - 1) * decl_->width;
  // Blanking the slice first keeps the tail of a longer old line from showing behind a shorter new
  // one. Both replacements put in as many characters as they take out, so the other lines do not
  // move.
  text_.replace(at, decl_->width, std::string(decl_->width, ' '));
  text_.replace(at, std::min<size_t>(text.size(), decl_->width), text.substr(0, decl_->width));
  return Status::OK();
}

void Memo::Clear() { text_.assign(decl_->size, ' '); }

// Only spaces count as blank; a tab or a zero byte makes the memo filled.
bool Memo::blank() const { return text_.find_first_not_of(' ') == std::string::npos; }

}  // namespace kova
