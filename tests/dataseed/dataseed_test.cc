// The initializer's screen, cell by cell, and its flow as scripted-key runs.
#include "dataseed/dataseed.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "dataseed/notice.h"
#include "runtime/core/settings.h"
#include "runtime/core/text.h"
#include "runtime/term/headless.h"
#include "tests/support/test_support.h"

namespace kova::dataseed {
namespace {

namespace fs = std::filesystem;

// A framed row of the initializer screen: 0xBA at both ends, texts placed.
std::string Framed(std::initializer_list<std::pair<int, std::string_view>> texts = {}) {
  std::string row = "\xBA" + std::string(78, ' ') + "\xBA";
  for (const auto& [col, text] : texts) row.replace(col - 1, text.size(), text);
  return row;
}

TEST(InitializerScreen, IsTheLayoutTableCellByCell) {
  HeadlessTerminal term;
  Runtime rt(term);
  ASSERT_TRUE(rt.Start().ok());
  term.PushSnapshot();  // the screen as the operator first sees it
  term.PushKey(kKeyEsc);
  Globals glo;
  ASSERT_TRUE(DATASEED(rt, glo, [](std::span<const Group>, CreationDisplay&) { return Status::OK(); }).ok());
  ASSERT_EQ(term.snapshots().size(), 1u);
  const Grid& g = term.snapshots()[0];

  const std::string top = "\xC9" + Repeat(0xCD, 78) + "\xBB";
  const std::string bottom = "\xC8" + Repeat(0xCD, 78) + "\xBC";
  const std::string expected[kRows] = {
      top,
      Framed({{18, "KOVA Version 3.2  Initial File Creation Program"}}),
      Framed(),
      Framed({{4, "STOP! THIS PROGRAM SHOULD BE USED TO CREATE \"EMPTY\" DATA FILES PRIOR TO"}}),
      Framed({{4, "LIVE IMPLEMENTATION.  IT WILL DESTROY ANY EXISTING DATA!"}}),
      Framed({{12, "* * *  IMPORTANT - READ COMPLETELY BEFORE PROCEEDING  * * *"}}),
      Framed({{4, "This routine will purge the existing data files in preparation for live"}}),
      Framed({{4, "implementation.  The software is shipped with \"sample\" data files. This"}}),
      Framed({{4, "routine should only be run when the sample data is no longer needed for"}}),
      Framed({{4, "product evaluation.  Press ESC now to cancel if you are not certain you"}}),
      Framed({{4, "wish to proceed. See the section of the manual on \"Live Implementation\""}}),
      Framed({{4, "for more information. To create a \"sample\" church for evaluation purpose"}}),
      Framed({{4, "run the programs \"DEMO1.EXE\" and \"DEMO2.EXE\"."}}),
      Framed(),
      Framed({{17, "Create Membership and Donation Files?"}, {55, "   "}, {60, "YES"}, {64, "NO"}}),
      Framed(),
      Framed({{17, "Create Fund Accounting Files?"}, {55, "   "}, {60, "YES"}, {64, "NO"}}),
      Framed(),
      Framed({{18, "Press ESC to cancel - any other key to continue"}}),
      Framed(),
      Framed(),  // WARNING_LINE, blank
      Framed(),
      Framed(),  // PROGRESS_LINE, blank
      Framed({{17, kNoticeLine}}),
      bottom,
  };
  for (int r = 1; r <= kRows; ++r) EXPECT_EQ(RowText(g, r), expected[r - 1]) << "row " << r;

  // Attributes: 0x07 but where the table says otherwise. Input rests on the
  // membership menu, so its bar is on its first item, YES.
  const std::map<int, std::string> attrs = {
      {2, "1-11:07 12-70:0F 71-80:07"},
      {4, "1-3:07 4-74:0E 75-80:07"},
      {5, "1-3:07 4-59:0E 60-80:07"},
      {15, "1-59:07 60-62:70 63-80:07"},
      {21, "1-10:07 11-70:0E 71-80:07"},
      {23, "1-10:07 11-70:0E 71-80:07"},
      {24, "1-16:07 17-64:0E 65-80:07"},
  };
  for (int r = 1; r <= kRows; ++r) {
    auto it = attrs.find(r);
    EXPECT_EQ(AttrRuns(g, r), it == attrs.end() ? "1-80:07" : it->second) << "row " << r;
  }
  EXPECT_FALSE(term.cursor().visible);
}

// Each menu field shows its answer in its three cells from column 55 once
// chosen ("NO" padded to "NO "), and the bar moves on to the next question.
TEST(InitializerScreen, AnswersShowInTheirFieldsAsTheyAreChosen) {
  HeadlessTerminal term;
  Runtime rt(term);
  ASSERT_TRUE(rt.Start().ok());
  term.PushKey('y');
  term.PushSnapshot();  // on the fund menu
  term.PushKey('n');
  term.PushSnapshot();  // on the pause field
  term.PushKeys({kKeyEnter, kKeyEsc});
  Globals glo;
  ASSERT_TRUE(DATASEED(rt, glo, [](std::span<const Group>, CreationDisplay&) { return Status::OK(); }).ok());
  ASSERT_EQ(term.snapshots().size(), 2u);
  const Grid& fund = term.snapshots()[0];
  const Grid& pause = term.snapshots()[1];
  EXPECT_EQ(RowText(fund, 15).substr(54, 13), "YES  YES NO  ");
  EXPECT_EQ(RowText(fund, 17).substr(54, 13), "     YES NO  ");
  EXPECT_EQ(AttrRuns(fund, 15), "1-80:07");
  EXPECT_EQ(AttrRuns(fund, 17), "1-59:07 60-62:70 63-80:07");
  EXPECT_EQ(RowText(pause, 15).substr(54, 13), "YES  YES NO  ");
  EXPECT_EQ(RowText(pause, 17).substr(54, 13), "NO   YES NO  ");
  EXPECT_EQ(AttrRuns(pause, 17), "1-80:07");
  EXPECT_EQ(glo.membership_answer, "YES");
  EXPECT_EQ(glo.fund_answer, "NO ");
}

// --- the flow -------------------------------------------------------------------

const std::string kLastChance =
    Centre("LAST CHANCE!!! ESC to cancel - Any other key to proceed", 60);
const std::string kProceeding = Centre("FILE CREATION PROCEEDING - STAND BY!!!", 60);

struct FlowRun {
  std::vector<Group> groups;           // the groups run, in order
  std::vector<std::string> warnings;   // WARNING_LINE as it changed on the display
  std::string progress;                // PROGRESS_LINE as last shown
  size_t keys_left = 0;
  Status status;
};

FlowRun RunWith(std::initializer_list<int> keys, const CreationRunner& inner = {}) {
  HeadlessTerminal term;
  Runtime rt(term);
  EXPECT_TRUE(rt.Start().ok());
  FlowRun run;
  term.set_on_present([&](const Grid& g) {
    const std::string warning = RowText(g, 21).substr(10, 60);
    if (!Clip(warning).empty() && (run.warnings.empty() || run.warnings.back() != warning))
      run.warnings.push_back(warning);
    const std::string progress = RowText(g, 23).substr(10, 60);
    if (!Clip(progress).empty()) run.progress = progress;
  });
  term.PushKeys(keys);
  Globals glo;
  run.status = DATASEED(rt, glo, [&](std::span<const Group> groups, CreationDisplay& display) {
    EXPECT_TRUE(run.groups.empty()) << "one creation run for all the groups";
    run.groups.assign(groups.begin(), groups.end());
    return inner ? inner(groups, display) : Status::OK();
  });
  run.keys_left = term.keys_left();
  EXPECT_EQ(rt.current_screen(), nullptr);  // the screen closed with the procedure
  return run;
}

TEST(InitializerFlow, EscAndAnswersReachTheGroupsTheyShould) {
  using G = Group;
  const G kM = G::kMembershipDonation, kF = G::kFundAccounting;
  struct Case {
    const char* name;
    std::initializer_list<int> keys;
    std::vector<Group> groups;
    std::vector<std::string> warnings;
  };
  const Case cases[] = {
      {"Esc on the membership menu", {kKeyEsc}, {}, {}},
      {"Esc on the fund menu", {'y', kKeyEsc}, {}, {}},
      {"Esc on the pause field", {'y', 'y', kKeyEsc}, {}, {}},
      {"Esc at the last chance", {'y', 'y', kKeyEnter, kKeyEsc}, {}, {kLastChance}},
      // Ctrl-C, the screen-cancel key, cancels wherever Esc does.
      {"Ctrl-C on the membership menu", {kKeyScreenCancel}, {}, {}},
      {"Ctrl-C on the pause field", {'y', 'y', kKeyScreenCancel}, {}, {}},
      {"Ctrl-C at the last chance", {'y', 'y', kKeyEnter, kKeyScreenCancel}, {}, {kLastChance}},
      {"NO and NO", {'n', 'N', 'x', 'x'}, {}, {kLastChance, kProceeding}},
      {"YES and NO", {'Y', 'n', ' ', kKeyEnter}, {kM}, {kLastChance, kProceeding}},
      {"NO and YES", {'n', 'y', kKeyF2, 'q'}, {kF}, {kLastChance, kProceeding}},
      {"YES and YES", {'y', 'y', kKeyEnter, kKeyEnter}, {kM, kF}, {kLastChance, kProceeding}},
      {"arrows and Enter: NO, then YES",
       {kKeyRight, kKeyEnter, kKeyEnter, 'a', 'b'}, {kF}, {kLastChance, kProceeding}},
      // Keys that are neither items nor Esc leave a menu waiting.
      {"other keys on a menu are ignored", {'x', kKeyF2, 'y', 'n', 'a', 'b'}, {kM},
       {kLastChance, kProceeding}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const FlowRun run = RunWith(c.keys);
    EXPECT_TRUE(run.status.ok());
    EXPECT_EQ(run.groups, c.groups);
    EXPECT_EQ(run.warnings, c.warnings);
    EXPECT_EQ(run.keys_left, 0u);  // ended at once on the last key: nothing more was read
  }
}

// Keys that were typed before a question showed (the operator typing ahead
// of a slow start, or of a screen not yet read) are dropped, not taken as the
// answers: after them only the Esc typed at the question is read.
TEST(InitializerFlow, KeysTypedAheadNeverAnswer) {
  struct Case {
    const char* name;
    std::vector<int> before, ahead;  // typed at their questions / typed ahead
    std::vector<std::string> warnings;
  };
  const Case cases[] = {
      {"before the screen showed", {}, {'y', 'y', kKeyEnter, kKeyEnter}, {}},
      {"before the fund question", {'y'}, {'y', kKeyEnter, kKeyEnter}, {}},
      {"before the pause", {'y', 'y'}, {kKeyEnter, kKeyEnter}, {}},
      {"before the last chance", {'y', 'y', kKeyEnter}, {kKeyEnter}, {kLastChance}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HeadlessTerminal term;
    Runtime rt(term);
    ASSERT_TRUE(rt.Start().ok());
    std::vector<std::string> warnings;
    term.set_on_present([&](const Grid& g) {
      const std::string w = RowText(g, 21).substr(10, 60);
      if (!Clip(w).empty() && (warnings.empty() || warnings.back() != w)) warnings.push_back(w);
    });
    for (int k : c.before) term.PushKey(k);
    for (int k : c.ahead) term.PushTypedAhead({k});
    term.PushKey(kKeyEsc);
    Globals glo;
    std::vector<Group> groups;
    const Status st = DATASEED(rt, glo, [&](std::span<const Group> g, CreationDisplay&) {
      groups.assign(g.begin(), g.end());
      return Status::OK();
    });
    EXPECT_TRUE(st.ok());
    EXPECT_EQ(groups, std::vector<Group>{});
    EXPECT_EQ(warnings, c.warnings);
    EXPECT_EQ(term.keys_left(), 0u);
  }
}

TEST(InitializerFlow, AFailedCreationIsReturned) {
  const FlowRun run = RunWith({'y', 'y', kKeyEnter, kKeyEnter}, [](std::span<const Group>, CreationDisplay&) {
    return Status(kNoSpace, "disk full");
  });
  EXPECT_EQ(run.status.code(), kNoSpace);
  EXPECT_EQ(run.groups, (std::vector<Group>{Group::kMembershipDonation, Group::kFundAccounting}));
}

// A failure is shown whole in a window over the screen: the file by its own
// name, the whole reason, what to do, and the key it waits for. A key typed
// before it showed does not close it.
TEST(InitializerFlow, AFailureIsShownWholeUntilAKeyIsPressed) {
  const std::string reason =
      "cannot write MBR_KOVA.DAT: No space left on device (the data directory's file system is full)";
  HeadlessTerminal term;
  Runtime rt(term);
  ASSERT_TRUE(rt.Start().ok());
  term.PushKeys({'y', 'y', kKeyEnter, kKeyEnter});
  term.PushTypedAhead({'x'});
  term.PushSnapshot();
  term.PushKey('z');
  Globals glo;
  const Status st = DATASEED(rt, glo, [&](std::span<const Group>, CreationDisplay& display) {
    display.SetProgressLine("Now Creating MBR_KOVA");
    display.ShowFailure({"MBR_KOVA.DAT", Status(kNoSpace, reason),
                         "Free some disk space in the data directory, then run DATASEED again.", false});
    return Status(kNoSpace, reason);
  });
  EXPECT_EQ(st.code(), kNoSpace);
  EXPECT_EQ(term.keys_left(), 0u);
  ASSERT_EQ(term.snapshots().size(), 1u);
  const std::string shown = DumpText(term.snapshots()[0]);
  std::string words;  // the window's text rows joined, blanks collapsed
  for (int r = 1; r <= kRows; ++r) {
    std::string row = Clip(RowText(term.snapshots()[0], r).substr(4, 72));
    if (!row.empty()) words += row + " ";
  }
  for (const std::string& want :
       {std::string("FILE CREATION FAILED"), "MBR_KOVA.DAT could not be created: " + reason,
        std::string("Free some disk space in the data directory, then run DATASEED again."),
        std::string("No data file was changed"), std::string("Press any key")})
    EXPECT_NE(words.find(want), std::string::npos) << want << "\n" << shown;
  EXPECT_EQ(shown.find("~"), std::string::npos);
  EXPECT_NE(RowText(term.snapshots()[0], 21).find("FILE CREATION FAILED"), std::string::npos);
  EXPECT_NE(RowText(term.snapshots()[0], 23).find("Now Creating MBR_KOVA"), std::string::npos);
}

// With the real creation sequence, in a directory of its own.
TEST(InitializerFlow, CreatesOnlyTheGroupsAnsweredYes) {
  struct Case {
    const char* name;
    std::initializer_list<int> keys;
    size_t kova_files, gl_files;
    std::string last_progress;
  };
  const Case cases[] = {
      {"NO and NO", {'n', 'n', kKeyEnter, kKeyEnter}, 0, 0, ""},
      {"NO and YES", {'n', 'y', kKeyEnter, kKeyEnter}, 0, 6, "Now Creating BANK_GL"},
      {"YES and NO", {'y', 'n', kKeyEnter, kKeyEnter}, 15, 0, "Now Creating ATO_KOVA"},
      {"YES and YES", {'y', 'y', kKeyEnter, kKeyEnter}, 15, 6, "Now Creating BANK_GL"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const kova::testing::TempDir tmp("dataseed");
    const fs::path& dir = tmp.path();
    const Settings settings =
        Settings::FromText("", [](std::string_view) { return std::optional<std::string>(); });
    const FlowRun run = RunWith(c.keys, [&](std::span<const Group> groups, CreationDisplay& display) {
      return RunCreation(groups, dir, settings, DateTime{2026, 12, 20, 6, 0, 0}, display);
    });
    EXPECT_TRUE(run.status.ok()) << run.status.text();
    size_t kova = 0, gl = 0;
    for (const auto& entry : fs::directory_iterator(dir)) {
      const std::string name = entry.path().filename().string();
      if (name.ends_with("_KOVA.DAT")) ++kova;
      if (name.ends_with("_GL.DAT")) ++gl;
    }
    EXPECT_EQ(kova, c.kova_files);
    EXPECT_EQ(gl, c.gl_files);
    if (c.kova_files + c.gl_files == 0) {
      EXPECT_TRUE(fs::is_empty(dir));
    }
    EXPECT_EQ(run.progress, c.last_progress.empty() ? "" : Centre(c.last_progress, 60));
  }
}

}  // namespace
}  // namespace kova::dataseed
