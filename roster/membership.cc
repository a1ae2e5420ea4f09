/*
 * Opens and closes the membership data files as one set and caches a few texts from the control
 * record. The control file comes first, opened with the owner password, and its name and captions
 * are copied into members, so the text getters read no file. Open passes six files through OpenOne
 * and handles the four optional ones itself, closing everything if one of either group fails.
 */
#include "roster/membership.h"

#include "dictionary/dictionary.h"
#include "runtime/core/text.h"

namespace kova::roster {
namespace d = kova::dictionary;

std::string Str(const Record& r, std::string_view field) { return Clip(r.Text(field)); }

Membership::Membership(std::filesystem::path d_)
    : dir(std::move(d_)),
      ctl(d::kCtlMenu, dir), fam(d::kFam, dir), mbr(d::kMbr, dir), des(d::kDes, dir),
      dat(d::kDat, dir), org(d::kOrg, dir), skl(d::kSkl, dir),
      trn(d::kTrn, dir), mfd(d::kMfd, dir), atc(d::kAtc, dir), ato(d::kAto, dir) {}

namespace {

Status OpenOne(DataFile& f, const OpenOptions& o) {
  Status s = f.Open(o);
  // The rebuild's status replaces the first one, so a successful rebuild counts as a successful
  // open.
  if (s.code() == kRebuildKeys) s = f.RebuildKeys(o);
  if (!s.ok())
    return Status(s.code(), f.FileName() + ": " + s.text());
  return s;
}

}  // namespace

Status Membership::Open(const Settings& settings, bool batch) {
  OpenOptions owner{.owner_password = settings.OwnerPassword(), .read_only = true};
  Status s = OpenOne(ctl, owner);
  if (!s.ok()) return s;
  if (ctl.Set(0).ok() && ctl.Next().ok()) {
    church_name = Str(ctl.record(), "CTL:NAME");
    const char* names[4] = {"CTL:MEM1DESC", "CTL:MEM2DESC", "CTL:MEM5DESC", "CTL:MEM10DESC"};
    // The order of names fixes the slots that CodeCaption looks up.
    for (int i = 0; i < 4; ++i) mem_desc[i] = Str(ctl.record(), names[i]);
  }
  OpenOptions rw;
  rw.batch = batch;
  for (DataFile* f : {&fam, &mbr, &des, &dat, &org, &skl}) {
    s = OpenOne(*f, rw);
    if (!s.ok()) {
      Close();
      return s;
    }
  }
  OpenOptions ro;
  ro.read_only = true;
  for (DataFile* f : {&trn, &mfd, &atc, &ato}) {
    s = f->Open(ro);
    // An absent file is left closed and is no failure.
    if (s.code() == kNoFile) continue;
    if (s.code() == kRebuildKeys) s = f->RebuildKeys();
    // A read-only file cannot have its keys rebuilt here: say which to rebuild.
    if (!s.ok()) {
      Close();
      return Status(s.code(), f->FileName() + ": " + s.text());
    }
  }
  return Status::OK();
}

Status Membership::Close() {
  Status first;
  for (DataFile* f : {&fam, &mbr, &des, &dat, &org, &skl, &trn, &mfd, &atc, &ato, &ctl}) {
    Status s = f->Close();
    // A failure doesn't stop the loop; later failures are dropped.
    if (!s.ok() && first.ok()) first = Status(s.code(), f->FileName() + ": " + s.text());
  }
  return first;
}

std::string Membership::CodeCaption(int n) const {
  // Field 5 maps to slot 2, and any number other than 1, 2 or 5 falls to slot 3.
  int i = n == 1 ? 0 : n == 2 ? 1 : n == 5 ? 2 : 3;
  return mem_desc[i].empty() ? "Code " + std::to_string(n) : mem_desc[i];
}

}  // namespace kova::roster
