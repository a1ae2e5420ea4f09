// The files of the membership module, opened together: the six membership
// files for reading and writing, the control record for the church's name and
// the captions of the member codes, and the donation and attendance files
// read only, to know whether a member may be deleted.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "runtime/core/settings.h"
#include "runtime/core/status.h"
#include "runtime/files/recfile.h"

namespace kova::roster {

struct Membership {
  explicit Membership(std::filesystem::path dir = ".");

  // Opens every file. A file whose keys must be rebuilt is rebuilt here.
  // `batch` opens the six membership files for a bulk load (see
  // OpenOptions::batch). The donation and attendance files may be absent
  // (nothing then names a member). Returns kOk or the first failure, its text
  // naming the file; the files opened before it are closed again.
  Status Open(const Settings& settings, bool batch = false);
  // Closes every file; returns the first failure.
  Status Close();

  // The church's name (CTL:NAME) without trailing blanks, or "" when the
  // control record cannot be read.
  std::string ChurchName() const { return church_name; }
  // The caption of member code field `n` (1, 2, 5 or 10): CTL:MEMnDESC, or
  // "Code n" when it is blank.
  std::string CodeCaption(int n) const;

  std::filesystem::path dir;
  DataFile ctl, fam, mbr, des, dat, org, skl;
  // Read only; not open when the file does not exist.
  DataFile trn, mfd, atc, ato;

  std::string church_name;
  std::string mem_desc[4];  // CTL:MEM1DESC, MEM2DESC, MEM5DESC, MEM10DESC
};

// The record's field `field` without trailing blanks.
std::string Str(const Record& r, std::string_view field);

}  // namespace kova::roster
