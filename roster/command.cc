/*
 * Imports or exports membership records from the command line and turns the outcome into an exit
 * code. RunCommand checks the arguments and the column mapping before it opens any file, then does
 * one import or export, closes the files and reports the first failure together with any failure
 * to close.
 */
#include "roster/command.h"

#include "roster/exchange.h"
#include "roster/membership.h"

namespace kova::roster {

namespace {

constexpr const char* kUsage =
    "usage: roster --import FILE.csv|DIR [--map \"TITLE=COLUMN,...\"]\n"
    "       roster --export DIR\n";

// "Surname=LAST_NAME,Notes=" -> {SURNAME: LAST_NAME, NOTES: ""}.
bool ParseMapping(const std::string& text, std::map<std::string, std::string>* out) {
  size_t start = 0;
  // With <= an empty last piece is still looked at, so "A=B," fails: after the comma start is 4,
  // the size, and the empty pair has no '='. "A=B" ends with start at 4, past its size of 3.
  while (start <= text.size()) {
    size_t end = text.find(',', start);
    if (end == std::string::npos) end = text.size();
    std::string pair = text.substr(start, end - start);
    size_t eq = pair.find('=');
    if (eq == std::string::npos) return false;
    (*out)[ColumnKey(pair.substr(0, eq))] = ColumnKey(pair.substr(eq + 1));
    start = end + 1;
  }
  return true;
}

}  // namespace

bool IsCommand(const std::vector<std::string>& args) { return !args.empty(); }

int RunCommand(const std::vector<std::string>& args, const std::string& dir, const Settings& settings,
               std::ostream& out, std::ostream& err) {
  std::string import_path, export_dir, mapping;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    bool has_value = i + 1 < args.size();
    if (a == "--import" && has_value) import_path = args[++i];
    else if (a == "--export" && has_value) export_dir = args[++i];
    else if (a == "--map" && has_value) mapping = args[++i];
    else {
      err << kUsage;
      return 2;
    }
  }
  // Equal emptiness means that neither or both of import and export were given. A mapping is
  // accepted only with an import.
  if (import_path.empty() == export_dir.empty() || (!mapping.empty() && import_path.empty())) {
    err << kUsage;
    return 2;
  }
  std::map<std::string, std::string> map;
  if (!mapping.empty() && !ParseMapping(mapping, &map)) {
    err << "roster: --map takes TITLE=COLUMN pairs separated by commas\n";
    return 2;
  }
  Membership m(dir);
  Status s = m.Open(settings, !import_path.empty());
  if (!s.ok()) {
    err << "roster: " << s.text() << "\n";
    return 1;
  }
  if (m.ctl.is_open() && Str(m.ctl.record(), "CTL:SECURITY") == "Y") {
    m.Close();
    err << "roster: security is on: import and export from the Membership menu, where you sign in\n";
    return 1;
  }
  int code = 0;
  if (!export_dir.empty()) {
    s = ExportMembership(m, export_dir);
    if (s.ok()) out << "Exported to " << export_dir << "\n";
  } else {
    std::vector<ImportFile> files;
    s = ImportFilesAt(import_path, &files);
    // One mapping serves every file of an export directory.
    for (ImportFile& f : files) f.mapping = map;
    ImportResult result;
    if (s.ok()) s = ImportMembership(m, files, &result);
    // Refusals are printed even when the import as a whole failed.
    for (const std::string& r : result.refused) err << r << "\n";
    if (s.ok()) out << "Imported: " << result.Summary() << "\n";
  }
  Status closed = m.Close();
  if (s.ok() && !closed.ok()) s = closed;
  else if (!closed.ok()) s = Status(s.code(), s.text() + "; closing the files failed too: " + closed.text());
  if (!s.ok()) {
    err << "roster: " << s.text() << "\n";
    code = 1;
  }
  return code;
}

}  // namespace kova::roster
