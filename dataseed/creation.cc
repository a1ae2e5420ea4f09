// The creation sequence: the table of files in their fixed order, the seed
// records of CTL and SEC, and the loop that makes each file anew.
#include "dataseed/creation.h"

#include <algorithm>
#include <array>
#include <span>
#include <string>
#include <vector>

#include "dataseed/notice.h"
#include "dictionary/dictionary.h"
#include "runtime/core/password.h"
#include "runtime/core/record.h"
#include "runtime/core/text.h"
#include "runtime/files/recfile.h"
#include "runtime/files/replace.h"

namespace kova::dataseed {
namespace {

namespace dict = kova::dictionary;

// One row of a creation table. RunCreation keeps pointers to these rows while it works, which is
// sound because both tables have static storage.
struct CreationStep {
  std::string_view progress;  // stored, centred in 60, into PROGRESS_LINE
  const FileDecl* file;
};

// The row order is the order in which files are held, created and handed to before_replacing.
// FilesOf reads the dictionary's own list instead, so a file added or moved here needs the same
// change there.
constexpr std::array<CreationStep, 15> kMembershipDonationSteps{{
    {"Now Creating CTL_KOVA", &dict::kCtl},
    {"Now Creating SEC_KOVA", &dict::kSec},
    {"Now Creating FAM_KOVA", &dict::kFam},
    {"Now Creating MBR_KOVA", &dict::kMbr},
    {"Now Creating DAT_KOVA", &dict::kDat},
    {"Now Creating SKL_KOVA", &dict::kSkl},
    {"Now Creating ORG_KOVA", &dict::kOrg},
    {"Now Creating DES_KOVA", &dict::kDes},
    {"Now Creating MFD_KOVA", &dict::kMfd},
    {"Now Creating FND_KOVA", &dict::kFnd},
    {"Now Creating TRN_KOVA", &dict::kTrn},
    {"Now Creating VIS_KOVA", &dict::kVis},
    {"Now Creating APP_KOVA", &dict::kApp},
    {"Now Creating ATC_KOVA", &dict::kAtc},
    {"Now Creating ATO_KOVA", &dict::kAto},
}};

// Neither CTL nor SEC is in this group, so SeedOf gives an empty span for each row and these files
// are staged without a record.
constexpr std::array<CreationStep, 6> kFundAccountingSteps{{
    {"Now Creating ACCT_GL", &dict::kAcct},
    {"Now Creating TRAN_GL", &dict::kTran},
    {"Now Creating VEND_GL", &dict::kVend},
    {"Now Creating CHECK_GL", &dict::kCheck},
    {"Now Creating FUND_GL", &dict::kFund},
    {"Now Creating BANK_GL", &dict::kBank},
}};

// Where a seed value comes from.
enum class Source {
  kNumber,          // `number`
  kText,            // `text` ("" is the blank field)
  kTodayYear,       // the year of today's date
  kNotice,          // the suite's notice line
  kSetting,         // setting `text`, default `fallback`
  kPasswordDigest,  // the digest of setting `text` (default `fallback`)
};

// What `text` means depends on `source`: for kText it is the value itself, for kSetting and
// kPasswordDigest it is the name of a setting, with `fallback` as that setting's default. The
// other sources ignore both.
struct SeedValue {
  std::string_view field;
  Source source;
  // Defaulted so that a row can stop early, as CTL:NOTICE does after its source. Rows that give a
  // text must still write a 0 here, since the members are filled by position.
  int64_t number = 0;
  std::string_view text{};
  std::string_view fallback{};
};

// The control record, in record order.
constexpr std::array<SeedValue, 26> kControlRecord{{
    {"CTL:CHURCH_NO", Source::kNumber, 1},
    {"CTL:COUNTER", Source::kNumber, 0},
    {"CTL:RESERVED1", Source::kText, 0, ""},
    {"CTL:NAME", Source::kText, 0, "Your Church Name Here"},
    {"CTL:ADDRESS1", Source::kText, 0, "Address Line One"},
    {"CTL:ADDRESS2", Source::kText, 0, "Address Line Two"},
    {"CTL:ADDRESS3", Source::kText, 0, "Address Line Three"},
    {"CTL:PASTOR", Source::kText, 0, ""},
    {"CTL:QUARTER_CD", Source::kNumber, 1},
    {"CTL:PRINTFLAG", Source::kText, 0, "Y"},
    {"CTL:RESERVED2", Source::kText, 0, ""},
    {"CTL:NOTICE", Source::kNotice},
    {"CTL:SECURITY", Source::kText, 0, "N"},
    {"CTL:STATEMENTCD", Source::kText, 0, ""},
    {"CTL:CURRENT_YEAR", Source::kTodayYear},
    {"CTL:CASH_YEAR", Source::kTodayYear},
    {"CTL:CASH_MONTH", Source::kNumber, 1},
    {"CTL:MEM1DESC", Source::kText, 0, "USERDESC1"},
    {"CTL:MEM2DESC", Source::kText, 0, "USERDESC2"},
    {"CTL:MEM5DESC", Source::kText, 0, "USERDESC5"},
    {"CTL:MEM10DESC", Source::kText, 0, "USERDESC10"},
    {"CTL:ATDESC1", Source::kText, 0, "ATDESC1"},
    {"CTL:ATDESC2", Source::kText, 0, "ATDESC2"},
    {"CTL:ATDESC3", Source::kText, 0, "ATDESC3"},
    {"CTL:USERS", Source::kNumber, 0},
    {"CTL:NETWORK", Source::kText, 0, "N"},
}};

// The first user's record, in record order.
constexpr std::array<SeedValue, 14> kFirstUserRecord{{
    {"SEC:LAST_NAME", Source::kSetting, 0, kFirstUserLastSetting, kFirstUserLastDefault},
    {"SEC:FIRST_NAME", Source::kSetting, 0, kFirstUserFirstSetting, kFirstUserFirstDefault},
    {"SEC:USERINITS", Source::kSetting, 0, kFirstUserInitialsSetting, kFirstUserInitialsDefault},
    {"SEC:PASSWORD", Source::kPasswordDigest, 0, kFirstUserPasswordSetting,
     kFirstUserPasswordDefault},
    {"SEC:MEMBERSHIP", Source::kText, 0, "Y"},
    {"SEC:DONATION", Source::kText, 0, "Y"},
    {"SEC:ATTENDANCE", Source::kText, 0, "Y"},
    {"SEC:VISITATION", Source::kText, 0, "Y"},
    {"SEC:CASH_DISB", Source::kText, 0, "Y"},
    {"SEC:SETUP", Source::kText, 0, "Y"},
    {"SEC:REPORTS", Source::kText, 0, "Y"},
    {"SEC:MAILING", Source::kText, 0, "Y"},
    {"SEC:AP", Source::kText, 0, "Y"},
    {"SEC:SERMON", Source::kText, 0, "Y"},
}};

// Files are recognised by the address of their declaration, not by name, so a copy of dict::kCtl
// would get no seed. The empty span tells CreateOne to add no record.
std::span<const SeedValue> SeedOf(const FileDecl& file) {
  if (&file == &dict::kCtl) return kControlRecord;
  if (&file == &dict::kSec) return kFirstUserRecord;
  return {};
}

// Stores one seed value in the record buffer and passes on the setter's status, so that CreateOne
// can stop at the first value that is refused.
Status Assign(Record& r, const SeedValue& v, const Settings& settings, const DateTime& today) {
  switch (v.source) {
    case Source::kNumber: return r.SetNumber(v.field, v.number);
    case Source::kText: return r.SetText(v.field, v.text);
    case Source::kTodayYear: return r.SetNumber(v.field, today.year);
    case Source::kNotice: return r.SetText(v.field, kNoticeLine);
    case Source::kSetting: return r.SetText(v.field, settings.Get(v.text, v.fallback));
    case Source::kPasswordDigest: {
      std::string digest;
      // The digest is made from the user's password together with the owner password. If that
      // fails, its status is returned and the field is left unset.
      Status s = DigestUserPassword(settings.Get(v.text, v.fallback), settings.OwnerPassword(),
                                    &digest);
      return s.ok() ? r.SetText(v.field, digest) : s;
    }
  }
  // Reached only if `source` holds none of the enumerators. Having no default case lets the
  // compiler warn when a new source is added without a case above.
  return Status(kBadArgument, "unknown seed source");
}

// Create, seed, add, stage. The seed record is assembled in the file's
// record buffer before the file is created, so that nothing can fail
// between the create and the add but the file services themselves.
Status CreateOne(Replacement& rep, const FileDecl& file, const std::filesystem::path& dir,
                 const Settings& settings, const DateTime& today) {
  std::span<const SeedValue> seed = SeedOf(file);
  DataFile f(file, dir);
  // A refused value returns directly, without Abandon, because the file has not been created yet
  // at this point.
  for (const SeedValue& v : seed)
    if (Status s = Assign(f.record(), v, settings, today); !s.ok()) return s;

  OpenOptions opts;
  // Only files declared with an owner or as encrypted are given the owner password; for the rest
  // the option keeps its default.
  if (file.has(kFileOwner) || file.has(kFileEncrypted)) opts.owner_password = settings.OwnerPassword();
  Status s = rep.Create(f, opts);
  // Add writes the buffer filled above, so it has to follow Create. A file without seed values
  // skips it and goes on to Stage empty.
  if (s.ok() && !seed.empty()) s = f.Add();
  if (s.ok()) return rep.Stage(f);
  // Reached when Create or Add failed. `s` still holds that first failure, so the caller learns
  // the cause and not how the abandoning went.
  f.Abandon();
  return s;
}

// What the operator can do about a failure of each kind.
enum class Step { kBegin, kHold, kCreate, kBeforeReplacing, kInstall };

// Picks advice by step first, where the step says more than the code does. A case that does not
// match breaks out to the general advice by status code at the end.
std::string AdviceFor(Step step, const Status& s, bool committed) {
  const std::string again = " then run DATASEED again.";
  switch (step) {
    case Step::kBegin:
      // kNoAccess also covers plain permission trouble, so the status text decides which it is.
      // The phrase must stay the same as the one the replacement service writes, or the operator
      // gets the general permission advice instead; the same goes for the phrase tested under
      // kHold.
      if (s.code() == kNoAccess && s.text().find("already replacing") != std::string::npos)
        return "Another program is making new data files in this directory: wait until it "
               "has finished," + again;
      break;
    case Step::kHold:
      if (s.code() == kNoAccess && s.text().find("in use by another program") != std::string::npos)
        return "Leave every KOVA program that uses this file (on every workstation that "
               "shares this directory)," + again;
      break;
    case Step::kInstall:
      // Before the commit the old files still stand, so the general advice to run again applies.
      // After it, the advice leaves out running again, because the next open completes the
      // renames.
      if (!committed) break;
      return "Correct the cause given above. Until then some files may be new and others "
             "old: the next KOVA program that opens a data file here puts the rest in place.";
    case Step::kCreate:
    case Step::kBeforeReplacing:
      break;
  }
  if (s.code() == kNoSpace) return "Free some disk space in the data directory," + again;
  if (s.code() == kNoAccess)
    return "Make sure that you may create and replace files in the data directory," + again;
  return "Correct the cause given above," + again;
}

// Tells the operator, and gives the run's result: the file named, never by
// a temporary name of the run.
Status Fail(CreationDisplay& display, const Replacement& rep, Step step, std::string_view file,
            const Status& s) {
  std::string reason = s.text().empty() ? "error " + std::to_string(s.code()) : s.text();
  // Removes every occurrence of the run's temporary part: if that were "T1.", then
  // "T1.MBR_KOVA.DAT" would become "MBR_KOVA.DAT". The test for an empty string is needed because
  // find would match it at 0 each time and erase nothing, so the loop would never end.
  for (size_t at; !rep.Temporary().empty() && (at = reason.find(rep.Temporary())) != std::string::npos;)
    reason.erase(at, rep.Temporary().size());
  const bool changed = step == Step::kInstall && rep.committed();
  CreationFailure failure{std::string(file), Status(s.code(), reason), AdviceFor(step, s, changed), changed};
  display.ShowFailure(failure);
  // Avoids naming the file twice. With no file, or with its name already in the reason, the reason
  // goes back as it is; otherwise the name is put in front, as in "MBR_KOVA.DAT: error 5".
  if (file.empty() || reason.find(file) != std::string::npos) return failure.reason;
  return Status(s.code(), std::string(file) + ": " + reason);
}

// The tables have 15 and 6 rows and so are different types; both arms are converted to a span to
// give the conditional one common type.
std::span<const CreationStep> StepsOf(Group group) {
  return group == Group::kMembershipDonation ? std::span<const CreationStep>(kMembershipDonationSteps)
                                             : std::span<const CreationStep>(kFundAccountingSteps);
}

}  // namespace

std::span<const FileDecl* const> FilesOf(Group group) {
  return group == Group::kMembershipDonation ? std::span<const FileDecl* const>(dict::kMembershipDonationFiles)
                                             : std::span<const FileDecl* const>(dict::kFundAccountingFiles);
}

Status RunCreation(std::span<const Group> groups, const std::filesystem::path& dir,
                   const Settings& settings, const DateTime& today, CreationDisplay& display,
                   const BeforeReplacing& before_replacing) {
  std::vector<const CreationStep*> steps;
  std::vector<const FileDecl*> files;
  for (Group g : groups)
    for (const CreationStep& step : StepsOf(g)) {
      steps.push_back(&step);
      files.push_back(step.file);
    }
  // With no groups chosen the run succeeds here, before Begin, so the directory's lock is not
  // taken and the display is not touched.
  if (files.empty()) return Status::OK();

  Replacement rep(dir);
  if (Status s = rep.Begin(); !s.ok()) return Fail(display, rep, Step::kBegin, "", s);
  // All files are held before the first is created, so one file in use ends the run before any
  // creation work is done.
  for (const FileDecl* f : files)
    if (Status s = rep.Hold(*f); !s.ok()) return Fail(display, rep, Step::kHold, f->file_name, s);
  for (const CreationStep* step : steps) {
    display.SetProgressLine(Centre(step->progress, 60));
    if (Status s = CreateOne(rep, *step->file, dir, settings, today); !s.ok())
      return Fail(display, rep, Step::kCreate, step->file->file_name, s);
  }
  // An empty std::function tests false, which is how the default argument skips this step. It has
  // to come before Install, while the old files are still in place to be copied.
  if (before_replacing) {
    if (Status s = before_replacing(dir, files); !s.ok())
      return Fail(display, rep, Step::kBeforeReplacing, "", s);
  }
  if (Status s = rep.Install(); !s.ok()) return Fail(display, rep, Step::kInstall, "", s);
  return Status::OK();
}

Status RunGroup(Group group, const std::filesystem::path& dir, const Settings& settings,
                const DateTime& today, CreationDisplay& display) {
  // The span passed on only views this array, which lives until RunCreation has returned.
  const Group groups[] = {group};
  return RunCreation(groups, dir, settings, today, display);
}

// Walks the same table that CreateOne seeds from, so the settings and defaults measured here are
// the ones that will be stored.
Status CheckFirstUser(const Settings& settings) {
  for (const SeedValue& v : kFirstUserRecord) {
    if (v.source != Source::kSetting && v.source != Source::kPasswordDigest) continue;
    const int field = dict::kSec.field_index(v.field);
    // The password is measured against what the digest takes, not against SEC:PASSWORD, since that
    // field receives the digest. A field name the dictionary does not know gives a limit of 0, so
    // any value but an empty one is refused.
    const size_t limit = v.source == Source::kPasswordDigest
                             ? kUserPasswordWidth
                             : (field < 0 ? 0 : dict::kSec.fields[static_cast<size_t>(field)].width);
    const size_t length = settings.Get(v.text, v.fallback).size();
    // A value that exactly fills its field passes: "SYS" has 3 characters for the 3 of
    // SEC:USERINITS. "ABCD" would be refused as 4 characters long where at most 3 are held.
    if (length <= limit) continue;
    return Status(kBadValue, std::string(v.text) + " is " + std::to_string(length) +
                                 " characters long, but the first user's " +
                                 (v.source == Source::kPasswordDigest ? "password" : std::string(v.field)) +
                                 " holds at most " + std::to_string(limit) +
                                 ": shorten it. Nothing was created.");
  }
  return Status::OK();
}

}  // namespace kova::dataseed
