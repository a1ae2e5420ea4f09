// The data files Donations works on, opened together: the control record
// (the donation year and quarter, the church's name and address), members,
// funds, member funds and transactions. One object per program run.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

#include "gifts/period.h"
#include "runtime/core/status.h"
#include "runtime/files/recfile.h"

namespace kova::gifts {

class DonationFiles {
 public:
  DonationFiles(std::filesystem::path dir, std::string owner_password);
  DonationFiles(const DonationFiles&) = delete;
  DonationFiles& operator=(const DonationFiles&) = delete;

  // Opens the five files, rebuilding the keys of any that asks for it (46).
  // Returns the first failure (kNoFile, kBadPassword, kDamaged, ...) with
  // the file's name in the text; the files opened before it stay open.
  Status Open();
  // Closes all five; returns the first failure.
  Status Close();

  // The control record's donation year and open quarter. kNoRecord when the
  // control file has no record 1; kDamaged when its quarter is not 1..4.
  Status ReadPeriod(Period* p);
  // Writes them into the control record (the rest of it unchanged).
  Status WritePeriod(const Period& p);
  // Reads record 1 of the control file into ctl's buffer.
  Status ReadControl();
  // Every fund's name by its number; the files' codes on failure.
  Status FundNames(std::map<int32_t, std::string>* out);

  const std::filesystem::path& dir() const { return dir_; }

  DataFile ctl, mbr, fnd, mfd, trn;

 private:
  std::filesystem::path dir_;
  std::string owner_password_;
};

// The donation files on disk, as the year end backs them up: the control,
// member, fund, member fund and transaction files with their key, memo and
// check files (those that exist).
std::vector<std::filesystem::path> DonationFilePaths(const std::filesystem::path& dir);

}  // namespace kova::gifts
