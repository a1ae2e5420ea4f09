// A small church for the Donations tests: a control record, members with
// envelopes, families, funds, and empty member-fund and transaction files,
// in a temporary folder of its own.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "gifts/donation_files.h"
#include "gifts/period.h"
#include "runtime/core/clock.h"

namespace kova::gifts::testing {

inline constexpr const char* kOwner = "TESTOWNER";

class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

struct MemberRow {
  int32_t no;
  std::string envelope, last, first;
  int16_t family = 0;
  std::string combine = "";  // "Y": gifts on the family's statement
};
struct FundRow {
  int32_t no;
  std::string name;
};

// The members 1..4 (envelopes "101".."104"; 1 and 2 one family) and the
// funds 1 "GENERAL", 2 "BUILDING", 3 "MISSIONS" when the lists are empty.
void MakeChurch(const std::filesystem::path& dir, Period p, std::vector<MemberRow> members = {},
                std::vector<FundRow> funds = {});

class FixedClock : public Clock {
 public:
  explicit FixedClock(DateTime t) : t_(t) {}
  DateTime Now() const override { return t_; }
  int64_t MonotonicMs() const override { return 0; }
  DateTime t_;
};

// The stored amounts of a member, a member and fund, a fund (zeros when absent).
Amounts MemberAmounts(DonationFiles& f, int32_t member, int32_t* last_donate = nullptr);
Amounts MemberFundAmounts(DonationFiles& f, int32_t member, int32_t fund);
Amounts FundAmounts(DonationFiles& f, int32_t fund);

// Amounts written out: {cont1..4, qtd, ytd, ly1..4}.
Amounts A(std::array<int64_t, 10> v);

}  // namespace kova::gifts::testing
