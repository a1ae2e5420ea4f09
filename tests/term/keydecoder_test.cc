/*
 * Drives the key decoder with raw terminal bytes and compares the key codes that come out. Input
 * goes in through Feed, finished keys are taken with HasKey and Next, and Flush stands in for the
 * Esc delay running out, so no test waits on a clock. A table covers single sequences; the tests
 * after it cover timing, Latin-1 input, added sequences and random bytes.
 */
#include "runtime/term/keydecoder.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "runtime/term/keys.h"

namespace kova {
namespace {

// Feeds `bytes` (all at once, or a byte at a time), lets the Esc delay run
// out, and returns every key decoded.
std::vector<int> Decode(const std::string& bytes, bool bytewise = false, bool utf8 = true) {
  KeyDecoder d(utf8);
  std::vector<int> keys;
  auto take = [&] {
    while (d.HasKey()) keys.push_back(d.Next());
  };
  if (bytewise) {
    for (char c : bytes) {
      // Building the chunk from a count and a character keeps a NUL byte; as a C string it would
      // be empty.
      d.Feed(std::string(1, c));
      take();
    }
  } else {
    d.Feed(bytes);
    take();
  }
  // Only now can an unfinished tail be settled: Esc [ comes out as two keys, while Esc [1;5 is
  // dropped.
  d.Flush();
  take();
  EXPECT_FALSE(d.Pending());
  return keys;
}

// One row of the table: `keys` is the full output in order, so an empty list means the bytes must
// produce no key at all.
struct Case {
  const char* what;
  std::string bytes;
  std::vector<int> keys;
};

// Text rows go through Unicode: c3 a9 is U+00E9, which is byte 0x82 in the code page. The overlong
// c1 81 would give 0x41, 'A', if its bits were simply joined, and must give nothing. Some literals
// are split before a letter because a hex escape takes in every hex digit that follows it.
const Case kCases[] = {
    // Plain keys.
    {"letter", "a", {'a'}},
    {"CR is Enter", "\r", {kKeyEnter}},
    {"LF is Enter", "\n", {kKeyEnter}},
    {"DEL is Backspace", "\x7f", {kKeyBackspace}},
    {"BS is Backspace", "\x08", {kKeyBackspace}},
    {"Tab", "\t", {kKeyTab}},
    {"Ctrl-C is screen-cancel", "\x03", {kKeyScreenCancel}},
    {"Ctrl-S is screen-confirm", "\x13", {kKeyScreenConfirm}},
    {"Ctrl-@ is nothing", std::string(1, '\0'), {}},
    {"lone Esc after the delay", "\x1b", {kKeyEsc}},
    {"Esc Esc", "\x1b\x1b", {kKeyEsc, kKeyEsc}},
    {"Esc then a letter (Alt-key)", "\x1by", {kKeyEsc, 'y'}},
    {"Esc then [ left alone", "\x1b[", {kKeyEsc, '['}},
    {"Esc then O left alone", "\x1bO", {kKeyEsc, 'O'}},
    // Cursor keys, CSI and SS3 forms, rxvt's shifted and controlled ones.
    {"xterm Up", "\x1b[A", {kKeyUp}},
    {"xterm Down", "\x1b[B", {kKeyDown}},
    {"xterm Right", "\x1b[C", {kKeyRight}},
    {"xterm Left", "\x1b[D", {kKeyLeft}},
    {"application Up", "\x1bOA", {kKeyUp}},
    {"application Left", "\x1bOD", {kKeyLeft}},
    {"rxvt shift-Down", "\x1b[b", {kKeyDown}},
    {"rxvt ctrl-Right", "\x1bOc", {kKeyRight}},
    {"xterm ctrl-Up (modifier dropped)", "\x1b[1;5A", {kKeyUp}},
    {"xterm shift-Home", "\x1b[1;2H", {kKeyHome}},
    // Editing keys.
    {"xterm Home", "\x1b[H", {kKeyHome}},
    {"xterm End", "\x1b[F", {kKeyEnd}},
    {"application Home", "\x1bOH", {kKeyHome}},
    {"application End", "\x1bOF", {kKeyEnd}},
    {"tmux/console Home", "\x1b[1~", {kKeyHome}},
    {"tmux/console End", "\x1b[4~", {kKeyEnd}},
    {"rxvt Home", "\x1b[7~", {kKeyHome}},
    {"rxvt End", "\x1b[8~", {kKeyEnd}},
    {"Insert", "\x1b[2~", {kKeyInsert}},
    {"Delete", "\x1b[3~", {kKeyDelete}},
    {"PgUp", "\x1b[5~", {kKeyPgUp}},
    {"PgDn", "\x1b[6~", {kKeyPgDn}},
    {"shift-Delete", "\x1b[3;2~", {kKeyDelete}},
    {"rxvt ctrl-PgDn", "\x1b[6^", {kKeyPgDn}},
    {"rxvt shift-Insert", "\x1b[2$", {kKeyInsert}},
    {"back-tab", "\x1b[Z", {kKeyBackTab}},
    {"keypad Enter", "\x1bOM", {kKeyEnter}},
    // Function keys in every family's form.
    {"SS3 F1", "\x1bOP", {kKeyF1}},
    {"SS3 F2", "\x1bOQ", {kKeyF2}},
    {"SS3 F3", "\x1bOR", {kKeyF3}},
    {"SS3 F4", "\x1bOS", {kKeyF4}},
    {"rxvt F1", "\x1b[11~", {kKeyF1}},
    {"rxvt F2", "\x1b[12~", {kKeyF2}},
    {"console F1", "\x1b[[A", {kKeyF1}},
    {"console F2", "\x1b[[B", {kKeyF2}},
    {"console F5", "\x1b[[E", {kKeyF5}},
    {"F5", "\x1b[15~", {kKeyF5}},
    {"F6", "\x1b[17~", {kKeyF6}},
    {"F7", "\x1b[18~", {kKeyF7}},
    {"F8", "\x1b[19~", {kKeyF8}},
    {"F9", "\x1b[20~", {kKeyF9}},
    {"F10", "\x1b[21~", {kKeyF10}},
    {"F11", "\x1b[23~", {kKeyF11}},
    {"F12", "\x1b[24~", {kKeyF12}},
    {"shift-F2 as CSI 1;2Q", "\x1b[1;2Q", {kKeyF2}},
    {"old xterm ctrl-F1 as SS3 5P", "\x1bO5P", {kKeyF1}},
    {"ctrl-F5", "\x1b[15;5~", {kKeyF5}},
    // Unknown sequences vanish whole, and what follows is read normally.
    {"unknown CSI", "\x1b[99~x", {'x'}},
    {"unknown CSI with intermediate", "\x1b[?1;2$yx", {'x'}},
    {"focus report", "\x1b[Ix", {'x'}},
    {"unknown SS3", "\x1bOzx", {'x'}},
    {"bracketed paste marks", "\x1b[200~ab\x1b[201~", {'a', 'b'}},
    {"over-long CSI", "\x1b[" + std::string(200, '1') + "~x", {'x'}},
    {"unfinished CSI dropped at the delay", "\x1b[1;5", {}},
    {"CSI broken by a control byte", "\x1b[1\r", {kKeyEnter}},
    {"sequences back to back", "\x1b[A\x1bOB\x1b[[Cq", {kKeyUp, kKeyDown, kKeyF3, 'q'}},
    // Text: UTF-8 back to the code page's upper half.
    {"e acute", "\xc3\xa9", {0x82}},
    {"pound sign", "\xc2\xa3", {0x9c}},
    {"box corner", "\xe2\x95\x94", {0xc9}},
    {"beta as sharp s", "\xce\xb2", {0xe1}},
    {"character not in the code page", "\xe2\x82\xac" "a", {'a'}},
    {"lower-half glyph does not become Enter", "\xe2\x99\xaa", {}},
    {"four-byte character dropped", "\xf0\x9f\x98\x80" "b", {'b'}},
    {"stray continuation byte", "\x80" "c", {'c'}},
    {"character broken off", "\xc3" "d", {'d'}},
    {"overlong encoding of A", "\xc1\x81", {}},
};

TEST(KeyDecoder, TableOfSequences) {
  for (const Case& c : kCases) {
    EXPECT_EQ(Decode(c.bytes), c.keys) << c.what;
    // Cutting the input at every byte must not change the result, so the decoder has to keep its
    // state between Feed calls.
    EXPECT_EQ(Decode(c.bytes, /*bytewise=*/true), c.keys) << c.what << " (a byte at a time)";
  }
}

TEST(KeyDecoder, EscWaitsForTheDelayThenStandsAlone) {
  KeyDecoder d;
  d.Feed("\x1b");
  EXPECT_FALSE(d.HasKey());
  EXPECT_TRUE(d.Pending());  // the caller must wait the Esc delay
  d.Flush();
  EXPECT_EQ(d.Next(), kKeyEsc);
  // A sequence split across reads is one key when its rest comes in time.
  d.Feed("\x1b[");
  // A Flush here would give Esc and '[' as two keys; without one the prefix is held, and the next
  // two chunks complete Esc [15~, which is F5.
  EXPECT_TRUE(d.Pending());
  d.Feed("1");
  d.Feed("5~");
  EXPECT_EQ(d.Next(), kKeyF5);
  EXPECT_FALSE(d.Pending());
}

TEST(KeyDecoder, Latin1WithoutUtf8Locale) {
  // Without UTF-8 these bytes are characters by themselves: e9 is e acute, 0x82 in the code page,
  // and a3 the pound sign, 0x9c.
  EXPECT_EQ(Decode("\xe9\xa3", false, /*utf8=*/false), (std::vector<int>{0x82, 0x9c}));
}

TEST(KeyDecoder, AddedSequencesWinAndBadOnesAreRefused) {
  KeyDecoder d;
  EXPECT_TRUE(d.AddSequence("\x1b[11~", kKeyF11));  // replaces the table's F1
  EXPECT_TRUE(d.AddSequence("\x1b[Q", kKeyF12));
  EXPECT_FALSE(d.AddSequence("\x7f", kKeyDelete));
  // Esc plus kMaxSequence letters is one byte longer than kMaxSequence.
  EXPECT_FALSE(d.AddSequence("\x1b" + std::string(KeyDecoder::kMaxSequence, 'x'), kKeyF1));
  d.Feed("\x1b[11~\x1b[Q");
  EXPECT_EQ(d.Next(), kKeyF11);
  EXPECT_EQ(d.Next(), kKeyF12);
}

TEST(KeyDecoder, RandomBytesStayBounded) {
  // The standard defines mt19937's output, so the fixed seed gives the same engine values on every
  // run and a failure can be repeated.
  std::mt19937 rng(20261220);
  KeyDecoder d;
  std::string chunk;
  for (int round = 0; round < 2000; ++round) {
    chunk.clear();
    const int n = static_cast<int>(rng() % 64);
    for (int i = 0; i < n; ++i) {
      // Lean towards the bytes that drive the parser.
      const unsigned r = rng() % 8;
      // Three of the eight values of r force Esc, '[' or 'O'; evenly random bytes would seldom
      // form a sequence.
      chunk.push_back(r == 0 ? '\x1b' : r == 1 ? '[' : r == 2 ? 'O' : static_cast<char>(rng()));
    }
    d.Feed(chunk);
    // Flushing and draining run on different periods, 7 and 3, so keys are taken both with and
    // without a flush just before.
    if (round % 7 == 0) d.Flush();
    if (round % 3 == 0) {
      while (d.HasKey()) {
        const int k = d.Next();
        // A key is a character byte from 1 to 255 or a code from kKeyEsc up to, but not including,
        // kKeyResize; input bytes must not produce zero or kKeyResize.
        ASSERT_TRUE((k > 0 && k < 256) || (k >= kKeyEsc && k < kKeyResize)) << k;
      }
    }
  }
  // Never taken, the queue stops growing at its bound.
  for (int i = 0; i < 1000; ++i) d.Feed("abcdefgh");
  // By now 8000 letters have gone in with no Next between them, so draining counts what the queue
  // kept.
  int held = 0;
  while (d.HasKey()) {
    d.Next();
    ++held;
  }
  EXPECT_LE(held, static_cast<int>(KeyDecoder::kMaxQueued));
}

}  // namespace
}  // namespace kova
