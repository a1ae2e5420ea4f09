// Where a finished report goes: the viewer on the screen, the printer, or a
// file the operator names. The viewer and the printer are reached through
// the launch service, as the manual is: "LIST file" (KOVA_VIEWER) and
// "COPY file PRN" (KOVA_PRINT_COMMAND, given the text on its standard input).
#pragma once

#include <filesystem>
#include <string_view>

#include "runtime/core/status.h"

namespace kova {

class Launcher;

enum class ReportDestination { kScreen, kPrinter, kFile };

// The names the report windows show for each destination.
std::string_view DestinationName(ReportDestination d);

// Shows `text` in the viewer. The text is written to a private temporary
// file (mode 0600, since reports carry people's details), which is removed
// when the viewer ends. Returns kOk; kNoFile when the viewer cannot be
// started; kNoSpace or kIo when the temporary file cannot be written.
Status ShowReport(std::string_view text, Launcher& launcher);

// Sends `text` to the print command through a private temporary file, removed
// afterwards. Returns kOk when the print command ended with code 0; kNoFile
// when it cannot be started; kIo when it ended with another code (the text
// names it: nothing may have been printed); kNoSpace or kIo when the
// temporary file cannot be written.
Status PrintReport(std::string_view text, Launcher& launcher);

// Writes `text` to `path` so that the file is either the whole report or as
// it was before: a temporary file beside it is written, synced and renamed
// over it. An existing file is replaced only when `replace` is set.
// Returns kOk; kDuplicate when the file exists and `replace` is not set;
// kNoAccess when the name is a directory or anything but a plain file (a
// link is replaced, never written through), or the directory refuses the
// write; kNoFile when the directory does not exist; kNoSpace when the disk is
// full; kIo for other failures. On failure nothing is left behind.
Status SaveReport(std::string_view text, const std::filesystem::path& path, bool replace);

}  // namespace kova
