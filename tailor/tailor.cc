/*
 * Runs the setup program: after signing in, a menu leads to the church record, the users and the
 * descriptions until the operator leaves it. Forms and lists work directly on the buffers of ctl,
 * sec and des, so checks that must look at other records use the second handles, sec_lookup and
 * des_lookup, and leave the record being edited in place. Those checks go to EditRecord as
 * callbacks; they refuse a name, password or number another record has, and losing the last Setup
 * user while security is on.
 */
#include "tailor/tailor.h"

#include <string>

#include "runtime/core/password.h"
#include "runtime/core/text.h"
#include "runtime/screen/dialog.h"
#include "runtime/screen/pick.h"
#include "suite/signin.h"
#include "suite/start.h"

namespace kova::tailor {

Tailor::Tailor(Runtime& rt, Files files, std::string owner_password)
    : rt_(rt), f_(files), owner_password_(std::move(owner_password)) {}

int Tailor::Run() {
  // The screen goes up before signing in, so ctl must already hold the control record for the name
  // on it.
  ScreenGuard main(rt_, kMainScreen);
  main->Store(kChurchLineVar, Centre(f_.ctl.record().Text("CTL:NAME"), 50));
  rt_.HideCursor();
  suite::User user;
  if (!suite::SignIn(rt_, f_.ctl.record(), f_.sec, suite::Module::kTailor, owner_password_, &user)
           .ok())
    return 0;
  for (;;) {
    // Stored again on each round, since the church form may have changed the name.
    main->Store(kChurchLineVar, Centre(f_.ctl.record().Text("CTL:NAME"), 50));
    switch (MenuChoice(rt_)) {
      case 0: return 0;
      case kChurch: ChurchInformation(); break;
      case kUsers: Users(); break;
      case kDescriptions: Descriptions(); break;
      default: break;
    }
  }
}

// Reads the stored setting anew and so replaces ctl's buffer. The church form's check looks at its
// own record instead, or the typed values would be lost.
bool Tailor::SecurityOn() {
  return suite::ReadControl(f_.ctl).ok() && f_.ctl.record().Text("CTL:SECURITY") == "Y";
}

// ---------------------------------------------------------------- church

void Tailor::ChurchInformation() {
  Status s = suite::ReadControl(f_.ctl);
  if (!s.ok()) {
    Tell(rt_, "The control record cannot be read: " + s.text());
    return;
  }
  Form form(rt_, kChurchForm, f_.ctl.record());
  auto check = [this](Form& f) -> Status {
    // Security on with nobody able to sign in to this program would lock
    // the installation out of its own setup.
    if (f.record().Text("CTL:SECURITY") == "Y" && SetupUsers(-1) == 0)
      return f.Refuse(kSecurityField,
                      "First give a user the Customize Setup right and a password");
    return Status::OK();
  };
  EditRecord(form, f_.ctl, Saving::kChange, check);
  (void)suite::ReadControl(f_.ctl);  // the main screen shows the name as it is kept
}

// ---------------------------------------------------------------- users

int Tailor::SetupUsers(int64_t except) {
  // Counts users who have the right and a stored password, leaving out slot `except`; -1 leaves
  // out nobody. A failed read can only make the count too low, which leads the callers to refuse
  // rather than allow.
  DataFile& sec = f_.sec_lookup;
  int n = 0;
  if (!sec.Set("SEC:KEY").ok()) return 0;
  while (sec.Next().ok())
    if (sec.Current() != except && sec.record().Text("SEC:SETUP") == "Y" &&
        !Clip(sec.record().Text("SEC:PASSWORD")).empty())
      ++n;
  return n;
}

void Tailor::CountUsers() {
  if (!suite::ReadControl(f_.ctl).ok()) return;
  // The number is taken from the file, not counted up or down, so a count that could not be kept
  // once is put right by the next.
  if (f_.ctl.record().SetNumber("CTL:USERS", int64_t(f_.sec.Records())).ok()) {
    const Status s = f_.ctl.Put();
    if (!s.ok()) Tell(rt_, "The count of users could not be kept: " + s.text());
  }
}

void Tailor::Users() {
  Browse list(rt_, kUserList, f_.sec);
  if (!list.status().ok()) {
    Tell(rt_, "The users cannot be listed: " + list.status().text());
    return;
  }
  for (;;) {
    switch (list.Run()) {
      case Browse::Action::kChoose: EditUser(Saving::kChange); break;
      case Browse::Action::kAdd: EditUser(Saving::kAdd); break;
      case Browse::Action::kDelete: DeleteUser(list); break;
      case Browse::Action::kLeave: return;
      case Browse::Action::kKey: break;
    }
    // An edit may have moved, added or removed a record, so the list is read again after each
    // action.
    list.Reload();
  }
}

// The digest goes into the record last, when every test has passed, so a refused form still holds
// the old one for the blank-password test. SetupUsers moves the same lookup file, so it comes
// after the tests that read other.Current(). For a new user slot is -1 and any match is another
// user.
Status Tailor::CheckUser(Form& form, Saving how, int64_t slot, bool had_setup) {
  Record& rec = form.record();
  const std::string typed = form.Value(form.EntryOf(kNewPassword));
  if (typed != form.Value(form.EntryOf(kPasswordAgain)))
    return form.Refuse(kNewPassword, "The two passwords differ: type the new one twice");
  if (typed.empty() && (how == Saving::kAdd || Clip(rec.Text("SEC:PASSWORD")).empty()))
    return form.Refuse(kNewPassword, "A user needs a password");
  // The unique keys, with words of their own rather than the file's.
  DataFile& other = f_.sec_lookup;
  other.ClearBuffer();
  (void)other.record().SetText("SEC:LAST_NAME", rec.Text("SEC:LAST_NAME"));
  (void)other.record().SetText("SEC:FIRST_NAME", rec.Text("SEC:FIRST_NAME"));
  if (other.Get("SEC:KEY").ok() && other.Current() != slot)
    return form.Refuse("SEC:LAST_NAME", "Another user already has this name");
  std::string digest;
  if (!typed.empty()) {
    // Signing in finds a user by the password alone, so two users with the same one could not be
    // told apart.
    const Status s = suite::FindUser(other, typed, owner_password_);
    if (s.ok() && other.Current() != slot)
      return form.Refuse(kNewPassword, "Another user already has this password");
    if (!DigestUserPassword(typed, owner_password_, &digest).ok())
      return form.Refuse(kNewPassword, "The password cannot be kept: not enough memory");
  }
  // Only taking the right away matters here. The user's own slot is left out of the count because
  // the stored record still says "Y".
  if (had_setup && rec.Text("SEC:SETUP") != "Y" && SecurityOn() && SetupUsers(slot) == 0)
    return form.Refuse("SEC:SETUP",
                       "Security is on: the last Setup user keeps the right");
  if (!digest.empty()) (void)rec.SetText("SEC:PASSWORD", digest);
  return Status::OK();
}

void Tailor::EditUser(Saving how) {
  DataFile& sec = f_.sec;
  if (how == Saving::kAdd) {
    sec.ClearBuffer();
    for (std::string_view flag : suite::kAccessFlags) (void)sec.record().SetText(flag, "N");
  }
  const int64_t slot = how == Saving::kChange ? sec.Current() : -1;
  // Noted before the form opens, since the form edits this same record.
  const bool had_setup = how == Saving::kChange && sec.record().Text("SEC:SETUP") == "Y";
  Form form(rt_, kUserForm, sec.record());
  const Form::Result r = EditRecord(form, sec, how, [&](Form& f) {
    return CheckUser(f, how, slot, had_setup);
  });
  if (r == Form::Result::kConfirmed && how == Saving::kAdd) CountUsers();
}

void Tailor::DeleteUser(Browse& list) {
  DataFile& sec = f_.sec;
  const std::string name = Clip(sec.record().Text("SEC:FIRST_NAME")) + " " +
                           Clip(sec.record().Text("SEC:LAST_NAME"));
  if (sec.record().Text("SEC:SETUP") == "Y" && SecurityOn() && SetupUsers(sec.Current()) == 0) {
    list.Message("Security is on: the last Setup user cannot be deleted");
    return;
  }
  if (!list.Confirm("Delete the user " + name + "? (Y/N)")) return;
  const Status s = sec.Delete();
  if (!s.ok()) {
    list.Message(s.code() == kChanged ? "Not deleted: another user changed it meanwhile" : s.text());
    return;
  }
  CountUsers();
}

// ---------------------------------------------------------------- descriptions

void Tailor::Descriptions() {
  if (!f_.des.is_open()) {
    Tell(rt_, "There is no description file yet: create the membership files with dataseed.");
    return;
  }
  ScreenGuard menu(rt_, kDescriptionMenu);
  for (;;) {
    const int choice = MenuChoice(rt_);
    if (choice == 0) return;
    if (choice <= int(kDescriptionTypes.size())) DescriptionList(kDescriptionTypes[size_t(choice - 1)]);
  }
}

void Tailor::DescriptionList(const DescriptionType& type) {
  Browse list(rt_, kDescriptionList, f_.des);
  Status s = list.status();
  if (s.ok()) s = list.Limit(std::to_string(type.rec_type));
  if (!s.ok()) {
    Tell(rt_, "The descriptions cannot be listed: " + s.text());
    return;
  }
  Screen& w = list.screen();
  // Half the spare width goes to the left: " Skills (type 3) " has 17 characters, so (50 - 17) / 2
  // puts it 16 columns in.
  rt_.Show(w.top(), w.left() + (w.spec().cols - int(type.title.size())) / 2, type.title, 0x1E);
  for (;;) {
    switch (list.Run()) {
      case Browse::Action::kChoose: EditDescription(type, Saving::kChange); break;
      case Browse::Action::kAdd: EditDescription(type, Saving::kAdd); break;
      case Browse::Action::kDelete:
        if (list.Confirm("Delete the description \"" + Clip(f_.des.record().Text("DES:DESC")) +
                         "\"? (Y/N)")) {
          s = f_.des.Delete();
          if (!s.ok()) list.Message(s.code() == kChanged ? "Not deleted: another user changed it" : s.text());
        }
        break;
      case Browse::Action::kLeave: return;
      case Browse::Action::kKey: break;
    }
    list.Reload();
  }
}

// Proposes a number through the lookup file, so the new record being filled in des is not
// disturbed. A record of this type read backwards gives its number plus 1: 5 gives 6, and gaps
// below are not filled.
int Tailor::NextNumber(int rec_type) {
  DataFile& des = f_.des_lookup;
  des.ClearBuffer();
  (void)des.record().SetNumber("DES:REC_TYPE", rec_type);
  (void)des.record().SetNumber("DES:DESC_NO", 32767);
  if (des.SetFromBuffer("DES:DESKEY1").ok() && des.Next().ok() &&
      des.record().Number("DES:REC_TYPE") == rec_type)
    return 0;  // the last number is taken: the operator chooses one
  if (des.SetFromBuffer("DES:DESKEY1").ok() && des.Previous().ok() &&
      des.record().Number("DES:REC_TYPE") == rec_type)
    return int(des.record().Number("DES:DESC_NO")) + 1;
  return 1;
}

void Tailor::EditDescription(const DescriptionType& type, Saving how) {
  DataFile& des = f_.des;
  if (how == Saving::kAdd) {
    des.ClearBuffer();
    (void)des.record().SetNumber("DES:REC_TYPE", type.rec_type);
    const int next = NextNumber(type.rec_type);
    // An attendance event after 255 would get 256, above max_number, so the number is left to the
    // operator, as it is when NextNumber returns 0.
    if (next >= 1 && next <= type.max_number) (void)des.record().SetNumber("DES:DESC_NO", next);
  }
  const int64_t slot = how == Saving::kChange ? des.Current() : -1;
  Form form(rt_, type.max_number == 255 ? kEventForm : kDescriptionForm, des.record());
  EditRecord(form, des, how, [&](Form& f) -> Status {
    DataFile& other = f_.des_lookup;
    other.ClearBuffer();
    (void)other.record().SetNumber("DES:REC_TYPE", type.rec_type);
    (void)other.record().SetNumber("DES:DESC_NO", f.record().Number("DES:DESC_NO"));
    // A record found in its own slot is the one being changed and may keep its number; a new one
    // has slot -1, so any match is refused.
    if (other.Get("DES:DESKEY1").ok() && other.Current() != slot)
      return f.Refuse("DES:DESC_NO", "This number already has a description");
    return Status::OK();
  });
}

}  // namespace kova::tailor
