// The value layer: fresh buffers, bounds of each field type, packed decimals,
// strings, pattern strings and group elements, over the suite's own fields.
#include "runtime/core/record.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "dictionary/dictionary.h"

namespace kova {
namespace {

using dictionary::kApp;
using dictionary::kAto;
using dictionary::kCtl;
using dictionary::kFnd;
using dictionary::kMbr;
using dictionary::kVend;

// Finds the declaration that holds a field by asking each listed file in turn; field_index is
// negative where the name is unknown. A test on a field of another file needs that file added to
// this list. A miss fails the test but still returns a declaration, so the caller has something to
// build a Record on.
const FileDecl& FileOf(std::string_view field) {
  for (const FileDecl* d : {&kCtl, &kMbr, &kAto, &kApp, &kFnd, &kVend, &dictionary::kTran,
                            &dictionary::kFam, &dictionary::kSec})
    if (d->field_index(field) >= 0) return *d;
  ADD_FAILURE() << "no test file holds " << field;
  return kCtl;
}

// Returns a copy, so bytes taken before a change can be compared with the buffer after it.
std::vector<uint8_t> Bytes(const Record& r) { return {r.bytes().begin(), r.bytes().end()}; }

// Copies the raw bytes of one element, counted from 1. The name must exist in the record's file: a
// negative field_index cast to size_t would index far past the field table.
std::vector<uint8_t> FieldBytes(const Record& r, std::string_view field, int index = 1) {
  const FieldDecl& f = r.decl().fields[static_cast<size_t>(r.decl().field_index(field))];
  auto s = r.FieldBytes(f, index);
  return {s.begin(), s.end()};
}

TEST(Record, FreshBufferHoldsBlanksAndZeros) {
  for (const FileDecl* d : {&kMbr, &kApp, &kCtl}) {
    Record r(*d);
    ASSERT_EQ(r.size(), d->record_size);
    // The expected buffer is built from the declaration alone: zeros throughout, then blanks over
    // the text fields. Numbers need no step of their own, as zero is all-zero bytes in each
    // numeric type.
    std::vector<uint8_t> want(d->record_size, 0);
    for (const FieldDecl& f : d->fields) {
      if (f.type != FieldType::kString && f.type != FieldType::kPattern) continue;
      // A field inside a group repeats once per group element, and the count stands in the group's
      // own declaration, which `group` points at by index.
      int elements = f.group >= 0 ? d->fields[static_cast<size_t>(f.group)].dim : 1;
      for (int i = 1; i <= elements; ++i)
        for (int b = 0; b < f.width; ++b) want[static_cast<size_t>(r.FieldOffset(f, i) + b)] = ' ';
    }
    EXPECT_EQ(Bytes(r), want) << d->file_name;
    // Changing and clearing gives the fresh buffer back.
    ASSERT_TRUE(r.SetNumber(d->fields[0].name, 7).ok());
    r.Clear();
    EXPECT_EQ(Bytes(r), want) << d->file_name;
  }
  Record m(kMbr);
  EXPECT_EQ(m.Decimal("MBR:PLEDGE_AMT"), "0.00");
  EXPECT_EQ(m.Real("MBR:VISIT_DATE"), 0.0);
  // An unset pattern field reads as 14 blanks, without the brackets and dash of its picture.
  EXPECT_EQ(m.Text("MBR:WORKPHONE"), std::string(14, ' '));
}

// Each whole number type at and just past its bounds.
TEST(Record, WholeNumberBounds) {
  struct Case {
    std::string_view field;
    int64_t value;
    bool fits;
  };
  // The limits are those of an unsigned byte, a signed 16-bit and a signed 32-bit number. The last
  // two rows widen to int64_t before stepping past the limit, because the same sum in int would
  // overflow.
  const Case cases[] = {
      {"ATO:DESC_NO", 0, true},          {"ATO:DESC_NO", 255, true},
      {"ATO:DESC_NO", 256, false},       {"ATO:DESC_NO", -1, false},
      {"CTL:COUNTER", -32768, true},     {"CTL:COUNTER", 32767, true},
      {"CTL:COUNTER", 32768, false},     {"CTL:COUNTER", -32769, false},
      {"MBR:MEMBER_NO", INT32_MIN, true}, {"MBR:MEMBER_NO", INT32_MAX, true},
      {"MBR:MEMBER_NO", int64_t{INT32_MAX} + 1, false},
      {"MBR:MEMBER_NO", int64_t{INT32_MIN} - 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.field) + " = " + std::to_string(c.value));
    Record r(FileOf(c.field));
    // Starting from 9 rather than the fresh zero lets the later comparison notice a refused value
    // that cleared the field.
    ASSERT_TRUE(r.SetNumber(c.field, 9).ok());
    const auto before = Bytes(r);
    Status s = r.SetNumber(c.field, c.value);
    if (c.fits) {
      EXPECT_TRUE(s.ok()) << s.text();
      EXPECT_EQ(r.Number(c.field), c.value);
      EXPECT_EQ(r.Text(c.field), std::to_string(c.value));
    } else {
      EXPECT_EQ(s.code(), kBadValue);
      EXPECT_NE(s.text().find(c.field), std::string::npos) << s.text();
      EXPECT_EQ(Bytes(r), before) << "a refused value leaves the buffer unchanged";
      // The same refusal through text and through a double.
      EXPECT_EQ(r.SetText(c.field, std::to_string(c.value)).code(), kBadValue);
      // These whole numbers are small enough for a double to hold exactly, so the refusal comes
      // from the range and not from rounding.
      EXPECT_EQ(r.SetReal(c.field, static_cast<double>(c.value)).code(), kBadValue);
      EXPECT_EQ(Bytes(r), before);
    }
  }
}

TEST(Record, NumbersAreLittleEndianAtOddOffsets) {
  Record r(kCtl);
  ASSERT_TRUE(r.SetNumber("CTL:CHURCH_NO", 1).ok());
  // -2 in 16 bits is 0xFFFE, stored low byte first as FE at offset 1 and FF at offset 2.
  ASSERT_TRUE(r.SetNumber("CTL:COUNTER", -2).ok());            // SHORT at offset 1
  ASSERT_TRUE(r.SetNumber("CTL:CURRENT_YEAR", 0x01020304).ok());  // LONG at 276
  EXPECT_EQ(r.bytes()[0], 1);
  EXPECT_EQ(r.bytes()[1], 0xFE);
  EXPECT_EQ(r.bytes()[2], 0xFF);
  EXPECT_EQ(FieldBytes(r, "CTL:CURRENT_YEAR"), (std::vector<uint8_t>{4, 3, 2, 1}));
  EXPECT_EQ(r.bytes()[3], ' ') << "the neighbouring reserved field is untouched";

  Record m(kMbr);
  // 1.0 as an IEEE double is 0x3FF0000000000000, so the two non-zero bytes come last.
  ASSERT_TRUE(m.SetReal("MBR:VISIT_DATE", 1.0).ok());
  EXPECT_EQ(FieldBytes(m, "MBR:VISIT_DATE"),
            (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0xF0, 0x3F}));
  ASSERT_TRUE(m.SetReal("MBR:JOIN_DATE", 20260315.5).ok());
  EXPECT_EQ(m.Real("MBR:JOIN_DATE"), 20260315.5);
  EXPECT_EQ(m.Text("MBR:JOIN_DATE"), "20260315.5");
  // Neither NaN nor infinity is accepted, even by a field that stores a double.
  EXPECT_EQ(m.SetReal("MBR:JOIN_DATE", std::nan("")).code(), kBadValue);
  EXPECT_EQ(m.SetReal("MBR:JOIN_DATE", HUGE_VAL).code(), kBadValue);
  EXPECT_EQ(m.SetReal("MBR:VISIT_ROUTE", 2.5).code(), kBadValue) << "a BYTE takes whole numbers";
}

// DECIMAL shapes at their bounds; the read-back text keeps exactly d places.
TEST(Record, DecimalShapes) {
  struct Case {
    std::string_view field;  // (7,2) (9,2) (11,2) (11,0)
    std::string_view text;
    std::string_view shown;  // "" when refused
  };
  // A shape (7,2) has 7 digits in all, 2 of them after the point, so the largest value is
  // 99999.99; 100000.00 would need an eighth digit. The same count gives 9999999.99 for (9,2) and
  // 999999999.99 for (11,2). Empty text and a lone minus are refused rather than read as zero.
  const Case cases[] = {
      {"MBR:PLEDGE_AMT", "99999.99", "99999.99"},
      {"MBR:PLEDGE_AMT", "-99999.99", "-99999.99"},
      {"MBR:PLEDGE_AMT", "100000.00", ""},
      {"MBR:PLEDGE_AMT", "99999.995", ""},     // more places than d: refused, not rounded
      {"MBR:PLEDGE_AMT", "12.5", "12.50"},
      {"MBR:PLEDGE_AMT", " 7 ", "7.00"},
      {"MBR:PLEDGE_AMT", "1.230", "1.23"},     // extra places that are zero are fine
      {"MBR:PLEDGE_AMT", ".05", "0.05"},
      {"MBR:PLEDGE_AMT", "-0.00", "0.00"},
      {"MBR:PLEDGE_AMT", "1,000.00", ""},
      {"MBR:PLEDGE_AMT", "", ""},
      {"MBR:PLEDGE_AMT", "-", ""},
      {"MBR:CONT_1", "9999999.99", "9999999.99"},
      {"MBR:CONT_1", "10000000", ""},
      {"TRA:DR_AMOUNT", "-9999999.99", "-9999999.99"},
      {"TRA:DR_AMOUNT", "10000000.00", ""},
      {"FND:CONT_1", "999999999.99", "999999999.99"},
      {"FND:CONT_1", "1000000000", ""},
      {"VEN:PHONE", "99999999999", "99999999999"},  // 11 digits fit
      {"VEN:PHONE", "100000000000", ""},            // 12 do not
      {"VEN:PHONE", "00000000000012", "12"},        // leading zeros are not digits of value
      {"VEN:PHONE", "5.5", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.field) + " <- \"" + std::string(c.text) + "\"");
    Record r(FileOf(c.field));
    // Taken from a fresh record, so a refused text must leave the field at its initial zero.
    const auto before = Bytes(r);
    Status s = r.SetDecimal(c.field, c.text);
    if (c.shown.empty()) {
      EXPECT_EQ(s.code(), kBadValue);
      EXPECT_EQ(Bytes(r), before);
    } else {
      ASSERT_TRUE(s.ok()) << s.text();
      EXPECT_EQ(r.Decimal(c.field), c.shown);
      EXPECT_EQ(r.Text(c.field), c.shown);
    }
  }
  Record v(kVend);
  // Eleven digits are beyond 32 bits, so this also shows that whole numbers pass through SetNumber
  // and Number at 64 bits.
  EXPECT_EQ(v.SetNumber("VEN:PHONE", 99999999999).code(), kOk);
  EXPECT_EQ(v.Number("VEN:PHONE"), 99999999999);
  EXPECT_EQ(v.SetNumber("VEN:PHONE", 100000000000).code(), kBadValue);
  Record m(kMbr);
  // A whole number is scaled by the field's places first: 100000 becomes 10000000 hundredths,
  // eight digits where seven fit.
  EXPECT_EQ(m.SetNumber("MBR:PLEDGE_AMT", 100000).code(), kBadValue);
  ASSERT_TRUE(m.SetNumber("MBR:PLEDGE_AMT", -99999).ok());
  EXPECT_EQ(m.Decimal("MBR:PLEDGE_AMT"), "-99999.00");
}

// The packed form: digits high nibble first, the sign in the last nibble
// (0 plus, D minus), zero all-zero bytes.
TEST(Record, PackedDecimalBytes) {
  struct Case {
    std::string_view field, text;
    std::vector<uint8_t> bytes;
  };
  // The point is not stored: 12345.67 is packed as the digits 1234567 and a sign nibble, giving 12
  // 34 56 70. -1.00 is 100 hundredths, padded to 0000100 and closed with D. Minus zero is stored
  // as plain zero, so zero has a single byte form.
  const Case cases[] = {
      {"MBR:PLEDGE_AMT", "12345.67", {0x12, 0x34, 0x56, 0x70}},
      {"MBR:PLEDGE_AMT", "-1.00", {0x00, 0x00, 0x10, 0x0D}},
      {"MBR:PLEDGE_AMT", "0", {0, 0, 0, 0}},
      {"MBR:PLEDGE_AMT", "-0", {0, 0, 0, 0}},
      {"MBR:CONT_1", "-9999999.99", {0x99, 0x99, 0x99, 0x99, 0x9D}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.field) + " <- " + std::string(c.text));
    Record r(FileOf(c.field));
    ASSERT_TRUE(r.SetDecimal(c.field, c.text).ok());
    EXPECT_EQ(FieldBytes(r, c.field), c.bytes);
  }
  // 5551234567 in 11 digits: 0 5 5 5 1 2 3 4 5 6 7, sign 0.
  Record v(kVend);
  ASSERT_TRUE(v.SetDecimal("VEN:PHONE", "5551234567").ok());
  EXPECT_EQ(FieldBytes(v, "VEN:PHONE"), (std::vector<uint8_t>{0x05, 0x55, 0x12, 0x34, 0x56, 0x70}));

  // A nibble that is not a digit, or an unknown sign, is reported, not read.
  Record m(kMbr);
  const int at = m.FieldOffset(kMbr.fields[static_cast<size_t>(kMbr.field_index("MBR:PLEDGE_AMT"))]);
  // A in the high nibble of the first byte stands where a digit belongs. The decoded value is
  // ignored here; the status alone tells damage from a real number.
  m.bytes()[static_cast<size_t>(at)] = 0xA0;
  Status s;
  m.Decimal("MBR:PLEDGE_AMT", 1, &s);
  EXPECT_EQ(s.code(), kDamaged);
  // The first byte is made good again before the last one is spoiled, so the second failure can
  // only come from the sign nibble C.
  m.bytes()[static_cast<size_t>(at)] = 0x00;
  m.bytes()[static_cast<size_t>(at) + 3] = 0x0C;
  m.Real("MBR:PLEDGE_AMT", 1, &s);
  EXPECT_EQ(s.code(), kDamaged);
}

// PackDecimal on its own, at the edges of every width: the bytes are the
// digits written out in full (leading zeros, then the sign nibble), the
// value unpacks to itself, and a value one digit too wide is refused with
// the field left as it was.
TEST(Record, PackDecimalAtEveryWidth) {
  // Builds the packed bytes by way of a hexadecimal string, independently of PackDecimal. For -1
  // in 3 digits there are 2 bytes, so 4 nibbles: "1" is padded to "001", D is added, and "001D"
  // becomes 00 1D.
  auto expected = [](int64_t units, int digits) {
    // Negating in unsigned arithmetic is defined for every int64_t, the smallest included.
    const uint64_t mag = units < 0 ? 0 - static_cast<uint64_t>(units) : static_cast<uint64_t>(units);
    std::string nibbles = std::to_string(mag);
    const size_t bytes = static_cast<size_t>(digits / 2 + 1);
    // One nibble is kept back for the sign. With an even digit count a spare nibble is left in
    // front: 6 digits take 4 bytes, whose first nibble is always zero.
    nibbles.insert(0, bytes * 2 - 1 - nibbles.size(), '0');
    nibbles += units < 0 ? 'D' : '0';
    std::vector<uint8_t> out(bytes);
    for (size_t b = 0; b < bytes; ++b)
      out[b] = static_cast<uint8_t>(std::stoi(nibbles.substr(2 * b, 2), nullptr, 16));
    return out;
  };
  int64_t largest = 0;
  // Eighteen nines are the widest full run of digits that int64_t can hold, and one more than that
  // still fits, so the sums further down do not overflow.
  for (int digits = 1; digits <= 18; ++digits) {
    largest = largest * 10 + 9;
    SCOPED_TRACE("digits " + std::to_string(digits));
    for (int64_t v : {int64_t{0}, int64_t{1}, int64_t{-1}, largest, -largest, largest / 7, -(largest / 3)}) {
      // Filled with 0xEE so that a byte PackDecimal failed to write would show up in the
      // comparison, even where a zero is expected.
      std::vector<uint8_t> out(static_cast<size_t>(digits / 2 + 1), 0xEE);
      ASSERT_TRUE(PackDecimal(v, digits, out).ok()) << v;
      EXPECT_EQ(out, expected(v, digits)) << v;
      // 7 is not among the packed values, so an untouched result cannot pass for a right one.
      int64_t back = 7;
      ASSERT_TRUE(UnpackDecimal(out, digits, &back).ok()) << v;
      EXPECT_EQ(back, v);
    }
    // The smallest int64_t has no positive counterpart, so a range check that simply negates its
    // input would go wrong on it.
    for (int64_t v : {largest + 1, -largest - 1, std::numeric_limits<int64_t>::min(),
                      std::numeric_limits<int64_t>::max()}) {
      std::vector<uint8_t> out(static_cast<size_t>(digits / 2 + 1), 0xEE);
      EXPECT_EQ(PackDecimal(v, digits, out).code(), kBadValue) << v;
      EXPECT_EQ(out, std::vector<uint8_t>(out.size(), 0xEE)) << v;
    }
  }
  // Three bytes hold 5 digits and the sign. The widths 0 and 19 lie just outside the 1 to 18
  // covered by the loop.
  std::vector<uint8_t> small(3);
  EXPECT_EQ(PackDecimal(1, 6, small).code(), kBadArgument) << "6 digits need 4 bytes";
  EXPECT_EQ(PackDecimal(1, 0, small).code(), kBadArgument);
  EXPECT_EQ(PackDecimal(1, 19, small).code(), kBadArgument);
}

TEST(Record, RealIntoDecimalRoundsToItsPlaces) {
  struct Case {
    double value;
    std::string_view shown;
  };
  // A double seldom holds a decimal fraction exactly, so surplus places are rounded here, where
  // text with them is refused. 0.1 + 0.2 is slightly above 0.3 and must still give 0.30. Range is
  // judged after rounding: 99999.996 becomes 100000.00, which no longer fits, while 99999.994
  // stays within.
  const Case cases[] = {{19.999, "20.00"}, {0.1 + 0.2, "0.30"}, {-12.344, "-12.34"},
                        {99999.994, "99999.99"}, {99999.996, ""}, {-100000, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    Record r(kMbr);
    Status s = r.SetReal("MBR:PLEDGE_AMT", c.value);
    if (c.shown.empty()) {
      EXPECT_EQ(s.code(), kBadValue);
      EXPECT_EQ(r.Decimal("MBR:PLEDGE_AMT"), "0.00");
    } else {
      ASSERT_TRUE(s.ok()) << s.text();
      EXPECT_EQ(r.Decimal("MBR:PLEDGE_AMT"), c.shown);
    }
  }
  Record r(kMbr);
  ASSERT_TRUE(r.SetDecimal("MBR:CONT_1", "-1234.56").ok());
  EXPECT_DOUBLE_EQ(r.Real("MBR:CONT_1"), -1234.56);
  // Cutting towards zero gives -1234, where rounding down would give -1235.
  EXPECT_EQ(r.Number("MBR:CONT_1"), -1234) << "whole part, towards zero";
}

TEST(Record, StringsArePaddedOrCut) {
  Record r(kCtl);
  ASSERT_TRUE(r.SetText("CTL:NAME", "Grace").ok());
  EXPECT_EQ(r.Text("CTL:NAME"), "Grace" + std::string(45, ' '));
  const std::string long_text(60, 'x');
  // The name field is 50 wide, so ten of the 60 characters must be dropped. Byte 54 is the first
  // one after it and must keep its blank.
  ASSERT_TRUE(r.SetText("CTL:NAME", long_text).ok());
  EXPECT_EQ(r.Text("CTL:NAME"), std::string(50, 'x'));
  EXPECT_EQ(r.bytes()[54], ' ') << "cutting never spills into CTL:ADDRESS1";
  ASSERT_TRUE(r.SetText("CTL:NAME", "").ok());
  EXPECT_EQ(r.Text("CTL:NAME"), std::string(50, ' '));
  // A number into a string is its text, refused rather than cut.
  ASSERT_TRUE(r.SetNumber("CTL:RESERVED2", 123456789).ok());
  EXPECT_EQ(r.Text("CTL:RESERVED2"), "123456789");
  EXPECT_EQ(r.SetNumber("CTL:RESERVED2", 1234567890).code(), kBadValue);
  // Asking a string field for a number yields 0, and the status pointer may be null. A caller who
  // must tell this from a stored 0 has to pass a status.
  EXPECT_EQ(r.Number("CTL:NAME", 1, nullptr), 0);
  Status s;
  r.Number("CTL:NAME", 1, &s);
  EXPECT_EQ(s.code(), kBadArgument);
}

TEST(Record, TelephonePatternStrings) {
  struct Case {
    std::string_view text, stored;  // stored "" when refused
  };
  // Punctuation and blanks in the typed text do not matter as long as ten digits remain; they are
  // then laid out afresh in the picture. Blank input is stored as 14 blanks, written out in full
  // here because an empty `stored` marks a refusal.
  const Case cases[] = {
      {"(555) 123-4567", "(555) 123-4567"},
      {"5551234567", "(555) 123-4567"},
      {"555-123-4567", "(555) 123-4567"},
      {" 555 123 4567 ", "(555) 123-4567"},
      {"", "              "},
      {"   ", "              "},
      {"123-4567", ""},          // seven digits: no area code, refused
      {"55512345678", ""},       // eleven digits
      {"(555) 123-456", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    Record r(dictionary::kFam);
    // A number is put in first, so that blank input is seen to erase it and refused input to leave
    // it.
    ASSERT_TRUE(r.SetText("FAM:ALTPHONE", "(111) 222-3333").ok());
    Status s = r.SetText("FAM:ALTPHONE", c.text);
    if (c.stored.empty()) {
      EXPECT_EQ(s.code(), kBadValue);
      EXPECT_EQ(r.Text("FAM:ALTPHONE"), "(111) 222-3333");
    } else {
      ASSERT_TRUE(s.ok()) << s.text();
      EXPECT_EQ(r.Text("FAM:ALTPHONE"), c.stored);
    }
    EXPECT_EQ(r.Text("FAM:PURGE"), " ") << "the next field is untouched";
  }
}

TEST(Record, GroupElements) {
  Record r(kApp);
  // Set before the appointments are written, so that an overrun from the last element would change
  // it.
  ASSERT_TRUE(r.SetNumber("APP:AM", 255).ok());
  ASSERT_TRUE(r.SetText("APP:APPOINTMENT", "first slot", 1).ok());
  // Text for an element is cut to the element's own 20 characters, just as for a plain field.
  ASSERT_TRUE(r.SetText("APP:APPOINTMENT", std::string(25, 'Z'), 18).ok());
  const FieldDecl& slot = kApp.fields[static_cast<size_t>(kApp.field_index("APP:APPOINTMENT"))];
  EXPECT_EQ(r.FieldOffset(slot, 1), 4);
  // Elements are 20 bytes apart starting at offset 4, so element 18 begins at 4 + 17 * 20 = 344.
  EXPECT_EQ(r.FieldOffset(slot, 18), 344);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.bytes().data()) + 344, 20),
            std::string(20, 'Z'));
  EXPECT_EQ(r.Number("APP:AM"), 255) << "element 18 ends at 363, before APP:AM";
  EXPECT_EQ(r.Text("APP:APPOINTMENT", 1), "first slot" + std::string(10, ' '));
  // Element 2 was never written and must still be blank, although its neighbour was.
  EXPECT_EQ(r.Text("APP:APPOINTMENT", 2), std::string(20, ' '));

  // Elements run from 1 to 18, so 0 and 19 are the nearest wrong ones. A bad index gives an empty
  // text, distinct from the 20 blanks of an unused element.
  for (int bad : {0, 19, -1}) {
    EXPECT_EQ(r.SetText("APP:APPOINTMENT", "x", bad).code(), kBadArgument) << bad;
    Status s;
    EXPECT_EQ(r.Text("APP:APPOINTMENT", bad, &s), "");
    EXPECT_EQ(s.code(), kBadArgument);
  }
  EXPECT_EQ(r.SetNumber("APP:DATE", 20260101, 2).code(), kBadArgument)
      << "a field outside the group has only element 1";
  EXPECT_EQ(r.SetText("", "x").code(), kBadArgument) << "the group has no value of its own";
  EXPECT_EQ(r.SetText("APP:NOSUCH", "x").code(), kBadArgument);
  Status s;
  r.Text("APP:NOSUCH", 1, &s);
  EXPECT_EQ(s.code(), kBadArgument);
}

TEST(Record, TextIntoNumbersParses) {
  Record r(kCtl);
  // Blanks around a number are ignored, and "2.00" further down is taken as 2 because its decimal
  // places are zero; "1.5" would lose its fraction and is refused.
  ASSERT_TRUE(r.SetText("CTL:CHURCH_NO", " 1 ").ok());
  EXPECT_EQ(r.Number("CTL:CHURCH_NO"), 1);
  EXPECT_EQ(r.SetText("CTL:CHURCH_NO", "one").code(), kBadValue);
  EXPECT_EQ(r.SetText("CTL:CHURCH_NO", "1.5").code(), kBadValue);
  ASSERT_TRUE(r.SetText("CTL:CHURCH_NO", "2.00").ok());
  EXPECT_EQ(r.Number("CTL:CHURCH_NO"), 2);
  Record m(kMbr);
  // The visit date is held as a double, yet text goes through the same parsing and unreadable text
  // is refused.
  ASSERT_TRUE(m.SetText("MBR:VISIT_DATE", "20260101").ok());
  EXPECT_EQ(m.Number("MBR:VISIT_DATE"), 20260101);
  EXPECT_EQ(m.SetText("MBR:VISIT_DATE", "soon").code(), kBadValue);
}

// Declarations read back from a file may be nonsense; a buffer over one never
// touches memory outside the record.
TEST(Record, MalformedDeclarationsAreRefusedNotFollowed) {
  // The record is 8 bytes long, and each named entry breaks one rule: a string at offset 10, a
  // LONG at offset 9, a group index of 7 among six fields, a member of a group with no elements,
  // and a decimal of 30 digits. NO_GROUP would lead a careless lookup outside the field table
  // itself.
  constexpr FieldDecl fields[] = {
      {"BAD:PAST_END", FieldType::kString, 10, 6},
      {"BAD:WIDE_LONG", FieldType::kLong, 9, 0},
      {"BAD:NO_GROUP", FieldType::kString, 2, 0, 0, 0, {}, 0, 7},
      {"", FieldType::kGroup, 4, 0, 0, 0, {}, 0},
      {"BAD:EMPTY_GRP", FieldType::kString, 2, 0, 0, 0, {}, 0, 3},
      {"BAD:DEC", FieldType::kDecimal, 2, 0, 30, 2},
  };
  const FileDecl bad{"BAD.DAT", "BAD", 0, fields, {}, nullptr, 8};
  Record r(bad);
  EXPECT_EQ(r.size(), 8u);
  for (const FieldDecl& f : fields) {
    // The group entry is there only for BAD:EMPTY_GRP to point at; without a name it cannot be
    // addressed.
    if (f.name.empty()) continue;
    SCOPED_TRACE(std::string(f.name));
    EXPECT_EQ(r.SetText(f.name, "x").code(), kBadArgument);
    EXPECT_EQ(r.SetNumber(f.name, 1).code(), kBadArgument);
    Status s;
    r.Text(f.name, 1, &s);
    EXPECT_EQ(s.code(), kBadArgument);
    // For the LONG and the DECIMAL only the refusals above are required; the others must also give
    // no bytes at all.
    EXPECT_TRUE(r.FieldBytes(f).empty() || f.name == "BAD:WIDE_LONG" || f.name == "BAD:DEC");
  }
}

TEST(Memo, LinesOfFixedWidth) {
  // The memo is 10 lines of 60 characters held as one text of 600, with lines counted from 1.
  Memo m(*dictionary::kVis.memo);
  EXPECT_TRUE(m.blank());
  EXPECT_EQ(m.text(), std::string(600, ' '));
  ASSERT_TRUE(m.SetLine(10, std::string(70, 'q')).ok());
  EXPECT_EQ(m.Line(10), std::string(60, 'q'));
  EXPECT_EQ(m.text().size(), 600u);
  EXPECT_EQ(m.Line(9), std::string(60, ' '));
  EXPECT_EQ(m.SetLine(11, "x").code(), kBadArgument);
  m.SetText(std::string(700, 'a'));
  EXPECT_EQ(m.text(), std::string(600, 'a'));
  m.SetText("hello");
  EXPECT_EQ(m.Line(1), "hello" + std::string(55, ' '));
  m.Clear();
  EXPECT_TRUE(m.blank());
}

}  // namespace
}  // namespace kova
