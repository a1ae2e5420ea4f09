// The keyboard decoder: bytes from the terminal in, key codes (keys.h) out.
// It is pure: no terminal, no clock. The caller feeds whatever read() gave,
// takes the keys that are complete, and when bytes are held that could still
// grow into a longer sequence (an Esc alone, half a CSI sequence) it waits the
// Esc delay (kEscDelayMs) for more and then calls Flush(), which turns a lone
// Esc into kKeyEsc and drops an unfinished sequence. ESC followed by a key
// that starts no sequence (an Alt-key, or Esc typed just before the key)
// gives kKeyEsc and then that key; so does ESC [ or ESC O left alone.
//
// Sequences come from the terminal's terminfo entry (LoadTerminfo) and from a
// built-in table covering xterm, VTE, tmux/screen, rxvt and the Linux console,
// in both CSI and SS3 forms; modifiers (ESC [ 1 ; 5 A) are dropped, giving the
// plain key. Unknown escape sequences are swallowed whole. Text arrives as
// code page 437 bytes: UTF-8 (or, without a UTF-8 locale, Latin-1) input is
// mapped back to the code page where it has the character, else dropped.
// Enter (CR or LF) gives 13, DEL and BS give Backspace 8, Ctrl-C gives
// kKeyScreenCancel, Ctrl-S gives kKeyScreenConfirm, Esc gives kKeyEsc.
//
// Memory is bounded whatever the input: over-long sequences are cut off and
// swallowed, and at most kMaxQueued decoded keys are held (older keys are
// kept, newer ones dropped when the caller does not take them).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kova {

inline constexpr int kEscDelayMs = 25;

class KeyDecoder {
 public:
  static constexpr size_t kMaxSequence = 32;
  static constexpr size_t kMaxQueued = 256;

  // utf8: how bytes >= 0x80 are read (true: UTF-8, false: Latin-1).
  explicit KeyDecoder(bool utf8 = true);

  // Adds (or replaces) a sequence. Sequences must begin with ESC and be at
  // most kMaxSequence bytes; others are ignored (returns false).
  bool AddSequence(std::string_view seq, int key);
  // Adds the key sequences of the current terminfo entry (setupterm must have
  // succeeded first). Returns how many were added.
  int LoadTerminfo();

  void Feed(std::string_view bytes);
  void Feed(const uint8_t* data, size_t n) {
    Feed(std::string_view(reinterpret_cast<const char*>(data), n));
  }

  // The next complete key, or kNoKey when none is ready.
  int Next();
  bool HasKey() const { return !keys_.empty(); }
  // True when bytes are held waiting for the rest of a sequence.
  bool Pending() const { return state_ != State::kGround; }
  // The Esc delay ran out: a lone Esc becomes kKeyEsc, anything else held is
  // dropped.
  void Flush();

 private:
  enum class State { kGround, kEsc, kCsi, kSs3, kLinuxF, kUtf8, kSwallow };

  void Byte(uint8_t b);
  void Ground(uint8_t b);
  // The byte `b` in each state but the ground one.
  void AfterEsc(uint8_t b);
  void InCsi(uint8_t b);
  void InSs3(uint8_t b);
  void InLinuxF(uint8_t b);
  void InSwallow(uint8_t b);
  void InUtf8(uint8_t b);
  // A sequence broken off by `b`: dropped, and `b` read afresh.
  void Restart(uint8_t b);
  void Push(int key);
  bool RxvtShifted() const;
  // A CSI / SS3 sequence gathered in seq_ ends with `final_byte`.
  void EndSequence(uint8_t final_byte);
  void Text(uint32_t cp);  // a character typed

  bool utf8_;
  State state_ = State::kGround;
  std::string seq_;        // the escape sequence being gathered
  uint32_t cp_ = 0;        // UTF-8 character being gathered
  int utf8_left_ = 0;
  std::deque<int> keys_;
  std::vector<std::pair<std::string, int>> table_;  // sorted by sequence
};

}  // namespace kova
