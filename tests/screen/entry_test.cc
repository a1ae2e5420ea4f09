/*
 * Feeds keys to FieldEditor and checks the value it stores in a Record, the refusal it gives and
 * the text it displays. An editor is built from an Entry, a file declaration and the current year;
 * Key takes one key at a time, and Store checks the whole value before writing it. Mistakes are
 * thus caught at two levels, a key that cannot belong to the value and a finished value that is
 * not valid. The order of day, month and year is a setting shared by the whole process, so a test
 * that changes it must put MDY back for those that run after it.
 */
#include "runtime/screen/entry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/core/record.h"
#include "tests/screen/entry_fixture.h"

namespace kova {
namespace {

using testing::kEnt;
using testing::kMarriage;

// Keys as a person types them: the text's characters, then the named keys.
std::vector<int> Typed(std::string_view text, std::initializer_list<int> then = {}) {
  std::vector<int> keys(text.begin(), text.end());
  keys.insert(keys.end(), then.begin(), then.end());
  return keys;
}
// Lets a case go on typing after named keys: Typed("ace", {kKeyHome, kKeyRight}) + Typed("b") puts
// the b after the a.
std::vector<int> operator+(std::vector<int> a, const std::vector<int>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct Case {
  const char* what;
  Entry entry;
  std::vector<int> keys;
  bool insert;
  const char* stored;   // the field's text afterwards; nullptr when refused
  const char* message;  // part of the refusal's text
  int refused_keys;     // keys the editor refused while typing
};

// A minimum and maximum both left at 0 set no range of their own, so the limits of the field's
// type apply, as the short's -32768 to 32767 do. The caption matters because refusals name the
// field by it. The choices are passed for every kind, though just the kChoice cases depend on
// them.
constexpr Entry E(EntryKind kind, std::string_view field, int64_t min = 0, int64_t max = 0) {
  return Entry{.kind = kind, .field = field, .caption = "Value", .min = min, .max = max,
               .choices = kMarriage};
}

// Text comes back padded to the field's width, numbers and dates as plain digits. ENT:AMOUNT holds
// 7 digits with 2 places, hence at most 5 before the point; 1.230 passes because the extra place
// is a zero. In the full field both the x and, after Home, the y are refused, which makes two.
// Spaces step a choice through its list from blank, so three of them give S, M and then W.
TEST(EntryTest, KeysTypedGiveTheValuesStoredOrARefusalNamingTheField) {
  const Case cases[] = {
      {"text", E(EntryKind::kText, "ENT:NAME"), Typed("Grace"), true, "Grace     ", "", 0},
      {"upper folds as typed", E(EntryKind::kUpper, "ENT:CODE"), Typed("ab1"), true, "AB1 ", "", 0},
      {"insert in the middle", E(EntryKind::kText, "ENT:NAME"),
       Typed("ace", {kKeyHome, kKeyRight}) + Typed("b"), true, "abce      ", "", 0},
      {"overtype in the middle", E(EntryKind::kText, "ENT:NAME"),
       Typed("ace", {kKeyHome, kKeyRight}) + Typed("b"), false, "abe       ", "", 0},
      {"backspace and delete", E(EntryKind::kText, "ENT:NAME"),
       Typed("abcd", {kKeyLeft, kKeyBackspace, kKeyHome, kKeyDelete}), true, "bd        ", "", 0},
      {"backspace at the start is refused", E(EntryKind::kText, "ENT:NAME"),
       Typed("", {kKeyBackspace}) + Typed("a"), true, "a         ", "", 1},
      {"end after the last character", E(EntryKind::kText, "ENT:NAME"),
       Typed("ab", {kKeyHome, kKeyEnd}) + Typed("c"), true, "abc       ", "", 0},
      {"ctrl-y clears", E(EntryKind::kText, "ENT:NAME"), Typed("abc", {kKeyCtrlY}) + Typed("x"),
       true, "x         ", "", 0},
      {"a full field takes no more, nothing pushed out", E(EntryKind::kText, "ENT:NAME"),
       Typed("0123456789x", {kKeyHome}) + Typed("y"), true, "0123456789", "", 2},
      {"short", E(EntryKind::kNumber, "ENT:NUM"), Typed("-123"), true, "-123", "", 0},
      {"short out of range", E(EntryKind::kNumber, "ENT:NUM"), Typed("40000"), true, nullptr,
       "Value must be a whole number from -32768 to 32767", 0},
      {"a letter in a number is refused", E(EntryKind::kNumber, "ENT:NUM"), Typed("1a2"), true,
       "12", "", 1},
      {"no minus in a byte", E(EntryKind::kNumber, "ENT:SMALL"), Typed("-7"), true, "7", "", 1},
      {"a narrower range", E(EntryKind::kNumber, "ENT:SMALL", 1, 12), Typed("13"), true, nullptr,
       "from 1 to 12", 0},
      {"empty number outside its range", E(EntryKind::kNumber, "ENT:SMALL", 1, 12), Typed(""),
       true, nullptr, "from 1 to 12", 0},
      {"amount", E(EntryKind::kAmount, "ENT:AMOUNT"), Typed("1234.5"), true, "1234.50", "", 0},
      {"amount with zero places beyond", E(EntryKind::kAmount, "ENT:AMOUNT"), Typed("1.230"),
       true, "1.23", "", 0},
      {"amount negative", E(EntryKind::kAmount, "ENT:AMOUNT"), Typed("-0.05"), true, "-0.05", "", 0},
      {"amount too many places", E(EntryKind::kAmount, "ENT:AMOUNT"), Typed("1.235"), true,
       nullptr, "Value takes at most 2 places after the point", 0},
      {"amount too many digits", E(EntryKind::kAmount, "ENT:AMOUNT"), Typed("123456"), true,
       nullptr, "Value takes at most 5 digits before the point", 0},
      {"a second point is refused", E(EntryKind::kAmount, "ENT:AMOUNT"), Typed("1.2.3"), true,
       "1.23", "", 1},
      {"date", E(EntryKind::kDate, "ENT:DATE"), Typed("01052026"), true, "20260105", "", 0},
      {"date into a real", E(EntryKind::kDate, "ENT:RDATE"), Typed("12312025"), true, "20251231",
       "", 0},
      {"date parts ended by a slash", E(EntryKind::kDate, "ENT:DATE"), Typed("1/5/2026"), true,
       "20260105", "", 0},
      {"two-digit year this century", E(EntryKind::kDate, "ENT:DATE"), Typed("1/5/70"), true,
       "20700105", "", 0},
      {"two-digit year last century", E(EntryKind::kDate, "ENT:DATE"), Typed("1/5/99"), true,
       "19990105", "", 0},
      {"impossible date", E(EntryKind::kDate, "ENT:DATE"), Typed("02302026"), true, nullptr,
       "Value: 02/30/2026 is not a date", 0},
      {"part of a date", E(EntryKind::kDate, "ENT:DATE"), Typed("0105"), true, nullptr,
       "must be a date typed as MM/DD/YYYY", 0},
      {"a cleared date is none", E(EntryKind::kDate, "ENT:DATE"), Typed("01052026", {kKeyCtrlY}),
       true, "0", "", 0},
      {"letters do not go into a date", E(EntryKind::kDate, "ENT:DATE"), Typed("01x052026"), true,
       "20260105", "", 1},
      {"phone", E(EntryKind::kPhone, "ENT:PHONE"), Typed("5551234567"), true, "(555) 123-4567",
       "", 0},
      {"part of a phone number", E(EntryKind::kPhone, "ENT:PHONE"), Typed("555123"), true,
       nullptr, "Value needs all 10 digits", 0},
      {"switch", E(EntryKind::kSwitch, "ENT:FLAG"), Typed("y"), true, "Y", "", 0},
      {"switch turned over twice", E(EntryKind::kSwitch, "ENT:FLAG"), Typed("  "), true, "N", "", 0},
      {"switch refuses other letters", E(EntryKind::kSwitch, "ENT:FLAG"), Typed("x"), true, " ",
       "", 1},
      {"choice by letter", E(EntryKind::kChoice, "ENT:KIND"), Typed("m"), true, "M", "", 0},
      {"choice cycled", E(EntryKind::kChoice, "ENT:KIND"), Typed("   "), true, "W", "", 0},
      {"choice refuses a letter no code has", E(EntryKind::kChoice, "ENT:KIND"), Typed("z"),
       true, " ", "", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The year is fixed at 2026 so that two-digit years come out the same whenever the test is
    // run: 70 gives 2070 and 99 gives 1999.
    FieldEditor ed(c.entry, &kEnt, 2026);
    ASSERT_TRUE(ed.status().ok()) << ed.status().text();
    Record rec(kEnt);
    ed.Load(rec);
    int refused = 0;
    for (int k : c.keys)
      if (ed.Key(k, c.insert) == FieldEditor::KeyResult::kRefused) ++refused;
    // A refused key does not spoil the value: "1a2" counts one refusal and still stores 12.
    EXPECT_EQ(refused, c.refused_keys);
    // Kept for comparison, since a refused Store must leave the record exactly as it was.
    const Record before = rec;
    const Status s = ed.Store(rec);
    // No stored text means the case expects a refusal. The message is searched for as a part, so a
    // case may give only the words that matter to it.
    if (c.stored == nullptr) {
      EXPECT_EQ(s.code(), kBadValue);
      EXPECT_NE(s.text().find(c.message), std::string::npos) << s.text();
      EXPECT_TRUE(rec == before) << "a refused value changed the record";
    } else {
      ASSERT_TRUE(s.ok()) << s.text();
      EXPECT_EQ(rec.Text(c.entry.field), c.stored);
    }
  }
}

// Values are shown at a fixed width: a short takes six places, enough for -32768, and a choice is
// padded to the longest name, Divorced. A date of zero shows as blanks, and a password as blanks
// over the whole width of its field.
TEST(EntryTest, ValuesShowAsTheirKindDisplaysThem) {
  Record rec(kEnt);
  ASSERT_TRUE(rec.SetDecimal("ENT:AMOUNT", "-12345.5").ok());
  ASSERT_TRUE(rec.SetNumber("ENT:DATE", 20260105).ok());
  ASSERT_TRUE(rec.SetNumber("ENT:NUM", 42).ok());
  // Only the digits are given; the brackets, space and hyphen come from the field's pattern.
  ASSERT_TRUE(rec.SetText("ENT:PHONE", "5551234567").ok());
  ASSERT_TRUE(rec.SetText("ENT:KIND", "W").ok());
  ASSERT_TRUE(rec.SetText("ENT:NAME", "secret").ok());
  EXPECT_EQ(ShowValue(E(EntryKind::kAmount, "ENT:AMOUNT"), rec), "-12,345.50");
  EXPECT_EQ(ShowValue(E(EntryKind::kNumber, "ENT:NUM"), rec), "    42");
  EXPECT_EQ(ShowValue(E(EntryKind::kDate, "ENT:DATE"), rec), "01/05/2026");
  EXPECT_EQ(ShowValue(E(EntryKind::kDate, "ENT:RDATE"), rec), "          ");
  EXPECT_EQ(ShowValue(E(EntryKind::kPhone, "ENT:PHONE"), rec), "(555) 123-4567");
  EXPECT_EQ(ShowValue(E(EntryKind::kChoice, "ENT:KIND"), rec), "Widowed ");
  EXPECT_EQ(ShowValue(E(EntryKind::kPassword, "ENT:NAME"), rec), std::string(10, ' '));
  // The amount is a whole number counted in units of its last place, so 123456789 with 2 places
  // reads 1,234,567.89.
  EXPECT_EQ(AmountText(123456789, 2), "1,234,567.89");
  EXPECT_EQ(AmountText(-100, 0), "-100");

  SetDateOrder(DateOrder::kDMY);
  EXPECT_EQ(DateText(20260105), "05/01/2026");
  SetDateOrder(DateOrder::kYMD);
  EXPECT_EQ(DateText(20260105), "2026/01/05");
  // Back to the order the other tests type their dates in.
  SetDateOrder(DateOrder::kMDY);
  EXPECT_EQ(DateText(0), std::string(10, ' '));
}

// The same day is typed in each order and must be stored as 20260105. The setting is read without
// regard to case, and an empty one means MDY. With slashes the parts may be short: 5/1/26 in DMY
// is the 5th of January 2026.
TEST(EntryTest, TheDateOrderSettingDecidesHowDatesAreTyped) {
  struct {
    const char* setting;
    const char* typed;
    int64_t stored;
  } cases[] = {{"MDY", "01052026", 20260105}, {"dmy", "05012026", 20260105},
               {"YMD", "20260105", 20260105}, {"", "01052026", 20260105},
               {"DMY", "5/1/26", 20260105}};
  const Entry date = E(EntryKind::kDate, "ENT:DATE");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting);
    // The order has to be set before the keys are typed, because it decides which part the first
    // digits go to.
    SetDateOrder(DateOrderFromSetting(c.setting));
    FieldEditor ed(date, &kEnt, 2026);
    for (char ch : std::string_view(c.typed)) ed.Key(ch, true);
    Record rec(kEnt);
    ASSERT_TRUE(ed.Store(rec).ok()) << ed.Check().text();
    EXPECT_EQ(rec.Number("ENT:DATE"), c.stored);
  }
  SetDateOrder(DateOrder::kMDY);
}

// A century year is a leap year only when 400 divides it, so 2000 has a 29th of February and 2100
// does not.
TEST(EntryTest, CalendarAndYearWindow) {
  EXPECT_TRUE(ValidDate(2024, 2, 29));
  EXPECT_TRUE(ValidDate(2000, 2, 29));
  EXPECT_FALSE(ValidDate(2100, 2, 29));
  EXPECT_FALSE(ValidDate(2026, 4, 31));
  EXPECT_FALSE(ValidDate(2026, 13, 1));
  EXPECT_FALSE(ValidDate(0, 1, 1));
  // A two-digit year falls between 49 years back and 50 years ahead of the current one. In 2026,
  // 76 is exactly 50 ahead and stays 2076, while 77 would be 51 ahead and becomes 1977. The window
  // may cross a century: 30 seen from 1990 is 2030.
  EXPECT_EQ(WindowYear(76, 2026), 2076);
  EXPECT_EQ(WindowYear(77, 2026), 1977);
  EXPECT_EQ(WindowYear(0, 2026), 2000);
  EXPECT_EQ(WindowYear(30, 1990), 2030);
}

// A mismatch between entry and field shows in status() as soon as the editor is built, before any
// key is typed. An entry without a field has no declaration to take its width from, so it must
// state one; an entry with a field may not be narrower than that field, as with width 4 for the
// ten characters of ENT:NAME.
TEST(EntryTest, AnEntryThatCannotEditItsFieldSaysSo) {
  const Entry cases[] = {
      E(EntryKind::kAmount, "ENT:NAME"),   // an amount in a string
      E(EntryKind::kDate, "ENT:NAME"),
      E(EntryKind::kText, "ENT:MISSING"),  // not declared
      Entry{.kind = EntryKind::kText},     // of the form alone, with no width
      Entry{.kind = EntryKind::kText, .field = "ENT:NAME", .width = 4},  // narrower than its field
  };
  for (const Entry& e : cases) {
    FieldEditor ed(e, &kEnt, 2026);
    EXPECT_EQ(ed.status().code(), kBadArgument) << e.field;
  }
}

// This entry belongs to no field, so the editor needs no file declaration and takes its size from
// the width. The display stays blank at all 8 places, while Text returns what was typed and the
// cursor still moves on with each character.
TEST(EntryTest, APasswordShowsNothingOfWhatIsTyped) {
  const Entry pw{.kind = EntryKind::kPassword, .caption = "Password", .width = 8};
  FieldEditor ed(pw, nullptr, 2026);
  ASSERT_TRUE(ed.status().ok());
  for (char c : std::string_view("brax")) ed.Key(c, true);
  EXPECT_EQ(ed.Display(true), std::string(8, ' '));
  EXPECT_EQ(ed.Text(), "brax");
  EXPECT_EQ(ed.CursorOffset(), 4);
}

// Typed digits take the free places of the pattern in turn, and the cursor stands on the next one.
// After 55512 the phone number has its fourth and fifth digits at offsets 6 and 7, so the cursor
// is at 8.
TEST(EntryTest, PhoneAndDateDigitsFillTheirPatternWhileTyped) {
  const Entry phone_entry = E(EntryKind::kPhone, "ENT:PHONE");
  const Entry date_entry = E(EntryKind::kDate, "ENT:DATE");
  FieldEditor phone(phone_entry, &kEnt, 2026);
  for (char c : std::string_view("55512")) phone.Key(c, true);
  EXPECT_EQ(phone.Display(true), "(555) 12 -    ");
  EXPECT_EQ(phone.CursorOffset(), 8);
  FieldEditor date(date_entry, &kEnt, 2026);
  for (char c : std::string_view("1/5")) date.Key(c, true);
  // The slash ends the month, which is filled out to 01. The day has not been ended yet, so the 5
  // stays as typed at offset 3 and the cursor waits at 4 for a second digit.
  EXPECT_EQ(date.Display(true), "01/5 /    ");
  EXPECT_EQ(date.CursorOffset(), 4);
}

}  // namespace
}  // namespace kova
