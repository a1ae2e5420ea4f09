/*
 * Asks where a finished report should go, sends it there and tells the operator the outcome.
 * SendReport runs the direction window first, and Esc there ends it with nothing sent. A file also
 * needs a name, and a yes before an existing one is replaced. The Status decides which message is
 * shown at the end.
 */
#include "suite/send_report.h"

#include "runtime/core/text.h"
#include "runtime/report/output.h"
#include "runtime/screen/dialog.h"
#include "runtime/screen/pick.h"

namespace kova::suite {

namespace {

constexpr Element kDirectionElements[] = {
    Box(1, 1, 10, 60, kDoubleLine),
    Text(1, 18, " Confirm Report Initiation "),
    Text(3, 5, "The report you have selected to print is:"),
    Text(6, 5, "Report direction currently set for:"),
    Text(7, 13, "F2 ", 0x1E),
    Text(7, 16, "toggles SCREEN, PRINTER and FILE"),
};
constexpr Var kDirectionVars[] = {{.row = 4, .col = 5, .width = 50, .attr = 0x1E},
                                  {.row = 6, .col = 41, .width = 7, .attr = 0x1E}};
constexpr Field kDirectionFields[] = {Pause(9, 7, "Press ESC to cancel - Any other key to proceed")};
// F2 goes through the directions in this order and wraps from the last to the first; the window
// opens on the first.
constexpr ReportDestination kOrder[] = {ReportDestination::kScreen, ReportDestination::kPrinter,
                                        ReportDestination::kFile};

// The direction chosen in the window, or false for Esc.
bool ChooseDestination(Runtime& rt, std::string_view title, std::string_view help,
                       ReportDestination* out) {
  const ScreenSpec spec{.rows = 10, .cols = 60, .row = kPlaced, .col = kPlaced, .attr = 0x1F,
                        .help = help, .elements = kDirectionElements, .vars = kDirectionVars,
                        .fields = kDirectionFields};
  ScreenGuard window(rt, spec);
  window->Store(0, Centre(title, 50));
  for (size_t d = 0;;) {
    window->Store(1, DestinationName(kOrder[d]));
    // The alert keys are set anew on each pass and cleared again before either return, so they do
    // not outlast the window.
    rt.ClearAlerts();
    rt.Alert(kKeyEsc);
    rt.Alert(kKeyF2);
    rt.Select(1);
    rt.Accept();
    // F2 ends the pause like any other key, so it is caught here and the window asks again with
    // the next direction.
    if (rt.key() == kKeyF2) {
      d = (d + 1) % std::size(kOrder);
      continue;
    }
    rt.ClearAlerts();
    // *out is written only when the operator goes on, so the caller must not read it after false.
    if (rt.key() == kKeyEsc || rt.key() == kKeyScreenCancel) return false;
    *out = kOrder[d];
    return true;
  }
}

// Saves to a file the operator names. False when nothing was asked of it.
bool SaveToFile(Runtime& rt, const std::string& text, std::string_view help, Status* s,
                std::string* done) {
  std::string name;
  if (!AskText(rt, "Save the report", "File name: ", 40, &name, help) || Clip(name).empty())
    return false;
  name = Clip(name);
  *s = SaveReport(text, name, false);
  // The first save is made with false, and kDuplicate is what brings up the question; only a yes
  // leads to the second save with true.
  if (s->code() == kDuplicate) {
    if (AskYesNo(rt, "The file " + name + " already exists. Replace it? (Y/N)") != Answer::kYes)
      return false;
    *s = SaveReport(text, name, true);
  }
  *done = "The report was saved in " + name + ".";
  return true;
}

}  // namespace

void SendReport(Runtime& rt, Launcher& launcher, std::string_view title, const std::string& text,
                std::string_view help) {
  ReportDestination where;
  if (!ChooseDestination(rt, title, help, &where)) return;
  Status s;
  std::string done;
  switch (where) {
    // Nothing is put in done here, so a report shown on the screen is followed by no message
    // unless it failed.
    case ReportDestination::kScreen: s = ShowReport(text, launcher); break;
    case ReportDestination::kPrinter:
      s = PrintReport(text, launcher);
      done = "The report was sent to the printer.";
      break;
    case ReportDestination::kFile:
      if (!SaveToFile(rt, text, help, &s, &done)) return;
      break;
  }
  // The status is tested first because done is filled in even when printing or saving failed.
  if (!s.ok()) Tell(rt, s.text());
  else if (!done.empty()) Tell(rt, done, false);
}

}  // namespace kova::suite
