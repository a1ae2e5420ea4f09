/*
 * Moves the donation files from one period to the next. CloseQuarter and CloseYear first refuse
 * while a batch is unposted, then read the period, check that its quarter fits and pass the new
 * period to Close with a rule for the amounts expected under it. Close plans the totals and runs
 * them and the new period through one journal. The year end first closes the files, copies them to
 * a backup folder and opens them again.
 */
#include "gifts/closing.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "gifts/batch.h"
#include "gifts/journal.h"

namespace kova::gifts {

namespace fs = std::filesystem;

namespace {

Status RefuseOpen(DonationFiles& f, const char* what) {
  bool open = false;
  Status s = AnyOpen(f, &open);
  if (s.ok() && open)
    return Status(kNotSupported, std::string("A batch is not yet posted: post or drop it before ") + what + ".");
  return s;
}

// The new period joins the planned totals as the last entry of the same journal, so both are
// carried out by one RunJournal call. If PlanTotals fails, the journal is not run.
Status Close(DonationFiles& f, const Period& to, const Expected& expected, const std::string& what,
             CloseResult* out) {
  out->to = to;
  out->plan = TotalsPlan{};
  out->plan.journal.what = what;
  Status s = PlanTotals(f, to, expected, &out->plan);
  if (!s.ok()) return s;
  JournalEntry ctl;
  ctl.file = JournalEntry::kCtl;
  const FileDecl& d = f.ctl.decl();
  ctl.values = {{uint8_t(d.field_index("CTL:CURRENT_YEAR")), to.year},
                {uint8_t(d.field_index("CTL:QUARTER_CD")), to.quarter}};
  out->plan.journal.entries.push_back(std::move(ctl));
  return RunJournal(f, out->plan.journal, &out->plan.problems);
}

Status SysError(const std::string& what, const fs::path& p) {
  // errno is saved first, since building the strings below may change it.
  const int e = errno;
  return Status(e == ENOSPC || e == EDQUOT ? kNoSpace : kIo, what + " " + p.string() + ": " + std::strerror(e));
}

Status SyncPath(const fs::path& p, bool dir) {
  int fd = ::open(p.c_str(), (dir ? O_RDONLY | O_DIRECTORY : O_RDONLY) | O_CLOEXEC);
  if (fd < 0) return SysError("cannot open", p);
  const int rc = ::fsync(fd);
  ::close(fd);
  return rc == 0 ? Status::OK() : SysError("cannot sync", p);
}

}  // namespace

Status CloseQuarter(DonationFiles& f, CloseResult* out) {
  Status s = RefuseOpen(f, "closing the quarter");
  if (s.ok()) s = f.ReadPeriod(&out->from);
  if (!s.ok()) return s;
  if (out->from.quarter == 4)
    return Status(kNotSupported, "Quarter 4 is closed by the year end.");
  const Period to{out->from.year, out->from.quarter + 1};
  // Quarters count from 1 and cont from 0: closing quarter 2 opens quarter 3, whose amount is
  // cont[2].
  const size_t q = size_t(to.quarter - 1);
  return Close(f, to, [q](Amounts a) { a.qtd = a.cont[q]; return a; },
               "close of quarter " + std::to_string(out->from.quarter) + " of " + std::to_string(to.year), out);
}

Status CloseYear(DonationFiles& f, CloseResult* out) {
  Status s = RefuseOpen(f, "closing the year");
  if (s.ok()) s = f.ReadPeriod(&out->from);
  if (!s.ok()) return s;
  if (out->from.quarter != 4)
    return Status(kNotSupported, "Quarter " + std::to_string(out->from.quarter) +
                                     " is open: close the quarters up to 4 before the year.");
  if (!(s = f.Close()).ok()) return s;
  s = BackupDonationFiles(f.dir(), out->from.year, &out->backup);
  // The files are opened again even when the backup failed, so the caller is not left with closed
  // files; the backup's error is reported first.
  Status reopened = f.Open();
  if (!s.ok()) return s;
  if (!reopened.ok()) return reopened;
  const Period to{out->from.year + 1, 1};
  return Close(f, to, [](Amounts a) {
      // The quarters must be copied to last year before they are cleared.
      a.ly = a.cont;
      a.cont = {};
      a.qtd = a.ytd = 0;
      return a;
    },
    "year end of " + std::to_string(out->from.year) + " (backup in " + out->backup.string() + ")", out);
}

Status BackupDonationFiles(const fs::path& dir, int32_t year, fs::path* made) {
  const std::string base = "YE" + std::to_string(year);
  std::string name = base;
  std::error_code ec;
  // If YE2019 and YE2019.2 exist, the name becomes YE2019.3; an earlier backup is not overwritten.
  for (int n = 2; fs::exists(dir / name, ec); ++n) name = base + "." + std::to_string(n);
  const fs::path tmp = dir / (base + ".TMP");
  // Clears what an interrupted backup of the same year left behind.
  fs::remove_all(tmp, ec);
  if (!fs::create_directory(tmp, ec)) return Status(kIo, "cannot make the backup folder " + tmp.string() + ": " + ec.message());
  for (const fs::path& p : DonationFilePaths(dir)) {
    const fs::path to = tmp / p.filename();
    if (!fs::copy_file(p, to, fs::copy_options::overwrite_existing, ec)) {
      fs::remove_all(tmp, ec);
      return Status(ec == std::errc::no_space_on_device ? kNoSpace : kIo,
                    "cannot back up " + p.filename().string() + ": " + ec.message());
    }
    Status s = SyncPath(to, false);
    if (!s.ok()) return s;
  }
  // The order matters: the copies and their folder are synced before the rename, so the final name
  // does not appear on a half-written backup. Syncing the parent then makes the rename itself
  // last.
  Status s = SyncPath(tmp, true);
  if (s.ok() && ::rename(tmp.c_str(), (dir / name).c_str()) != 0) s = SysError("cannot rename", tmp);
  if (s.ok()) s = SyncPath(dir, true);
  if (s.ok()) *made = name;
  return s;
}

}  // namespace kova::gifts
