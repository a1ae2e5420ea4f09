// Import and export from the menu: the file asked for, its columns paired
// with the suite's where their titles are not the suite's own, and the
// outcome shown row by row.
#include <algorithm>
#include <deque>
#include <filesystem>

#include "roster/app.h"
#include "roster/exchange.h"
#include "runtime/core/text.h"
#include "runtime/screen/dialog.h"
#include "runtime/screen/form.h"
#include "runtime/screen/pick.h"

namespace kova::roster {

namespace {
namespace fs = std::filesystem;

// Each unknown column takes one row, so 14 of them fill rows 3 to 16 of the window, clear of the
// message row at 20. Import turns away a file with more before it calls MapColumns.
constexpr int kMapRows = 14;

}  // namespace

// Pairs the titles of `file` that are not known columns with known ones on
// a screen. False when the operator leaves.
static bool MapColumns(Runtime& rt, ImportFile* file, const std::vector<std::string>& unknown) {
  std::vector<std::string> known = KnownColumns(file->kind);
  // Owns the texts from which the choices, elements and entries are built. A deque leaves its
  // elements in place while more are added; a vector could move them and leave views into them
  // dangling.
  std::deque<std::string> keep;
  std::vector<Choice> choices{{"-", "(leave it out)"}};
  for (const std::string& k : known) {
    keep.push_back(k);
    choices.push_back({keep.back(), keep.back()});
  }
  std::string title = " Pair the columns of " + file->path.filename().string() + " ";
  std::vector<Element> elements{Box(1, 1, 22, 78, kDoubleLine), Text(1, 4, title, 0x1E),
                                Text(2, 3, "Column of the file             Field of the suite (Space: the next one)", 0x1E),
                                Text(21, 3, "Ctrl-S import with these pairs   Esc leave", 0x1E)};
  std::vector<Entry> entries;
  for (size_t i = 0; i < unknown.size(); ++i) {
    keep.push_back(Fit(unknown[i], 30));
    elements.push_back(Text(3 + static_cast<int>(i), 3, keep.back()));
    entries.push_back({.kind = EntryKind::kChoice, .row = 3 + static_cast<int>(i), .col = 34,
                       .caption = keep.back(), .width = 20, .choices = choices});
  }
  ScreenSpec window{.rows = 22, .cols = 78, .row = 2, .col = 2, .attr = 0x1F, .help = "IMPORTMAP",
                    .elements = elements};
  FormSpec spec{.screen = window, .entries = entries, .message_row = 20};
  // Form is built over a record, but these entries name no field; the answers are read back by
  // entry position instead.
  Record scratch(DetailDecl(DetailKind::kSkill));
  Form form(rt, spec, scratch);
  form.Load();
  // Every column starts as left out, so confirming the screen untouched drops them all.
  for (size_t i = 0; i < unknown.size(); ++i) form.SetValue(static_cast<int>(i), "-");
  if (form.Run() != Form::Result::kConfirmed) return false;
  for (size_t i = 0; i < unknown.size(); ++i) {
    std::string v = form.Value(static_cast<int>(i));
    // Stored under ColumnKey, the form in which titles are compared; "-" turns into the empty name
    // that marks a column to leave out.
    file->mapping[ColumnKey(unknown[i])] = v == "-" ? "" : v;
  }
  return true;
}

void Roster::Import() {
  std::string path;
  if (!AskText(rt_, "Import from a CSV File", "File or folder: ", 40, &path, "IMPORT")) return;
  path = Clip(path);
  if (path.empty()) return;
  std::vector<ImportFile> files;
  Status s = ImportFilesAt(path, &files);
  if (!s.ok()) {
    Tell(rt_, s.text());
    return;
  }
  // All headers are read and paired before the operator is asked and before the membership files
  // are closed, so leaving here, or a file that cannot be read, changes nothing.
  for (ImportFile& f : files) {
    std::vector<std::string> titles, unknown;
    s = ReadHeader(f.path, &titles);
    if (!s.ok()) {
      Tell(rt_, s.text());
      return;
    }
    std::vector<std::string> known = KnownColumns(f.kind);
    for (const std::string& t : titles)
      if (std::find(known.begin(), known.end(), ColumnKey(t)) == known.end()) unknown.push_back(t);
    if (unknown.size() > static_cast<size_t>(kMapRows)) {
      Tell(rt_, f.path.filename().string() + " has " + std::to_string(unknown.size()) +
                    " columns the suite does not know: name them as an export does, or use roster --map");
      return;
    }
    if (!unknown.empty() && !MapColumns(rt_, &f, unknown)) return;
  }
  std::string what = files.size() == 1 ? files[0].path.filename().string()
                                       : std::to_string(files.size()) + " files";
  if (AskYesNo(rt_, "Import " + what + "? Nothing is kept unless every row is accepted. (Y/N)") !=
      Answer::kYes)
    return;
  // A bulk load: the files are opened for it alone, and again as before after.
  ImportResult result;
  // Each of these steps runs only when the one before it succeeded. The close and the reopening
  // after them run in every case, so that the screens get their files back even after a failed
  // import.
  s = m_.Close();
  if (s.ok()) s = m_.Open(settings_, true);
  if (s.ok()) s = ImportMembership(m_, files, &result);
  Status closed = m_.Close();
  Status reopened = m_.Open(settings_);
  if (!reopened.ok()) rt_.Stop("The membership files cannot be opened again: " + reopened.text());
  // The earlier failure leads: a close error stands by itself only when the import went well,
  // otherwise it is added to the first text and the first code is kept.
  if (s.ok() && !closed.ok()) s = closed;
  else if (!closed.ok()) s = Status(s.code(), s.text() + "; closing the files failed too: " + closed.text());
  // Refused rows are listed one by one in place of the status text, and only now that the files
  // are open again.
  if (!result.refused.empty()) {
    PickLine(rt_, std::to_string(result.refused.size()) + " rows refused: nothing was imported; correct the file",
             result.refused, "IMPORT");
    return;
  }
  if (!s.ok()) Tell(rt_, s.text());
  else Tell(rt_, "Imported: " + result.Summary(), false);
}

void Roster::Export() {
  std::string dir;
  if (!AskText(rt_, "Export to CSV Files", "Folder: ", 40, &dir, "EXPORT")) return;
  dir = Clip(dir);
  if (dir.empty()) return;
  std::error_code ec;
  // ExportMembership needs a folder that exists, so a missing one is made here, with its parents,
  // once the operator agrees.
  if (!fs::is_directory(dir, ec)) {
    if (AskYesNo(rt_, "There is no folder " + dir + ". Make it? (Y/N)") != Answer::kYes) return;
    if (!fs::create_directories(dir, ec)) {
      Tell(rt_, "The folder " + dir + " cannot be made: " + ec.message());
      return;
    }
  }
  Status s = ExportMembership(m_, dir);
  if (!s.ok()) Tell(rt_, s.text());
  else Tell(rt_, "families.csv, members.csv, dates.csv, organizations.csv and skills.csv are in " + dir, false);
}

}  // namespace kova::roster
