// What every module program of the suite does at its start, beside signing
// in (signin.h): its data files opened with the owner password (keys rebuilt
// when the file asks for it), the help file found, and the entry fields set
// from the settings.
#pragma once

#include <filesystem>
#include <string_view>

#include "runtime/core/settings.h"
#include "runtime/core/status.h"
#include "runtime/files/recfile.h"

namespace kova::suite {

inline constexpr std::string_view kDateFormatSetting = "KOVA_DATE_FORMAT";  // MDY, DMY or YMD
inline constexpr std::string_view kHelpFileName = "KOVA.HLP";
inline constexpr std::string_view kHelpDirSetting = "KOVA_HELP_DIR";

// Opens `file` with `owner_password` (used when its declaration asks for
// one). When the keys must be rebuilt (kRebuildKeys), rebuilds them. Returns
// the status of the open or of the rebuild.
Status OpenSuiteFile(DataFile& file, std::string_view owner_password);

// Reads the control record (CTL:CHURCH_NO 1 by CTL:CHCKEY1) into ctl's
// buffer. kNoRecord when it is not there.
Status ReadControl(DataFile& ctl);

// The date order every entry and column uses, from KOVA_DATE_FORMAT.
void ApplyEntrySettings(const Settings& settings);

// The help file: KOVA.HLP in `data_dir`, else in the KOVA_HELP_DIR setting's
// directory, else beside the program, in ../docs or ../../docs from it, or
// in ../share/kova from it. When none exists, the plain name (F1 then says
// there is no help).
std::filesystem::path FindHelpFile(const std::filesystem::path& data_dir, const Settings& settings);

}  // namespace kova::suite
