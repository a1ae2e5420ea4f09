// Forms: a screen of entry fields over one record buffer. The screen (frame,
// labels, help topic) and its entries are constant data; the form binds each
// entry to its declared field of the record by name.
//
// A program edits a record of a file in three steps:
//
//   constexpr Entry kUserEntries[] = {
//       {.kind = EntryKind::kUpper, .field = "SEC:LAST_NAME", .row = 3, .col = 20,
//        .caption = "Last name", .required = true},
//       {.kind = EntryKind::kSwitch, .field = "SEC:SETUP", .row = 5, .col = 20,
//        .caption = "Customize Setup"}};
//   constexpr FormSpec kUserForm{.screen = kUserWindow, .entries = kUserEntries};
//
//   Form form(rt, kUserForm, sec.record());     // opens the window
//   form.Load();                                // shows the current record
//   Form::Result r = EditRecord(form, sec, Saving::kChange, CheckUser);
//
// EditRecord runs the form until the record is saved or the operator leaves,
// and deals with what the file refuses: a unique key that would hold a value
// twice (the cursor goes to the key's field), and a record that another
// program changed or deleted since it was read (kChanged: the operator may
// see the record as it now is). A program that saves in its own way calls
// Run() and Refuse() itself.
//
// Keys while a form runs: the entry's editing keys (entry.h); Insert turns
// insert on and off (the cursor is a line in insert, a block in overtype);
// Enter, Tab and Down go to the next entry, checking the one left; Enter on
// the last entry confirms; Shift-Tab and Up go to the previous entry; the
// screen-confirm key (Ctrl-S) confirms from anywhere; Esc and the
// screen-cancel key (Ctrl-C) leave, asking "Save changes? (Y/N/Esc)" when a
// value was changed; F1 shows the entry's help topic, else the screen's. A
// key that cannot go into the entry is refused with a beep.
//
// Confirming checks every entry in order; the first that does not fit gets
// the cursor back with a message naming it, and nothing is stored. When all
// fit, every bound entry is stored into the record and Run returns
// kConfirmed.
#pragma once

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/core/record.h"
#include "runtime/core/status.h"
#include "runtime/files/recfile.h"
#include "runtime/screen/dialog.h"
#include "runtime/screen/entry.h"
#include "runtime/screen/screen.h"

namespace kova {

struct FormSpec {
  ScreenSpec screen;               // frame, labels, help topic, colours
  std::span<const Entry> entries;  // in the order input visits them
  // The message line, in screen coordinates: row 0 is the screen's last row
  // but one; width 0 is the screen's width less two columns of frame.
  int message_row = 0, message_col = 2, message_width = 0;
  uint8_t entry_attr = 0x1E;    // entries' values (yellow on blue)
  uint8_t active_attr = 0x70;   // the entry input is on
  uint8_t message_attr = 0x4F;  // an error on the message line
  // Leaving a changed form asks "Save changes?"; false: it just leaves (a
  // form that saves nothing, such as a password prompt).
  bool ask_on_leave = true;
};

class Form {
 public:
  // Opens the form's screen over the display; the destructor closes it. The
  // record must outlive the form. status() is kBadArgument when an entry
  // names a field the record's declaration lacks or a kind that cannot edit
  // its type: the form then shows its screen and Run returns kCancelled.
  Form(Runtime& rt, const FormSpec& spec, Record& record);
  ~Form();
  Form(const Form&) = delete;
  Form& operator=(const Form&) = delete;

  const Status& status() const { return status_; }
  Screen& screen() { return *screen_; }
  Record& record() { return *record_; }
  Runtime& runtime() { return rt_; }

  // Every bound entry takes the record's value, unbound ones go blank, input
  // goes to the first entry, and the form counts as unchanged from here.
  void Load();
  // Entry `n` (0-based, the order of spec.entries) takes `text` as if typed.
  void SetValue(int n, std::string_view text);
  // What entry `n` holds: the text typed (trailing blanks removed; a choice:
  // its code), or the whole number of a kNumber / kDate entry.
  std::string Value(int n) const;
  int64_t Number(int n) const;
  // The entry bound to `field` ("SEC:PASSWORD"), or -1.
  int EntryOf(std::string_view field) const;
  // A locked entry is shown but input passes over it.
  void Lock(int n, bool locked);
  // Input goes to entry `n` at the next Run.
  void Select(int n);
  // The entry input is on (or goes to at the next Run).
  int selected() const { return current_; }
  // A value differs from what Load showed.
  bool changed() const;

  // The form also ends on `key` (a function key of the program's own):
  // Run returns kKey and key() tells which, with nothing stored.
  void Alert(int key);

  enum class Result { kConfirmed, kCancelled, kKey };
  // Runs the form: see the keys above. kCancelled leaves the record as Load
  // found it (values typed are dropped).
  Result Run();
  int key() const { return key_; }

  // Shows `text` on the message line (centred) until the next key.
  void Message(std::string_view text);
  // The program refuses the values: input goes back to the entry of
  // `field` (declared name, or the caption of an unbound entry) with `text`
  // on the message line. Returns Status(kBadValue, text), so that a check
  // may `return form.Refuse(...)`.
  Status Refuse(std::string_view field, std::string_view text);
  // The file refused the record (a failed Add or Put): kDuplicate puts input
  // on the first entry of the key named in the status with "Another record
  // already has this <caption>"; kChanged asks the operator whether to see
  // the record as it now is and returns true for yes; any other code shows
  // the status text. Returns false but for that yes.
  bool Refuse(const Status& refusal);
  // Whether a refusal was given since the last Run began.
  bool refused() const { return refused_; }

 private:
  bool Confirm();
  Answer Leave();  // "Save changes?" when a value changed; kNo when none did
  bool Move(int step, bool check);
  void Draw();
  void ShowMessage();
  void Restore();
  int MessageRow() const;

  Runtime& rt_;
  const FormSpec& spec_;
  Record* record_;
  Screen* screen_;
  Status status_;
  std::vector<FieldEditor> editors_;
  std::vector<std::string> loaded_;  // each entry's text at Load
  std::vector<char> locked_;
  std::vector<uint8_t> image_;       // the record's bytes at Load
  std::vector<int> alerts_;
  std::string message_;
  int current_ = 0;
  int key_ = kNoKey;
  bool insert_ = true;
  bool refused_ = false;
};

// How EditRecord writes the record: Add() a new one or Put() the current one.
enum class Saving { kAdd, kChange };

// Runs `form` (bound to file.record(), already loaded) until the record is
// written or the operator leaves. After each confirm, `check` (may be empty)
// applies the program's own rules to the stored record: it returns OK, or
// refuses through form.Refuse (or with a status whose text is then shown).
// Then the record is added or put. A refused write goes back to the form
// (Form::Refuse); after kChanged the operator may see the record as it now
// is (read again from its slot) or keep the values typed; a record deleted
// meanwhile is said so and EditRecord returns kCancelled. Returns
// kConfirmed when written, kCancelled when left, kKey for an alerted key
// (call again to resume).
Form::Result EditRecord(Form& form, DataFile& file, Saving how,
                        const std::function<Status(Form&)>& check = {});

}  // namespace kova
