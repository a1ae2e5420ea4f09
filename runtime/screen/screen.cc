/*
 * Keeps a stack of text screens over one grid of cells and runs keyboard input on the topmost one.
 * Each screen saves the cells it covers when it opens and puts them back when it closes; Put sends
 * writes for a covered screen into those saved cells. Drawing only marks the grid dirty, and Flush
 * passes it to the terminal once Start has succeeded. Keys come in through WaitKey, which also
 * runs the timer, repaints and opens help, so the accept loop, notices, help and the stop window
 * share that behaviour. Accept completes one field per call and leaves the outcome in key_, field_
 * and choice_.
 */
#include "runtime/screen/screen.h"

#include <algorithm>
#include <cstdlib>

#include "runtime/core/text.h"
#include "runtime/screen/help.h"

namespace kova {
namespace {

uint8_t Upper(int c) {
  return static_cast<uint8_t>((c >= 'a' && c <= 'z') ? c - 'a' + 'A' : c);
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// Outer blanks are ignored so that a variable padded to a fixed length still matches the shorter
// text of its menu item.
bool SameText(std::string_view a, std::string_view b) {
  a = Trim(a);
  b = Trim(b);
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Upper(static_cast<uint8_t>(a[i])) != Upper(static_cast<uint8_t>(b[i]))) return false;
  return true;
}

// The run time's own windows.
constexpr uint8_t kHelpAttr = 0x1F;
constexpr uint8_t kHelpKeysAttr = 0x1E;
// Inside the border and a one-column margin this leaves 18 rows of 66 columns, the sizes Help
// computes for its text.
constexpr int kHelpRows = 20, kHelpCols = 70;
constexpr Element kHelpElements[] = {Box(1, 1, kHelpRows, kHelpCols, kDoubleLine)};
constexpr ScreenSpec kHelpWindow{.rows = kHelpRows, .cols = kHelpCols, .row = kPlaced,
                                 .col = kPlaced, .attr = kHelpAttr, .elements = kHelpElements};

constexpr uint8_t kNoticeAttr = 0x70;
constexpr int kNoticeRows = 5, kNoticeCols = 50;
constexpr Element kNoticeElements[] = {
    Box(1, 1, kNoticeRows, kNoticeCols, kSingleLine),
    Text(4, 18, "Press any key"),
};
constexpr ScreenSpec kNoticeWindow{.rows = kNoticeRows, .cols = kNoticeCols, .row = kPlaced,
                                   .col = kPlaced, .attr = kNoticeAttr,
                                   .elements = kNoticeElements};

// The stop window: the text in lines of 60 (as many as it needs, up to
// what the display holds), a blank row, then the keys.
constexpr uint8_t kStopAttr = 0x4F;
// Text of 60 starting in column 4 ends in column 63, which leaves three columns on each side,
// border included.
constexpr int kStopCols = 66, kStopTextWidth = 60;
// Stop adds six rows to its text lines, so this limit makes the tallest window exactly as high as
// the display.
constexpr int kStopMaxLines = kRows - 6;
// These 36 characters start in column 16 of 66, which leaves 15 columns on each side.
constexpr std::string_view kStopKeys = "Esc: end program     Enter: continue";
constexpr std::string_view kStopHelpTopic = "STOP";

// `text` in lines of at most `width`, broken at blanks (a word longer than
// a line is broken where the line ends).
std::vector<std::string> Wrap(std::string_view text, size_t width) {
  std::vector<std::string> lines;
  text = Trim(text);
  while (!text.empty()) {
    size_t cut = text.size();
    if (cut > width) {
      // One character more than the width is searched, so a word that ends exactly at the limit
      // stays whole. With width 10, "Disk is full now" has its last blank in range at 7, giving
      // "Disk is" and then "full now".
      cut = text.substr(0, width + 1).rfind(' ');
      // A cut of at least one character shortens the text on each turn, which is what ends the
      // loop.
      if (cut == std::string_view::npos || cut == 0) cut = width;
    }
    lines.emplace_back(Trim(text.substr(0, cut)));
    text = Trim(text.substr(cut));
  }
  return lines;
}
}  // namespace

// ---------------------------------------------------------------------------
// Screen
// ---------------------------------------------------------------------------

Screen::Screen(Runtime* rt, const ScreenSpec* spec) : rt_(rt), spec_(spec) {
  rows_ = spec->rows;
  cols_ = spec->cols;
  top_ = spec->row == kPlaced ? (kRows - rows_) / 2 + 1 : spec->row;
  left_ = spec->col == kPlaced ? (kCols - cols_) / 2 + 1 : spec->col;
  beneath_.resize(static_cast<size_t>(std::max(rows_, 0) * std::max(cols_, 0)));
  // A negative width would turn into a huge length when converted to an unsigned size, so it
  // counts as zero.
  for (const Var& v : spec->vars) values_.push_back(std::string(std::max(v.width, 0), ' '));
  fields_.resize(spec->fields.size());
  // An unbound field writes to its own string. The pointer aims into the fields_ vector, so that
  // vector must not be resized or copied after this.
  for (FieldState& f : fields_) f.var = &f.own;
}

bool Screen::Covers(int row, int col) const {
  return row >= top_ && row < top_ + rows_ && col >= left_ && col < left_ + cols_;
}

// The cell must be one that Covers accepts, as the index is not checked here. Cells lie row by
// row: for a screen at row 5, column 10 and 20 columns wide, cell (6, 12) has index 1 * 20 + 2 =
// 22.
Cell& Screen::Beneath(int row, int col) {
  return beneath_[static_cast<size_t>((row - top_) * cols_ + (col - left_))];
}

// The screen keeps the pointer, so the variable must live as long as it is bound. Fields count
// from 1; a field out of range or a null variable changes nothing. SyncBar then moves the bar to
// the item the new variable names.
Screen& Screen::Bind(int field, std::string* variable) {
  if (field >= 1 && field <= static_cast<int>(fields_.size()) && variable != nullptr) {
    fields_[field - 1].var = variable;
    rt_->SyncBar(*this, field);
  }
  return *this;
}

// Vars count from 0, unlike fields. Since the text is written with this screen as owner, a covered
// screen can be updated too; the parts under later windows appear when those close.
void Screen::Store(int var, std::string_view text) {
  if (var < 0 || var >= static_cast<int>(values_.size())) return;
  const Var& v = spec_->vars[var];
  values_[var] = Fit(text, static_cast<size_t>(std::max(v.width, 0)));
  rt_->PutText(this, top_ + v.row - 1, left_ + v.col - 1, values_[var],
               v.attr == kDefaultAttr ? spec_->attr : v.attr);
  rt_->Flush();
}

const std::string& Screen::Value(int var) const {
  static const std::string kNone;
  if (var < 0 || var >= static_cast<int>(values_.size())) return kNone;
  return values_[var];
}

const std::string& Screen::Selection(int field) const {
  static const std::string kNone;
  if (field < 1 || field > static_cast<int>(fields_.size())) return kNone;
  return *fields_[field - 1].var;
}

// ---------------------------------------------------------------------------
// Runtime: start and end
// ---------------------------------------------------------------------------

Runtime::Runtime(Terminal& term) : term_(term) { grid_.fill(Cell{}); }

// Covers the case where neither Finish nor EndProgram ran, so that a started terminal is still
// stopped, and stopped once.
Runtime::~Runtime() {
  if (started_ && !stopped_) {
    stopped_ = true;
    term_.Stop();
  }
}

Status Runtime::Start() {
  Status st = term_.Start();
  if (!st.ok()) return st;
  started_ = true;
  stopped_ = false;
  // Whatever was drawn before the start is still only in the grid, since Flush does nothing until
  // started_ is set. Marking it dirty makes the first Flush present it.
  dirty_ = true;
  Flush();
  return Status::OK();
}

int Runtime::Finish() {
  if (!finished_) {
    // Set before the call, so a closing procedure that itself calls Finish is not run a second
    // time. The terminal is still running during the procedure, which can therefore draw and ask.
    finished_ = true;
    if (closing_) closing_();
  }
  if (started_ && !stopped_) {
    stopped_ = true;
    term_.Stop();
  }
  return 0;
}

// Does not return, and does not run the closing procedure that Finish runs. The terminal is
// stopped here because std::exit does not destroy local objects, so a Runtime on the stack would
// not reach its destructor.
void Runtime::EndProgram(const std::function<void()>& procedure, int exit_code) {
  // A procedure that itself asks to end the program ends it at once.
  if (!ending_) {
    ending_ = true;
    if (procedure) procedure();
  }
  if (started_ && !stopped_) {
    stopped_ = true;
    term_.Stop();
  }
  std::exit(exit_code);
}

// ---------------------------------------------------------------------------
// Drawing
// ---------------------------------------------------------------------------

void Runtime::Flush() {
  if (!dirty_ || !started_ || stopped_) return;
  dirty_ = false;
  term_.Present(grid_, cursor_);
}

// Presents the grid even when it is not dirty, for cases where the display itself was disturbed: a
// resize or a child program.
void Runtime::Repaint() {
  if (!started_ || stopped_) return;
  term_.Invalidate();
  dirty_ = false;
  term_.Present(grid_, cursor_);
}

// Writes one cell for `owner` (nullptr: the display itself). A screen that
// is covered by later screens writes into what they saved of it, so that it
// shows when they close.
void Runtime::Put(const Screen* owner, int row, int col, uint8_t ch, int attr) {
  // Positions outside the display are dropped, so callers may draw windows that lie partly off it.
  if (row < 1 || row > kRows || col < 1 || col > kCols) return;
  Cell* cell = &At(grid_, row, col);
  if (owner != nullptr) {
    if (!owner->Covers(row, col)) return;
    // The first later screen that covers the position holds this owner's cell. Screens above that
    // one saved that screen's cells instead, so the search stops there.
    auto it = std::find_if(stack_.begin(), stack_.end(),
                           [&](const auto& s) { return s.get() == owner; });
    if (it != stack_.end()) {
      for (++it; it != stack_.end(); ++it) {
        if ((*it)->Covers(row, col)) {
          cell = &(*it)->Beneath(row, col);
          break;
        }
      }
    }
  }
  cell->ch = ch;
  // A negative attribute, the state after ClearColour, keeps the colours the cell already has.
  if (attr >= 0) cell->attr = static_cast<uint8_t>(attr);
  // A write into a saved cell changes nothing visible, so it needs no new presentation.
  if (cell == &At(grid_, row, col)) dirty_ = true;
}

void Runtime::PutText(const Screen* owner, int row, int col, std::string_view text, int attr) {
  for (size_t i = 0; i < text.size(); ++i)
    Put(owner, row, col + static_cast<int>(i), static_cast<uint8_t>(text[i]), attr);
}

// Paints back to front: background, elements in spec order, vars, then field texts, with later
// ones covering earlier ones. Menu items are drawn here without a bar; DrawField adds it once
// input reaches the field. Spec positions count from 1 within the window.
void Runtime::Draw(Screen& s) {
  const ScreenSpec& spec = *s.spec_;
  auto attr_of = [&](int a) { return a == kDefaultAttr ? spec.attr : a; };
  auto at_row = [&](int r) { return s.top_ + r - 1; };
  auto at_col = [&](int c) { return s.left_ + c - 1; };

  // A transparent screen skips the blanking, so what it covers stays visible between its elements.
  if (!spec.transparent)
    for (int r = 1; r <= spec.rows; ++r)
      for (int c = 1; c <= spec.cols; ++c) Put(&s, at_row(r), at_col(c), ' ', spec.attr);

  for (const Element& e : spec.elements) {
    const int a = attr_of(e.attr);
    switch (e.kind) {
      case Element::kPaint:
        for (int r = 0; r < e.rows; ++r)
          for (int c = 0; c < e.cols; ++c) Put(&s, at_row(e.row + r), at_col(e.col + c), e.ch, a);
        break;
      case Element::kText:
        PutText(&s, at_row(e.row), at_col(e.col), e.text, a);
        break;
      case Element::kBox: {
        const int top = at_row(e.row), bottom = at_row(e.row + e.rows - 1);
        const int left = at_col(e.col), right = at_col(e.col + e.cols - 1);
        for (int c = left + 1; c < right; ++c) {
          Put(&s, top, c, e.box.horizontal, a);
          Put(&s, bottom, c, e.box.horizontal, a);
        }
        for (int r = top + 1; r < bottom; ++r) {
          Put(&s, r, left, e.box.vertical, a);
          Put(&s, r, right, e.box.vertical, a);
        }
        Put(&s, top, left, e.box.top_left, a);
        Put(&s, top, right, e.box.top_right, a);
        Put(&s, bottom, left, e.box.bottom_left, a);
        Put(&s, bottom, right, e.box.bottom_right, a);
        break;
      }
    }
  }
  for (size_t i = 0; i < spec.vars.size(); ++i) {
    const Var& v = spec.vars[i];
    PutText(&s, at_row(v.row), at_col(v.col), s.values_[i], attr_of(v.attr));
  }
  for (size_t n = 1; n <= spec.fields.size(); ++n) {
    const Field& f = spec.fields[n - 1];
    if (f.kind == Field::kPause) PutText(&s, at_row(f.row), at_col(f.col), f.prompt, attr_of(f.attr));
    if (f.kind == Field::kMenu)
      for (const MenuItem& item : f.items)
        PutText(&s, at_row(item.row), at_col(item.col), item.text, spec.attr);
  }
}

// A menu field: its variable (when it has a width) and its items, the one
// under the bar in the menu colours while input is on the field.
void Runtime::DrawField(Screen& s, int n, bool active) {
  const Field& f = s.spec_->fields[n - 1];
  if (f.kind != Field::kMenu) return;
  const Screen::FieldState& st = s.fields_[n - 1];
  const int attr = f.attr == kDefaultAttr ? s.spec_->attr : f.attr;
  // A menu without a width shows only its items; the variable is still set by a choice.
  if (f.width > 0)
    PutText(&s, s.top_ + f.row - 1, s.left_ + f.col - 1,
            Fit(*st.var, static_cast<size_t>(f.width)), attr);
  for (size_t i = 0; i < f.items.size(); ++i) {
    const MenuItem& item = f.items[i];
    const bool bar = active && static_cast<int>(i) == st.bar;
    PutText(&s, s.top_ + item.row - 1, s.left_ + item.col - 1, item.text,
            bar ? kMenuBarAttr : s.spec_->attr);
  }
}

// The bar goes to the item the variable names; to the first when it names none.
void Runtime::SyncBar(Screen& s, int n) {
  const Field& f = s.spec_->fields[n - 1];
  if (f.kind != Field::kMenu) return;
  Screen::FieldState& st = s.fields_[n - 1];
  st.bar = 0;
  for (size_t i = 0; i < f.items.size(); ++i)
    if (SameText(f.items[i].text, *st.var)) st.bar = static_cast<int>(i);
  if (s.active_ == n) DrawField(s, n, true);
}

// ---------------------------------------------------------------------------
// Screens
// ---------------------------------------------------------------------------

Screen& Runtime::OpenScreen(const ScreenSpec& spec) {
  stack_.push_back(std::unique_ptr<Screen>(new Screen(this, &spec)));
  Screen& s = *stack_.back();
  for (int r = s.top_; r < s.top_ + s.rows_; ++r)
    for (int c = s.left_; c < s.left_ + s.cols_; ++c)
      if (r >= 1 && r <= kRows && c >= 1 && c <= kCols) s.Beneath(r, c) = At(grid_, r, c);
  Draw(s);
  Flush();
  return s;
}

// Closes all later screens first, last opened first, because each one's saved cells show the
// display as it was when it opened. References to any of them are invalid afterwards. A screen no
// longer on the stack is ignored.
void Runtime::CloseScreen(Screen& screen) {
  auto it = std::find_if(stack_.begin(), stack_.end(),
                         [&](const auto& s) { return s.get() == &screen; });
  if (it == stack_.end()) return;
  const size_t keep = static_cast<size_t>(it - stack_.begin());
  while (stack_.size() > keep) {
    Screen& s = *stack_.back();
    for (int r = s.top_; r < s.top_ + s.rows_; ++r)
      for (int c = s.left_; c < s.left_ + s.cols_; ++c)
        if (r >= 1 && r <= kRows && c >= 1 && c <= kCols) At(grid_, r, c) = s.Beneath(r, c);
    dirty_ = true;
    stack_.pop_back();
  }
  Flush();
}

Screen* Runtime::current_screen() { return stack_.empty() ? nullptr : stack_.back().get(); }

// ---------------------------------------------------------------------------
// Display services
// ---------------------------------------------------------------------------

void Runtime::SetColour(int foreground, int background) {
  colour_ = ((background & 0x0F) << 4) | (foreground & 0x0F);
}

void Runtime::ClearColour() { colour_ = -1; }

// Writes to the display itself and belongs to no screen. Where a screen covers the text, closing
// that screen wipes it, and an open screen's redraw may paint over it.
void Runtime::Show(int row, int col, std::string_view text) {
  PutText(nullptr, row, col, text, colour_);
  Flush();
}

void Runtime::Show(int row, int col, std::string_view text, uint8_t attr) {
  PutText(nullptr, row, col, text, attr);
  Flush();
}

void Runtime::Blank(int row, int col, int rows, int cols) {
  int attr = colour_;
  // With no colour set, the area takes the attribute of the topmost screen, or 0x07 when no screen
  // is open.
  if (attr < 0) attr = stack_.empty() ? 0x07 : stack_.back()->spec_->attr;
  for (int r = row; r < row + rows; ++r)
    for (int c = col; c < col + cols; ++c) Put(nullptr, r, c, ' ', attr);
  Flush();
}

void Runtime::SetCursor(int row, int col) {
  cursor_ = Cursor{true, std::clamp(row, 1, kRows), std::clamp(col, 1, kCols), cursor_.block};
  dirty_ = true;
  Flush();
}

void Runtime::HideCursor() {
  cursor_.visible = false;
  dirty_ = true;
  Flush();
}

// ---------------------------------------------------------------------------
// Keyboard
// ---------------------------------------------------------------------------

void Runtime::Alert(int key) {
  if (!Alerted(key)) alerts_.push_back(key);
}

void Runtime::ClearAlerts() { alerts_.clear(); }

bool Runtime::Alerted(int key) const {
  return std::find(alerts_.begin(), alerts_.end(), key) != alerts_.end();
}

// An empty procedure or an interval below one second disarms the timer. The procedure runs only
// inside WaitKey, so it is delayed while the program is not waiting for a key.
void Runtime::SetTimer(std::function<void()> procedure, int interval_s) {
  if (!procedure || interval_s < 1) {
    timer_ = nullptr;
    timer_interval_ms_ = 0;
    return;
  }
  timer_ = std::move(procedure);
  timer_interval_ms_ = int64_t{interval_s} * 1000;
  timer_due_ms_ = term_.clock().MonotonicMs();  // due at the next wait
}

void Runtime::SetClosing(std::function<void()> procedure) { closing_ = std::move(procedure); }

void Runtime::SetHelpFile(std::filesystem::path file) { help_file_ = std::move(file); }

// The one place that reads keys. It returns a key without storing it in key_, which is left to the
// callers, and handles timer, resize, hangup and F1 on the way.
int Runtime::WaitKey() {
  for (;;) {
    if (timer_) {
      const int64_t now = term_.clock().MonotonicMs();
      if (now >= timer_due_ms_) {
        // A long pause (a child program ran) does not bring a burst of calls.
        timer_due_ms_ += timer_interval_ms_;
        // A slightly late call keeps the rhythm: due at 1000 and run at 1030, the next is due at
        // 2000. Run at 5500, it would still be overdue at 2000, so the next becomes 6500. The due
        // time moves before the call, so a wait inside the procedure does not start it again at
        // once.
        if (timer_due_ms_ <= now) timer_due_ms_ = now + timer_interval_ms_;
        auto procedure = timer_;  // the procedure may disarm or replace itself
        procedure();
      }
    }
    Flush();
    int timeout = -1;
    if (timer_) {
      const int64_t left = timer_due_ms_ - term_.clock().MonotonicMs();
      // A wait is cut at 60 seconds, which also fits an int. If nothing was typed, kNoKey leads
      // back to the top, where the time left is worked out again; -1 is used when no timer is set.
      timeout = static_cast<int>(std::clamp<int64_t>(left, 0, 60000));
    }
    const int key = term_.ReadKey(timeout);
    switch (key) {
      case kNoKey:
        continue;
      case kKeyResize:
        Repaint();
        continue;
      case kKeyHangup:
        // EndProgram leaves through std::exit, so control does not run on into the F1 case.
        EndProgram(nullptr, 1);
      case kKeyF1:
        // Inside help F1 is returned as an ordinary key, which keeps help windows from piling up.
        if (!in_help_) {
          Help(HelpTopic());
          continue;
        }
        return key;
      default:
        return key;
    }
  }
}

int Runtime::Ask() {
  key_ = WaitKey();
  return key_;
}

// ---------------------------------------------------------------------------
// Fields and the accept loop
// ---------------------------------------------------------------------------

void Runtime::Complete(Screen& s, int n, int choice) {
  if (s.active_ == n) {
    s.active_ = 0;
    DrawField(s, n, false);
  }
  field_ = n;
  choice_ = choice;
  s.current_ = n;
  s.input_ = n % static_cast<int>(s.fields_.size()) + 1;
}

void Runtime::Choose(Screen& s, int n, int item) {
  const Field& f = s.spec_->fields[n - 1];
  Screen::FieldState& st = s.fields_[n - 1];
  st.bar = item;
  std::string& var = *st.var;
  const std::string_view text = f.items[item].text;
  // A variable that already has a length keeps it, as Fit is given that length; an empty one takes
  // the item's text as it is.
  var = var.empty() ? std::string(text) : Fit(text, var.size());
  Complete(s, n, item + 1);
  // A field completed in turn may never have shown its bar, and Complete then draws nothing. This
  // call shows the new value in either case.
  DrawField(s, n, false);
}

// Completes at most one field per call. AcceptAt returns the field to go on with, which is the
// same one after a bar move or the previous one after Esc, and 0 to stop. field_ stays 0 when an
// alerted key ended the call. Without fields, any one key that WaitKey returns ends it.
void Runtime::Accept() {
  Screen* sp = current_screen();
  if (sp == nullptr || sp->fields_.empty()) {
    Ask();
    field_ = 0;
    choice_ = 0;
    return;
  }
  Screen& s = *sp;
  const int count = static_cast<int>(s.fields_.size());
  field_ = 0;
  choice_ = 0;
  int n = (s.input_ >= 1 && s.input_ <= count) ? s.input_ : 1;
  while (n != 0) {
    s.current_ = n;
    n = AcceptAt(s, n);
  }
  Flush();
}

// The order of the tests matters. Completion in turn and hidden fields come before WaitKey because
// they take no key, and an empty menu must be passed over before MenuKey divides by its item
// count. Alerts come before Esc and Enter, so an alerted key interrupts the field instead of
// acting on it.
int Runtime::AcceptAt(Screen& s, int n) {
  const Field& f = s.spec_->fields[n - 1];
  if (s.all_in_turn_) {
    CompleteInTurn(s, n);
    return 0;
  }
  if (f.kind == Field::kHidden || (f.kind == Field::kMenu && f.items.empty())) {
    Complete(s, n, 0);  // the last key stays as it was
    return 0;
  }
  if (f.kind == Field::kMenu) ShowBar(s, n);
  const int k = WaitKey();
  if (Alerted(k)) {
    key_ = k;
    s.input_ = n;  // input resumes here
    return 0;
  }
  if (k == kKeyEsc) return EscapeFrom(s, n);
  if (f.kind == Field::kPause) {
    key_ = k;
    Complete(s, n, 0);
    return 0;
  }
  return MenuKey(s, n, k) ? 0 : n;
}

void Runtime::CompleteInTurn(Screen& s, int n) {
  const Field& f = s.spec_->fields[n - 1];
  // The flag falls at the last field, so the Accept after that one reads keys again.
  if (n == static_cast<int>(s.fields_.size())) s.all_in_turn_ = false;
  key_ = kKeyEnter;
  if (f.kind == Field::kMenu && !f.items.empty()) {
    Choose(s, n, std::clamp(s.fields_[n - 1].bar, 0, static_cast<int>(f.items.size()) - 1));
  } else {
    Complete(s, n, 0);
  }
}

void Runtime::ShowBar(Screen& s, int n) {
  if (s.active_ == n) return;
  if (s.active_ != 0) DrawField(s, s.active_, false);
  s.active_ = n;
  SyncBar(s, n);
  DrawField(s, n, true);
}

// Esc on field 1 completes it with choice 0, which the caller recognises by key_. On a later field
// it steps back one, from 3 to 2 for instance. If that field is hidden, AcceptAt completes it with
// the key still Esc.
int Runtime::EscapeFrom(Screen& s, int n) {
  key_ = kKeyEsc;
  if (n == 1) {
    Complete(s, 1, 0);
    return 0;
  }
  if (s.active_ == n) {
    s.active_ = 0;
    DrawField(s, n, false);
  }
  return n - 1;
}

bool Runtime::MenuKey(Screen& s, int n, int k) {
  Screen::FieldState& st = s.fields_[n - 1];
  const int items = static_cast<int>(s.spec_->fields[n - 1].items.size());
  switch (k) {
    case kKeyUp:
    // Adding the item count before the remainder keeps the value from going negative: from item 0
    // of 5 the bar goes to (0 + 5 - 1) % 5 = 4.
    case kKeyLeft: st.bar = (st.bar + items - 1) % items; break;
    case kKeyDown:
    case kKeyRight: st.bar = (st.bar + 1) % items; break;
    case kKeyHome: st.bar = 0; break;
    case kKeyEnd: st.bar = items - 1; break;
    case kKeyEnter:
      key_ = k;
      Choose(s, n, st.bar);
      return true;
    default: return ChooseByLetter(s, n, k);
  }
  DrawField(s, n, true);
  return false;
}

// A letter that begins one item chooses it at once. With Print, Purge and Quit and the bar on
// Print, "q" returns choice 3, while "p" moves the bar to Purge and a second "p" goes round to
// Print.
bool Runtime::ChooseByLetter(Screen& s, int n, int k) {
  if (k <= ' ' || k > 255) return false;
  const Field& f = s.spec_->fields[n - 1];
  Screen::FieldState& st = s.fields_[n - 1];
  int matches = 0, first = -1, first_after = -1;
  for (int i = 0; i < static_cast<int>(f.items.size()); ++i) {
    const std::string_view text = f.items[i].text;
    if (text.empty() || Upper(static_cast<uint8_t>(text[0])) != Upper(k)) continue;
    ++matches;
    if (first < 0) first = i;
    if (first_after < 0 && i > st.bar) first_after = i;
  }
  if (matches == 0) return false;
  if (matches == 1) {
    key_ = k;
    Choose(s, n, first);
    return true;
  }
  // Several items begin with it: the bar moves to the next of them.
  st.bar = first_after >= 0 ? first_after : first;
  DrawField(s, n, true);
  return false;
}

// Redraws the top screen's vars and menus. The bars are set again from the variables, so values
// the program has changed since are picked up, and bar moves not yet taken are lost.
void Runtime::ShowFields() {
  Screen* s = current_screen();
  if (s == nullptr) return;
  for (size_t i = 0; i < s->spec_->vars.size(); ++i) {
    const Var& v = s->spec_->vars[i];
    PutText(s, s->top_ + v.row - 1, s->left_ + v.col - 1, s->values_[i],
            v.attr == kDefaultAttr ? s->spec_->attr : v.attr);
  }
  for (int n = 1; n <= static_cast<int>(s->fields_.size()); ++n) {
    SyncBar(*s, n);
    DrawField(*s, n, s->active_ == n);
  }
  Flush();
}

void Runtime::TakeAll() {
  Screen* s = current_screen();
  if (s == nullptr) return;
  // TakeCurrent works on current_, so it is lent to each field in turn and put back afterwards.
  const int keep = s->current_;
  for (int n = 1; n <= static_cast<int>(s->fields_.size()); ++n) {
    s->current_ = n;
    TakeCurrent();
  }
  s->current_ = keep;
}

// Copies the item under the bar into the variable without completing the field: key_, field_ and
// choice_ stay as they were, and so does the place where input resumes.
void Runtime::TakeCurrent() {
  Screen* s = current_screen();
  if (s == nullptr) return;
  const int n = s->current_;
  if (n < 1 || n > static_cast<int>(s->fields_.size())) return;
  const Field& f = s->spec_->fields[n - 1];
  if (f.kind != Field::kMenu || f.items.empty()) return;
  Screen::FieldState& st = s->fields_[n - 1];
  const std::string_view text = f.items[std::clamp(st.bar, 0, static_cast<int>(f.items.size()) - 1)].text;
  *st.var = st.var->empty() ? std::string(text) : Fit(text, st.var->size());
}

// Sets the field where the next Accept starts, clamped to those that exist. A bar showing on
// another field is taken away, so two menus do not both look active.
void Runtime::Select(int field) {
  Screen* s = current_screen();
  if (s == nullptr || s->fields_.empty()) return;
  const int count = static_cast<int>(s->fields_.size());
  s->input_ = std::clamp(field, 1, count);
  if (s->active_ != 0 && s->active_ != s->input_) {
    DrawField(*s, s->active_, false);
    s->active_ = 0;
  }
}

// Complete moves input on to the next field but leaves current_ on the finished one, so this makes
// Accept ask for that same field again.
void Runtime::SelectCurrent() {
  if (Screen* s = current_screen()) Select(s->current_);
}

void Runtime::SelectPrevious() {
  if (Screen* s = current_screen()) Select(std::max(s->current_ - 1, 1));
}

void Runtime::SelectNext() {
  Screen* s = current_screen();
  if (s == nullptr || s->fields_.empty()) return;
  // Goes round from the last field to the first, whereas SelectPrevious stops at field 1.
  Select(s->current_ % static_cast<int>(s->fields_.size()) + 1);
}

// Makes the coming Accept calls finish one field each without reading a key, as if Enter were
// pressed. They start where input stands: with three fields and input on 2, two calls finish
// fields 2 and 3.
void Runtime::SelectAll() {
  if (Screen* s = current_screen()) s->all_in_turn_ = !s->fields_.empty();
}

// ---------------------------------------------------------------------------
// Help, notice, stop, child programs
// ---------------------------------------------------------------------------

std::string_view Runtime::HelpTopic() const {
  if (stack_.empty()) return {};
  // The help of a single field counts only while its own screen is on top; a window opened over it
  // brings its own topic.
  if (!field_help_.empty() && stack_.back().get() == field_help_screen_) return field_help_;
  return stack_.back()->spec_->help;
}

void Runtime::Notice(std::string_view text) {
  Screen& s = OpenScreen(kNoticeWindow);
  // Centres the text between the borders: 28 characters leave (50 - 2 - 28) / 2 = 10 blanks before
  // them.
  PutText(&s, s.top_ + 1, s.left_ + 1 + (kNoticeCols - 2 - static_cast<int>(text.size())) / 2,
          text.substr(0, kNoticeCols - 2), kNoticeAttr);
  Flush();
  // WaitKey does not set key_ itself, but a timer procedure it runs may. The program should find
  // the key it had before the notice.
  const int keep = key_;
  WaitKey();
  key_ = keep;
  CloseScreen(s);
}

void Runtime::Help(std::string_view topic) {
  // The old value is put back at the end instead of false, so a help call made inside another
  // leaves the outer one marked as open.
  const bool was_in_help = in_help_;
  in_help_ = true;
  std::vector<std::string> lines;
  const Status read = topic.empty() || help_file_.empty()
                          ? Status(kNoRecord, "no topic")
                          : ReadHelpTopic(help_file_, topic, &lines);
  if (!read.ok()) {
    // Only a file that could not be read is named in the message; a missing topic and a screen
    // without one give the same general text.
    Notice(read.code() == kNoFile ? "Help file " + help_file_.filename().string() + " not found"
                                  : std::string("No help is available for this screen."));
    in_help_ = was_in_help;
    return;
  }

  Screen& s = OpenScreen(kHelpWindow);
  const int body = kHelpRows - 2, width = kHelpCols - 4;
  // The highest first line that still fills the window: 30 lines with 18 rows give 12. Text that
  // fits gives 0, so it does not scroll.
  const int last_top = std::max(0, static_cast<int>(lines.size()) - body);
  const std::string title = " Help: " + std::string(Trim(topic)) + " ";
  PutText(&s, s.top_, s.left_ + 2, title.substr(0, kHelpCols - 4), kHelpAttr);
  PutText(&s, s.top_ + kHelpRows - 1, s.left_ + 2, " Esc: close   \x18\x19 PgUp PgDn: scroll ",
          kHelpKeysAttr);
  int first = 0;
  const int keep = key_;
  for (;;) {
    for (int r = 0; r < body; ++r) {
      const size_t i = static_cast<size_t>(first + r);
      const std::string line = i < lines.size() ? lines[i] : std::string();
      PutText(&s, s.top_ + 1 + r, s.left_ + 2, Fit(line, static_cast<size_t>(width)), kHelpAttr);
    }
    const int k = WaitKey();
    if (k == kKeyEsc || k == kKeyEnter) break;
    if (k == kKeyUp) first -= 1;
    if (k == kKeyDown) first += 1;
    if (k == kKeyPgUp) first -= body;
    if (k == kKeyPgDn) first += body;
    if (k == kKeyHome) first = 0;
    if (k == kKeyEnd) first = last_top;
    // The keys above may step past either end; this one clamp puts all of them right. PgDn from 0
    // with a last_top of 12 gives 18 and ends at 12.
    first = std::clamp(first, 0, last_top);
  }
  key_ = keep;
  CloseScreen(s);
  in_help_ = was_in_help;
}

// Shows a stop message and waits for a decision. Esc or E ends the program with exit code 1, Enter
// or C returns to the caller, and other keys are ignored. lines, topic and elements are locals
// that last until CloseScreen, which the window needs because its spec is kept by pointer.
void Runtime::Stop(std::string_view text) {
  std::vector<std::string> lines = Wrap(text, kStopTextWidth);
  // An empty message still gets one blank line, so the window keeps its shape.
  if (lines.empty()) lines.emplace_back();
  if (lines.size() > static_cast<size_t>(kStopMaxLines)) {
    lines.resize(kStopMaxLines);
    // The last line shown is fitted to 57 characters so that the dots marking the cut end within
    // 60.
    lines.back() = Fit(lines.back(), kStopTextWidth - 3) + "...";
  }
  for (std::string& line : lines) line = Centre(line, kStopTextWidth);
  const int n = static_cast<int>(lines.size());
  // For two lines of text the window has 8 rows: text in rows 3 and 4, a blank row 5, and the keys
  // in row 6.
  std::vector<Element> elements{Box(1, 1, n + 6, kStopCols, kDoubleLine),
                                Text(n + 4, 16, kStopKeys, 0x4E)};
  for (int i = 0; i < n; ++i) elements.push_back(Text(3 + i, 4, lines[static_cast<size_t>(i)]));
  // F1 tells about the screen the program stopped at, when it has a topic.
  const std::string topic(HelpTopic().empty() ? kStopHelpTopic : HelpTopic());
  const ScreenSpec spec{.rows = n + 6, .cols = kStopCols, .row = kPlaced, .col = kPlaced,
                        .attr = kStopAttr, .help = topic, .elements = elements};
  Screen& s = OpenScreen(spec);
  for (;;) {
    const int k = WaitKey();
    if (k == kKeyEsc || k == 'e' || k == 'E') EndProgram(nullptr, 1);
    if (k == kKeyEnter || k == 'c' || k == 'C') break;
  }
  CloseScreen(s);
}

// The grid is presented before the terminal is suspended, so the child starts from a current
// display. Its output does not mark the grid dirty, so Repaint is needed afterwards where Flush
// would do nothing. An empty function counts as result 0.
int Runtime::RunChild(const std::function<int()>& run) {
  Flush();
  if (started_ && !stopped_) term_.Suspend();
  const int result = run ? run() : 0;
  if (started_ && !stopped_) term_.Resume();
  Repaint();
  return result;
}

}  // namespace kova
