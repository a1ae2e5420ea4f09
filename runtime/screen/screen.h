// The screen services: screens declared as constant data, opened over the
// display and closed to uncover what lay beneath; fields and the accept loop;
// keyboard waits with the help key and the timer; colours, show and blank;
// the closing procedure, end program and the stop service.
//
// A program makes one Runtime over its Terminal and does all its input and
// output through it. Rows and columns count from 1. Every text is code page
// 437 bytes; every colour is a PC attribute byte (high nibble background, low
// nibble foreground, bit 7 blink).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runtime/core/status.h"
#include "runtime/term/cell.h"
#include "runtime/term/keys.h"
#include "runtime/term/terminal.h"

namespace kova {

// ---------------------------------------------------------------------------
// Screen descriptions: constant data that mirrors a layout table.
// ---------------------------------------------------------------------------

// An attribute of -1 in any element below means "the screen's default".
inline constexpr int kDefaultAttr = -1;
// The run time's menu colours: the selection bar (black on light grey).
inline constexpr uint8_t kMenuBarAttr = 0x70;
// A screen row or column of 0: placed by the run time (centred on the display).
inline constexpr int kPlaced = 0;

// The six characters of a frame: corners, horizontal and vertical lines.
struct BoxChars {
  uint8_t top_left, horizontal, top_right, vertical, bottom_left, bottom_right;
};
inline constexpr BoxChars kDoubleLine{0xC9, 0xCD, 0xBB, 0xBA, 0xC8, 0xBC};
inline constexpr BoxChars kSingleLine{0xDA, 0xC4, 0xBF, 0xB3, 0xC0, 0xD9};
// Double horizontal lines, single vertical ones.
inline constexpr BoxChars kDoubleTopSingleSide{0xD5, 0xCD, 0xB8, 0xB3, 0xD4, 0xBE};

// One drawn element of a screen, in screen coordinates (row 1, col 1 is the
// screen's top left corner). Build them with Paint / Fill / Text / Box.
struct Element {
  enum Kind : uint8_t { kPaint, kText, kBox } kind = kText;
  int row = 1, col = 1;
  int rows = 1, cols = 1;  // kPaint, kBox
  int attr = kDefaultAttr;
  uint8_t ch = ' ';        // kPaint: the character that fills the area
  std::string_view text{}; // kText
  BoxChars box{};          // kBox
};

// A painted area: `rows` x `cols` blanks in `attr`.
constexpr Element Paint(int row, int col, int rows, int cols, int attr) {
  return Element{.kind = Element::kPaint, .row = row, .col = col, .rows = rows, .cols = cols,
                 .attr = attr};
}
// An area filled with one character (side frames, shadows, lines).
constexpr Element Fill(int row, int col, int rows, int cols, uint8_t ch,
                       int attr = kDefaultAttr) {
  return Element{.kind = Element::kPaint, .row = row, .col = col, .rows = rows, .cols = cols,
                 .attr = attr, .ch = ch};
}
constexpr Element Text(int row, int col, std::string_view text, int attr = kDefaultAttr) {
  return Element{.kind = Element::kText, .row = row, .col = col, .attr = attr, .text = text};
}
// A whole frame from (row, col), `rows` x `cols` including the frame itself.
// The cells inside are not touched.
constexpr Element Box(int row, int col, int rows, int cols, BoxChars chars,
                      int attr = kDefaultAttr) {
  return Element{.kind = Element::kBox, .row = row, .col = col, .rows = rows, .cols = cols,
                 .attr = attr, .box = chars};
}

// A screen variable (display field): `width` cells at (row, col). Storing a
// text into it (Screen::Store) shows it at once, fitted to the width.
struct Var {
  int row = 1, col = 1, width = 1;
  int attr = kDefaultAttr;
};

struct MenuItem {
  int row = 1, col = 1;
  std::string_view text;
};

// An input field. Fields are numbered 1, 2, 3... in the order declared.
struct Field {
  enum Kind : uint8_t {
    kHidden,  // no width, takes no input: completes at once when input reaches it
    kMenu,    // items with a selection bar; its variable takes the chosen item's text
    kPause,   // a prompt; one key completes it
  } kind = kHidden;
  int row = 1, col = 1;  // hidden: its place; menu: where the variable shows; pause: the prompt
  int width = 0;         // menu: cells the variable shows in (0: not shown)
  std::span<const MenuItem> items{};  // menu
  std::string_view prompt{};          // pause
  int attr = kDefaultAttr;          // the variable's / the prompt's attribute
};

constexpr Field Hidden(int row, int col) { return Field{.kind = Field::kHidden, .row = row, .col = col}; }
constexpr Field Menu(int row, int col, int width, std::span<const MenuItem> items) {
  return Field{.kind = Field::kMenu, .row = row, .col = col, .width = width, .items = items};
}
constexpr Field Pause(int row, int col, std::string_view prompt, int attr = kDefaultAttr) {
  return Field{.kind = Field::kPause, .row = row, .col = col, .prompt = prompt, .attr = attr};
}

// A whole screen. A full screen is 25 x 80 at row 1, col 1; a window has its
// own size and either a fixed place or kPlaced (centred by the run time).
// Opening draws, in this order: the screen's area in blanks of `attr` (unless
// `transparent`: then only the elements are drawn and the rest of the
// display shows through), the elements in order, the menu items, the pause
// prompts. The help topic is what F1 shows while this screen is current
// (empty: none, F1 gives the "no help" notice).
struct ScreenSpec {
  int rows = kRows, cols = kCols;
  int row = 1, col = 1;
  uint8_t attr = 0x07;
  std::string_view help{};
  std::span<const Element> elements{};
  std::span<const Var> vars{};
  std::span<const Field> fields{};
  bool transparent = false;
};

// ---------------------------------------------------------------------------
// The run time.
// ---------------------------------------------------------------------------

class Runtime;

// An open screen. Owned by the Runtime; valid until it is closed.
class Screen {
 public:
  const ScreenSpec& spec() const { return *spec_; }
  // Where the screen lies on the display: its top left cell.
  int top() const { return top_; }
  int left() const { return left_; }

  // Binds menu field `field` (1-based) to the program's selection variable:
  // the field shows it (ShowFields), the bar starts on the item it names
  // (the first item when it names none, e.g. blank), and a choice stores the
  // chosen item's text into it, fitted to the variable's current length (as
  // it stands when the variable is empty). Unbound menu fields keep their own
  // variable. Returns the screen, for chaining.
  Screen& Bind(int field, std::string* variable);

  // Screen variable `var` (index into spec().vars) takes `text`, fitted to
  // its width, and shows it at once. An index out of range does nothing.
  void Store(int var, std::string_view text);
  const std::string& Value(int var) const;

  // The selection variable of menu field `field` (bound or the screen's own).
  const std::string& Selection(int field) const;

 private:
  friend class Runtime;
  struct FieldState {
    std::string own;                 // the variable when none is bound
    std::string* var = nullptr;      // always points somewhere valid
    int bar = 0;                     // index of the item under the bar
  };
  Screen(Runtime* rt, const ScreenSpec* spec);
  bool Covers(int row, int col) const;  // display cell inside this screen
  Cell& Beneath(int row, int col);      // the saved cell under it

  Runtime* rt_;
  const ScreenSpec* spec_;
  int top_ = 1, left_ = 1, rows_ = 0, cols_ = 0;  // its place and size on the display
  std::vector<Cell> beneath_;        // the display cells this screen covers
  std::vector<std::string> values_;  // screen variables
  std::vector<FieldState> fields_;
  int input_ = 1;          // field where input goes at the next accept
  int current_ = 1;        // field input is on, or just completed
  int active_ = 0;         // menu field whose bar is drawn, 0: none
  bool all_in_turn_ = false;
};

class Runtime {
 public:
  // The run time over `term`; timers run by term.clock(). Does not start the
  // terminal (Start does).
  explicit Runtime(Terminal& term);
  // Stops the terminal if Finish or EndProgram has not.
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Takes the terminal and shows a blank display (0x07). On failure the
  // terminal is unchanged and the error is returned.
  Status Start();
  // Normal end of the program: runs the closing procedure (once), gives the
  // terminal back and returns the exit code the program should return (0).
  int Finish();
  // Runs `procedure` (may be empty), gives the terminal back and ends the
  // process with `exit_code`. Does not return.
  [[noreturn]] void EndProgram(const std::function<void()>& procedure, int exit_code = 1);

  // --- screens --------------------------------------------------------------
  // Draws `spec` over the display and makes it the current screen, input on
  // field 1. `spec` must outlive the open screen (it is constant data).
  Screen& OpenScreen(const ScreenSpec& spec);
  // Closes `screen` (and any screen opened after it), uncovering exactly the
  // cells that lay beneath. Closing a screen that is not open does nothing.
  void CloseScreen(Screen& screen);
  // The current (topmost) screen, or nullptr.
  Screen* current_screen();

  // --- display ---------------------------------------------------------------
  // The colour used by Show and Blank until ClearColour.
  void SetColour(int foreground, int background);
  void ClearColour();
  // Writes `text` at display (row, col), cut at column 80. With no attribute
  // the current colour is used, else the cells keep the attribute they have.
  void Show(int row, int col, std::string_view text);
  void Show(int row, int col, std::string_view text, uint8_t attr);
  // Blanks the display area, in the current colour, else in the current
  // screen's default attribute (0x07 with no screen).
  void Blank(int row, int col, int rows, int cols);
  void BlankAll() { Blank(1, 1, kRows, kCols); }
  void SetCursor(int row, int col);
  void HideCursor();
  // The cursor's shape from now on: a block (overtype) or a line (insert).
  void SetCursorBlock(bool block) {
    cursor_.block = block;
    dirty_ = true;
    Flush();
  }
  // A short sound for a key that is refused.
  void Beep() { term_.Beep(); }
  const Grid& display() const { return grid_; }

  // --- keyboard and fields ---------------------------------------------------
  void Alert(int key);
  void ClearAlerts();
  // Waits until a field of the current screen is completed, a menu item is
  // chosen or an alerted key is pressed; then key(), field() and choice() tell
  // which. Hidden fields complete at once (the last key stays as it was). An
  // Esc that is not alerted moves input back to the previous field; on field
  // 1 it completes field 1 with key() == Esc. A completed field moves input
  // to the next one (after the last: the first). In a menu field, Up/Left and
  // Down/Right move the bar (wrapping), Home/End go to the ends, Enter
  // chooses, and a letter or digit chooses at once the one item whose text
  // begins with it, case-insensitive (several such items: the bar moves to
  // the next of them). A pause field completes on any other key, which is
  // then key(). With no current screen or no fields, Accept is Ask.
  void Accept();
  int key() const { return key_; }
  // The field just completed, 0 when an alerted key ended the accept.
  int field() const { return field_; }
  // The number of the item chosen in the menu field just completed, else 0.
  int choice() const { return choice_; }
  // Waits for one key (the help key is handled inside) and returns it; also
  // key() from then on. Alerts do not matter here.
  int Ask();
  // Drops the keys typed so far and not yet read, so that the next wait
  // takes only a key typed after it: a question whose answer destroys
  // something must not be answered by keys typed before it was shown.
  void DiscardTypedAhead() { term_.DiscardInput(); }

  // Every field and screen variable shows its variable; menu bars move to the
  // item their variable names.
  void ShowFields();
  // Variables take what the display shows: a menu field's variable takes the
  // item under its bar.
  void TakeAll();
  void TakeCurrent();
  // Where input resumes at the next accept. SelectCurrent/Previous/Next are
  // relative to the field input is on (or just completed). SelectAll makes
  // the following accepts complete each field in turn from the input field
  // to the last without waiting for keys (key() == Enter; a menu takes the
  // item under its bar).
  void Select(int field);
  void SelectCurrent();
  void SelectPrevious();
  void SelectNext();
  void SelectAll();

  // --- help, timer, ends -------------------------------------------------------
  // The help file that F1 reads (format: docs/help-format.md). It is read at
  // each F1; a missing file or topic shows a "no help" notice.
  void SetHelpFile(std::filesystem::path file);
  // While `screen` is the current screen, F1 shows `topic` instead of the
  // screen's own (an entry field's topic). An empty topic gives the screen's
  // back. The topic must be constant data.
  void SetFieldHelp(const Screen* screen, std::string_view topic) {
    field_help_screen_ = screen;
    field_help_ = topic;
  }
  // Shows `topic` in the help window now (what F1 does): a centred window
  // of 20 x 70 that Up/Down, PgUp/PgDn, Home/End scroll and Esc (or Enter)
  // closes, uncovering the display as it was. A help file that cannot be
  // found shows the notice "Help file KOVA.HLP not found" (its own name); a
  // missing or empty topic, "No help is available for this screen."; either
  // notice is closed by any key. Neither changes key().
  void Help(std::string_view topic);
  // `procedure` is called every `interval_s` seconds while the program waits
  // for a key, and only then: at the start of a wait when it is due, then as
  // the interval passes. An empty procedure or interval < 1 disarms it.
  void SetTimer(std::function<void()> procedure, int interval_s);
  // Run by Finish, the normal end.
  void SetClosing(std::function<void()> procedure);
  // Shows `text` whole, in lines of 60 broken at blanks, in a centred
  // window 66 wide and as high as the lines need (up to 19 lines), with
  // "Esc: end program     Enter: continue". Esc (or E) ends the program
  // through EndProgram with no procedure (exit code 1); Enter (or C) closes
  // the window and returns. Other keys, Ctrl-C among them, are ignored. F1
  // shows the help topic of the screen beneath, or the topic STOP when that
  // screen has none.
  void Stop(std::string_view text);

  // Hands the terminal to a child program: the terminal is suspended, `run`
  // is called, the terminal is resumed and the whole display presented
  // again. Returns what `run` returns.
  int RunChild(const std::function<int()>& run);
  // Repaints every cell of the display on the terminal (after a child
  // program drew over it).
  void Repaint();

  Terminal& terminal() { return term_; }

 private:
  friend class Screen;
  int WaitKey();  // one key; help, timer, resize and hangup handled inside
  void Flush();   // presents the display if it changed
  void Put(const Screen* owner, int row, int col, uint8_t ch, int attr);  // attr -1: keep
  void PutText(const Screen* owner, int row, int col, std::string_view text, int attr);
  void Draw(Screen& s);
  void DrawField(Screen& s, int n, bool active);
  void SyncBar(Screen& s, int n);
  void Complete(Screen& s, int n, int choice);
  void Choose(Screen& s, int n, int item);
  // One turn of the accept loop at field n: returns the field input goes on
  // at, 0 when the accept is over (key(), field() and choice() then tell).
  int AcceptAt(Screen& s, int n);
  // SelectAll's turn: field n completes without a key (a menu takes the item
  // under its bar); the turns end after the last field.
  void CompleteInTurn(Screen& s, int n);
  // The bar of menu field n is drawn (and any other field's taken away).
  void ShowBar(Screen& s, int n);
  // Esc at field n: input goes back to the field returned; on field 1 the
  // accept ends (0) with field 1 completed.
  int EscapeFrom(Screen& s, int n);
  // Key `k` in menu field n moves its bar, or chooses an item (true).
  bool MenuKey(Screen& s, int n, int k);
  // A character in menu field n: the one item it begins chooses at once
  // (true); with several, the bar moves to the next of them, round to the
  // first; with none (or a key that is no character) nothing happens.
  bool ChooseByLetter(Screen& s, int n, int k);
  bool Alerted(int key) const;
  void Notice(std::string_view text);
  std::string_view HelpTopic() const;

  Terminal& term_;
  Grid grid_{};
  Cursor cursor_{};
  std::vector<std::unique_ptr<Screen>> stack_;
  std::vector<int> alerts_;
  int colour_ = -1;
  int key_ = kNoKey, field_ = 0, choice_ = 0;
  std::filesystem::path help_file_;
  const Screen* field_help_screen_ = nullptr;  // SetFieldHelp
  std::string_view field_help_;
  std::function<void()> timer_, closing_;
  int64_t timer_interval_ms_ = 0, timer_due_ms_ = 0;
  bool started_ = false, stopped_ = false, finished_ = false, ending_ = false;
  bool in_help_ = false, dirty_ = false;
};

// Opens a screen for the life of a procedure: the screen closes when the
// guard goes out of scope, uncovering the display beneath.
class ScreenGuard {
 public:
  ScreenGuard(Runtime& rt, const ScreenSpec& spec,
              std::initializer_list<std::pair<int, std::string*>> bindings = {})
      : rt_(rt), screen_(&rt.OpenScreen(spec)) {
    for (const auto& [field, var] : bindings) screen_->Bind(field, var);
  }
  ~ScreenGuard() { rt_.CloseScreen(*screen_); }
  ScreenGuard(const ScreenGuard&) = delete;
  ScreenGuard& operator=(const ScreenGuard&) = delete;

  Screen& operator*() { return *screen_; }
  Screen* operator->() { return screen_; }

 private:
  Runtime& rt_;
  Screen* screen_;
};

}  // namespace kova
