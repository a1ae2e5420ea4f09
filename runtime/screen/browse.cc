/*
 * Shows one page of a file's records in key order and turns keystrokes into movement, searching
 * and actions for the caller. rows_ holds copies of the records with their slots, and bar_ is the
 * chosen line. Reading further rows first seats the file on a known row again, because the file's
 * position and buffer are shared and change with each operation. Run loops over drawing and keys
 * until the caller must act, and for a choice or deletion leaves the fresh record in the file's
 * buffer. After the caller has changed the file, Reload rebuilds the page.
 */
#include "runtime/screen/browse.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "runtime/core/text.h"
#include "runtime/screen/dialog.h"

namespace kova {
namespace {

// Only ASCII letters are folded; other bytes must match exactly.
uint8_t Fold(uint8_t c) { return (c >= 'a' && c <= 'z') ? uint8_t(c - 'a' + 'A') : c; }

// The lowest or highest value a key component can hold, written into the
// field's bytes, so that a position from the buffer lies before or after
// every record with the components before it.
void Extreme(const FieldDecl& f, bool high, std::span<uint8_t> out) {
  switch (f.type) {
    case FieldType::kString:
    case FieldType::kPattern: std::fill(out.begin(), out.end(), high ? 0xFF : 0x00); return;
    case FieldType::kByte: out[0] = high ? 0xFF : 0x00; return;
    // The low byte comes first, so the sign sits in the last byte: 32767 is FF 7F and -32768 is 00
    // 80.
    case FieldType::kShort: out[0] = high ? 0xFF : 0x00, out[1] = high ? 0x7F : 0x80; return;
    case FieldType::kLong:
      out[0] = out[1] = out[2] = high ? 0xFF : 0x00;
      out[3] = high ? 0x7F : 0x80;
      return;
    case FieldType::kDecimal: {
      // Five digits give units = 100000 and so the bounds 99999 and -99999. The cap of 18 keeps
      // the product within int64_t.
      int64_t units = 1;
      for (int i = 0; i < std::min<int>(f.digits, 18); ++i) units *= 10;
      (void)PackDecimal(high ? units - 1 : 1 - units, f.digits, out);
      return;
    }
    case FieldType::kReal: {
      const double v = high ? 1e308 : -1e308;
      uint64_t bits;
      std::memcpy(&bits, &v, 8);
      for (int i = 0; i < 8; ++i) out[size_t(i)] = uint8_t(bits >> (8 * i));
      return;
    }
    case FieldType::kGroup: return;
  }
}

bool IsDigitText(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

Browse::Browse(Runtime& rt, const BrowseSpec& spec, DataFile& file)
    : rt_(rt), spec_(spec), file_(file), screen_(&rt.OpenScreen(spec.screen)), scratch_(file.decl()) {
  if (spec.orders.empty()) status_ = Status(kBadArgument, "a list needs at least one order");
  for (const BrowseOrder& o : spec.orders)
    if (status_.ok() && file.KeyIndex(o.key) < 0)
      status_ = Status(kBadArgument, "no key " + std::string(o.key) + " in " + file.FileName());
  // Each editor is built only to learn whether the column's entry suits the file. The first error
  // stays in status_, and Run then leaves at once.
  for (const Entry& c : spec.columns) {
    if (!status_.ok()) break;
    FieldEditor probe(c, &file.decl(), 2000);
    if (!probe.status().ok()) status_ = probe.status();
  }
  if (status_.ok()) First();
  Draw();
}

Browse::~Browse() { rt_.CloseScreen(*screen_); }

int Browse::Key() const { return file_.KeyIndex(spec_.orders[size_t(order_)].key); }
const KeyDecl& Browse::KeyOf() const { return file_.decl().keys[size_t(Key())]; }

// The component that typed text searches: the second when a limit fixes the first and the key has
// a second, else the first.
int Browse::FreeComponent() const {
  const KeyDecl& k = KeyOf();
  const int free = limit_ ? 1 : 0;
  return (free < 4 && !k.components[size_t(free)].empty()) ? free : 0;
}

// Compares the key's fields in their stored bytes, up to the first unnamed component. With
// kKeyNoCase "Smith" and "SMITH" are the same key.
bool Browse::SameKey(std::span<const uint8_t> a, std::span<const uint8_t> b) const {
  const KeyDecl& k = KeyOf();
  const bool nocase = (k.attrs & kKeyNoCase) != 0;
  for (std::string_view name : k.components) {
    if (name.empty()) break;
    const FieldDecl& f = file_.decl().fields[size_t(file_.decl().field_index(name))];
    for (size_t i = f.offset; i < size_t(f.offset) + f.width; ++i)
      if (nocase ? Fold(a[i]) != Fold(b[i]) : a[i] != b[i]) return false;
  }
  return true;
}

// limit_ holds the stored bytes of the key's first component, so the whole field must match, not
// just its beginning.
bool Browse::InRange(std::span<const uint8_t> bytes) const {
  if (!limit_) return true;
  const KeyDecl& k = KeyOf();
  const bool nocase = (k.attrs & kKeyNoCase) != 0;
  const FieldDecl& f = file_.decl().fields[size_t(file_.decl().field_index(k.components[0]))];
  for (size_t i = 0; i < f.width; ++i) {
    const uint8_t a = bytes[f.offset + i], b = (*limit_)[i];
    if (nocase ? Fold(a) != Fold(b) : a != b) return false;
  }
  return true;
}

// Overwrites the file's buffer with a key value at one end of the range, for SetFromBuffer to
// start from. Whatever record the buffer held is lost.
void Browse::Bounds(bool high) {
  file_.ClearBuffer();
  const KeyDecl& k = KeyOf();
  std::span<uint8_t> buf = file_.bytes();
  for (size_t c = 0; c < k.components.size() && !k.components[c].empty(); ++c) {
    const FieldDecl& f = file_.decl().fields[size_t(file_.decl().field_index(k.components[c]))];
    std::span<uint8_t> at = buf.subspan(f.offset, f.width);
    if (c == 0 && limit_) std::copy(limit_->begin(), limit_->end(), at.begin());
    else Extreme(f, high, at);
  }
}

// On true the file is positioned on the row's record and the buffer holds its present contents. On
// false the buffer may hold something else, so ReadBeside and Nearest copy the row's bytes in
// before they go on.
bool Browse::Seat(const Row& row) {
  // The record read again from its slot: gone, or moved in the key's order
  // by another program, it is not where the line was.
  if (!file_.GetSlot(uint64_t(row.slot)).ok()) return false;
  if (!SameKey(file_.bytes(), row.bytes)) return false;
  return file_.SetFromCurrent(Key()).ok();
}

// Reads the next record in direction dir. False means the end of the key, a record outside the
// limit or a read error; only the error gives a message, and out is left as it was.
bool Browse::Step(int dir, Row* out) {
  const Status s = dir > 0 ? file_.Next() : file_.Previous();
  if (!s.ok()) {
    if (s.code() != kNoRecord) Message(s.text());
    return false;
  }
  if (!InRange(file_.bytes())) return false;
  out->bytes.assign(file_.bytes().begin(), file_.bytes().end());
  out->slot = file_.Current();
  return true;
}

// Returns up to n neighbours of row, fewer when the list ends or a read fails. Reading backwards
// finds the nearest first, so that result is reversed into screen order.
std::vector<Browse::Row> Browse::ReadBeside(const Row& row, int n, int dir) {
  std::vector<Row> got;
  if (n <= 0) return got;
  if (!Seat(row)) {
    // Gone meanwhile: what lies on either side of its key value lay beside it.
    std::copy(row.bytes.begin(), row.bytes.end(), file_.bytes().begin());
    if (!file_.SetFromBuffer(Key()).ok()) return got;
  }
  Row r;
  while (int(got.size()) < n && Step(dir, &r)) got.push_back(r);
  if (dir < 0) std::reverse(got.begin(), got.end());
  return got;
}

std::vector<Browse::Row> Browse::ReadAfter(const Row& row, int n) { return ReadBeside(row, n, 1); }

std::vector<Browse::Row> Browse::ReadBefore(const Row& row, int n) { return ReadBeside(row, n, -1); }

// Rebuilds the page with row on line bar if its neighbours allow it. Fewer rows above move it up,
// and the lines they leave are asked for below.
void Browse::PageAround(const Row& row, int bar) {
  const int rows = spec_.rows;
  bar = std::clamp(bar, 0, rows - 1);
  std::vector<Row> before = ReadBefore(row, bar);
  std::vector<Row> after = ReadAfter(row, rows - 1 - int(before.size()));
  const int short_by = rows - 1 - int(before.size()) - int(after.size());
  // Fewer rows above than asked for mean that reading that way has already stopped, so it is not
  // tried again.
  if (short_by > 0 && int(before.size()) == bar) {
    std::vector<Row> more = ReadBefore(before.empty() ? row : before.front(), short_by);
    before.insert(before.begin(), more.begin(), more.end());
  }
  rows_ = std::move(before);
  bar_ = int(rows_.size());
  rows_.push_back(row);
  rows_.insert(rows_.end(), after.begin(), after.end());
}

// Under a limit the start is the lowest key that has the limit in its first component; Step then
// stops at the first record beyond it.
void Browse::First() {
  rows_.clear();
  bar_ = 0;
  if (limit_) {
    Bounds(false);
    if (!file_.SetFromBuffer(Key()).ok()) return;
  } else if (!file_.Set(Key()).ok()) {
    return;
  }
  Row r;
  while (int(rows_.size()) < spec_.rows && Step(1, &r)) rows_.push_back(r);
}

// Reads backwards from the end of the key, or from the highest key under the limit. The rows
// arrive last first and are turned round, with the bar on the bottom one.
void Browse::Last() {
  rows_.clear();
  if (limit_) {
    Bounds(true);
    if (!file_.SetFromBuffer(Key()).ok()) return;
  } else if (!file_.Set(Key()).ok()) {
    return;
  }
  Row r;
  while (int(rows_.size()) < spec_.rows && Step(-1, &r)) rows_.push_back(r);
  std::reverse(rows_.begin(), rows_.end());
  bar_ = std::max(0, int(rows_.size()) - 1);
}

void Browse::Move(int lines) {
  if (rows_.empty()) return;
  const int rows = spec_.rows, last = int(rows_.size()) - 1;
  // A single line moves only the bar while it stays on the page. At an edge one row is read, and a
  // full page drops the row at its other edge.
  if (lines == 1 || lines == -1) {
    const int to = bar_ + lines;
    if (to >= 0 && to <= last) {
      bar_ = to;
      return;
    }
    std::vector<Row> got = lines > 0 ? ReadAfter(rows_.back(), 1) : ReadBefore(rows_.front(), 1);
    if (got.empty()) return;
    if (lines > 0) {
      rows_.push_back(got[0]);
      if (int(rows_.size()) > rows) rows_.erase(rows_.begin());
      bar_ = int(rows_.size()) - 1;
    } else {
      rows_.insert(rows_.begin(), got[0]);
      if (int(rows_.size()) > rows) rows_.pop_back();
      bar_ = 0;
    }
    return;
  }
  // Paging keeps the page full where it can: 10 lines showing records 1 to 10 of 14 gain 11 to 14
  // and end as 5 to 14, the bar on the same line. With nothing more to read the bar goes to the
  // last row.
  if (lines > 0) {
    std::vector<Row> got = ReadAfter(rows_.back(), rows);
    if (got.empty()) {
      bar_ = last;
      return;
    }
    rows_.insert(rows_.end(), got.begin(), got.end());
    if (int(rows_.size()) > rows) rows_.erase(rows_.begin(), rows_.end() - rows);
  } else {
    std::vector<Row> got = ReadBefore(rows_.front(), rows);
    if (got.empty()) {
      bar_ = 0;
      return;
    }
    rows_.insert(rows_.begin(), got.begin(), got.end());
    if (int(rows_.size()) > rows) rows_.resize(size_t(rows));
  }
  bar_ = std::min(bar_, int(rows_.size()) - 1);
}

// Shows the first record at or after prefix_ in the free component, which need not begin with the
// typed text. prefix_ must not be empty: a value the field refuses costs it its last character,
// and the page stays as it was.
void Browse::Locate() {
  const KeyDecl& k = KeyOf();
  const int c = FreeComponent();
  Bounds(false);
  const std::string_view name = k.components[size_t(c)];
  const FieldDecl& f = file_.decl().fields[size_t(file_.decl().field_index(name))];
  Status s;
  if (f.type == FieldType::kString || f.type == FieldType::kPattern) {
    s = file_.record().SetText(name, prefix_);
    // The components after it stay at their lowest: the first record that
    // begins with the text comes first.
  } else {
    // Digits are sought as a number: "12" looks for the value 12, not for numbers that begin with
    // 12.
    s = IsDigitText(prefix_) ? file_.record().SetDecimal(name, prefix_)
                             : Status(kBadValue, "digits only");
  }
  if (!s.ok() || !file_.SetFromBuffer(Key()).ok()) {
    rt_.Beep();
    prefix_.pop_back();
    return;
  }
  Row r;
  if (Step(1, &r)) PageAround(r, 0);
  else Last();
}

// Reads the bar's record again before anyone acts on it. On true its present contents are in the
// file's buffer, ready for the caller of Run.
bool Browse::Choose() {
  if (rows_.empty()) return false;
  const Row row = rows_[size_t(bar_)];
  if (Seat(row)) {
    rows_[size_t(bar_)].bytes.assign(file_.bytes().begin(), file_.bytes().end());
    return true;
  }
  // Its key changed or it was deleted by another program meanwhile.
  Nearest(row);
  Message("That record was changed or deleted by another user");
  return false;
}

// If the file has a current record within the limit, the bar goes to it, so a record whose key was
// changed is shown at its new place. Otherwise the page is rebuilt near the bar's old row.
void Browse::Reload() {
  const int64_t current = file_.Current();
  if (current >= 0 && InRange(file_.bytes())) {
    Row row{std::vector<uint8_t>(file_.bytes().begin(), file_.bytes().end()), current};
    if (Seat(row)) {
      row.bytes.assign(file_.bytes().begin(), file_.bytes().end());
      PageAround(row, bar_);
      Draw();
      return;
    }
  }
  if (rows_.empty()) First();
  else Nearest(rows_[size_t(bar_)]);
  Draw();
}

// row may refer into rows_, so its bytes are copied to the buffer before PageAround or Last
// replaces rows_.
void Browse::Nearest(const Row& row) {
  std::copy(row.bytes.begin(), row.bytes.end(), file_.bytes().begin());
  Row r;
  if (file_.SetFromBuffer(Key()).ok() && Step(1, &r)) PageAround(r, bar_);
  else Last();
}

void Browse::SwitchOrder(int n) {
  if (n < 0 || n >= int(spec_.orders.size()) || n == order_) return;
  const std::string_view old_first = KeyOf().components[0];
  const bool had_rows = !rows_.empty();
  // The row is copied because the page is rebuilt below; the bar then stays on the same record in
  // the new order.
  const Row row = had_rows ? rows_[size_t(bar_)] : Row{};
  order_ = n;
  // A limit is the bytes of one field, so it survives only if the new key begins with that same
  // field.
  if (KeyOf().components[0] != old_first) limit_.reset();
  prefix_.clear();
  if (had_rows && InRange(row.bytes) && Seat(row)) PageAround(row, bar_);
  else First();
  Draw();
}

// Blank text lifts the limit. A value the field refuses returns its error with the old limit and
// rows still in place, but the typed text is already dropped.
Status Browse::Limit(std::string_view value) {
  prefix_.clear();
  if (Clip(value).empty()) {
    limit_.reset();
    First();
    Draw();
    return Status::OK();
  }
  const std::string_view name = KeyOf().components[0];
  // scratch_ turns the text into the field's stored form, the form that InRange compares and
  // Bounds copies.
  scratch_.Clear();
  Status s = scratch_.SetText(name, value);
  if (!s.ok()) return s;
  const FieldDecl& f = file_.decl().fields[size_t(file_.decl().field_index(name))];
  const auto bytes = scratch_.FieldBytes(f);
  limit_.emplace(bytes.begin(), bytes.end());
  First();
  Draw();
  return Status::OK();
}

void Browse::Alert(int key) {
  if (std::find(alerts_.begin(), alerts_.end(), key) == alerts_.end()) alerts_.push_back(key);
}

void Browse::ShowMessage() {
  const int width = screen_->spec().cols - 2;
  // Rows in the spec count from 1 within the screen. With top 5, 20 rows and no message_row this
  // gives 5 + 19 - 1 = 23, one above the screen's last line, 24.
  const int row = screen_->top() + (spec_.message_row > 0 ? spec_.message_row : screen_->spec().rows - 1) - 1;
  if (message_.empty())
    rt_.Show(row, screen_->left() + 1, std::string(size_t(width), ' '), screen_->spec().attr);
  else
    rt_.Show(row, screen_->left() + 1, Centre(message_, size_t(width)), spec_.message_attr);
}

// While another screen is current the text is only kept; the next Draw on this screen shows it.
void Browse::Message(std::string_view text) {
  message_ = std::string(text);
  if (rt_.current_screen() == screen_) ShowMessage();
}

bool Browse::Confirm(std::string_view question) {
  const bool yes = AskYesNo(rt_, question) == Answer::kYes;
  Draw();
  return yes;
}

void Browse::Draw() {
  if (rt_.current_screen() != screen_) return;
  const uint8_t attr = screen_->spec().attr;
  const int cols = spec_.cols > 0 ? spec_.cols : screen_->spec().cols - 2;
  for (int i = 0; i < spec_.rows; ++i) {
    const int row = screen_->top() + spec_.first_row - 1 + i;
    const bool on_bar = i == bar_ && i < int(rows_.size());
    const uint8_t line_attr = on_bar ? spec_.bar_attr : attr;
    rt_.Show(row, screen_->left() + spec_.first_col - 1, std::string(size_t(cols), ' '), line_attr);
    if (i >= int(rows_.size())) continue;
    // Rows are shown by way of scratch_, so drawing leaves the record in the file's buffer alone.
    std::copy(rows_[size_t(i)].bytes.begin(), rows_[size_t(i)].bytes.end(), scratch_.bytes().begin());
    for (const Entry& c : spec_.columns) {
      // The bar's colour wins over a column's own, and a negative column attribute means the
      // screen's.
      const int col_attr = on_bar ? spec_.bar_attr : c.attr >= 0 ? c.attr : attr;
      rt_.Show(row, screen_->left() + c.col - 1, ShowValue(c, scratch_, c.width), uint8_t(col_attr));
    }
  }
  if (rows_.empty())
    rt_.Show(screen_->top() + spec_.first_row - 1, screen_->left() + spec_.first_col - 1,
             Centre(spec_.empty_text, size_t(cols)), attr);
  if (spec_.title_row > 0) {
    // Over a frame's line too: the title alone, centred, with a blank each side.
    std::string title = " " + std::string(spec_.orders[size_t(order_)].title) + " ";
    title.resize(std::min(title.size(), size_t(screen_->spec().cols - 2)));
    // On a screen of 80 columns a title of 20 characters, blanks included, starts (80 - 20) / 2 =
    // 30 columns from the left edge.
    const int col = screen_->left() + (screen_->spec().cols - int(title.size())) / 2;
    rt_.Show(screen_->top() + spec_.title_row - 1, col, title, attr);
  }
  ShowMessage();
  rt_.HideCursor();
}

// Returns only when the caller has something to do; the list itself never adds or deletes a
// record. It can be called again to go on from the same page.
Browse::Action Browse::Run() {
  if (!status_.ok()) return Action::kLeave;
  for (;;) {
    Draw();
    const int k = rt_.Ask();
    key_ = k;
    // Cleared only after a key has come, so a message stays visible until the operator answers it.
    message_.clear();
    // Alerted keys are tested first, so the caller can take over even an order's hotkey or a key
    // the list uses itself.
    if (std::find(alerts_.begin(), alerts_.end(), k) != alerts_.end()) return Action::kKey;
    if (SwitchOrderFor(k)) continue;
    // Typed text lasts only through printable keys and Backspace; a movement key ends the search.
    if (k != kKeyBackspace && (k < 32 || k > 255)) prefix_.clear();
    switch (k) {
      case kKeyUp: Move(-1); break;
      case kKeyDown: Move(1); break;
      case kKeyPgUp: Move(-spec_.rows); break;
      case kKeyPgDn: Move(spec_.rows); break;
      case kKeyHome: First(); break;
      case kKeyEnd: Last(); break;
      case kKeyEnter:
        if (Choose()) return Action::kChoose;
        break;
      case kKeyDelete:
        if (Choose()) return Action::kDelete;
        break;
      case kKeyInsert:
        StartAdd();
        return Action::kAdd;
      case kKeyEsc:
      case kKeyScreenCancel: return Action::kLeave;
      default: TypeToFind(k); break;
    }
    if (!prefix_.empty()) message_ = "Looking for: " + prefix_;
  }
}

bool Browse::SwitchOrderFor(int k) {
  bool switched = false;
  for (size_t i = 0; i < spec_.orders.size(); ++i)
    if (spec_.orders[i].hotkey != kNoKey && spec_.orders[i].hotkey == k) {
      SwitchOrder(int(i));
      switched = true;
    }
  return switched;
}

// Starts the new record empty but with the limit in its first key component, so that it belongs to
// the list being shown.
void Browse::StartAdd() {
  file_.ClearBuffer();
  if (!limit_) return;
  const FieldDecl& f = file_.decl().fields[size_t(file_.decl().field_index(KeyOf().components[0]))];
  std::copy(limit_->begin(), limit_->end(), file_.bytes().begin() + f.offset);
}

void Browse::TypeToFind(int k) {
  if (k == kKeyBackspace) {
    if (prefix_.empty()) {
      rt_.Beep();
      return;
    }
    prefix_.pop_back();
    // Shorter text is searched afresh from the start of the range; once it is empty the page stays
    // where it is.
    if (!prefix_.empty()) Locate();
    return;
  }
  if (k < 32 || k > 255) {
    rt_.Beep();
    return;
  }
  prefix_ += char(k);
  Locate();
}

}  // namespace kova
