// The Membership program on the screen: its menu and every screen behind it.
// Each procedure opens its screen, runs it, and closes it as it returns.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "roster/membership.h"
#include "roster/reports.h"
#include "roster/rules.h"
#include "runtime/core/clock.h"
#include "runtime/core/settings.h"
#include "runtime/launch/launch.h"
#include "runtime/screen/screen.h"

namespace kova::roster {

class Roster {
 public:
  Roster(Runtime& rt, Launcher& launcher, Membership& m, const Settings& settings, const Clock& clock);

  // The Membership menu, until the operator leaves it.
  void MainMenu();

  // The screens, each its own procedure (public for the tests).
  void Families();
  // The family form: a new family (`is_new`, number offered) or the one in
  // `family`. Returns true when it was saved.
  bool FamilyForm(Record family, bool is_new);
  // The members in name, envelope or number order; limited to one family
  // when `family` is above 0.
  void Members(int family = 0);
  bool MemberForm(Record member, bool is_new);
  void FindByName();
  void Details(const Record& member);
  void DetailList(DetailKind kind, int32_t member_no, const std::string& name);
  bool DetailForm(DetailKind kind, Record detail, bool is_new);
  void Reports();
  void Import();
  void Export();

  // The family chosen from the family list, 0 for none.
  int ChooseFamily();
  // Sends a finished report where the operator chooses; tells failures.
  void Output(std::string_view title, const std::string& text);

 private:
  std::string Today() const;

  Runtime& rt_;
  Launcher& launcher_;
  Membership& m_;
  const Settings& settings_;
  const Clock& clock_;
};

}  // namespace kova::roster
