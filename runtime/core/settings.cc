#include "runtime/core/settings.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace kova {
namespace {

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

bool ValidName(std::string_view n) {
  if (n.empty()) return false;
  for (char c : n)
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
  return true;
}

}  // namespace

int Settings::Parse(std::string_view text,
                    std::map<std::string, std::string, std::less<>>& out) {
  int bad = 0;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    line = Trim(line);
    if (line.empty() || line.front() == '#') continue;
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) { ++bad; continue; }
    std::string_view name = Trim(line.substr(0, eq));
    std::string_view value = Trim(line.substr(eq + 1));
    if (!ValidName(name)) { ++bad; continue; }
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
      value = value.substr(1, value.size() - 2);
    out.insert_or_assign(std::string(name), std::string(value));
  }
  return bad;
}

Settings Settings::FromText(std::string_view cfg_text, EnvLookup env) {
  Settings s;
  s.env_ = std::move(env);
  s.bad_lines_ = Parse(cfg_text, s.file_);
  return s;
}

Settings Settings::Load(const std::filesystem::path& dir) {
  std::string text;
  std::ifstream in(dir / "KOVA.CFG", std::ios::binary);
  if (in) {
    std::ostringstream ss;
    ss << in.rdbuf();
    text = ss.str();
  }
  return FromText(text, [](std::string_view name) -> std::optional<std::string> {
    const char* v = std::getenv(std::string(name).c_str());
    if (v == nullptr) return std::nullopt;
    return std::string(v);
  });
}

std::string Settings::Get(std::string_view name, std::string_view fallback) const {
  if (env_) {
    if (auto v = env_(name)) return *v;
  }
  if (auto it = file_.find(name); it != file_.end()) return it->second;
  return std::string(fallback);
}

}  // namespace kova
