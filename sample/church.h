// The sample church: a believable congregation made from fixed lists by a
// seeded generator, so that the same seed and date give the same records.
// demo1 fills the membership and donation group with it, demo2 the fund
// accounting group; tests and benchmarks call the same functions.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "sample/calendar.h"
#include "sample/output.h"
#include "runtime/core/status.h"

namespace kova::demo {

inline constexpr std::string_view kChurchName = "Sample Church of KOVA";
inline constexpr int kDefaultFamilies = 250;
// FAM:FAMILY_NO is a SHORT: no church can number more families than this.
inline constexpr int kMaxFamilies = 32767;

struct ChurchOptions {
  uint64_t seed = 1;
  Date today{};             // activity falls in the twelve months ending here
  int families = kDefaultFamilies;  // 1 .. kMaxFamilies
  std::string user_initials = "SYS";  // who entered the gifts and postings
};

// kBadArgument, with what is allowed, for families outside 1 .. kMaxFamilies
// or a day that is not a date of the years 1901 to 9999.
Status CheckOptions(const ChurchOptions& options);

// Called after each family with the families done and the total.
using Progress = std::function<void(int done, int total)>;

// Fills the 13 membership and donation files after CTL and SEC (all open in
// `files`, empty) and completes the control record that CTL holds (the name,
// address and pastor of the sample church, the donation quarter and ledger
// month of `today`, the attendance descriptions). kBadArgument for options
// outside their range; else the first failure of a file (kIo, kNoSpace).
Status FillMembership(FileSet& files, const ChurchOptions& options, const Progress& progress);

// Fills the 6 fund accounting files (all open in `files`, empty): funds, a
// chart of accounts, banks, vendors, a year of balanced postings with their
// checks and deposits, and budgets. The same returns as FillMembership.
Status FillLedger(FileSet& files, const ChurchOptions& options);

}  // namespace kova::demo
