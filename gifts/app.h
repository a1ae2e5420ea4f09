// Donations on the screen: its menu and the screens behind it. Each
// procedure opens its screen, runs it, and closes it as it returns.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "gifts/batch.h"
#include "gifts/donation_files.h"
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
  void Correction();
  // The fund list: a new fund, a fund's name, its deletion, its pledges.
  void Funds();
  // Pledges by fund: of a member (chosen by envelope when both are 0) or,
  // with `fund`, of every member to that fund.
  void Pledges(int32_t member = 0, int32_t fund = 0);
  void Reports();
  void CloseQuarterScreen();
  void CloseYearScreen();
  void RetotalScreen();

  // Choosing from a list of lines; the index chosen, or -1 for Esc.
  int PickLine(std::string_view title, const std::vector<std::string>& lines, std::string_view help,
               int start = 0);
  // A line of text asked in a window; false for Esc.
  bool AskText(std::string_view title, std::string_view caption, int width, std::string* text,
               std::string_view help);
  // Sends a finished report where the operator chooses.
  void Output(std::string_view title, const std::string& text);

 private:
  int32_t Today() const { return DateNumber(clock_.Now()); }
  bool AskDate(std::string_view title, std::string_view caption, int32_t* date);
  void Lines(std::string_view title, const std::vector<std::string>& lines, std::string_view help);

  Runtime& rt_;
  Launcher& launcher_;
  DonationFiles& f_;
  const Settings& settings_;
  const Clock& clock_;
  std::string initials_;
};

}  // namespace kova::gifts
