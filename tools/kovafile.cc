// kovafile: look into the suite's record files from the command line.
//
//   kovafile info FILE                     declaration, record count, free slots
//   kovafile dump FILE [--key NAME] [--csv] records in a key's order (else in
//                                          slot order), fields by name
//   kovafile check FILE                    data against keys; exit 1 on any disagreement
//   kovafile rebuild FILE [--trust]        rebuild every key; --trust accepts the
//                                          records of an enciphered file whose
//                                          record checks are lost, as they stand
//   kovafile backup DIR FILE               the data directory in one archive
//   kovafile restore FILE DIR              an archive's files back in place
//                                          (tools/backup_commands.h)
//
// The declaration comes from the suite's dictionary when it knows the file
// name and the stored layout matches; otherwise from the definitions stored
// in the file. The owner password is the KOVA_OWNER_PASSWORD setting of the
// file's directory (environment, then KOVA.CFG there, then the default).
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "dictionary/dictionary.h"
#include "runtime/core/record.h"
#include "runtime/core/settings.h"
#include "runtime/files/inspect.h"
#include "runtime/files/recfile.h"
#include "tools/backup_commands.h"

namespace {

using namespace kova;

int Usage() {
  std::cerr << "usage: kovafile info FILE\n"
               "       kovafile dump FILE [--key NAME] [--csv]\n"
               "       kovafile check FILE\n"
               "       kovafile rebuild FILE [--trust]\n"
               "       kovafile backup DIR FILE\n"
               "       kovafile restore FILE DIR\n";
  return 2;
}

int Fail(const Status& s) {
  std::cerr << "kovafile: error " << s.code() << ": " << s.text() << "\n";
  return 1;
}


std::string Attrs(uint8_t a) {
  std::string out;
  auto add = [&](const char* s) { out += out.empty() ? s : std::string(", ") + s; };
  if (a & kFileCreate) add("create");
  if (a & kFileReclaim) add("reclaim");
  if (a & kFileOwner) add("owner password");
  if (a & kFileEncrypted) add("encrypted");
  if (a & kFileMemo) add("memo");
  return out.empty() ? "none" : out;
}

std::string KeyAttrs(uint8_t a) {
  std::string out = (a & kKeyUnique) ? "unique" : "duplicates allowed";
  if (a & kKeyNoCase) out += ", case-insensitive";
  if (a & kKeyExcludeBlank) out += ", blank keys left out";
  return out;
}

// The field names of a dump: each element of a group member on its own.
struct Column {
  std::string label;
  std::string field;
  int index;
};
std::vector<Column> Columns(const FileDecl& d) {
  std::vector<Column> cols;
  for (const auto& f : d.fields) {
    if (f.type == FieldType::kGroup) continue;
    int dim = 1;
    if (f.group >= 0 && size_t(f.group) < d.fields.size()) dim = std::max<int>(1, d.fields[f.group].dim);
    for (int i = 1; i <= dim; ++i)
      cols.push_back({dim > 1 ? std::string(f.name) + "[" + std::to_string(i) + "]" : std::string(f.name),
                      std::string(f.name), i});
  }
  return cols;
}

std::string Csv(const std::string& v) {
  std::string out = "\"";
  for (char c : v) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

std::string Trim(std::string s) {
  s.erase(s.find_last_not_of(' ') + 1);
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return Usage();
  if (!std::strcmp(argv[1], "backup")) return kova::tools::BackupCommand(argc, argv);
  if (!std::strcmp(argv[1], "restore")) return kova::tools::RestoreCommand(argc, argv);
  const std::string cmd = argv[1];
  const std::filesystem::path path = argv[2];
  std::string key;
  bool csv = false, trust = false;
  for (int i = 3; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--csv")) csv = true;
    else if (!std::strcmp(argv[i], "--trust") && cmd == "rebuild") trust = true;
    else if (!std::strcmp(argv[i], "--key") && i + 1 < argc) key = argv[++i];
    else return Usage();
  }
  if (cmd != "info" && cmd != "dump" && cmd != "check" && cmd != "rebuild") return Usage();
  std::filesystem::path dir = path.parent_path();
  if (dir.empty()) dir = ".";
  const Settings settings = Settings::ForProgram("kovafile", dir);

  StoredLayout stored;
  Status s = ReadStoredLayout(path, stored);
  if (!s.ok()) return Fail(s);
  // Prefer the dictionary's declaration (it carries the create attribute
  // for rebuilds and the names as declared) when it matches the file.
  const FileDecl* decl = &stored.decl;
  if (const FileDecl* known = dictionary::FindFile(path.filename().string())) {
    if (known->record_size == stored.decl.record_size && known->fields.size() == stored.fields.size() &&
        known->keys.size() == stored.keys.size())
      decl = known;
  }
  OpenOptions opts;
  opts.owner_password = settings.OwnerPassword();

  // The stored layout names the file as it is on disk; the dictionary's by its declared name.
  FileDecl named = *decl;
  std::string disk_name = path.filename().string();
  named.file_name = disk_name;

  if (cmd == "check") {
    std::string report;
    s = CheckFile(named, dir, opts, &report);
    std::cout << report;
    if (!s.ok()) return Fail(s);
    std::cout << disk_name << ": data and keys agree\n";
    return 0;
  }
  DataFile f(named, dir);
  if (cmd == "rebuild") {
    opts.trust_unchecked = trust;
    s = f.RebuildKeys(opts);
    if (!s.ok()) return Fail(s);
    std::cout << disk_name << ": keys rebuilt, " << f.Records() << " records\n";
    return f.Close().ok() ? 0 : Fail(f.last());
  }
  opts.read_only = true;
  s = f.Open(opts);
  if (!s.ok()) return Fail(s);

  if (cmd == "info") {
    std::cout << "file        " << disk_name << "\n"
              << "prefix      " << stored.prefix << "\n"
              << "attributes  " << Attrs(stored.decl.attrs) << "\n"
              << "record      " << stored.decl.record_size << " bytes, " << stored.fields.size() << " fields\n";
    for (const auto& fd : stored.fields) {
      const std::string type(FieldTypeName(fd.type));
      std::printf("  %-16s %-8s width %3u offset %3u", std::string(fd.name).c_str(), type.c_str(),
                  unsigned(fd.width), unsigned(fd.offset));
      if (fd.type == FieldType::kDecimal) std::printf(" (%u,%u)", unsigned(fd.digits), unsigned(fd.places));
      if (fd.type == FieldType::kGroup) std::printf(" dim %u", unsigned(fd.dim));
      if (fd.group >= 0) std::printf(" in group %d", int(fd.group) + 1);
      std::printf("\n");
    }
    std::cout << "keys        " << stored.keys.size() << "\n";
    for (const auto& k : stored.keys) {
      std::string comps;
      for (auto c : k.components)
        if (!c.empty()) comps += (comps.empty() ? "" : ", ") + std::string(c);
      std::printf("  %-16s %s; length %u; %s\n", std::string(k.name).c_str(), comps.c_str(), unsigned(k.length),
                  KeyAttrs(k.attrs).c_str());
    }
    if (stored.decl.memo)
      std::cout << "memo        " << stored.memo.name << ", " << stored.memo.size << " characters ("
                << unsigned(stored.memo.lines) << " x " << unsigned(stored.memo.width) << ")\n";
    std::cout << "records     " << f.Records() << "\n"
              << "free slots  " << f.Slots() - f.Records() << "\n";
    return 0;
  }

  // dump
  const std::vector<Column> cols = Columns(named);
  Record rec(named);
  auto print = [&]() {
    std::copy(f.bytes().begin(), f.bytes().end(), rec.bytes().begin());
    if (csv) {
      std::string line;
      for (size_t i = 0; i < cols.size(); ++i)
        line += (i ? "," : "") + Csv(Trim(rec.Text(cols[i].field, cols[i].index)));
      if (named.memo) line += "," + Csv(Trim(std::string(f.memo().begin(), f.memo().end())));
      std::cout << line << "\n";
    } else {
      for (const auto& c : cols) std::cout << c.label << " = " << Trim(rec.Text(c.field, c.index)) << "\n";
      if (named.memo)
        std::cout << named.memo->name << " = " << Trim(std::string(f.memo().begin(), f.memo().end())) << "\n";
      std::cout << "\n";
    }
  };
  if (csv) {
    std::string head;
    for (size_t i = 0; i < cols.size(); ++i) head += (i ? "," : "") + Csv(cols[i].label);
    if (named.memo) head += "," + Csv(std::string(named.memo->name));
    std::cout << head << "\n";
  }
  if (!key.empty()) {
    if (f.KeyIndex(key) < 0) return Fail(Status(kBadArgument, "no key " + key + " in " + disk_name));
    if (!(s = f.Set(key)).ok()) return Fail(s);
    while ((s = f.Next()).ok()) print();
    if (s.code() != kNoRecord) return Fail(s);
    return 0;
  }
  int bad = 0;
  for (uint64_t slot = 0; slot < f.Slots(); ++slot) {
    s = f.GetSlot(slot);
    if (s.ok()) print();
    else if (s.code() != kNoRecord) {
      std::cerr << "kovafile: " << s.text() << "\n";
      ++bad;
    }
  }
  return bad ? 1 : 0;
}
