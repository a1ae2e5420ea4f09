// Small questions and messages in a window of their own, over whatever the
// program shows: "Save changes? (Y/N/Esc)", "Delete this record? (Y/N)".
// The window is centred, 7 rows by 64 columns, white on red for a warning
// and black on grey otherwise; closing it uncovers the display as it was.
#pragma once

#include <string_view>

#include "runtime/screen/screen.h"

namespace kova {

enum class Answer { kYes, kNo, kEsc };

// Shows `question` (one or two lines of 60, broken at a blank) and waits for
// Y or N (either case); Esc answers kEsc only when `esc` is true, else it is
// a No. Other keys are ignored. F1 shows `help` (empty: the screen's topic).
Answer AskYesNo(Runtime& rt, std::string_view question, bool esc = false,
                std::string_view help = {});

// Shows `text` (one or two lines of 60) with "Press any key to continue" and
// waits for a key. `warning`: in the warning colours.
void Tell(Runtime& rt, std::string_view text, bool warning = true);

}  // namespace kova
