// Donations on the screen: its menu and the screens behind it. Each
// procedure opens its screen, runs it, and closes it as it returns.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "gifts/batch.h"
#include "gifts/donation_files.h"
#include "gifts/posting.h"
#include "runtime/core/clock.h"
#include "runtime/core/settings.h"
#include "runtime/launch/launch.h"
#include "runtime/screen/screen.h"

namespace kova::gifts {

class Gifts {
 public:
  // `initials`: the signed-in user's, written into TRN:USERID.
  Gifts(Runtime& rt, Launcher& launcher, DonationFiles& f, const Settings& settings, const Clock& clock,
        std::string initials);

  // The Donations menu, until the operator leaves it.
  void MainMenu();

  // The screens (public for the tests).
  // A batch to work on: one of the open batches, or a new one for a date.
  void Batches();
  // Gift entry into an open batch: envelope, fund, amount, reference, one
  // line each, with the member's name, the running count and total; F2
  // closes it against the counted total and offers to post it.
  void EnterGifts(BatchId id);
  // Closing against the counted total, then posting. True when posted.
  bool CloseAndPost(BatchId id);
  // A posted gift corrected: the member (by envelope or name, or 0 for
  // the loose offering), then one of the member's posted gifts from a list.
  void Correction();
  // The fund list: a new fund, a fund's name, its deletion, its pledges.
  void Funds();
  // Pledges by fund: of a member (chosen by envelope or name when both are 0) or,
  // with `fund`, of every member to that fund.
  void Pledges(int32_t member = 0, int32_t fund = 0);
  void Reports();
  void CloseQuarterScreen();
  void CloseYearScreen();
  void RetotalScreen();

  // Sends a finished report where the operator chooses.
  void Output(std::string_view title, const std::string& text);
  // A member chosen by what the operator types: an envelope on file, or
  // else a part of a name, whose matches are listed to choose from; with
  // `loose`, 0 is the loose offering (member 0). False for Esc.
  bool AskMember(std::string_view title, bool loose, std::string_view help, int32_t* member);
  // A member chosen from those whose last or first name holds `part`;
  // false for Esc, or (after showing `none`) when no name holds it.
  bool PickByName(std::string_view part, std::string_view none, int32_t* member);

 private:
  int32_t Today() const { return DateNumber(clock_.Now()); }
  bool AskDate(std::string_view title, std::string_view caption, int32_t* date);
  void Lines(std::string_view title, const std::vector<std::string>& lines, std::string_view help);

  // The steps of gift entry (batch_screens.cc).
  enum class LineStart { kGiver, kLeave, kClose, kVoid, kAgain };
  void ShowBatch(Screen& screen, const std::vector<Gift>& gifts);
  LineStart AskGiver(Screen& screen, int32_t* member);
  void VoidAGift(BatchId id, const std::vector<Gift>& gifts);
  void LeaveBatch(BatchId id, bool empty);
  void EnterLine(BatchId id, Gift* g, std::string* last_fund);
  void CorrectGift(int32_t member, const PostedLine& p);

  Runtime& rt_;
  Launcher& launcher_;
  DonationFiles& f_;
  const Settings& settings_;
  const Clock& clock_;
  std::string initials_;
};

}  // namespace kova::gifts
