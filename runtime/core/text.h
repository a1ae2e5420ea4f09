// Text services: the string operations every program's procedures use.
// Texts are byte strings in code page 437; a "blank" is the byte 0x20.
#pragma once

#include <string>
#include <string_view>

namespace kova {

// `s` without leading and trailing blanks, placed in the middle of `width`
// columns (an odd spare column goes to the right); cut to `width` if longer.
std::string Centre(std::string_view s, size_t width);
// `s` without its trailing blanks.
std::string Clip(std::string_view s);
// `s` padded with blanks or cut to exactly `width` bytes.
std::string Fit(std::string_view s, size_t width);
// The `length` bytes from 1-based `start` (fewer at the end of `s`).
std::string Sub(std::string_view s, size_t start, size_t length);
// One character from its code.
inline std::string Chr(unsigned char code) { return std::string(1, static_cast<char>(code)); }
// `n` copies of `c`.
inline std::string Repeat(unsigned char c, size_t n) { return std::string(n, static_cast<char>(c)); }

}  // namespace kova
