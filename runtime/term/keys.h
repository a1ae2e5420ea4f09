// Key codes. A printable key is its code page 437 byte (1..255); control keys
// keep their ASCII codes (Enter 13, Tab 9, Backspace 8). The named codes below
// are fixed: programs test them.
#pragma once

namespace kova {

enum KeyCode : int {
  kNoKey = 0,          // no key came before the time-out
  kKeyBackspace = 8,
  kKeyTab = 9,
  kKeyEnter = 13,
  kKeyEsc = 256,
  kKeyScreenCancel = 279,   // Ctrl-C: leave the screen at once
  kKeyScreenConfirm = 280,  // Ctrl-S: take the whole screen as it stands
  kKeyF1 = 2049,            // the run time's help key
  kKeyF2 = 2050,
  kKeyF3 = 2051,
  kKeyF4 = 2052,
  kKeyF5 = 2053,
  kKeyF6 = 2054,
  kKeyF7 = 2055,
  kKeyF8 = 2056,
  kKeyF9 = 2057,
  kKeyF10 = 2058,
  kKeyF11 = 2059,
  kKeyF12 = 2060,
  kKeyUp = 2100,
  kKeyDown = 2101,
  kKeyLeft = 2102,
  kKeyRight = 2103,
  kKeyHome = 2104,
  kKeyEnd = 2105,
  kKeyPgUp = 2106,
  kKeyPgDn = 2107,
  kKeyInsert = 2108,
  kKeyDelete = 2109,
  kKeyBackTab = 2110,
  kKeyResize = 3000,   // the terminal changed size (never reaches a program's code)
  kKeyHangup = 3001,   // the terminal went away: end the program
};

}  // namespace kova
