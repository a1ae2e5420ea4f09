// TAILOR, Customize Setup: the church's information in the control record,
// the users of the suite with their rights and passwords, and the
// descriptions the other modules pick from. The program body (main.cc)
// opens the files and calls Run().
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "runtime/core/status.h"
#include "runtime/files/recfile.h"
#include "runtime/screen/browse.h"
#include "runtime/screen/form.h"
#include "runtime/screen/screen.h"
#include "tailor/screens.h"

namespace kova::tailor {

// The files the program works on, all open: CTL (its record read), SEC and
// DES, and a second handle on SEC and on DES for looking up while a record
// is being edited on the first. `des` may be closed when the description
// file does not exist; Descriptions then says so.
struct Files {
  DataFile& ctl;
  DataFile& sec;
  DataFile& sec_lookup;
  DataFile& des;
  DataFile& des_lookup;
};

class Tailor {
 public:
  Tailor(Runtime& rt, Files files, std::string owner_password);

  // The main screen: sign in, then the menu until Esc. Returns the exit code.
  int Run();

  void ChurchInformation();
  void Users();
  void Descriptions();

 private:
  bool SecurityOn();
  // Users with SEC:SETUP "Y" and a password, but the one in slot `except`.
  int SetupUsers(int64_t except);
  void CountUsers();
  void EditUser(Saving how);
  void DeleteUser(Browse& list);
  Status CheckUser(Form& form, Saving how, int64_t slot, bool had_setup);
  void DescriptionList(const DescriptionType& type);
  void EditDescription(const DescriptionType& type, Saving how);
  int NextNumber(int rec_type);

  Runtime& rt_;
  Files f_;
  std::string owner_password_;
};

}  // namespace kova::tailor
