/*
 * Finds a named topic in a help text and hands back its lines ready to show. ReadHelpTopic locates
 * and loads the file, then leaves the parsing to FindHelpTopic, which scans the text once, from
 * one topic mark to the next. A failure comes back as a Status, or as false from the parser, with
 * no lines.
 */
#include "runtime/screen/help.h"

#include <fstream>
#include <sstream>
#include <system_error>

namespace kova {
namespace {

constexpr std::string_view kTopicMark = ".TOPIC ";

char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Upper(a[i]) != Upper(b[i])) return false;
  return true;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// A tab adds at least one blank, hence the do-while: after "ab" it adds six, and after eight
// characters it adds another eight.
std::string ExpandTabs(std::string_view line) {
  std::string out;
  for (char c : line) {
    if (c == '\t') {
      do out.push_back(' '); while (out.size() % 8 != 0);
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace

bool FindHelpTopic(std::string_view text, std::string_view name, std::vector<std::string>* lines) {
  lines->clear();
  const std::string_view wanted = Trim(name);
  bool inside = false;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // The last line may lack a newline; find then gives npos and the whole rest is consumed, which
    // ends the loop.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

    if (line.starts_with(kTopicMark)) {
      if (inside) break;  // the next topic ends ours
      inside = SameName(Trim(line.substr(kTopicMark.size())), wanted);
      continue;
    }
    if (inside) lines->push_back(ExpandTabs(line));
  }
  // The break at the next mark leaves inside true, so a topic with no lines still counts as found.
  if (!inside) return false;
  while (!lines->empty() && Trim(lines->back()).empty()) lines->pop_back();
  return true;
}

Status ReadHelpTopic(const std::filesystem::path& file, std::string_view name,
                     std::vector<std::string>* lines) {
  lines->clear();
  std::filesystem::path path = file;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) {
    // The suite names its files in upper case; a directory may hold them in
    // another case.
    std::filesystem::path dir = path.has_parent_path() ? path.parent_path() : ".";
    bool found = false;
    // A directory that cannot be opened yields no entries, so the search ends in kNoFile.
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
      if (SameName(entry.path().filename().string(), path.filename().string()) &&
          entry.is_regular_file(ec)) {
        path = entry.path();
        found = true;
        break;
      }
    }
    if (!found) return Status(kNoFile, "Help file not found: " + file.string());
  }
  // Binary mode keeps the line ends as stored; FindHelpTopic drops a carriage return itself.
  std::ifstream in(path, std::ios::binary);
  if (!in) return Status(kNoFile, "Help file cannot be read: " + file.string());
  std::ostringstream text;
  text << in.rdbuf();
  if (!FindHelpTopic(text.str(), name, lines))
    return Status(kNoRecord, "No help topic " + std::string(name));
  return Status::OK();
}

}  // namespace kova
