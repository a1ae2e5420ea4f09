// Sending a finished report where the operator chooses, as every module's
// report menu does: the "Confirm Report Initiation" window, F2 cycling
// SCREEN, PRINTER and FILE, then the viewer, the print command or a file
// named in a window (an existing one replaced only when the operator says so).
#pragma once

#include <string>
#include <string_view>

#include "runtime/launch/launch.h"
#include "runtime/screen/screen.h"

namespace kova::suite {

// Esc or screen-cancel in the window sends nothing. A failure of the viewer,
// the printer or the file is told in a window; so is where a report went.
// F1 shows `help`.
void SendReport(Runtime& rt, Launcher& launcher, std::string_view title, const std::string& text,
                std::string_view help);

}  // namespace kova::suite
