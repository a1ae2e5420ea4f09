// The platform boundary: everything the run time asks of a terminal. The real
// one (AnsiTerminal) drives a Linux terminal through ANSI sequences; tests use
// HeadlessTerminal, which scripts keys and keeps the last grid for comparison.
#pragma once

#include <memory>

#include "runtime/core/clock.h"
#include "runtime/core/status.h"
#include "runtime/term/cell.h"

namespace kova {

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

  // Leaves the terminal to a child program (normal screen, cooked mode,
  // cursor shown) and takes it back afterwards, whatever the child left.
  virtual void Suspend() = 0;
  virtual void Resume() = 0;

  // A short sound: a key that cannot go into a field.
  virtual void Beep() {}

  // The clock that timers on this terminal run by.
  virtual const Clock& clock() const = 0;
};

}  // namespace kova
