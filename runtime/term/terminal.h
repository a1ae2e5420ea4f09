// The platform boundary: everything the run time asks of a terminal. The real
// one (AnsiTerminal) drives a Linux terminal through ANSI sequences; tests use
// HeadlessTerminal, which scripts keys and keeps the last grid for comparison.
#pragma once

#include <memory>

#include "runtime/core/clock.h"
#include "runtime/core/status.h"
#include "runtime/term/cell.h"

namespace kova {

// The environment variable by which a program that keeps the alternate
// screen across a child tells that child so: its value is the holder's
// process id. A terminal started in a direct child of that process does not
// leave the alternate screen when it stops (its parent repaints over what it
// leaves), so no shell screen flashes between the two programs; it does
// when the holder is gone. The launcher sets it (runtime/launch).
inline constexpr char kScreenHeldVariable[] = "KOVA_SCREEN_HELD";

class Terminal {
 public:
  virtual ~Terminal() = default;

  // Takes the terminal: alternate screen, raw input, autowrap off, cursor
  // hidden. On failure nothing is changed.
  virtual Status Start() = 0;
  // Gives the terminal back exactly as Start() found it. Safe to call twice
  // and from the end-of-program path.
  virtual void Stop() = 0;

  // Makes the terminal show `grid` and `cursor`: writes only the cells that
  // differ from what it shows now, in one flush.
  virtual void Present(const Grid& grid, const Cursor& cursor) = 0;
  // The next Present() repaints every cell (after a child program ran).
  virtual void Invalidate() = 0;

  // Waits up to `timeout_ms` (-1: for ever) for one key; kNoKey on time-out.
  virtual int ReadKey(int timeout_ms) = 0;
  // Drops every key typed so far and not yet read (type-ahead), so that the
  // next ReadKey() waits for a key typed from now on.
  virtual void DiscardInput() = 0;

  // Leaves the terminal to a child program and takes it back afterwards,
  // whatever the child left. The child gets the modes the terminal had
  // before Start (cooked input, attributes off, autowrap on, cursor shown)
  // but stays on the alternate screen, so the program's last screen (a wait
  // screen) stays in view until the child draws over it; Resume repaints
  // everything in one write, covering what the child left.
  virtual void Suspend() = 0;
  virtual void Resume() = 0;

  // A short sound: a key that cannot go into a field.
  virtual void Beep() {}

  // The clock that timers on this terminal run by.
  virtual const Clock& clock() const = 0;
};

}  // namespace kova
