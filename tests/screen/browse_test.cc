/*
 * Drives Browse, a scrolling list over a keyed DataFile, through a headless terminal and checks
 * both what it paints and what it hands back. A test fills the file, builds the list, queues keys
 * and calls Run, which handles keys itself until one of them yields an action for the caller. F10
 * is registered with Alert as a neutral stop key, so Run returns at chosen points and the display
 * can be examined. The list keeps its page, bar and search between calls of Run, so the steps
 * within a test build on each other.
 */
#include "runtime/screen/browse.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "runtime/core/text.h"
#include "runtime/term/headless.h"
#include "tests/screen/entry_fixture.h"

namespace kova {
namespace {

using testing::kEnt;
using testing::TempDir;
using Names = std::vector<std::string>;

constexpr Element kListElements[] = {Box(1, 1, 9, 40, kSingleLine), Text(1, 3, " Names ")};
// The window starts at display row 3, column 21, so window row r is display row r + 2 and window
// column c is display column c + 20. The name column, 3, therefore appears at display column 23,
// which is offset 22 in the string Row returns.
constexpr ScreenSpec kListWindow{.rows = 9, .cols = 40, .row = 3, .col = 21, .attr = 0x1F,
                                 .elements = kListElements};
constexpr Entry kColumns[] = {
    {.kind = EntryKind::kText, .field = "ENT:NAME", .col = 3},
    {.kind = EntryKind::kNumber, .field = "ENT:FAMILY", .col = 15},
    {.kind = EntryKind::kText, .field = "ENT:CODE", .col = 23},
};
// The position in this array is the number that SwitchOrder takes and order() returns: 0 by name,
// 1 by family.
constexpr BrowseOrder kOrders[] = {
    {.key = "ENT:K_NAME", .hotkey = kKeyF2, .title = "by name"},
    {.key = "ENT:K_FAMILY", .hotkey = kKeyF3, .title = "by family"},
};
// Five lines, from window row 2 (display row 4); the message on row 8.
constexpr BrowseSpec kList{.screen = kListWindow, .first_row = 2, .rows = 5,
                           .columns = kColumns, .orders = kOrders};
constexpr int kFirstLine = 4;

struct Person {
  const char* name;
  int family;
  // ENT:K_CODE is unique but leaves out blanks, so many people may go without a code.
  const char* code = "";
};

class BrowseTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(rt.Start().ok()); }
  // Writes the people in batch mode, then closes and reopens the file so that the list works on an
  // ordinarily opened one. A failing ASSERT here leaves only this helper, not the test that called
  // it.
  void Make(const std::vector<Person>& people) {
    ASSERT_TRUE(file.Create({.batch = true}).ok());
    for (const Person& p : people) {
      // Keeps values of the previous person out of this record.
      file.ClearBuffer();
      ASSERT_TRUE(file.record().SetText("ENT:NAME", p.name).ok());
      ASSERT_TRUE(file.record().SetNumber("ENT:FAMILY", p.family).ok());
      ASSERT_TRUE(file.record().SetText("ENT:CODE", p.code).ok());
      ASSERT_TRUE(file.Add().ok());
    }
    ASSERT_TRUE(file.Close().ok());
    ASSERT_TRUE(file.Open().ok());
  }
  // The names on the list's lines as the display shows them.
  std::vector<std::string> Shown() const {
    // Blank lines are left out, so a list shorter than the window gives a shorter vector.
    std::vector<std::string> out;
    for (int i = 0; i < 5; ++i) {
      const std::string n = Clip(term.Row(kFirstLine + i).substr(22, 10));
      if (!n.empty()) out.push_back(n);
    }
    return out;
  }
  // The name under the bar, from its colour.
  std::string BarName() const {
    // At counts columns from 1 and substr from 0, so 23 and 22 mean the same cell. If no line has
    // the bar's colour, the result is an empty string.
    for (int i = 0; i < 5; ++i)
      if (At(term.grid(), kFirstLine + i, 23).attr == 0x70)
        return Clip(term.Row(kFirstLine + i).substr(22, 10));
    return "";
  }
  TempDir dir;
  DataFile file{kEnt, dir.path()};
  HeadlessTerminal term;
  Runtime rt{term};
};

// The names are in alphabetical order and the family numbers never fall, so both orders walk
// through the same sequence. Fourteen people on five lines make the last full page start at the
// tenth, Hill.
const std::vector<Person> kPeople = {
    {"Adams", 1}, {"Baker", 2}, {"Brown", 2},  {"Carter", 3}, {"Clark", 3},
    {"Davis", 3}, {"Evans", 4}, {"Foster", 5}, {"Green", 5},  {"Hill", 6},
    {"Irwin", 7}, {"Jones", 7}, {"King", 7},   {"Lewis", 8},
};


TEST_F(BrowseTest, MovingByLineAndPageShowsTheRightRecordsUnderTheBar) {
  Make(kPeople);
  term.PushSnapshot();
  Browse list(rt, kList, file);
  ASSERT_TRUE(list.status().ok()) << list.status().text();
  EXPECT_EQ(Shown(), (Names{"Adams", "Baker", "Brown", "Carter", "Clark"}));
  // Offset 20 and length 40 cut out the window, border included. The family number is set to the
  // right in six columns, 15 to 20 of the window.
  EXPECT_EQ(term.Row(kFirstLine).substr(20, 40),
            "\xB3 Adams            1        " + std::string(11, ' ') + "\xB3");
  // The bar fills columns 22 to 59, the inside of the window, and leaves the border at 21 and 60
  // in the window's own colour.
  EXPECT_EQ(term.AttrRuns(kFirstLine), "1-20:07 21:1F 22-59:70 60:1F 61-80:07");

  struct {
    int key;
    Names names;
    const char* bar;
  } steps[] = {
      {kKeyDown, {"Adams", "Baker", "Brown", "Carter", "Clark"}, "Baker"},
      {kKeyPgDn, {"Davis", "Evans", "Foster", "Green", "Hill"}, "Evans"},
      {kKeyPgDn, {"Hill", "Irwin", "Jones", "King", "Lewis"}, "Irwin"},
      {kKeyPgDn, {"Hill", "Irwin", "Jones", "King", "Lewis"}, "Lewis"},
      {kKeyDown, {"Hill", "Irwin", "Jones", "King", "Lewis"}, "Lewis"},
      {kKeyUp, {"Hill", "Irwin", "Jones", "King", "Lewis"}, "King"},
      {kKeyHome, {"Adams", "Baker", "Brown", "Carter", "Clark"}, "Adams"},
      {kKeyUp, {"Adams", "Baker", "Brown", "Carter", "Clark"}, "Adams"},
      {kKeyEnd, {"Hill", "Irwin", "Jones", "King", "Lewis"}, "Lewis"},
      {kKeyPgUp, {"Clark", "Davis", "Evans", "Foster", "Green"}, "Green"},
      {kKeyPgUp, {"Adams", "Baker", "Brown", "Carter", "Clark"}, "Clark"},
      {kKeyPgUp, {"Adams", "Baker", "Brown", "Carter", "Clark"}, "Adams"},
  };
  list.Alert(kKeyF10);
  for (const auto& s : steps) {
    SCOPED_TRACE(s.bar);
    term.PushKeys({s.key, kKeyF10});
    ASSERT_EQ(list.Run(), Browse::Action::kKey);
    EXPECT_EQ(Shown(), s.names);
    EXPECT_EQ(BarName(), s.bar);
  }
}

// The search text carries over from step to step: b, br, b again after the backspace, then bz.
// Down and Home drop it, so the j and the final z each start a new search.
TEST_F(BrowseTest, TypingLocatesTheNearestRecordAsEachCharacterComes) {
  Make(kPeople);
  Browse list(rt, kList, file);
  list.Alert(kKeyF10);
  struct {
    std::vector<int> keys;
    const char* bar;
  } steps[] = {
      {{'b'}, "Baker"},       {{'r'}, "Brown"},   {{kKeyBackspace}, "Baker"},
      {{'z'}, "Carter"},      // nothing begins "BZ": the next record after it
      {{kKeyDown}, "Clark"},  // a move ends the search
      {{'j', 'O'}, "Jones"},  // letters compare without case
      {{'x'}, "King"},        // "JOX": the next after it
      {{kKeyHome, 'z'}, "Lewis"},  // beyond the last: the last
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.bar);
    for (int k : s.keys) term.PushKey(k);
    term.PushKey(kKeyF10);
    ASSERT_EQ(list.Run(), Browse::Action::kKey);
    EXPECT_EQ(BarName(), s.bar);
  }
  // The message line, window row 8, is display row 10. It shows the text typed so far.
  EXPECT_NE(term.Row(10).find("Looking for: z"), std::string::npos) << term.Row(10);
}

// Limit fixes the first component of the current key, so the family order has to be chosen first.
// Paging and End then stop at the last record of the family, and typed letters are matched against
// ENT:NAME, the next component.
TEST_F(BrowseTest, ALimitedListShowsOneFamilyAndAddsIntoIt) {
  Make(kPeople);
  Browse list(rt, kList, file);
  list.SwitchOrder(1);
  ASSERT_TRUE(list.Limit("3").ok());
  EXPECT_EQ(Shown(), (Names{"Carter", "Clark", "Davis"}));
  list.Alert(kKeyF10);
  for (int k : {kKeyPgDn, kKeyEnd, kKeyDown}) {
    term.PushKeys({k, kKeyF10});
    ASSERT_EQ(list.Run(), Browse::Action::kKey);
    EXPECT_EQ(Shown(), (Names{"Carter", "Clark", "Davis"}));
    EXPECT_EQ(BarName(), "Davis");
  }
  term.PushKeys({'c', 'l', kKeyF10});  // within the family, by the next component
  ASSERT_EQ(list.Run(), Browse::Action::kKey);
  EXPECT_EQ(BarName(), "Clark");
  // Insert adds nothing itself: Run returns kAdd with the file's buffer blank except for the
  // family the list is limited to, ready for the caller to fill.
  term.PushKey(kKeyInsert);
  ASSERT_EQ(list.Run(), Browse::Action::kAdd);
  EXPECT_EQ(file.record().Number("ENT:FAMILY"), 3);
  EXPECT_EQ(file.record().Text("ENT:NAME"), std::string(10, ' '));

  // 99999 does not fit a short, whose highest value is 32767. A valid number that nobody has, such
  // as 9 below, is accepted and gives an empty list.
  EXPECT_EQ(list.Limit("99999").code(), kBadValue);
  ASSERT_TRUE(list.Limit("9").ok());  // a family with no members
  EXPECT_EQ(list.lines(), 0);
  EXPECT_NE(term.Row(kFirstLine).find("There are no records to show"), std::string::npos);
  // An empty text lifts the limit.
  ASSERT_TRUE(list.Limit("").ok());
  EXPECT_EQ(Shown(), (Names{"Adams", "Baker", "Brown", "Carter", "Clark"}));
}

// F3 and F2 are handled inside Run, so only F10 comes back to the test. Jones and King are both in
// family 7, which makes King the next line in either order.
TEST_F(BrowseTest, AnOrdersKeySwitchesToItAndKeepsTheBarOnTheRecord) {
  Make(kPeople);
  Browse list(rt, kList, file);
  list.Alert(kKeyF10);
  term.PushKeys({'j', 'o', kKeyF3, kKeyF10});
  ASSERT_EQ(list.Run(), Browse::Action::kKey);
  EXPECT_EQ(list.order(), 1);
  EXPECT_EQ(BarName(), "Jones");
  term.PushKeys({kKeyDown, kKeyF2, kKeyF10});
  ASSERT_EQ(list.Run(), Browse::Action::kKey);
  EXPECT_EQ(list.order(), 0);
  EXPECT_EQ(BarName(), "King");
}

TEST_F(BrowseTest, ChoosingGivesTheRecordAsItNowIsAndReloadFollowsChanges) {
  Make(kPeople);
  Browse list(rt, kList, file);
  // A second handle on the same file plays the part of another program. Its change to Baker comes
  // after the list was painted, so the chosen record shows NEW only if it is read again on Enter.
  DataFile other(kEnt, dir.path());
  ASSERT_TRUE(other.Open().ok());
  ASSERT_TRUE(other.record().SetText("ENT:NAME", "Baker").ok());
  ASSERT_TRUE(other.Get("ENT:K_NAME").ok());
  ASSERT_TRUE(other.record().SetText("ENT:CODE", "NEW").ok());
  ASSERT_TRUE(other.Put().ok());

  term.PushKeys({kKeyDown, kKeyEnter});
  ASSERT_EQ(list.Run(), Browse::Action::kChoose);
  EXPECT_EQ(file.record().Text("ENT:CODE"), "NEW ");
  EXPECT_TRUE(file.Put().ok()) << "the chosen record is current and as it now is";

  // Deleted here: the bar goes to the nearest record after it.
  term.PushKey(kKeyDelete);
  ASSERT_EQ(list.Run(), Browse::Action::kDelete);
  // The list only reports kDelete. The caller deletes the record and must then call Reload to
  // bring the display up to date.
  ASSERT_TRUE(file.Delete().ok());
  list.Reload();
  EXPECT_EQ(BarName(), "Brown");
  // Deleted by another program while on the list: not chosen, and said so.
  ASSERT_TRUE(other.record().SetText("ENT:NAME", "Brown").ok());
  ASSERT_TRUE(other.Get("ENT:K_NAME").ok());
  ASSERT_TRUE(other.Delete().ok());
  // Enter on the vanished record does not end Run: the list refreshes, the bar moves on to Carter,
  // and Esc then gives kLeave.
  term.PushKeys({kKeyEnter, kKeyEsc});
  EXPECT_EQ(list.Run(), Browse::Action::kLeave);
  EXPECT_EQ(Shown(), (Names{"Adams", "Carter", "Clark", "Davis", "Evans"}));
  EXPECT_EQ(BarName(), "Carter");
}

// Bytes this process has read from files so far (Linux task accounting).
int64_t BytesRead() {
  // The rchar figure counts bytes asked for through read calls, even when the system serves them
  // from memory, so a warm disk cache does not hide the reads. Where the figure is missing the
  // result is -1.
  std::ifstream io("/proc/self/io");
  std::string name;
  int64_t value;
  while (io >> name >> value)
    if (name == "rchar:") return value;
  return -1;
}

TEST_F(BrowseTest, AListOverAFileFarLargerThanThePageCacheReadsOnlyWhatItShows) {
  // 30,000 records in 3,000 families: the data and keys are several times
  // the smallest page cache (64 pages).
  ASSERT_TRUE(file.Create({.batch = true}).ok());
  char name[16];
  for (int i = 0; i < 30000; ++i) {
    file.ClearBuffer();
    // 7919 shares no factor with 30000, so each number from 0 to 29999 comes up exactly once: the
    // names meet the unique key, yet arrive scattered, P00000 and then P07919.
    std::snprintf(name, sizeof name, "P%05d", (i * 7919) % 30000);
    ASSERT_TRUE(file.record().SetText("ENT:NAME", name).ok());
    // Ten records to a family, numbered 0 to 2999, so family 1234 can fill the five lines twice.
    ASSERT_TRUE(file.record().SetNumber("ENT:FAMILY", i / 10).ok());
    ASSERT_TRUE(file.Add().ok());
  }
  ASSERT_TRUE(file.Close().ok());
  ASSERT_TRUE(file.Open({.cache_bytes = 0}).ok());
  const auto size = std::filesystem::file_size(dir.path() / "ENT_KOVA.DAT");
  ASSERT_GT(size, 1000000u);

  const int64_t before = BytesRead();
  Browse list(rt, kList, file);
  list.Alert(kKeyF10);
  for (int i = 0; i < 20; ++i) term.PushKey(kKeyPgDn);
  term.PushText("P2");
  term.PushKey(kKeyF10);
  ASSERT_EQ(list.Run(), Browse::Action::kKey);
  EXPECT_EQ(BarName(), "P20000");
  list.SwitchOrder(1);
  ASSERT_TRUE(list.Limit("1234").ok());
  EXPECT_EQ(list.lines(), 5);
  term.PushKeys({kKeyEnd, kKeyF10});
  ASSERT_EQ(list.Run(), Browse::Action::kKey);
  EXPECT_EQ(list.lines(), 5);
  const int64_t after = BytesRead();
  // The skip comes after the checks on the list's behaviour, so those still count where reads
  // cannot be measured.
  if (before < 0) GTEST_SKIP() << "no task I/O accounting here";
  // Opening, twenty pages, a search and a limited list together must read less than a quarter of
  // the data file's size.
  EXPECT_LT(after - before, int64_t(size / 4)) << "a list read a good part of the file";
}

}  // namespace
}  // namespace kova
