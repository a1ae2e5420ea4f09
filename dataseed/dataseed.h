// DATASEED, the data file initializer: one procedure over one screen. It warns,
// asks whether to create the membership and donation files and the fund
// accounting files, asks for a last confirmation and then runs the creation
// sequence (creation.h) for the groups answered "YES".
#pragma once

#include <functional>
#include <span>
#include <string>

#include "dataseed/creation.h"
#include "runtime/core/status.h"
#include "runtime/screen/screen.h"

namespace kova::dataseed {

// The initializer screen: 25 x 80, default attribute 0x07, no help topic.
extern const ScreenSpec kInitializerScreen;

// Its screen variables (indexes into kInitializerScreen.vars).
enum InitializerVar : int {
  kWarningLine = 0,   // WARNING_LINE, row 21, col 11, 60 wide, 0x0E
  kProgressLine = 1,  // PROGRESS_LINE, row 23, col 11, 60 wide, 0x0E
};

// Its fields, numbered as the run time numbers them.
inline constexpr int kFirstField = 1;       // hidden, row 11 col 54
inline constexpr int kMembershipField = 2;  // menu YES/NO -> membership_answer
inline constexpr int kFundField = 3;        // menu YES/NO -> fund_answer
inline constexpr int kPauseField = 4;       // "Press ESC to cancel - any other key to continue"
inline constexpr int kLastField = 5;        // hidden, row 15 col 65

// The program's only globals: MEMBERSHIP_ANSWER and FUND_ANSWER, three
// characters, blank at program start, "YES" or "NO " once chosen.
struct Globals {
  std::string membership_answer = "   ";
  std::string fund_answer = "   ";
};

// Runs the creation of the chosen groups (in order, never empty) as one,
// showing its progress and any failure on the given display. The program
// passes RunCreation over the current directory; tests pass a recorder.
using CreationRunner = std::function<Status(std::span<const Group>, CreationDisplay&)>;

// The procedure DATASEED. Opens the initializer screen on `rt` (started) and
// runs the flow; the screen is closed again when it returns. Keys typed
// before each question (and before the last chance) was shown are dropped.
// Returns OK when the operator cancelled, chose no group, or the creation
// succeeded; else the creation's failure (already shown to the operator).
Status DATASEED(Runtime& rt, Globals& glo, const CreationRunner& run_creation);

}  // namespace kova::dataseed
