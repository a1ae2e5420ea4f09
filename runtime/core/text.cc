/*
 * Trims, pads and cuts byte strings, each result a new string that shares nothing with its
 * argument.
 */
#include "runtime/core/text.h"

namespace kova {

std::string Clip(std::string_view s) {
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return std::string(s);
}

std::string Fit(std::string_view s, size_t width) {
  std::string out(s.substr(0, width));
  out.resize(width, ' ');
  return out;
}

std::string Centre(std::string_view s, size_t width) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  if (s.size() >= width) return std::string(s.substr(0, width));
  // Cannot wrap, as longer texts have returned: "ab" in 7 gets 2 blanks left, 3 right.
  size_t left = (width - s.size()) / 2;
  std::string out(left, ' ');
  out.append(s);
  out.resize(width, ' ');
  return out;
}

std::string Sub(std::string_view s, size_t start, size_t length) {
  // Start 0 would wrap in the subtraction below, and substr throws on a position past the end.
  if (start < 1 || start > s.size()) return {};
  return std::string(s.substr(start - 1, length));
}

}  // namespace kova
