/*
 * Runs a data entry form from end to end: keys are queued on a headless terminal, the form
 * consumes them, and the tests then compare its result, the record and the screens captured on the
 * way. A queued snapshot is taken when input reaches it, so its place among the keys decides which
 * moment is seen, and the queue must be filled before the form runs. The later tests put a file in
 * a temporary directory behind the form and save through EditRecord, including saves refused for a
 * duplicate key or a record changed elsewhere.
 */
#include "runtime/screen/form.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "runtime/core/text.h"
#include "runtime/term/headless.h"
#include "tests/screen/entry_fixture.h"

namespace kova {
namespace {

using testing::kEnt;
using testing::TempDir;

constexpr Element kFormElements[] = {
    Box(1, 1, 10, 50, kDoubleLine),
    Text(2, 3, "Name"), Text(3, 3, "Number"), Text(4, 3, "Amount"), Text(5, 3, "Date"),
    Text(6, 3, "Active"),
};
// Positions inside the window count from 1, so entry column 12 is display column 11 + 12 - 1 = 22,
// which is offset 21 in the RowText strings below.
constexpr ScreenSpec kFormWindow{.rows = 10, .cols = 50, .row = 4, .col = 11, .attr = 0x1F,
                                 .help = "FORMHELP", .elements = kFormElements};
// Tab and the arrow keys follow this order, and the key sequences in the tests rely on it. NAME
// alone is required and alone has a help topic. The captions reappear in the messages that refuse
// a value.
constexpr Entry kFormEntries[] = {
    {.kind = EntryKind::kText, .field = "ENT:NAME", .row = 2, .col = 12, .caption = "Name",
     .help = "NAMEHELP", .required = true},
    {.kind = EntryKind::kNumber, .field = "ENT:NUM", .row = 3, .col = 12, .caption = "Number"},
    {.kind = EntryKind::kAmount, .field = "ENT:AMOUNT", .row = 4, .col = 12, .caption = "Amount"},
    {.kind = EntryKind::kDate, .field = "ENT:DATE", .row = 5, .col = 12, .caption = "Date"},
    {.kind = EntryKind::kSwitch, .field = "ENT:FLAG", .row = 6, .col = 12, .caption = "Active"},
};
constexpr FormSpec kForm{.screen = kFormWindow, .entries = kFormEntries};

// Display rows of the window: row r of the form is display row r + 3.
constexpr int Row(int form_row) { return form_row + 3; }
// The last row inside the frame, whose bottom edge is form row 10.
constexpr int kMessageRow = Row(9);

class FormTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(rt.Start().ok()); }
  // Must stay above rt, which is built on it: members are constructed in this order and destroyed
  // in reverse.
  HeadlessTerminal term;
  Runtime rt{term};
  Record rec{kEnt};
};

TEST_F(FormTest, TypedValuesAreStoredOnConfirmAndShownAsTheirKindShowsThem) {
  // Each tab completes an entry and moves on. No tab follows the y, so the snapshot catches the
  // switch still being edited.
  term.PushText("Grace\t12\t1234.5\t1/5/26\ty");
  term.PushSnapshot();
  term.PushKey(kKeyScreenConfirm);
  Form form(rt, kForm, rec);
  ASSERT_TRUE(form.status().ok()) << form.status().text();
  EXPECT_EQ(form.Run(), Form::Result::kConfirmed);
  EXPECT_EQ(rec.Text("ENT:NAME"), "Grace     ");
  EXPECT_EQ(rec.Number("ENT:NUM"), 12);
  EXPECT_EQ(rec.Decimal("ENT:AMOUNT"), "1234.50");
  EXPECT_EQ(rec.Number("ENT:DATE"), 20260105);
  EXPECT_EQ(rec.Text("ENT:FLAG"), "Y");

  // What the operator saw before confirming, cell by cell: values left
  // behind in their display form, the one being typed in the bar colour.
  ASSERT_EQ(term.snapshots().size(), 1u);
  const Grid& g = term.snapshots()[0];
  EXPECT_EQ(RowText(g, Row(2)).substr(10, 50),
            "\xBA Name     Grace     " + std::string(28, ' ') + "\xBA");
  // Six columns, enough for -32768. The number moves to the right edge once the cursor has left
  // the entry.
  EXPECT_EQ(RowText(g, Row(3)).substr(21, 6), "    12");
  EXPECT_EQ(RowText(g, Row(4)).substr(21, 10), "  1,234.50");
  EXPECT_EQ(RowText(g, Row(5)).substr(21, 10), "01/05/2026");
  EXPECT_EQ(RowText(g, Row(6)).substr(21, 1), "Y");
  EXPECT_EQ(AttrRuns(g, Row(3)), "1-10:07 11-21:1F 22-27:1E 28-60:1F 61-80:07");
  // Colour 70 marks the entry that has the cursor, here the single cell of the switch; the entries
  // already left are 1E, as in the row checked above.
  EXPECT_EQ(AttrRuns(g, Row(6)), "1-10:07 11-21:1F 22:70 23-60:1F 61-80:07");
}

TEST_F(FormTest, AValueThatDoesNotFitKeepsTheCursorOnItsEntryWithAMessage) {
  // 99999 fits the six columns but not the range, so it is the second tab that is refused. The
  // cursor stays on Number, where Ctrl-Y empties the entry and 7 replaces the value.
  term.PushText("Grace\t99999\t");
  term.PushSnapshot();
  term.PushKeys({kKeyCtrlY, '7', kKeyScreenConfirm});
  Form form(rt, kForm, rec);
  EXPECT_EQ(form.Run(), Form::Result::kConfirmed);
  EXPECT_EQ(rec.Number("ENT:NUM"), 7);
  const Grid& g = term.snapshots().at(0);
  // Offset 11 and length 48 cut out the inside of the window, display columns 12 to 59, without
  // the two frame sides.
  EXPECT_EQ(Clip(RowText(g, kMessageRow).substr(11, 48)),
            Clip(Centre("Number must be a whole number from -32768 to 32767", 48)));
  EXPECT_GE(term.beeps(), 1);
}

TEST_F(FormTest, ConfirmingChecksEveryEntryAndStoresNothingUntilAllFit) {
  // The name is required; the date is impossible.
  term.PushKeys({kKeyUp, kKeyUp});  // backwards from the name, which is not checked then
  // The two Ups went from Name round to Active and then to Date. Typing stays on Date until the
  // confirm finds Name empty and moves the cursor there, which is why the next text is a name.
  term.PushText("02302026");
  term.PushKey(kKeyScreenConfirm);
  term.PushSnapshot();  // the name refused first
  term.PushText("Grace");
  term.PushKey(kKeyScreenConfirm);
  term.PushSnapshot();  // then the date
  // The refused date has the cursor now. It is not a required entry, so emptying it lets the
  // confirm through and 0 is stored.
  term.PushKeys({kKeyCtrlY, kKeyScreenConfirm});
  Form form(rt, kForm, rec);
  const Record fresh(kEnt);
  EXPECT_EQ(form.Run(), Form::Result::kConfirmed);
  ASSERT_EQ(term.snapshots().size(), 2u);
  EXPECT_NE(RowText(term.snapshots()[0], kMessageRow).find("Name must be filled in"),
            std::string::npos);
  EXPECT_NE(RowText(term.snapshots()[1], kMessageRow).find("Date: 02/30/2026 is not a date"),
            std::string::npos);
  EXPECT_EQ(rec.Text("ENT:NAME"), "Grace     ");
  EXPECT_EQ(rec.Number("ENT:DATE"), 0);
}

TEST_F(FormTest, LeavingAChangedFormAsksAndEachAnswerDoesWhatItSays) {
  ASSERT_TRUE(rec.SetText("ENT:NAME", "Old").ok());
  const Record loaded = rec;
  struct {
    const char* what;
    std::vector<int> keys;
    Form::Result result;
    const char* name;
  } cases[] = {
      {"no: the values typed are dropped", {'X', kKeyEsc, 'n'}, Form::Result::kCancelled, "Old"},
      {"yes: saved", {'X', kKeyEsc, 'y'}, Form::Result::kConfirmed, "XOld"},
      {"esc: back to the form", {'X', kKeyEsc, kKeyEsc, 'Y', kKeyScreenConfirm},
       Form::Result::kConfirmed, "XYOld"},
      {"the screen-cancel key asks too", {'X', kKeyScreenCancel, 'n'}, Form::Result::kCancelled,
       "Old"},
      {"nothing changed: no question", {kKeyEsc}, Form::Result::kCancelled, "Old"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A case that saves changes the record, so each one starts again from the loaded copy.
    rec = loaded;
    for (int k : c.keys) term.PushKey(k);
    bool asked = false;
    // The question is gone from the screen when Run returns, so it is looked for at each present
    // and remembered once seen.
    term.set_on_present([&](const Grid& g) {
      asked = asked || DumpText(g).find("Save changes? (Y/N/Esc)") != std::string::npos;
    });
    Form form(rt, kForm, rec);
    EXPECT_EQ(form.Run(), c.result);
    EXPECT_EQ(Clip(rec.Text("ENT:NAME")), c.name);
    // The unchanged form is the one case with a single key, and the one that must close without a
    // question.
    EXPECT_EQ(asked, c.keys.size() > 1);
  }
}

TEST_F(FormTest, InsertTurnsOvertypeOnWithABlockCursor) {
  ASSERT_TRUE(rec.SetText("ENT:NAME", "abc").ok());
  term.PushSnapshot();
  term.PushKey(kKeyInsert);
  term.PushSnapshot();
  // With overtype on, X replaces the a and gives Xbc; inserting would have given Xabc.
  term.PushText("X");
  term.PushKey(kKeyScreenConfirm);
  bool block_seen = false;
  term.set_on_present([&](const Grid&) { block_seen = block_seen || term.cursor().block; });
  Form form(rt, kForm, rec);
  EXPECT_FALSE(term.cursor().block);
  EXPECT_EQ(form.Run(), Form::Result::kConfirmed);
  EXPECT_EQ(rec.Text("ENT:NAME"), "Xbc       ");
  EXPECT_TRUE(block_seen);
}

TEST_F(FormTest, HelpShowsTheEntrysTopicElseTheScreens) {
  TempDir dir;
  {
    // The stream is a temporary, closed at the end of this statement, so the text is in the file
    // before help reads it.
    std::ofstream(dir.path() / "T.HLP") << ".TOPIC NAMEHELP\nThe name.\n.TOPIC FORMHELP\nThe form.\n";
  }
  rt.SetHelpFile(dir.path() / "T.HLP");
  term.PushKey(kKeyF1);
  term.PushSnapshot();
  term.PushKeys({kKeyEsc, kKeyUp, kKeyF1});  // to the last entry, which has no topic
  term.PushSnapshot();
  // The first Esc closes the help window, the second leaves the form, which is unchanged and so
  // asks nothing.
  term.PushKeys({kKeyEsc, kKeyEsc});
  Form form(rt, kForm, rec);
  form.Run();
  ASSERT_EQ(term.snapshots().size(), 2u);
  EXPECT_NE(DumpText(term.snapshots()[0]).find("The name."), std::string::npos);
  EXPECT_NE(DumpText(term.snapshots()[1]).find("The form."), std::string::npos);
}

// --- with a file -------------------------------------------------------------

class FormFileTest : public FormTest {
 protected:
  void SetUp() override {
    // The override hides the base version, so it has to be called here to start the run time
    // before the file is used.
    FormTest::SetUp();
    ASSERT_TRUE(file.Create().ok());
    for (const char* name : {"Grace", "Hope"}) {
      file.ClearBuffer();
      ASSERT_TRUE(file.record().SetText("ENT:NAME", name).ok());
      ASSERT_TRUE(file.Add().ok());
    }
    ASSERT_TRUE(file.Close().ok());
    ASSERT_TRUE(file.Open().ok());
  }
  // Reads the record named `name` into the buffer.
  void Read(const char* name) {
    // Clearing has to come first, because Get looks up the name standing in the buffer and
    // clearing afterwards would wipe it.
    file.ClearBuffer();
    ASSERT_TRUE(file.record().SetText("ENT:NAME", name).ok());
    ASSERT_TRUE(file.Get("ENT:K_NAME").ok());
  }
  // Declared before file, which takes its path from it, so the file object is also destroyed
  // before the directory object.
  TempDir dir;
  DataFile file{kEnt, dir.path()};
};

TEST_F(FormFileTest, AUniqueKeyHeldTwiceSendsTheCursorToItsFieldAndNothingIsWritten) {
  // The stored name is Grace: the key treats upper and lower case as equal, so GRACE is a
  // duplicate.
  term.PushText("GRACE");
  term.PushKey(kKeyScreenConfirm);
  term.PushSnapshot();
  term.PushKeys({kKeyCtrlY});
  term.PushText("Faith");
  term.PushKey(kKeyScreenConfirm);
  file.ClearBuffer();
  Form form(rt, kForm, file.record());
  EXPECT_EQ(EditRecord(form, file, Saving::kAdd), Form::Result::kConfirmed);
  ASSERT_EQ(term.snapshots().size(), 1u);
  EXPECT_NE(RowText(term.snapshots()[0], kMessageRow).find("Another record already has this Name"),
            std::string::npos);
  // Grace, Hope and Faith. The refused GRACE added nothing.
  EXPECT_EQ(file.Records(), 3u);
}

TEST_F(FormFileTest, TheProgramsOwnCheckRefusesThroughTheForm) {
  Read("Hope");
  term.PushText("\t5");
  term.PushKey(kKeyScreenConfirm);
  term.PushSnapshot();
  term.PushKeys({kKeyCtrlY, '6', kKeyScreenConfirm});
  Form form(rt, kForm, file.record());
  form.Load();
  // The check reads the record, which holds the typed values by the time it is called. It sees 5
  // and refuses, then sees 6 and lets the save go on.
  auto even = [](Form& f) {
    return f.record().Number("ENT:NUM") % 2 == 0 ? Status::OK()
                                                : f.Refuse("ENT:NUM", "Number must be even");
  };
  EXPECT_EQ(EditRecord(form, file, Saving::kChange, even), Form::Result::kConfirmed);
  EXPECT_NE(RowText(term.snapshots().at(0), kMessageRow).find("Number must be even"),
            std::string::npos);
  // Reads the record back from the file, since the buffer would show 6 even if nothing had been
  // written.
  Read("Hope");
  EXPECT_EQ(file.record().Number("ENT:NUM"), 6);
}

}  // namespace
}  // namespace kova

namespace kova {
namespace {

// Another program (a process of its own) changes the record while this one
// holds it in a form: the save is refused, the other's change is kept, and
// the operator may see the record as it now is and change that.
TEST_F(FormFileTest, ARecordChangedByAnotherProgramIsNotOverwritten) {
  Read("Hope");
  Form form(rt, kForm, file.record());
  form.Load();
  // The fork comes after the form has loaded the record and before it is edited, so the form holds
  // values that the child's write makes out of date.
  const pid_t child = fork();
  if (child == 0) {
    DataFile other(kEnt, dir.path());
    bool ok = other.Open().ok();
    other.ClearBuffer();
    // The chain stops at the first step that fails. The exit status carries the outcome, because a
    // failed gtest assertion in the child would not be counted in the parent.
    ok = ok && other.record().SetText("ENT:NAME", "Hope").ok() && other.Get("ENT:K_NAME").ok() &&
         other.record().SetNumber("ENT:NUM", 41).ok() && other.Put().ok() && other.Close().ok();
    // Leaves the child at once, without the fixture's teardown or the exit handlers copied from
    // the parent.
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  term.PushText("\t7");
  term.PushKey(kKeyScreenConfirm);
  term.PushSnapshot();  // the question
  term.PushText("y");
  term.PushSnapshot();  // the record as it now is
  // The cursor is still on Number after the reload, so End and 2 turn 41 into 412. That total
  // shows the edit was made on the other program's value and that the typed 7 was dropped.
  term.PushKeys({kKeyEnd, '2', kKeyScreenConfirm});
  EXPECT_EQ(EditRecord(form, file, Saving::kChange), Form::Result::kConfirmed);
  ASSERT_EQ(term.snapshots().size(), 2u);
  EXPECT_NE(DumpText(term.snapshots()[0]).find("Another user changed this record"),
            std::string::npos);
  EXPECT_EQ(RowText(term.snapshots()[1], Row(3)).substr(21, 6), "41    ");  // being edited
  Read("Hope");
  EXPECT_EQ(file.record().Number("ENT:NUM"), 412);
}

TEST_F(FormFileTest, KeepingTheValuesTypedAfterARefusalLosesNeitherChange) {
  Read("Hope");
  Form form(rt, kForm, file.record());
  form.Load();
  {
    // The same conflict within one process: a second DataFile deletes the record, and its scope
    // ends before the edit begins.
    DataFile other(kEnt, dir.path());
    ASSERT_TRUE(other.Open().ok());
    ASSERT_TRUE(other.record().SetText("ENT:NAME", "Hope").ok());
    ASSERT_TRUE(other.Get("ENT:K_NAME").ok());
    ASSERT_TRUE(other.Delete().ok());
  }
  term.PushText("\t7");
  term.PushKey(kKeyScreenConfirm);
  term.PushText("n");  // keep what was typed; it cannot be saved over the delete
  term.PushSnapshot();
  // The kept 7 still counts as a change, so Esc asks about saving and n gives it up.
  term.PushKeys({kKeyEsc, 'n'});
  EXPECT_EQ(EditRecord(form, file, Saving::kChange), Form::Result::kCancelled);
  EXPECT_NE(RowText(term.snapshots().at(0), kMessageRow).find("Not saved: another user changed this record"),
            std::string::npos) << DumpText(term.snapshots().at(0));
  // Grace alone is left: the refused save did not bring Hope back.
  EXPECT_EQ(file.Records(), 1u);
}

}  // namespace
}  // namespace kova
