/*
 * Opens, closes and reads the donation files as one set. Open and Close put the file's name before
 * an error, so that the operator can tell which one failed. The period lives in the single control
 * record, which ReadControl brings into the buffer for both ReadPeriod and WritePeriod. The path
 * list at the end works from the file declarations and needs no open file.
 */
#include "gifts/donation_files.h"

#include "dictionary/dictionary.h"
#include "runtime/core/text.h"

namespace kova::gifts {

namespace dict = kova::dictionary;

// The files are declared before dir_, so each takes its copy of dir before the last initializer
// moves it away.
DonationFiles::DonationFiles(std::filesystem::path dir, std::string owner_password)
    : ctl(dict::kCtlMenu, dir),
      mbr(dict::kMbr, dir),
      fnd(dict::kFnd, dir),
      mfd(dict::kMfd, dir),
      trn(dict::kTrn, dir),
      dir_(std::move(dir)),
      owner_password_(std::move(owner_password)) {}

namespace {
Status OpenOne(DataFile& f, const OpenOptions& o) {
  // A file already open is passed over, so Open can be called again after it stopped part way.
  if (f.is_open()) return Status::OK();
  Status s = f.Open(o);
  if (s.code() == kRebuildKeys) s = f.RebuildKeys(o);
  if (!s.ok()) return Status(s.code(), f.FileName() + ": " + s.text());
  return s;
}
}  // namespace

Status DonationFiles::Open() {
  OpenOptions with_password;
  with_password.owner_password = owner_password_;
  Status s = OpenOne(ctl, with_password);
  // After the first failure the remaining files are not tried.
  for (DataFile* f : {&mbr, &fnd, &mfd, &trn})
    if (s.ok()) s = OpenOne(*f, {});
  return s;
}

Status DonationFiles::Close() {
  Status first;
  // Every file is closed even when one fails; only the first error is kept.
  for (DataFile* f : {&ctl, &mbr, &fnd, &mfd, &trn}) {
    Status s = f->Close();
    if (!s.ok() && first.ok()) first = Status(s.code(), f->FileName() + ": " + s.text());
  }
  return first;
}

Status DonationFiles::ReadControl() {
  ctl.ClearBuffer();
  (void)ctl.record().SetNumber("CTL:CHURCH_NO", 1);
  Status s = ctl.Get("CTL:CHCKEY1");
  if (s.code() == kNoRecord) return Status(kNoRecord, "the control file has no control record");
  return s;
}

Status DonationFiles::ReadPeriod(Period* p) {
  Status s = ReadControl();
  if (!s.ok()) return s;
  p->year = int32_t(ctl.record().Number("CTL:CURRENT_YEAR"));
  p->quarter = int(ctl.record().Number("CTL:QUARTER_CD"));
  // The upper limit of 9998 lets the year end add one and still have a four-digit year.
  if (p->quarter < 1 || p->quarter > 4 || p->year < 1900 || p->year > 9998)
    return Status(kDamaged, "the control record's donation year " + std::to_string(p->year) +
                                " or quarter " + std::to_string(p->quarter) + " cannot be");
  return Status::OK();
}

Status DonationFiles::WritePeriod(const Period& p) {
  Status s = ReadControl();
  if (s.ok()) s = ctl.record().SetNumber("CTL:CURRENT_YEAR", p.year);
  if (s.ok()) s = ctl.record().SetNumber("CTL:QUARTER_CD", p.quarter);
  if (s.ok()) s = ctl.Put();
  return s;
}

Status DonationFiles::FundNames(std::map<int32_t, std::string>* out) {
  Status s = fnd.Set("FND:CHDKEY1");
  while (s.ok() && (s = fnd.Next()).ok())
    (*out)[int32_t(fnd.record().Number("FND:FUND_NO"))] = Clip(fnd.record().Text("FND:DESCRIPTION"));
  // kNoRecord is how the walk ends after the last fund, so it counts as success.
  return s.code() == kNoRecord ? Status::OK() : s;
}

std::vector<std::filesystem::path> DonationFilePaths(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> out;
  for (const FileDecl* d : {&dict::kCtl, &dict::kMbr, &dict::kFnd, &dict::kMfd, &dict::kTrn}) {
    const DataFile::Paths p = DataFile::FileNames(*d, dir);
    for (const auto& path : {p.data, p.keys, p.memo, p.tags}) {
      std::error_code ec;
      // A file without one of these parts has an empty path there.
      if (!path.empty() && std::filesystem::exists(path, ec)) out.push_back(path);
    }
  }
  return out;
}

}  // namespace kova::gifts
