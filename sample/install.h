// Putting the sample church into a data directory safely: what it would
// replace there, and the build of a whole group as one replacement of its
// files (all or nothing, the old files held against other programs until
// then), with CTL and SEC seeded as the initializer's creation sequence
// seeds them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "dataseed/creation.h"
#include "sample/church.h"
#include "runtime/core/settings.h"

namespace kova::demo {

struct Holding {
  std::string file;      // "MBR_KOVA.DAT"
  uint64_t records = 0;
  std::string problem;   // when the file could not be read: why (it counts as holding data)
};

// The files of `group` in `dir` that hold records or cannot be read: what a
// build would replace. Missing and empty files are not listed.
std::vector<Holding> WhatWouldBeReplaced(dataseed::Group group, const std::filesystem::path& dir,
                                         const Settings& settings);

struct Built {
  std::vector<std::pair<std::string, uint64_t>> records;  // file, records, in creation order
};

// Builds `group` of the sample church and puts its files in place in `dir`
// together; the other group's files are never touched. The initializer's
// creation sequence makes the seed records in a work folder inside `dir`
// (removed again). On any failure before the files are put in place
// (kBadArgument, kIo, kNoSpace, kNoAccess: also "NAME is in use by another
// program" when a program has one of the group's files open) every old file
// is left as it was; the text names the file. A failure while they are put
// in place is finished by the next open of the directory's files. `built`
// (may be null) receives the record counts.
Status BuildGroup(dataseed::Group group, const std::filesystem::path& dir, const Settings& settings,
                  const ChurchOptions& options, const Progress& progress, Built* built);

}  // namespace kova::demo
