/*
 * Runs a set of field editors over one record buffer and, through EditRecord, carries the
 * confirmed result into a file. Typed text lives in the editors; the record's bytes change when
 * Confirm stores every unlocked entry, or when Restore puts back the image taken by Load. Run
 * loops over draw, key and dispatch, while EditRecord loops around Run, the program's check and
 * the write, going back to the form after a refusal. Load sets the baseline (texts and bytes) that
 * changed() and Restore rely on, so it must follow any outside change to the record.
 */
#include "runtime/screen/form.h"

#include <algorithm>

#include "runtime/core/text.h"
#include "runtime/screen/dialog.h"

namespace kova {
namespace {

int ThisYear(Runtime& rt) { return rt.terminal().clock().Now().year; }

std::string CaptionOf(const Entry& e) {
  return !e.caption.empty() ? std::string(e.caption) : std::string(e.field);
}

}  // namespace

// Keeps references to `rt` and `spec`, and the editors point into the spec's entries and the
// record's declaration, so all of these must outlive the form. The first editor that cannot work
// sets status_, and Run then refuses to start.
Form::Form(Runtime& rt, const FormSpec& spec, Record& record)
    : rt_(rt), spec_(spec), record_(&record), screen_(&rt.OpenScreen(spec.screen)) {
  const int year = ThisYear(rt);
  editors_.reserve(spec.entries.size());
  for (const Entry& e : spec.entries) {
    editors_.emplace_back(e, &record.decl(), year);
    if (status_.ok() && !editors_.back().status().ok()) status_ = editors_.back().status();
  }
  // Both vectors need their full size before Load, which indexes them by entry.
  loaded_.resize(editors_.size());
  locked_.assign(editors_.size(), 0);
  Load();
}

Form::~Form() {
  rt_.SetFieldHelp(nullptr, {});
  rt_.SetCursorBlock(false);
  rt_.HideCursor();
  rt_.CloseScreen(*screen_);
}

void Form::Load() {
  for (size_t i = 0; i < editors_.size(); ++i) {
    editors_[i].Load(*record_);
    loaded_[i] = editors_[i].Text();
  }
  image_.assign(record_->bytes().begin(), record_->bytes().end());
  // Input starts on the first unlocked entry: with entries 0 and 1 locked, on 2. The search stops
  // at the last entry even when that is locked too.
  current_ = 0;
  while (current_ + 1 < int(editors_.size()) && locked_[size_t(current_)]) ++current_;
  message_.clear();
  Draw();
}

// The baseline in loaded_ is left alone, so a text that differs from it makes the form count as
// changed.
void Form::SetValue(int n, std::string_view text) {
  if (n < 0 || n >= int(editors_.size())) return;
  editors_[size_t(n)].SetText(text);
  Draw();
}

std::string Form::Value(int n) const {
  return (n < 0 || n >= int(editors_.size())) ? std::string() : editors_[size_t(n)].Text();
}

int64_t Form::Number(int n) const {
  return (n < 0 || n >= int(editors_.size())) ? 0 : editors_[size_t(n)].Number();
}

// The first match wins, so when several entries edit elements of one field this finds the
// earliest.
int Form::EntryOf(std::string_view field) const {
  for (size_t i = 0; i < spec_.entries.size(); ++i) {
    const Entry& e = spec_.entries[i];
    if (e.field == field || (e.field.empty() && e.caption == field)) return int(i);
  }
  return -1;
}

void Form::Lock(int n, bool locked) {
  if (n >= 0 && n < int(locked_.size())) locked_[size_t(n)] = locked;
}

void Form::Select(int n) {
  if (n >= 0 && n < int(editors_.size())) current_ = n;
}

// Compares texts rather than noting keystrokes: a value typed over and then typed back counts as
// unchanged.
bool Form::changed() const {
  for (size_t i = 0; i < editors_.size(); ++i)
    if (editors_[i].Text() != loaded_[i]) return true;
  return false;
}

void Form::Alert(int key) {
  if (std::find(alerts_.begin(), alerts_.end(), key) == alerts_.end()) alerts_.push_back(key);
}

int Form::MessageRow() const {
  return spec_.message_row > 0 ? spec_.message_row : screen_->spec().rows - 1;
}

void Form::ShowMessage() {
  const int width = spec_.message_width > 0 ? spec_.message_width : screen_->spec().cols - 2;
  // Screen coordinates start at 1, hence the - 1: on a screen whose top is 3, row 9 is display row
  // 11.
  const int row = screen_->top() + MessageRow() - 1, col = screen_->left() + spec_.message_col - 1;
  if (message_.empty())
    rt_.Show(row, col, std::string(size_t(width), ' '), screen_->spec().attr);
  else
    rt_.Show(row, col, Centre(message_, size_t(width)), spec_.message_attr);
}

void Form::Message(std::string_view text) {
  message_ = std::string(text);
  ShowMessage();
}

void Form::Draw() {
  if (rt_.current_screen() != screen_) return;  // a window is over the form
  for (size_t i = 0; i < editors_.size(); ++i) {
    const Entry& e = spec_.entries[i];
    const bool active = int(i) == current_ && !locked_[i];
    // The active colour wins over the entry's own; a negative attr falls back to the form's.
    const int attr = active ? spec_.active_attr : e.attr >= 0 ? e.attr : spec_.entry_attr;
    rt_.Show(screen_->top() + e.row - 1, screen_->left() + e.col - 1, editors_[i].Display(active),
             uint8_t(attr));
  }
  ShowMessage();
  if (current_ < int(editors_.size()) && !locked_[size_t(current_)]) {
    const Entry& e = spec_.entries[size_t(current_)];
    rt_.SetFieldHelp(screen_, e.help);
    rt_.SetCursorBlock(!insert_);
    rt_.SetCursor(screen_->top() + e.row - 1,
                  screen_->left() + e.col - 1 + editors_[size_t(current_)].CursorOffset());
  } else {
    rt_.HideCursor();
  }
}

// An unknown field leaves input where it is. The message lasts into the next Run, which clears it
// only after a key arrives.
Status Form::Refuse(std::string_view field, std::string_view text) {
  const int n = EntryOf(field);
  if (n >= 0) current_ = n;
  refused_ = true;
  Message(text);
  Draw();
  return Status(kBadValue, std::string(text));
}

bool Form::Refuse(const Status& refusal) {
  refused_ = true;
  if (refusal.code() == kDuplicate) {
    // The status names the key; the longest key name found in it is the one
    // ("SEC:KEY2" rather than "SEC:KEY").
    const KeyDecl* key = nullptr;
    for (const KeyDecl& k : record_->decl().keys)
      if (refusal.text().find(k.name) != std::string::npos &&
          (key == nullptr || k.name.size() > key->name.size()))
        key = &k;
    // Without an entry for the key's first component there is nowhere to put the cursor, so the
    // status text is shown further down instead.
    const int n = key == nullptr ? -1 : EntryOf(key->components[0]);
    if (n >= 0) {
      Refuse(key->components[0],
             "Another record already has this " + CaptionOf(spec_.entries[size_t(n)]));
      return false;
    }
  }
  if (refusal.code() == kChanged) {
    const Answer a = AskYesNo(rt_,
                              "Another user changed this record since you read it: it was not "
                              "saved. Show the record as it is now? (Y/N)");
    Draw();
    if (a == Answer::kYes) return true;
    Message("Not saved: another user changed this record");
    return false;
  }
  Message(refusal.text());
  return false;
}

bool Form::Move(int step, bool check) {
  const int n = int(editors_.size());
  if (check) {
    const Status s = editors_[size_t(current_)].Check();
    if (!s.ok()) {
      rt_.Beep();
      Message(s.text());
      return false;
    }
    editors_[size_t(current_)].Normalize();
  }
  // Wraps at both ends: with 4 entries, step -1 from 0 gives (0 - 1 + 4) % 4 = 3. The limit of n
  // tries ends the search when every entry is locked, back where it began.
  for (int tries = 0; tries < n; ++tries) {
    current_ = (current_ + step + n) % n;
    if (!locked_[size_t(current_)]) break;
  }
  return true;
}

// Checks all unlocked entries before storing any, so a value that does not fit leaves the record
// untouched. Locked entries are neither checked nor stored.
bool Form::Confirm() {
  for (size_t i = 0; i < editors_.size(); ++i) {
    if (locked_[i]) continue;
    const Status s = editors_[i].Check();
    if (!s.ok()) {
      current_ = int(i);
      rt_.Beep();
      Message(s.text());
      return false;
    }
  }
  // Store can still fail after earlier entries were written; this copy lets the record go back
  // whole.
  const std::vector<uint8_t> before(record_->bytes().begin(), record_->bytes().end());
  for (size_t i = 0; i < editors_.size(); ++i) {
    if (locked_[i]) continue;
    const Status s = editors_[i].Store(*record_);
    if (!s.ok()) {
      std::copy(before.begin(), before.end(), record_->bytes().begin());
      current_ = int(i);
      Message(s.text());
      return false;
    }
  }
  return true;
}

// The bytes must be put back as well as the texts, because an earlier Confirm may have stored
// values whose write was then refused.
void Form::Restore() {
  std::copy(image_.begin(), image_.end(), record_->bytes().begin());
  for (size_t i = 0; i < editors_.size(); ++i) editors_[i].SetText(loaded_[i]);
}

Answer Form::Leave() {
  if (!changed() || !spec_.ask_on_leave) return Answer::kNo;
  const Answer a = AskYesNo(rt_, "Save changes? (Y/N/Esc)", true);
  Draw();
  return a;
}

Form::Result Form::Run() {
  refused_ = false;
  if (!status_.ok() || editors_.empty()) return Result::kCancelled;
  // Lock may have been called after Load chose the starting entry.
  if (locked_[size_t(current_)]) Move(1, false);
  for (;;) {
    Draw();
    const int k = rt_.Ask();
    key_ = k;
    // Cleared before the key is handled, so a message that this key causes stays visible.
    if (!message_.empty()) Message("");
    // Alerted keys come before the switch and so override its own keys. The typed text stays in
    // the editors, and another Run resumes with it.
    if (std::find(alerts_.begin(), alerts_.end(), k) != alerts_.end()) return Result::kKey;
    FieldEditor& ed = editors_[size_t(current_)];
    const bool last = current_ == int(editors_.size()) - 1;
    switch (k) {
      case kKeyEnter:
        if (!last) {
          Move(1, true);
          break;
        }
        [[fallthrough]];
      case kKeyScreenConfirm:
        if (Confirm()) return Result::kConfirmed;
        break;
      case kKeyTab:
      case kKeyDown: Move(1, true); break;
      case kKeyBackTab:
      case kKeyUp: Move(-1, false); break;
      case kKeyInsert: insert_ = !insert_; break;
      case kKeyEsc:
      case kKeyScreenCancel:
        switch (Leave()) {
          case Answer::kNo: Restore(); return Result::kCancelled;
          case Answer::kYes:
            if (Confirm()) return Result::kConfirmed;
            break;
          case Answer::kEsc: break;
        }
        break;
      default:
        if (ed.Key(k, insert_) != FieldEditor::KeyResult::kTaken) rt_.Beep();
        break;
    }
  }
}

Form::Result EditRecord(Form& form, DataFile& file, Saving how,
                        const std::function<Status(Form&)>& check) {
  // Taken before the form runs, so a later re-read goes to the record that was current on entry.
  const int64_t slot = file.Current();
  for (;;) {
    const Form::Result r = form.Run();
    if (r != Form::Result::kConfirmed) return r;
    if (check) {
      const Status c = check(form);
      if (!c.ok()) {
        // Run resets refused(), so it speaks for this round only: a check that used form.Refuse
        // has already shown its message.
        if (!form.refused()) form.Message(c.text());
        continue;
      }
    }
    const Status s = how == Saving::kAdd ? file.Add() : file.Put();
    if (s.ok()) {
      // Makes the saved values the new baseline, so the form counts as unchanged if it is run
      // again.
      form.Load();
      return Form::Result::kConfirmed;
    }
    if (!form.Refuse(s)) continue;
    // The operator asked to see the record as another user left it.
    const Status again = slot < 0 ? Status(kNoRecord, "") : file.GetSlot(uint64_t(slot));
    if (again.code() == kNoRecord) {
      Tell(form.runtime(), "Another user deleted this record.");
      return Form::Result::kCancelled;
    }
    // Load moves input to the first unlocked entry and clears the message, so the position is
    // saved before it and the message set after.
    const int at = form.selected();
    form.Load();
    form.Select(at);
    form.Message(again.ok() ? "This is the record as it is now" : again.text());
  }
}

}  // namespace kova
