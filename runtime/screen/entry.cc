/*
 * Edits one value of a record as a fixed-length string of slots, the characters that can be typed,
 * kept apart from the punctuation and grouping shown around them. Load or SetText fills the slots,
 * Key changes them, Display renders them through the kind's mask or alignment, and Store writes
 * them back. Check, Number, Normalize, Store and the amount display go through Parse, so they
 * agree on what a valid value is. A choice keeps an index into its list instead of slots. Dates
 * depend on one order setting shared by the whole program, and their slots are laid out in that
 * order.
 */
#include "runtime/screen/entry.h"

#include <algorithm>
#include <array>
#include <cstdlib>

#include "runtime/core/text.h"

namespace kova {
namespace {

constexpr std::string_view kDefaultPhonePattern = "(###) ###-####";

bool IsDigit(int ch) { return ch >= '0' && ch <= '9'; }
char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
bool SameLetters(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Upper(a[i]) != Upper(b[i])) return false;
  return true;
}
std::string TrimBoth(std::string_view s) {
  const size_t b = s.find_first_not_of(' ');
  if (b == std::string_view::npos) return {};
  const size_t e = s.find_last_not_of(' ');
  return std::string(s.substr(b, e - b + 1));
}
// Decimal digits of v without its sign, which the caller adds. The detour through v + 1 lets even
// the lowest int64 be negated without overflow: -32768 becomes 32767 + 1 and counts 5.
int Digits(int64_t v) {
  int n = 1;
  for (uint64_t u = v < 0 ? uint64_t(-(v + 1)) + 1 : uint64_t(v); u >= 10; u /= 10) ++n;
  return n;
}
// Ten to the n, or 1 when n is zero or less. The result fits an int64 up to n = 18, which is why
// TypeRange caps the digits there.
int64_t Pow10(int n) {
  int64_t p = 1;
  while (n-- > 0) p *= 10;
  return p;
}

// Read afresh at each use, not copied into an editor. Slots filled under one order would be read
// as another date after a change, so it has to be set before dates are loaded.
DateOrder g_date_order = DateOrder::kMDY;

// The date's three parts as slot ranges of the eight typed digits, in the
// order month, day, year.
struct DateLayout {
  // The mask counts screen columns, the three numbers below count slots with the separators left
  // out. In DMY the month starts at slot 2 although it is shown from column 3.
  std::string_view mask;  // '#' a digit
  int month, day, year;   // first slot of each part
};
DateLayout LayoutOf(DateOrder o) {
  switch (o) {
    case DateOrder::kDMY: return {"##/##/####", 2, 0, 4};
    case DateOrder::kYMD: return {"####/##/##", 4, 6, 0};
    case DateOrder::kMDY: break;
  }
  return {"##/##/####", 0, 2, 4};
}
// The eight slots for a stored date.
std::string DateSlots(int64_t v) {
  // Zero, negative and too large values all become blank slots, which the editor treats as an
  // empty date. Month and day are not checked here.
  if (v <= 0 || v > 99991231) return std::string(8, ' ');
  const DateLayout l = LayoutOf(g_date_order);
  std::string s(8, '0');
  // Writes the value from its last digit backwards over n slots, so a short one gets leading
  // zeros: 3 in two slots is "03".
  auto put = [&](int at, int64_t value, int n) {
    for (int i = n - 1; i >= 0; --i, value /= 10) s[size_t(at + i)] = char('0' + value % 10);
  };
  // 20240315 splits into 2024, 202403 % 100 = 3 and 15, which gives "03152024" in month-first
  // order.
  put(l.year, v / 10000, 4);
  put(l.month, v / 100 % 100, 2);
  put(l.day, v % 100, 2);
  return s;
}
std::string FillMask(std::string_view mask, std::string_view slots) {
  std::string out(mask);
  size_t k = 0;
  // Slots replace the '#' marks from left to right and blanks stand in when they run out: "0315"
  // in "##/##/####" gives "03/15/" and four blanks.
  for (char& c : out)
    if (c == '#') c = k < slots.size() ? slots[k++] : ' ';
  return out;
}

bool NumericType(FieldType t) {
  return t == FieldType::kByte || t == FieldType::kShort || t == FieldType::kLong ||
         t == FieldType::kReal || t == FieldType::kDecimal;
}
bool StringType(FieldType t) { return t == FieldType::kString || t == FieldType::kPattern; }

// Whether `kind` can edit a field of `f`'s type.
bool Suits(EntryKind kind, const FieldDecl& f) {
  // Dates are stored as an eight-digit number, so of the whole-number types just the long is
  // accepted for them. Decimals pass as plain numbers or phones when they have no places.
  switch (kind) {
    case EntryKind::kText:
    case EntryKind::kUpper:
    case EntryKind::kPassword:
    case EntryKind::kSwitch: return StringType(f.type);
    case EntryKind::kNumber:
      return f.type == FieldType::kByte || f.type == FieldType::kShort ||
             f.type == FieldType::kLong || f.type == FieldType::kReal ||
             (f.type == FieldType::kDecimal && f.places == 0);
    case EntryKind::kAmount: return f.type == FieldType::kDecimal;
    case EntryKind::kDate: return f.type == FieldType::kLong || f.type == FieldType::kReal;
    case EntryKind::kPhone:
      return StringType(f.type) || (f.type == FieldType::kDecimal && f.places == 0);
    case EntryKind::kChoice: return StringType(f.type) || NumericType(f.type);
  }
  return false;
}

// The whole range of a number field's type.
void TypeRange(const FieldDecl& f, int64_t* lo, int64_t* hi) {
  switch (f.type) {
    case FieldType::kByte: *lo = 0, *hi = 255; return;
    case FieldType::kShort: *lo = -32768, *hi = 32767; return;
    case FieldType::kLong: *lo = -2147483648LL, *hi = 2147483647LL; return;
    // hi is set before lo because lo is its negative. Five digits give -99999 to 99999.
    case FieldType::kDecimal: *hi = Pow10(std::min<int>(f.digits, 18)) - 1, *lo = -*hi; return;
    default: *lo = -999999999999999LL, *hi = 999999999999999LL; return;
  }
}

// Whole digits of an amount field.
int WholeDigits(const FieldDecl& f) { return f.digits - f.places; }
int AmountWidth(const FieldDecl& f) {
  // Room for a sign, the whole digits, a comma for each further group of three, and the point with
  // its places. Nine digits with two places need 1 + 7 + 2 + 3 = 13 cells, as in "-1,234,567.89".
  // At least one whole digit is counted, so that a pure fraction can show its leading zero.
  const int whole = std::max(1, WholeDigits(f));
  return 1 + whole + (whole - 1) / 3 + (f.places > 0 ? 1 + f.places : 0);
}

std::string_view PhonePattern(const FieldDecl* f) {
  return (f != nullptr && f->type == FieldType::kPattern && !f->pattern.empty()) ? f->pattern
                                                                                 : kDefaultPhonePattern;
}

// The name an error message opens with: the caption if there is one, else the field's name, else a
// general phrase for an entry that has neither.
std::string Named(const Entry& e) {
  if (!e.caption.empty()) return std::string(e.caption);
  return e.field.empty() ? std::string("This field") : std::string(e.field);
}
Status Refused(const Entry& e, std::string_view why) {
  return Status(kBadValue, Named(e) + " " + std::string(why));
}

}  // namespace

// ---------------------------------------------------------------------------
// Dates and amounts
// ---------------------------------------------------------------------------

DateOrder DateOrderFromSetting(std::string_view name) {
  // Blanks around the name and its case do not matter. A name that is neither DMY nor YMD, an
  // empty one included, selects month first.
  const std::string n = TrimBoth(name);
  if (SameLetters(n, "DMY")) return DateOrder::kDMY;
  if (SameLetters(n, "YMD")) return DateOrder::kYMD;
  return DateOrder::kMDY;
}
void SetDateOrder(DateOrder order) { g_date_order = order; }
DateOrder CurrentDateOrder() { return g_date_order; }

std::string DateText(int64_t yyyymmdd) {
  if (yyyymmdd == 0) return std::string(10, ' ');
  // A number that cannot be split into date parts is shown as its digits, so bad data stays
  // visible where DateSlots would give blanks.
  if (yyyymmdd < 0 || yyyymmdd > 99991231) return Fit(std::to_string(yyyymmdd), 10);
  return FillMask(LayoutOf(g_date_order).mask, DateSlots(yyyymmdd));
}

bool ValidDate(int year, int month, int day) {
  // The month is checked before it indexes kDays. The century rule makes 2000 a leap year but not
  // 1900.
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1) return false;
  static constexpr std::array<int, 12> kDays{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return day <= kDays[size_t(month - 1)] + (month == 2 && leap ? 1 : 0);
}

int WindowYear(int yy, int this_year) {
  // Starts in this year's century, then moves by 100 into the span from 49 years back to 50 ahead,
  // which holds each two-digit ending exactly once. In 2024, 74 is 2074 and 75 is 1975; in 1999,
  // 49 is 2049 and 50 is 1950.
  int y = this_year - this_year % 100 + yy;
  if (y > this_year + 50) y -= 100;
  if (y < this_year - 49) y += 100;
  return y;
}

std::string AmountText(int64_t units, int places) {
  const bool minus = units < 0;
  // The sign is taken off first so that the grouping below counts digits alone, and is put back at
  // the end.
  const std::string plain = DecimalText(minus ? -units : units, places);
  const size_t point = plain.find('.');
  const std::string whole = plain.substr(0, point);
  std::string out;
  for (size_t i = 0; i < whole.size(); ++i) {
    // A comma goes in wherever a multiple of three digits is still to come: for "1234567" before
    // the 2 and before the 5. The test on i keeps one from leading the number.
    if (i > 0 && (whole.size() - i) % 3 == 0) out += ',';
    out += whole[i];
  }
  if (point != std::string::npos) out += plain.substr(point);
  return minus ? "-" + out : out;
}

std::string ShowValue(const Entry& entry, const Record& record, int width) {
  // Goes through an editor so that a list shows a value just as the form does when it is not being
  // edited. The year passed is of no effect, as nothing on this path reads a typed date.
  FieldEditor ed(entry, &record.decl(), 2000);
  // An entry that does not fit the record fills its column with question marks instead of failing
  // the whole line.
  if (!ed.status().ok()) return std::string(size_t(std::max(width, 0)), '?');
  ed.Load(record);
  const std::string shown = ed.Display(false);
  if (width <= 0) return shown;
  // A column narrower than the value keeps its right end for numbers.
  if (shown.size() > size_t(width) &&
      (entry.kind == EntryKind::kNumber || entry.kind == EntryKind::kAmount))
    return shown.substr(shown.size() - size_t(width));
  return Fit(shown, size_t(width));
}

// ---------------------------------------------------------------------------
// The editor
// ---------------------------------------------------------------------------

struct FieldEditor::Parsed {
  std::string text;    // what a string field stores
  int64_t number = 0;  // what a number field stores (amount: scaled units)
};

// Keeps pointers to the entry and to the field inside decl, so both must outlive the editor. On a
// misfit it returns early with status_ set, and Check and Store then answer with that status.
FieldEditor::FieldEditor(const Entry& entry, const FileDecl* decl, int this_year)
    : entry_(&entry), this_year_(this_year) {
  const EntryKind kind = entry.kind;
  if (!entry.field.empty()) {
    const int at = decl == nullptr ? -1 : decl->field_index(entry.field);
    if (at < 0) {
      status_ = Status(kBadArgument, "no field " + std::string(entry.field) + " is declared");
      return;
    }
    field_ = &decl->fields[size_t(at)];
    if (field_->type == FieldType::kGroup || !Suits(kind, *field_)) {
      status_ = Status(kBadArgument, std::string(entry.field) + " cannot be edited as this kind of entry");
      // Dropped so that Load, which tests field_, takes its path for an entry without a field and
      // does not read a value of the wrong type.
      field_ = nullptr;
      return;
    }
  }
  int slots = 0;
  switch (kind) {
    case EntryKind::kText:
    case EntryKind::kUpper:
    case EntryKind::kPassword:
      slots = field_ ? field_->width : entry.width;
      // A narrower entry is refused because it could not show the whole field. A wider one is
      // allowed and just adds blank cells after the slots.
      if (field_ && entry.width > 0 && entry.width < field_->width) {
        status_ = Status(kBadArgument, std::string(entry.field) + " is wider than its entry");
        return;
      }
      width_ = std::max(slots, entry.width);
      break;
    case EntryKind::kNumber:
      if (field_) TypeRange(*field_, &min_, &max_);
      // The entry's own range replaces the type's as soon as either end is nonzero, so 0 to 0
      // means that none was given. Without a field or a range there is nothing to size the entry
      // by, and the width check at the end reports it.
      if (entry.min != 0 || entry.max != 0) min_ = entry.min, max_ = entry.max;
      if (!field_ && min_ == 0 && max_ == 0) break;
      // The longer of the two ends decides, with a cell for the minus: -32768 to 32767 needs 6
      // slots, 0 to 255 needs 3.
      slots = std::max(Digits(min_) + (min_ < 0 ? 1 : 0), Digits(max_));
      width_ = std::max(slots, entry.width);
      break;
    case EntryKind::kAmount:
      if (!field_) break;
      // The slots hold a sign, a point and the digits but no commas, since these appear just in
      // the finished display. Nine digits with two places take 11 slots in a width of 13.
      slots = 2 + WholeDigits(*field_) + field_->places;
      width_ = std::max(AmountWidth(*field_), entry.width);
      break;
    case EntryKind::kDate: slots = 8, width_ = 10; break;
    case EntryKind::kPhone: {
      const std::string_view p = PhonePattern(field_);
      // One slot for each '#'. The default pattern has 10 slots in a width of 14.
      slots = int(std::count(p.begin(), p.end(), '#'));
      width_ = int(p.size());
      break;
    }
    case EntryKind::kSwitch: slots = 1, width_ = std::max(1, entry.width); break;
    case EntryKind::kChoice:
      for (const Choice& c : entry.choices) width_ = std::max(width_, int(c.text.size()));
      width_ = std::max(width_, entry.width);
      // An index equal to the number of choices means that none is chosen; empty(), Text and
      // Display all test for it.
      choice_ = entry.choices.size();
      break;
  }
  if (width_ <= 0) {
    status_ = Status(kBadArgument, Named(entry) + ": an entry of the form alone needs its width");
    return;
  }
  slots_.assign(size_t(slots), ' ');
}

// Empty for the kinds whose slots and columns are the same, which SlotColumn relies on.
std::string FieldEditor::Mask() const {
  if (entry_->kind == EntryKind::kDate) return std::string(LayoutOf(g_date_order).mask);
  if (entry_->kind == EntryKind::kPhone) return std::string(PhonePattern(field_));
  return {};
}

// Maps a slot to its column in the mask: slot 2 of "##/##/####" is column 3, past the slash. A
// slot after the last one gives the column after the mask.
int FieldEditor::SlotColumn(int slot) const {
  const std::string mask = Mask();
  if (mask.empty()) return slot;
  int k = 0;
  for (size_t i = 0; i < mask.size(); ++i)
    if (mask[i] == '#' && k++ == slot) return int(i);
  return int(mask.size());
}

void FieldEditor::Load(const Record& record) {
  cursor_ = 0;
  // An entry without a field has no stored value, so each Load clears it.
  if (!field_) {
    SetText("");
    return;
  }
  const std::string_view name = entry_->field;
  const int index = entry_->index;
  switch (entry_->kind) {
    case EntryKind::kText:
    case EntryKind::kUpper:
    case EntryKind::kPassword:
    case EntryKind::kSwitch: SetText(record.Text(name, index)); break;
    // A zero is typed over, not in front of: the edit starts empty.
    case EntryKind::kNumber: {
      const int64_t v = record.Number(name, index);
      SetText(v == 0 ? std::string() : std::to_string(v));
      break;
    }
    case EntryKind::kAmount: {
      const std::string d = record.Decimal(name, index);
      SetText(d.find_first_not_of("0.") == std::string::npos ? std::string() : d);
      break;
    }
    case EntryKind::kDate: slots_ = DateSlots(record.Number(name, index)); break;
    case EntryKind::kPhone:
      if (field_->type == FieldType::kDecimal) {
        const int64_t v = record.Number(name, index);
        std::string d = std::to_string(v);
        // A phone kept as a number has lost its leading zeros. They are put back up to the slot
        // count, as the digits would otherwise sit in the wrong places: 25550123 in ten slots
        // becomes "0025550123".
        SetText(v == 0 ? std::string() : std::string(slots_.size() - std::min(d.size(), slots_.size()), '0') + d);
      } else {
        SetText(record.Text(name, index));
      }
      break;
    case EntryKind::kChoice: SetText(TrimBoth(record.Text(name, index))); break;
  }
  cursor_ = 0;
}

void FieldEditor::SetText(std::string_view text) {
  cursor_ = 0;
  switch (entry_->kind) {
    case EntryKind::kDate:
    case EntryKind::kPhone: {
      // Just the digits are kept, so formatted and bare text load alike. A date has to come in the
      // current order with its leading zeros: "3/5/2024" would fill the slots as "352024".
      slots_.assign(slots_.size(), ' ');
      size_t k = 0;
      for (char c : text)
        if (IsDigit(c) && k < slots_.size()) slots_[k++] = c;
      return;
    }
    case EntryKind::kChoice: {
      const std::string t = TrimBoth(text);
      choice_ = entry_->choices.size();
      // Codes are compared without regard to case. The loop runs to the end, so the last of
      // several equal codes wins, and a text that matches none leaves nothing chosen.
      for (size_t i = 0; i < entry_->choices.size(); ++i)
        if (SameLetters(entry_->choices[i].code, t)) choice_ = i;
      return;
    }
    case EntryKind::kUpper: {
      std::string up(text);
      for (char& c : up) c = Upper(c);
      slots_ = Fit(up, slots_.size());
      return;
    }
    case EntryKind::kSwitch: slots_ = Fit(std::string(1, text.empty() ? ' ' : Upper(text[0])), 1); return;
    default: slots_ = Fit(text, slots_.size()); return;
  }
}

// For a choice this is the stored code, not the wording on the screen.
std::string FieldEditor::Text() const {
  if (entry_->kind == EntryKind::kChoice)
    return choice_ < entry_->choices.size() ? std::string(entry_->choices[choice_].code) : "";
  if (entry_->kind == EntryKind::kNumber || entry_->kind == EntryKind::kAmount) return TrimBoth(slots_);
  return Clip(slots_);
}

bool FieldEditor::empty() const {
  if (entry_->kind == EntryKind::kChoice) return choice_ >= entry_->choices.size();
  return slots_.find_first_not_of(' ') == std::string::npos;
}

std::string FieldEditor::Display(bool editing) const {
  const size_t w = size_t(width_);
  switch (entry_->kind) {
    // Blank whatever was typed, so neither the characters nor their number can be read off the
    // screen.
    case EntryKind::kPassword: return std::string(w, ' ');
    case EntryKind::kNumber: {
      // While editing, the slots start at the left edge, so the cursor's slot is also its column.
      // The finished value moves to the right, and a blank one shows as 0.
      if (editing) return Fit(slots_, w);
      std::string t = TrimBoth(slots_);
      if (t.empty()) t = "0";
      return std::string(w - std::min(w, t.size()), ' ') + t.substr(0, w);
    }
    case EntryKind::kAmount: {
      if (editing) return Fit(slots_, w);
      Parsed p;
      // Grouped by thousands when it parses, otherwise shown as typed so the mistake can be seen.
      // A blank amount parses as zero unless it is required; then it fails Parse and shows blank.
      const std::string t = Parse(&p).ok() ? AmountText(p.number, field_->places) : TrimBoth(slots_);
      return std::string(w - std::min(w, t.size()), ' ') + t.substr(0, w);
    }
    case EntryKind::kDate:
    case EntryKind::kPhone:
      // An empty date or phone hides its punctuation until it is edited.
      if (!editing && empty()) return std::string(w, ' ');
      return Fit(FillMask(Mask(), slots_), w);
    case EntryKind::kChoice:
      return Fit(choice_ < entry_->choices.size() ? entry_->choices[choice_].text : "", w);
    default: return Fit(slots_, w);
  }
}

int FieldEditor::CursorOffset() const {
  if (entry_->kind == EntryKind::kChoice) return 0;
  return std::min(SlotColumn(cursor_), width_);
}

// Judges one character at the cursor's present place, not the whole value: a number can still be
// out of range and is caught by Parse.
bool FieldEditor::Takes(int ch) const {
  switch (entry_->kind) {
    case EntryKind::kText:
    case EntryKind::kUpper:
    case EntryKind::kPassword: return ch >= 32 && ch != 127 && ch <= 255;
    case EntryKind::kNumber:
      // A minus fits just the first slot, and only when the range goes below zero.
      return IsDigit(ch) || (ch == '-' && min_ < 0 && cursor_ == 0);
    case EntryKind::kAmount: {
      if (IsDigit(ch)) return true;
      if (ch == '-') return cursor_ == 0;
      if (ch != '.' || field_->places == 0) return false;
      // A second point is taken only on the spot of the first, so that in replace mode typing it
      // again steps over it.
      const size_t dot = slots_.find('.');
      return dot == std::string::npos || int(dot) == cursor_;
    }
    case EntryKind::kDate:
    case EntryKind::kPhone: return IsDigit(ch);
    default: return false;
  }
}

void FieldEditor::Put(char ch, bool insert, KeyResult* result) {
  if (cursor_ >= Slots() || (insert && slots_.back() != ' ')) {
    *result = KeyResult::kRefused;  // full: nothing is pushed out of the field
    return;
  }
  // The blank dropped at the end makes up for the inserted character. The slot count must stay the
  // same, because masks and date parts address slots by position.
  if (insert) slots_.insert(size_t(cursor_), 1, ch), slots_.pop_back();
  else slots_[size_t(cursor_)] = ch;
  ++cursor_;
  *result = KeyResult::kTaken;
}

// "/" (or "-", ".") in a date: the part being typed is done; a single digit
// gains its leading zero ("1/" is "01/").
void FieldEditor::DateSeparator(KeyResult* result) {
  const DateLayout l = LayoutOf(g_date_order);
  std::array<std::pair<int, int>, 3> parts{};  // first slot and length, in typing order
  int n = 0;
  // Lists the parts from left to right, whatever the order. Year first gives starts 0, 4 and 6
  // with lengths 4, 2 and 2.
  for (int at = 0; n < 3; at += parts[size_t(n++)].second)
    parts[size_t(n)] = {at, at == l.year ? 4 : 2};
  // The caller has preset the result to taken, so the early returns need not set it. A separator
  // is refused before the first digit and inside the last part. After "12" the cursor already
  // stands on the next part, and the key is accepted without moving it.
  for (int i = 0; i < 3; ++i) {
    const auto [first, len] = parts[size_t(i)];
    if (i > 0 && cursor_ == first) return;  // the part before ended by its own length
    if (cursor_ <= first || cursor_ >= first + len || i == 2) continue;
    if (len == 2 && cursor_ == first + 1 && IsDigit(slots_[size_t(first)]) &&
        slots_[size_t(first + 1)] == ' ') {
      // The digit moves right before the zero overwrites its old slot.
      slots_[size_t(first + 1)] = slots_[size_t(first)];
      slots_[size_t(first)] = '0';
    }
    // A year left at two digits keeps its blanks: with year first, "24/" leaves "24" and two blank
    // slots, which ParseDate reads as a two-digit year.
    cursor_ = parts[size_t(i + 1)].first;
    return;
  }
  *result = KeyResult::kRefused;
}

// kTaken and kRefused both mean the key belonged to the entry. kNotMine hands it back for the
// caller to act on.
FieldEditor::KeyResult FieldEditor::Key(int key, bool insert) {
  switch (entry_->kind) {
    case EntryKind::kChoice: return ChoiceKey(key);
    case EntryKind::kSwitch: return SwitchKey(key);
    default: return SlotKey(key, insert);
  }
}

FieldEditor::KeyResult FieldEditor::ChoiceKey(int key) {
  const size_t n = entry_->choices.size();
  if (key == ' ' && n > 0) {
    // Wraps from the last choice to the first. With none chosen the sum is already past the end,
    // so the first comes up too.
    choice_ = choice_ + 1 < n ? choice_ + 1 : 0;
  } else if (key == kKeyCtrlY) {
    choice_ = n;
  } else if (key > 32 && key < 256) {
    const char c = Upper(char(key));
    // Runs n steps, so the search ends on the choice it started from. With the second of three
    // shown the order is third, first, second, and a letter that matches only the shown choice is
    // still taken.
    for (size_t step = 1; step <= n; ++step) {
      const size_t i = (choice_ + step) % n;  // from the code after the one shown
      const Choice& ch = entry_->choices[i];
      if ((!ch.code.empty() && Upper(ch.code[0]) == c) || (!ch.text.empty() && Upper(ch.text[0]) == c)) {
        choice_ = i;
        return KeyResult::kTaken;
      }
    }
    return KeyResult::kRefused;
  } else if (key != kKeyLeft && key != kKeyRight && key != kKeyHome && key != kKeyEnd) {
    return KeyResult::kNotMine;
  }
  return KeyResult::kTaken;
}

FieldEditor::KeyResult FieldEditor::SwitchKey(int key) {
  // A key code of 256 or more is not cut down to a char, since that could make it look like a
  // letter.
  const char c = key < 256 ? Upper(char(key)) : 0;
  // A blank turns into Y at the first press, then Y and N alternate.
  if (key == ' ') slots_[0] = slots_[0] == 'Y' ? 'N' : 'Y';
  else if (c == 'Y' || c == 'N') slots_[0] = c;
  else if (key == kKeyCtrlY || key == kKeyBackspace || key == kKeyDelete) slots_[0] = ' ';
  else if (key == kKeyLeft || key == kKeyRight || key == kKeyHome || key == kKeyEnd) {}
  else if (key > 32 && key < 256) return KeyResult::kRefused;
  else return KeyResult::kNotMine;
  cursor_ = 0;
  return KeyResult::kTaken;
}

FieldEditor::KeyResult FieldEditor::SlotKey(int key, bool insert) {
  KeyResult r = KeyResult::kTaken;
  switch (key) {
    case kKeyLeft:
      if (cursor_ > 0) --cursor_;
      return r;
    case kKeyRight:
      // The cursor may stand one past the last slot, where a full field ends. Put refuses a
      // character there.
      if (cursor_ < Slots()) ++cursor_;
      return r;
    case kKeyHome: cursor_ = 0; return r;
    case kKeyEnd: {
      const size_t last = slots_.find_last_not_of(' ');
      cursor_ = last == std::string::npos ? 0 : std::min(int(last) + 1, Slots());
      return r;
    }
    case kKeyBackspace:
      if (cursor_ == 0) return KeyResult::kRefused;
      // Steps back and then deletes at the new place, which is why the case falls through.
      --cursor_;
      [[fallthrough]];
    case kKeyDelete:
      // Later characters close up and a blank fills the end, keeping the slot count. Past the last
      // slot there is nothing to erase and the key is just taken.
      if (cursor_ < Slots()) slots_.erase(size_t(cursor_), 1), slots_.push_back(' ');
      return r;
    case kKeyCtrlY:
      slots_.assign(slots_.size(), ' ');
      cursor_ = 0;
      return r;
    default: break;
  }
  if (key < 32 || key > 255) return KeyResult::kNotMine;
  const EntryKind kind = entry_->kind;
  // Separators are handled before Takes, which accepts nothing but digits in a date and would
  // refuse them.
  if (kind == EntryKind::kDate && (key == '/' || key == '-' || key == '.')) {
    DateSeparator(&r);
    return r;
  }
  if (!Takes(key)) return KeyResult::kRefused;
  Put(kind == EntryKind::kUpper ? Upper(char(key)) : char(key), insert, &r);
  return r;
}

// Reads the slots into out and leaves the editor unchanged, so it can run at any point of the
// typing. The required test comes first, as the kinds below mostly read a blank as zero or empty.
Status FieldEditor::Parse(Parsed* out) const {
  const Entry& e = *entry_;
  if (e.required && empty()) return Refused(e, "must be filled in");
  switch (e.kind) {
    case EntryKind::kText:
    case EntryKind::kUpper:
    case EntryKind::kPassword:
    case EntryKind::kSwitch: out->text = slots_; return Status::OK();
    case EntryKind::kChoice: out->text = Text(); return Status::OK();
    case EntryKind::kNumber: return ParseNumber(out);
    case EntryKind::kAmount: return ParseAmount(out);
    case EntryKind::kDate: return ParseDate(out);
    case EntryKind::kPhone: return ParsePhone(out);
  }
  return Status::OK();
}

// An optional minus and up to 18 digits, inside the entry's range; blank is 0.
Status FieldEditor::ParseNumber(Parsed* out) const {
  const Entry& e = *entry_;
  const std::string t = TrimBoth(slots_);
  const std::string range = "must be a whole number from " + std::to_string(min_) + " to " +
                            std::to_string(max_);
  if (t.empty()) {
    out->number = 0;
    // A blank counts as 0 and must pass the range like any number: with 1 to 10 it is refused even
    // when the entry is not required.
    return (0 < min_ || 0 > max_) ? Refused(e, range) : Status::OK();
  }
  const size_t start = t[0] == '-' ? 1 : 0;
  // A lone minus is refused, as is a blank between the digits. The limit of 18 digits keeps
  // strtoll from overflowing.
  if (start == t.size() || t.size() - start > 18 ||
      !std::all_of(t.begin() + long(start), t.end(), IsDigit))
    return Refused(e, range);
  out->number = std::strtoll(t.c_str(), nullptr, 10);
  if (out->number < min_ || out->number > max_) return Refused(e, range);
  return Status::OK();
}

// An optional minus, digits and a point, in the field's places and digits:
// zeros past the places are dropped, any other digit there is refused (never
// rounded); blank is 0. Kept as scaled units and as the decimal text.
Status FieldEditor::ParseAmount(Parsed* out) const {
  const Entry& e = *entry_;
  std::string t = TrimBoth(slots_);
  if (t.empty()) t = "0";
  const int places = field_->places, whole = WholeDigits(*field_);
  const bool minus = t[0] == '-';
  const std::string body = t.substr(minus ? 1 : 0);
  const size_t dot = body.find('.');
  std::string int_part = body.substr(0, dot);
  std::string frac = dot == std::string::npos ? "" : body.substr(dot + 1);
  auto digits_only = [](const std::string& s) { return std::all_of(s.begin(), s.end(), IsDigit); };
  // One side of the point may be missing, so ".5" and "5." both pass, but not both sides. A second
  // point ends up in frac and fails the digit test.
  if ((int_part.empty() && frac.empty()) || !digits_only(int_part) || !digits_only(frac))
    return Refused(e, "must be an amount such as 1234.50");
  while (!frac.empty() && frac.back() == '0' && int(frac.size()) > places) frac.pop_back();
  if (int(frac.size()) > places)
    return Refused(e, "takes at most " + std::to_string(places) + " places after the point");
  // Leading zeros go before the digits are counted, so "0012" fits a field with two whole digits.
  const size_t lead = int_part.find_first_not_of('0');
  int_part = lead == std::string::npos ? "" : int_part.substr(lead);
  if (int(int_part.size()) > whole)
    return Refused(e, "takes at most " + std::to_string(whole) + " digits before the point");
  // The check above guarantees that frac is no longer than places; the unsigned subtraction would
  // wrap otherwise. With two places "-12.5" becomes "12" and "50", then 1250, then -1250 units.
  frac.append(size_t(places) - frac.size(), '0');
  const std::string digits = int_part + frac;
  out->number = digits.empty() ? 0 : std::strtoll(digits.c_str(), nullptr, 10);
  if (minus) out->number = -out->number;
  out->text = DecimalText(out->number, places);
  return Status::OK();
}

// Month, day and year in the date order's slots, a two-digit year read in
// the window around this year, a date that exists; blank is 0. Kept as
// YYYYMMDD.
Status FieldEditor::ParseDate(Parsed* out) const {
  const Entry& e = *entry_;
  if (empty()) {
    out->number = 0;
    return Status::OK();
  }
  const DateLayout l = LayoutOf(g_date_order);
  // The year-first mask is the only one of its kind. The other two orders share a mask and are
  // told apart by where the month starts.
  const std::string form = l.mask == "####/##/##" ? "YYYY/MM/DD"
                           : l.month == 0         ? "MM/DD/YYYY"
                                                  : "DD/MM/YYYY";
  const std::string bad = "must be a date typed as " + form;
  auto part = [&](int at, int len, int* value, int* got) {
    // Reads one part and reports how many characters it had, since the year's length decides how
    // it is taken. A month or day of a single digit is accepted without its zero.
    const std::string s = Clip(slots_.substr(size_t(at), size_t(len)));
    *got = int(s.size());
    if (s.empty() || !std::all_of(s.begin(), s.end(), IsDigit)) return false;
    *value = std::atoi(s.c_str());
    return true;
  };
  int m, d, y, nm, nd, ny;
  if (!part(l.month, 2, &m, &nm) || !part(l.day, 2, &d, &nd) || !part(l.year, 4, &y, &ny) ||
      (ny != 2 && ny != 4))
    return Refused(e, bad);
  // Depends on the digits typed, not on the value: "24" goes through the window, while "0024"
  // stays the year 24.
  if (ny == 2) y = WindowYear(y, this_year_);
  if (!ValidDate(y, m, d)) return Status(kBadValue, Named(e) + ": " + Display(true) + " is not a date");
  out->number = int64_t(y) * 10000 + m * 100 + d;
  return Status::OK();
}

// Every digit of the pattern or none; kept as the pattern's text and as the
// digits' number.
Status FieldEditor::ParsePhone(Parsed* out) const {
  // A partly filled number is refused, since its digits could not be placed in the pattern without
  // gaps.
  const size_t filled = size_t(std::count_if(slots_.begin(), slots_.end(), IsDigit));
  if (filled != 0 && filled != slots_.size())
    return Refused(*entry_, "needs all " + std::to_string(slots_.size()) + " digits");
  out->text = filled == 0 ? std::string() : FillMask(Mask(), slots_);
  // Leading zeros are lost in the number; Load puts them back for a decimal field.
  out->number = filled == 0 ? 0 : std::strtoll(slots_.c_str(), nullptr, 10);
  return Status::OK();
}

Status FieldEditor::Check() const {
  if (!status_.ok()) return status_;
  Parsed p;
  return Parse(&p);
}

void FieldEditor::Normalize() {
  Parsed p;
  // Rewrites a valid date in full, so a year typed as "24" is shown with four digits. A date that
  // does not parse stays as typed.
  if (entry_->kind == EntryKind::kDate && Parse(&p).ok()) slots_ = DateSlots(p.number);
}

// Gives 0 for a blank and for an invalid value alike; Check tells them apart.
int64_t FieldEditor::Number() const {
  Parsed p;
  return Parse(&p).ok() ? p.number : 0;
}

Status FieldEditor::Store(Record& record) const {
  if (!status_.ok()) return status_;
  Parsed p;
  Status s = Parse(&p);
  // A value that fails to parse leaves the record untouched. An entry without a field is validated
  // too, but has nowhere to be written.
  if (!s.ok() || !field_) return s;
  const std::string_view name = entry_->field;
  const int index = entry_->index;
  switch (entry_->kind) {
    case EntryKind::kNumber:
    case EntryKind::kDate: s = record.SetNumber(name, p.number, index); break;
    case EntryKind::kAmount: s = record.SetDecimal(name, p.text, index); break;
    case EntryKind::kPhone:
      // The field's type decides the form: bare digits as a number for a decimal, the punctuated
      // text for a string or pattern.
      s = field_->type == FieldType::kDecimal ? record.SetNumber(name, p.number, index)
                                              : record.SetText(name, p.text, index);
      break;
    default: s = record.SetText(name, p.text, index); break;
  }
  // The record's own refusal is passed on under the entry's name, so it reads like the messages
  // from Parse.
  return s.ok() ? s : Status(kBadValue, Named(*entry_) + ": " + s.text());
}

}  // namespace kova
