/*
 * Asks the operator for a password and turns it into a user with rights, unless the control record
 * has security off. SignIn loops over a small form and hands what was typed to FindUser, which
 * looks up its digest in the security file. The lookup leaves the user's record in sec's buffer,
 * and SignIn builds the user from there before it checks the module's flag, so nothing may move
 * sec in between.
 */
#include "suite/signin.h"

#include <string>

#include "runtime/core/password.h"
#include "runtime/core/text.h"
#include "runtime/screen/dialog.h"
#include "runtime/screen/form.h"

namespace kova::suite {
namespace {

constexpr uint8_t kWindowAttr = 0x1F;
constexpr Element kSignInElements[] = {
    Box(1, 1, 9, 50, kDoubleLine, kWindowAttr),
    Text(1, 20, " Sign In ", 0x1E),
    Text(4, 12, "Password:", kWindowAttr),
    Text(6, 6, "Type your password and press Enter.", kWindowAttr),
    Text(7, 6, "Esc leaves the program.", kWindowAttr),
};
constexpr ScreenSpec kSignInWindow{.rows = 9, .cols = 50, .row = kPlaced, .col = kPlaced,
                                   .attr = kWindowAttr, .help = "SIGNIN",
                                   .elements = kSignInElements};
constexpr Entry kPasswordEntry[] = {
    {.kind = EntryKind::kPassword, .row = 4, .col = 22, .caption = "Password", .width = 8}};
constexpr FormSpec kSignInForm{.screen = kSignInWindow, .entries = kPasswordEntry,
                               .message_row = 3, .message_col = 2, .message_width = 48,
                               .ask_on_leave = false};

// Just the first character counts, in either case; an empty field means security is off.
bool SecurityOn(const Record& control) {
  const std::string s = control.Text("CTL:SECURITY");
  return !s.empty() && (s[0] == 'Y' || s[0] == 'y');
}

}  // namespace

// The digest is made from the typed and the owner password together, so the owner password must be
// the one the stored digests were made with.
Status FindUser(DataFile& sec, std::string_view typed, std::string_view owner_password) {
  std::string digest;
  Status s = DigestUserPassword(typed, owner_password, &digest);
  if (!s.ok()) return s;
  sec.ClearBuffer();
  if (!(s = sec.record().SetText("SEC:PASSWORD", digest)).ok()) return s;
  return sec.Get("SEC:KEY2");
}

Status SignIn(Runtime& rt, const Record& control, DataFile& sec, Module module,
              std::string_view owner_password, User* user) {
  *user = User();
  if (!SecurityOn(control)) {
    *user = User::Everyone();
    return Status::OK();
  }
  const ModuleRight& right = RightOf(module);
  Record scratch(control.decl());  // the form needs a record; the password is its own value
  int tries = 0;
  for (;;) {
    std::string typed;
    {
      Form form(rt, kSignInForm, scratch);
      // After one wrong password tries is 1 and 3 - 1 gives "2 tries left"; after the second it
      // says "1 try left".
      if (tries > 0)
        form.Message("That password is not known: " + std::to_string(kSignInTries - tries) +
                     (kSignInTries - tries == 1 ? " try left" : " tries left"));
      if (form.Run() != Form::Result::kConfirmed)
        return Status(kNoAccess, "signing in was given up");
      typed = form.Value(0);
    }
    if (Clip(typed).empty()) continue;  // nothing typed is not a try
    const Status s = FindUser(sec, typed, owner_password);
    if (s.ok()) break;
    // Only kNoRecord counts as a wrong password; a read error ends the sign-in at once.
    if (s.code() != kNoRecord) {
      Tell(rt, "The users cannot be read: " + s.text());
      return s;
    }
    if (++tries == kSignInTries) {
      Tell(rt, "Three passwords were not known. " + std::string(right.title) + " ends.");
      return Status(kNoAccess, "three passwords were not known");
    }
  }
  *user = User::FromRecord(sec.record());
  // *user is already filled when the right is missing, so a caller must go by the status.
  if (!user->Has(right.flag)) {
    Tell(rt, user->first_name() + " " + user->last_name() + " may not use " +
                 std::string(right.title) + ". Ask the person who keeps the users for the right.");
    return Status(kNoAccess, "no right to " + std::string(right.title));
  }
  return Status::OK();
}

}  // namespace kova::suite
