// Browse lists: a window listing the records of a file, one line a record,
// in the order of one of its keys. The window (frame, column headings, help
// topic), the columns and the orders are constant data:
//
//   constexpr Entry kUserColumns[] = {   // row is not used; col and width are
//       {.kind = EntryKind::kText, .field = "SEC:LAST_NAME", .col = 3},
//       {.kind = EntryKind::kText, .field = "SEC:FIRST_NAME", .col = 17},
//       {.kind = EntryKind::kSwitch, .field = "SEC:SETUP", .col = 30}};
//   constexpr BrowseOrder kUserOrders[] = {{.key = "SEC:KEY", .title = "by name"}};
//   constexpr BrowseSpec kUserList{.screen = kUserWindow, .first_row = 3, .rows = 15,
//                                  .columns = kUserColumns, .orders = kUserOrders};
//
//   Browse list(rt, kUserList, sec);
//   for (;;) switch (list.Run()) {
//     case Browse::Action::kChoose: EditUser(sec); list.Reload(); break;  // record in the buffer
//     case Browse::Action::kAdd: AddUser(sec); list.Reload(); break;      // buffer fresh
//     case Browse::Action::kDelete: ...; break;                            // record in the buffer
//     case Browse::Action::kLeave: return;
//     case Browse::Action::kKey: ...; break;                               // list.key()
//   }
//
// Keys: Up, Down, PgUp, PgDn, Home, End move the bar; letters, digits and
// the other characters locate, as they are typed, the nearest record by the
// key's first component (the first one not fixed by Limit; Backspace takes
// the last character back; any move starts a new search); Enter chooses, Ins
// adds, Del deletes (the program asks for the confirmation: Confirm()); an
// order's function key switches to that order, keeping the bar on the same
// record; Esc and the screen-cancel key leave.
//
// Only what is on screen is read: the list keeps the records of its lines
// and nothing else, and each move reads through the key from the record it
// starts at, so a list over a million records opens and moves at once and
// its memory does not grow with the file. Another program's changes show at
// the next move or Reload.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/core/record.h"
#include "runtime/core/status.h"
#include "runtime/files/recfile.h"
#include "runtime/screen/entry.h"
#include "runtime/screen/screen.h"

namespace kova {

// One order a list offers: a key of the file and the function key that
// switches to it (kNoKey: none; the first order is where the list starts).
struct BrowseOrder {
  std::string_view key;       // "MBR:CHMKEY1"
  int hotkey = kNoKey;
  std::string_view title{};   // "by name": shown on the title row, if any
};

struct BrowseSpec {
  ScreenSpec screen;
  // The list's lines, in screen coordinates: `rows` lines from first_row;
  // the bar covers `cols` cells from first_col (0: the screen's width less
  // two columns of frame).
  int first_row = 2, rows = 10, first_col = 2, cols = 0;
  // The columns: Entry values placed at their col (screen coordinates) in
  // their width (0: the value's own width); row is not used.
  std::span<const Entry> columns;
  std::span<const BrowseOrder> orders;  // at least one
  // The message line (locate text, messages) and the row that shows the
  // order's title; 0: the screen's last row but one / no title row.
  int message_row = 0, title_row = 0;
  std::string_view empty_text = "There are no records to show";
  uint8_t bar_attr = 0x70;
  uint8_t message_attr = 0x4F;
};

class Browse {
 public:
  // Opens the list's window over the display (the destructor closes it) and
  // shows the first page in the first order. status(): kBadArgument when an
  // order names a key the file lacks or a column a field it lacks; else the
  // status of the first read (kOk also for an empty file).
  Browse(Runtime& rt, const BrowseSpec& spec, DataFile& file);
  ~Browse();
  Browse(const Browse&) = delete;
  Browse& operator=(const Browse&) = delete;

  const Status& status() const { return status_; }
  Screen& screen() { return *screen_; }

  // Lists only the records whose key's first component is `value` (as it
  // would be typed: "1024" for a family number), from the first of them.
  // An empty value lists everything again. kBadValue when the value does not
  // fit the component.
  Status Limit(std::string_view value);

  // Reads the page again around the file's current record (after a change
  // or an add: the bar goes onto it), or, with no current record (after a
  // delete), around the nearest record to the one the bar was on.
  void Reload();

  enum class Action { kChoose, kAdd, kDelete, kLeave, kKey };
  // Runs the list. kChoose and kDelete leave the chosen record in the file's
  // buffer as its current record (read again, so it is as it now is; a
  // record that went away meanwhile is not chosen: the list moves on and
  // says so). kAdd leaves a fresh buffer (with the limiting value in the
  // first component).
  Action Run();
  int key() const { return key_; }
  // The list also ends on `key`: Run returns kKey.
  void Alert(int key);

  // Which of spec.orders is in use.
  int order() const { return order_; }
  // Switches to order `n`, keeping the bar on the record it is on.
  void SwitchOrder(int n);

  // Shows `text` on the message line until the next key.
  void Message(std::string_view text);
  // Asks `question` with Y/N in a window; true for yes.
  bool Confirm(std::string_view question);

  // For tests and benchmarks: the records the list holds (its lines), and
  // where the bar is.
  int lines() const { return int(rows_.size()); }
  int bar() const { return bar_; }

 private:
  struct Row {
    std::vector<uint8_t> bytes;
    int64_t slot = -1;
  };
  int Key() const;
  const KeyDecl& KeyOf() const;
  int FreeComponent() const;  // the first component Locate works on
  bool InRange(std::span<const uint8_t> bytes) const;
  bool SameKey(std::span<const uint8_t> a, std::span<const uint8_t> b) const;
  void Bounds(bool high);      // the buffer: the limit, then the lowest/highest values
  bool Seat(const Row& row);   // the file positioned on the row's record
  bool Step(int dir, Row* out);
  // Up to n rows on one side of `row` (dir 1: after it, -1: before it), in
  // the list's order.
  std::vector<Row> ReadBeside(const Row& row, int n, int dir);
  std::vector<Row> ReadAfter(const Row& row, int n);
  std::vector<Row> ReadBefore(const Row& row, int n);
  void PageAround(const Row& row, int bar);
  void Nearest(const Row& row);  // the page around the first record at or after its key
  void First();
  void Last();
  void Move(int lines);
  void Locate();
  bool Choose();
  // Run's steps: an order's hotkey switches to it (true); Ins leaves the
  // buffer clear but for the limit's value; a character (or Backspace)
  // types to find, a key that is neither beeps.
  bool SwitchOrderFor(int k);
  void StartAdd();
  void TypeToFind(int k);
  void Draw();
  void ShowMessage();

  Runtime& rt_;
  const BrowseSpec& spec_;
  DataFile& file_;
  Screen* screen_;
  Status status_;
  std::vector<Row> rows_;     // the records on the lines, in order
  int bar_ = 0;               // index into rows_
  int order_ = 0;
  int key_ = kNoKey;
  std::vector<int> alerts_;
  std::optional<std::vector<uint8_t>> limit_;  // the first component's bytes
  std::string prefix_;        // typed so far to locate
  std::string message_;
  Record scratch_;            // a record to show a line's values through
};

}  // namespace kova
