#include "runtime/term/keydecoder.h"

#include <algorithm>

#include "runtime/term/cp437.h"
#include "runtime/term/keys.h"

namespace kova {
namespace {

struct Seq {
  const char* bytes;
  int key;
};

// What the common terminals send, in their CSI and SS3 forms. Modified keys
// (ESC [ 1 ; 5 A, ESC [ 15 ; 2 ~, rxvt's ESC [ 2 ^) are reduced to these
// before the look-up.
constexpr Seq kFallback[] = {
    // Cursor keys: normal (CSI) and application (SS3) mode; rxvt's shifted
    // (CSI a-d) and controlled (SS3 a-d) arrows.
    {"\x1b[A", kKeyUp},    {"\x1b[B", kKeyDown},  {"\x1b[C", kKeyRight}, {"\x1b[D", kKeyLeft},
    {"\x1bOA", kKeyUp},    {"\x1bOB", kKeyDown},  {"\x1bOC", kKeyRight}, {"\x1bOD", kKeyLeft},
    {"\x1b[a", kKeyUp},    {"\x1b[b", kKeyDown},  {"\x1b[c", kKeyRight}, {"\x1b[d", kKeyLeft},
    {"\x1bOa", kKeyUp},    {"\x1bOb", kKeyDown},  {"\x1bOc", kKeyRight}, {"\x1bOd", kKeyLeft},
    // Home and End: xterm/VTE (CSI H, SS3 H), tmux/screen and the Linux
    // console (1~ 4~), rxvt (7~ 8~).
    {"\x1b[H", kKeyHome},  {"\x1b[F", kKeyEnd},   {"\x1bOH", kKeyHome},  {"\x1bOF", kKeyEnd},
    {"\x1b[1~", kKeyHome}, {"\x1b[4~", kKeyEnd},  {"\x1b[7~", kKeyHome}, {"\x1b[8~", kKeyEnd},
    {"\x1b[2~", kKeyInsert}, {"\x1b[3~", kKeyDelete},
    {"\x1b[5~", kKeyPgUp},   {"\x1b[6~", kKeyPgDn},
    {"\x1b[Z", kKeyBackTab},
    // Function keys. F1-F4: SS3 P-S (xterm, VTE, tmux), 11~-14~ (rxvt, old
    // xterm), CSI [ A-E (the Linux console, F1-F5).
    {"\x1bOP", kKeyF1},    {"\x1bOQ", kKeyF2},    {"\x1bOR", kKeyF3},    {"\x1bOS", kKeyF4},
    {"\x1b[11~", kKeyF1},  {"\x1b[12~", kKeyF2},  {"\x1b[13~", kKeyF3},  {"\x1b[14~", kKeyF4},
    {"\x1b[[A", kKeyF1},   {"\x1b[[B", kKeyF2},   {"\x1b[[C", kKeyF3},   {"\x1b[[D", kKeyF4},
    {"\x1b[[E", kKeyF5},
    {"\x1b[15~", kKeyF5},  {"\x1b[17~", kKeyF6},  {"\x1b[18~", kKeyF7},  {"\x1b[19~", kKeyF8},
    {"\x1b[20~", kKeyF9},  {"\x1b[21~", kKeyF10}, {"\x1b[23~", kKeyF11}, {"\x1b[24~", kKeyF12},
    // The keypad's Enter in application mode.
    {"\x1bOM", kKeyEnter},
};

bool IsFinal(uint8_t b) { return b >= 0x40 && b <= 0x7E; }
bool IsParam(uint8_t b) { return b >= 0x30 && b <= 0x3F; }
bool IsIntermediate(uint8_t b) { return b >= 0x20 && b <= 0x2F; }

}  // namespace

KeyDecoder::KeyDecoder(bool utf8) : utf8_(utf8) {
  for (const Seq& s : kFallback) AddSequence(s.bytes, s.key);
}

bool KeyDecoder::AddSequence(std::string_view seq, int key) {
  if (seq.size() < 2 || seq.size() > kMaxSequence || seq[0] != '\x1b') return false;
  auto it = std::lower_bound(table_.begin(), table_.end(), seq,
                             [](const auto& e, std::string_view s) { return e.first < s; });
  if (it != table_.end() && it->first == seq) {
    it->second = key;
  } else {
    table_.insert(it, {std::string(seq), key});
  }
  return true;
}

void KeyDecoder::Feed(std::string_view bytes) {
  for (char c : bytes) Byte(static_cast<uint8_t>(c));
}

int KeyDecoder::Next() {
  if (keys_.empty()) return kNoKey;
  int k = keys_.front();
  keys_.pop_front();
  return k;
}

void KeyDecoder::Flush() {
  if (state_ == State::kEsc) Push(kKeyEsc);
  // ESC [ or ESC O and nothing after them within the delay: typed keys (Esc,
  // then the letter; or an Alt-key), not the start of a sequence.
  if ((state_ == State::kCsi && seq_ == "\x1b[") || (state_ == State::kSs3 && seq_ == "\x1bO")) {
    Push(kKeyEsc);
    Push(static_cast<unsigned char>(seq_[1]));
  }
  state_ = State::kGround;
  seq_.clear();
  utf8_left_ = 0;
}

void KeyDecoder::Push(int key) {
  if (keys_.size() < kMaxQueued) keys_.push_back(key);
}

void KeyDecoder::Byte(uint8_t b) {
  switch (state_) {
    case State::kGround: return Ground(b);
    case State::kEsc: return AfterEsc(b);
    case State::kCsi: return InCsi(b);
    case State::kSs3: return InSs3(b);
    case State::kLinuxF: return InLinuxF(b);
    case State::kSwallow: return InSwallow(b);
    case State::kUtf8: return InUtf8(b);
  }
}

void KeyDecoder::Restart(uint8_t b) {
  state_ = State::kGround;
  seq_.clear();
  Ground(b);
}

void KeyDecoder::AfterEsc(uint8_t b) {
  if (b == '[') {
    seq_.push_back('[');
    state_ = State::kCsi;
  } else if (b == 'O') {
    seq_.push_back('O');
    state_ = State::kSs3;
  } else {
    // Esc, then another key (an Alt-key sends ESC and the key; a second
    // ESC is the Esc key again).
    Push(kKeyEsc);
    Restart(b);
  }
}

void KeyDecoder::InCsi(uint8_t b) {
  if (seq_.size() == 2 && b == '[') {
    seq_.push_back('[');
    state_ = State::kLinuxF;
  } else if (IsFinal(b) || (b == '$' && RxvtShifted())) {
    EndSequence(b);
  } else if (IsParam(b) || IsIntermediate(b)) {
    if (seq_.size() >= kMaxSequence) {
      state_ = State::kSwallow;
      seq_.clear();
    } else {
      seq_.push_back(static_cast<char>(b));
    }
  } else {
    Restart(b);
  }
}

void KeyDecoder::InSs3(uint8_t b) {
  if (IsFinal(b)) {
    EndSequence(b);
  } else if (IsParam(b) && seq_.size() < 8) {
    seq_.push_back(static_cast<char>(b));  // old xterm: ESC O 5 P
  } else {
    Restart(b);
  }
}

void KeyDecoder::InLinuxF(uint8_t b) {
  if (IsFinal(b)) EndSequence(b);
  else Restart(b);
}

// An overlong sequence: its bytes are dropped up to its end.
void KeyDecoder::InSwallow(uint8_t b) {
  if (IsFinal(b)) {
    state_ = State::kGround;
  } else if (!IsParam(b) && !IsIntermediate(b)) {
    state_ = State::kGround;
    Ground(b);
  }
}

void KeyDecoder::InUtf8(uint8_t b) {
  if ((b & 0xC0) == 0x80) {
    cp_ = (cp_ << 6) | (b & 0x3F);
    if (--utf8_left_ == 0) {
      state_ = State::kGround;
      Text(cp_);
    }
  } else {
    state_ = State::kGround;  // a broken character is dropped
    utf8_left_ = 0;
    Ground(b);
  }
}

// rxvt ends a shifted editing key with '$' (ESC [ 2 $), which is otherwise an
// intermediate byte: take it as the end after a plain number only.
bool KeyDecoder::RxvtShifted() const {
  if (seq_.size() <= 2) return false;
  for (size_t i = 2; i < seq_.size(); ++i) {
    if (seq_[i] < '0' || seq_[i] > '9') return false;
  }
  return true;
}

void KeyDecoder::Ground(uint8_t b) {
  switch (b) {
    case 0x1B:
      state_ = State::kEsc;
      seq_.assign(1, '\x1b');
      return;
    case '\r':
    case '\n':
      Push(kKeyEnter);
      return;
    case 0x7F:
    case 0x08:
      Push(kKeyBackspace);
      return;
    case 0x03:
      Push(kKeyScreenCancel);
      return;
    case 0x13:
      Push(kKeyScreenConfirm);
      return;
    case 0x00:
      return;  // Ctrl-Space / Ctrl-@: nothing the programs know
    default:
      break;
  }
  if (b < 0x80) {
    Push(b);  // printable ASCII, and the other control keys as their codes
    return;
  }
  if (!utf8_) {
    Text(b);  // Latin-1
    return;
  }
  if (b >= 0xC2 && b <= 0xDF) {
    cp_ = b & 0x1F;
    utf8_left_ = 1;
  } else if (b >= 0xE0 && b <= 0xEF) {
    cp_ = b & 0x0F;
    utf8_left_ = 2;
  } else if (b >= 0xF0 && b <= 0xF4) {
    cp_ = b & 0x07;
    utf8_left_ = 3;
  } else {
    return;  // a stray continuation byte or an invalid lead byte
  }
  state_ = State::kUtf8;
}

void KeyDecoder::Text(uint32_t cp) {
  // Only the code page's upper half comes from here: a typed glyph of the
  // lower half (say U+266A, drawn for byte 0x0D) must not become Enter.
  const int b = UnicodeToCp437(cp);
  if (b >= 0x80) Push(b);
}

void KeyDecoder::EndSequence(uint8_t final_byte) {
  seq_.push_back(static_cast<char>(final_byte));
  state_ = State::kGround;
  std::string seq;
  seq.swap(seq_);
  auto find = [this](std::string_view s) -> int {
    auto it = std::lower_bound(table_.begin(), table_.end(), s,
                               [](const auto& e, std::string_view v) { return e.first < v; });
    return it != table_.end() && it->first == s ? it->second : kNoKey;
  };
  int key = find(seq);
  if (key == kNoKey && seq.size() >= 3) {
    // Drop the modifiers: keep the first parameter and the plain final.
    const bool csi = seq[1] == '[';
    char final = seq.back();
    std::string params = seq.substr(2, seq.size() - 3);
    if (csi && (final == '^' || final == '$' || final == '@')) final = '~';  // rxvt
    const std::string first = params.substr(0, params.find(';'));
    if (csi && final == '~') {
      if (!first.empty()) key = find("\x1b[" + first + "~");
    } else if (csi && params.find(';') != std::string::npos && (first.empty() || first == "1")) {
      key = find(std::string("\x1b[") + final);
      if (key == kNoKey) key = find(std::string("\x1bO") + final);
    } else if (!csi && !params.empty()) {
      key = find(std::string("\x1bO") + final);
    }
  }
  if (key != kNoKey) Push(key);  // an unknown sequence is swallowed whole
}

}  // namespace kova
