// Entry fields: the pieces of a form that edit one value each. An entry is
// constant data (an `Entry`) naming the declared field it edits ("CTL:NAME")
// and the kind of value it holds; its width and limits come from the field's
// declaration. A FieldEditor is one entry at work: it holds the text being
// typed, takes the editing keys, and turns the text into the field's value
// and back. Forms (form.h) put entries on a screen; browse lists (browse.h)
// show values through the same kinds.
//
// What each kind takes and shows:
//   kText      STRING: any printable character.
//   kUpper     STRING: letters folded to capitals as they are typed.
//   kNumber    BYTE, SHORT, LONG or DECIMAL(t,0): digits and a leading minus;
//              the type's range, or min..max when either is not 0. Shown
//              right-aligned.
//   kAmount    DECIMAL(t,d): typed as plain digits with a point ("1234.5");
//              shown right-aligned with the point and thousands separators
//              ("1,234.50"). Too many places or digits is refused, never
//              rounded or cut.
//   kDate      LONG or REAL holding YYYYMMDD (0: no date). Typed digits fill
//              "MM/DD/YYYY" (or the order set by SetDateOrder); "/" moves to
//              the next part. A year of two digits is read within the hundred
//              years around today. An impossible date is refused.
//   kPhone     a STRING with a pattern ("(###) ###-####"): typed digits fill
//              the pattern's places; all of them or none.
//   kSwitch    STRING(1) "Y" or "N": Y, N, or Space to turn it over.
//   kChoice    a code from `choices` (STRING or a number): Space goes to the
//              next code, a letter or digit to the code (or text) beginning
//              with it; the choice's text is shown.
//   kPassword  text that shows none of its characters; usually not bound to
//              a record field (a new password is typed twice).
//
// Editing keys (FieldEditor::Key): Left, Right, Home, End, Backspace, Delete,
// Ctrl-Y (clears the field), and every character the kind takes, put in by
// insert or overtype as the form's insert switch says. A character the kind
// does not take is refused (the form beeps).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/core/decl.h"
#include "runtime/core/record.h"
#include "runtime/core/status.h"
#include "runtime/screen/screen.h"

namespace kova {

inline constexpr int kKeyCtrlY = 25;  // clears the field being edited

enum class EntryKind : uint8_t {
  kText,
  kUpper,
  kNumber,
  kAmount,
  kDate,
  kPhone,
  kSwitch,
  kChoice,
  kPassword,
};

// One code of a kChoice entry and the text shown for it.
struct Choice {
  std::string_view code;  // what is stored: "M", or "2" for a number field
  std::string_view text;  // what is shown: "Married"
};

// One entry of a form, as constant data. Build it with designated
// initializers: {.kind = EntryKind::kDate, .field = "MBR:BIRTH_DATE",
// .row = 6, .col = 20, .caption = "Birth date"}.
struct Entry {
  EntryKind kind = EntryKind::kText;
  // The declared field it edits, with its prefix. Empty: the entry holds a
  // value of the form only (Form::Value), e.g. a password typed twice; such
  // an entry must give its width (kNumber: its min and max instead).
  std::string_view field{};
  int row = 1, col = 1;        // where the value shows, in screen coordinates
  std::string_view caption{};  // how messages name it: "Church name"
  int width = 0;               // cells; 0: from the declaration
  int64_t min = 0, max = 0;    // kNumber: both 0 means the type's whole range
  std::span<const Choice> choices{};  // kChoice
  std::string_view help{};     // F1 topic while input is here; empty: the screen's
  int index = 1;               // element of a dimensioned group member
  bool required = false;       // an empty value is refused
  int attr = kDefaultAttr;     // colour of the value; default: the form's
};

// The order of a date's parts as typed and shown; the setting
// KOVA_DATE_FORMAT names it: "MDY" (the default), "DMY" or "YMD".
enum class DateOrder : uint8_t { kMDY, kDMY, kYMD };
// kMDY for an empty or unknown name.
DateOrder DateOrderFromSetting(std::string_view name);
// The order every date entry and column uses from now on (the program sets
// it once at start from its settings).
void SetDateOrder(DateOrder order);
DateOrder CurrentDateOrder();

// The date YYYYMMDD as the current order shows it ("01/05/2026"), or blanks
// (10) for 0. A number that is not a date shows as its digits.
std::string DateText(int64_t yyyymmdd);
// True for a real day of the Gregorian calendar, years 1..9999.
bool ValidDate(int year, int month, int day);
// A two-digit year `yy` read within the hundred years around `this_year`:
// at most 50 years ahead, at most 49 behind.
int WindowYear(int yy, int this_year);
// An amount's scaled units with thousands separators: "-1,234.50".
std::string AmountText(int64_t units, int places);

// A value as a column or a read-only place shows it: the kind's display of
// `record`'s field, `width` cells (0: the entry's width).
std::string ShowValue(const Entry& entry, const Record& record, int width = 0);

// One entry at work on the values of a record (or of the form alone).
class FieldEditor {
 public:
  // The entry over `decl` (nullptr for an unbound entry); both must outlive
  // the editor (they are constant data). status() tells
  // whether it can work: kBadArgument when the field is not declared, its
  // type does not suit the kind (a kAmount on a STRING), or an unbound entry
  // gives no width.
  FieldEditor(const Entry& entry, const FileDecl* decl, int this_year);

  const Entry& entry() const { return *entry_; }
  const Status& status() const { return status_; }
  int width() const { return width_; }
  bool bound() const { return field_ != nullptr; }

  // The edit text becomes `record`'s value of the field.
  void Load(const Record& record);
  // The edit text becomes `text` (what would be typed: "01052026", "Y").
  void SetText(std::string_view text);
  // The value typed, trailing blanks removed (a date and a phone: the digits
  // typed, in their places; a choice: its code).
  std::string Text() const;
  bool empty() const;

  // The cells shown, exactly width() of them: `editing` shows the text as it
  // is typed (a number left-aligned), otherwise as the kind displays it.
  std::string Display(bool editing) const;
  // The cursor's offset from the entry's first cell (0..width()).
  int CursorOffset() const;

  enum class KeyResult { kTaken, kRefused, kNotMine };
  // An editing key or a character. kNotMine: a key that moves between
  // entries or belongs to the form (Enter, Tab, Esc, F-keys, Up, Down...).
  KeyResult Key(int key, bool insert);

  // Checks the text against the kind and the limits without storing it.
  // kBadValue with a text naming the caption when it does not fit.
  Status Check() const;
  // Checks, then assigns the value to `record`'s field (an unbound entry
  // stores nothing). On failure `record` is unchanged (kBadValue).
  Status Store(Record& record) const;
  // A value that fits is shown in full as it will be kept (a two-digit
  // year with its century, "1/5" as "01/05"); one that does not is left.
  void Normalize();
  // The whole number typed (kNumber, kDate as YYYYMMDD), 0 when not a number.
  int64_t Number() const;

 private:
  struct Parsed;
  // The text typed, as the kind keeps it; kBadValue naming the caption.
  Status Parse(Parsed* out) const;
  Status ParseNumber(Parsed* out) const;
  Status ParseAmount(Parsed* out) const;
  Status ParseDate(Parsed* out) const;
  Status ParsePhone(Parsed* out) const;
  // Key() by kind: a code list (Space cycles, a letter chooses, Ctrl-Y
  // clears), a Y/N switch, and the slots every other kind types into.
  KeyResult ChoiceKey(int key);
  KeyResult SwitchKey(int key);
  KeyResult SlotKey(int key, bool insert);
  bool Takes(int ch) const;
  void Put(char ch, bool insert, KeyResult* result);
  int Slots() const { return static_cast<int>(slots_.size()); }
  std::string Mask() const;  // '#' where a slot shows, other characters as is
  int SlotColumn(int slot) const;
  void DateSeparator(KeyResult* result);

  const Entry* entry_;
  const FieldDecl* field_ = nullptr;
  Status status_;
  int width_ = 0;          // cells shown
  int this_year_ = 2026;   // for two-digit years
  int64_t min_ = 0, max_ = 0;
  std::string slots_;      // the typed characters, one a slot, blank when empty
  int cursor_ = 0;         // slot index, 0..Slots()
  size_t choice_ = 0;      // kChoice: index into choices; == size(): none
};

}  // namespace kova
