// A member's year in the sample church, written to the files: special
// dates, organizations, skills, gifts and pledges, attendance, visits, and
// the member record with the amounts and dates that follow from them.
#pragma once

#include <array>

#include "sample/church.h"
#include "sample/family.h"
#include "sample/giving.h"
#include "sample/year.h"

namespace kova::demo {

// The totals of each donation fund (index fund number - 1), summed as the
// members' transactions are written.
using FundTotals = std::array<Totals, 6>;

// Writes every member of `f` and what is theirs (DAT, ORG, SKL, MFD, TRN, ATC,
// ATO, VIS, MBR). The first failure of a file is returned.
Status WriteMembers(FileSet& files, const ChurchOptions& o, const Year& y, const Family& f,
                    FundTotals& funds);

}  // namespace kova::demo
