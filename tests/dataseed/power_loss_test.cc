// The creation sequence when the power goes: the data directory lives in a
// PowerLossIo (the default Io of the run), which at a random write of a run
// turns the power off and at the restart keeps, drops or tears each write
// not yet synced and loses a part of the names made since the folder's last
// sync. After each restart every file of both groups opens (the first open
// finishing a replacement cut short), and they are either all the old files
// or all the new ones, never a mix; a run that returned has put the new
// ones in place. KOVA_CREATION_LOSSES sets how many (16 here; make stress
// runs more), KOVA_STRESS_SEED the choices.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <random>
#include <string>

#include "dataseed/creation.h"
#include "dictionary/dictionary.h"
#include "runtime/files/format.h"
#include "runtime/files/inspect.h"
#include "runtime/files/power_loss_io.h"
#include "runtime/files/recfile.h"
#include "runtime/files/replace.h"

namespace kova::dataseed {
namespace {

namespace dict = kova::dictionary;

class QuietDisplay : public CreationDisplay {
 public:
  void SetProgressLine(std::string_view) override {}
  void ShowFailure(const CreationFailure&) override {}
};

constexpr DateTime kToday{2026, 12, 20, 5, 30, 0};
constexpr Group kBoth[] = {Group::kMembershipDonation, Group::kFundAccounting};

long EnvOr(const char* name, long fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::atol(v) : fallback;
}

class CreationPowerLoss : public ::testing::Test {
 protected:
  void SetUp() override {
    files::SetDefaultIo(&io_);
    for (Group g : kBoth)
      for (const FileDecl* f : FilesOf(g)) files_.push_back(f);
  }
  void TearDown() override { files::SetDefaultIo(nullptr); }

  OpenOptions OptionsFor(const FileDecl& f) const {
    OpenOptions o;
    if (f.has(kFileOwner) || f.has(kFileEncrypted)) o.owner_password = settings_.OwnerPassword();
    return o;
  }
  // The id every file's data file carries (shared with its key and memo files).
  std::optional<uint64_t> IdOf(const FileDecl& f) {
    auto bytes = io_.Read(DataFile::FileNames(f, dir_).data);
    files::Header h;
    if (!bytes || bytes->size() < files::kHeaderSize ||
        !files::DecodeHeader(reinterpret_cast<const uint8_t*>(bytes->data()), h).ok())
      return std::nullopt;
    return h.file_id;
  }
  // Opens every file as a program would (rebuilding keys on 46) and checks
  // it; returns the records of the member file.
  uint64_t OpenEvery(long round) {
    uint64_t members = 0;
    for (const FileDecl* f : files_) {
      DataFile df(*f, dir_);
      Status s = df.Open(OptionsFor(*f));
      if (s.code() == kRebuildKeys) s = df.RebuildKeys(OptionsFor(*f));
      EXPECT_TRUE(s.ok()) << "round " << round << ": " << f->file_name << ": " << s.code() << " " << s.text();
      if (f == &dict::kMbr) members = df.Records();
      (void)df.Close();
      std::string report;
      s = CheckFile(*f, dir_, OptionsFor(*f), &report);
      EXPECT_TRUE(s.ok()) << "round " << round << ": " << f->file_name << ": " << s.text() << "\n" << report;
    }
    return members;
  }
  // One member, so that the files of a generation differ from new ones.
  void AddMember() {
    DataFile df(dict::kMbr, dir_);
    ASSERT_TRUE(df.Open().ok());
    ASSERT_TRUE(df.record().SetNumber("MBR:MEMBER_NO", 1).ok());
    ASSERT_TRUE(df.Add().ok()) << df.ErrorText();
    ASSERT_TRUE(df.Close().ok());
  }

  files::PowerLossIo io_;
  const std::filesystem::path dir_ = "/church";
  const Settings settings_ = Settings::FromText("", [](std::string_view) { return std::nullopt; });
  std::vector<const FileDecl*> files_;
  QuietDisplay display_;
};

TEST_F(CreationPowerLoss, AfterALossEitherEveryOldFileOrEveryNewOne) {
  ASSERT_TRUE(RunCreation(kBoth, dir_, settings_, kToday, display_).ok());
  AddMember();
  // How many writes a whole run makes: the power goes at one of them, or
  // (now and then) not before its end.
  const uint64_t before = io_.writes();
  ASSERT_TRUE(RunCreation(kBoth, dir_, settings_, kToday, display_).ok());
  const uint64_t run_writes = io_.writes() - before;
  AddMember();
  std::mt19937_64 rng(uint64_t(EnvOr("KOVA_STRESS_SEED", 1)) * 7919u);
  const long losses = EnvOr("KOVA_CREATION_LOSSES", 16);
  long kept_old = 0, put_new = 0, finished_at_open = 0;
  for (long round = 0; round < losses; ++round) {
    std::map<const FileDecl*, std::optional<uint64_t>> old_ids;
    for (const FileDecl* f : files_) old_ids[f] = IdOf(*f);
    io_.CutPowerAfter(1 + rng() % (run_writes + run_writes / 8));
    const bool returned = RunCreation(kBoth, dir_, settings_, kToday, display_).ok();
    io_.LosePower(rng());
    if (io_.Read(dir_ / files::kReplacementRecord)) ++finished_at_open;
    const uint64_t members = OpenEvery(round);
    if (HasFailure()) return;
    size_t old = 0;
    for (const FileDecl* f : files_) old += IdOf(*f) == old_ids[f];
    ASSERT_TRUE(old == 0 || old == files_.size())
        << "round " << round << ": " << old << " of the " << files_.size() << " files are the old ones";
    ASSERT_FALSE(returned && old != 0) << "round " << round << ": a run that returned left the old files";
    // The old files hold their member; the new ones are empty but for the seeds.
    ASSERT_EQ(members, old ? 1u : 0u) << "round " << round;
    if (old) {
      ++kept_old;
    } else {
      ++put_new;
      AddMember();
    }
  }
  std::printf("[ creation power ] losses: %ld, old files kept: %ld, new files in place: %ld, "
              "replacements finished at the next open: %ld (%llu writes a run)\n",
              losses, kept_old, put_new, finished_at_open, static_cast<unsigned long long>(run_writes));
}

}  // namespace
}  // namespace kova::dataseed
