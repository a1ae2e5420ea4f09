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

// What the record-file commands share: the file, its declaration (as it
// is named on disk) and the options to open it with.
struct Target {
  std::filesystem::path dir;
  std::string disk_name;
  StoredLayout stored;
  FileDecl named;
  OpenOptions opts;
  std::string key;  // dump --key
  bool csv = false;  // dump --csv
};

// The command line of a record-file command, read into *t: 0, or the exit status of a wrong use.
int ReadArguments(int argc, char** argv, Target* t) {
  const std::string cmd = argv[1];
  for (int i = 3; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--csv")) t->csv = true;
    else if (!std::strcmp(argv[i], "--trust") && cmd == "rebuild") t->opts.trust_unchecked = true;
    else if (!std::strcmp(argv[i], "--key") && i + 1 < argc) t->key = argv[++i];
    else return Usage();
  }
  return 0;
}

// The file's layout and declaration. Prefers the dictionary's declaration
// (it carries the create attribute for rebuilds and the names as declared)
// when it matches the file.
Status LoadTarget(const std::filesystem::path& path, Target* t) {
  t->dir = path.parent_path();
  if (t->dir.empty()) t->dir = ".";
  const Settings settings = Settings::ForProgram("kovafile", t->dir);
  Status s = ReadStoredLayout(path, t->stored);
  if (!s.ok()) return s;
  const FileDecl* decl = &t->stored.decl;
  if (const FileDecl* known = dictionary::FindFile(path.filename().string())) {
    if (known->record_size == t->stored.decl.record_size && known->fields.size() == t->stored.fields.size() &&
        known->keys.size() == t->stored.keys.size())
      decl = known;
  }
  t->opts.owner_password = settings.OwnerPassword();
  // The stored layout names the file as it is on disk; the dictionary's by its declared name.
  t->named = *decl;
  t->disk_name = path.filename().string();
  t->named.file_name = t->disk_name;
  return Status::OK();
}

int Check(Target& t) {
  std::string report;
  Status s = CheckFile(t.named, t.dir, t.opts, &report);
  std::cout << report;
  if (!s.ok()) return Fail(s);
  std::cout << t.disk_name << ": data and keys agree\n";
  return 0;
}

int Rebuild(Target& t) {
  DataFile f(t.named, t.dir);
  Status s = f.RebuildKeys(t.opts);
  if (!s.ok()) return Fail(s);
  std::cout << t.disk_name << ": keys rebuilt, " << f.Records() << " records\n";
  return f.Close().ok() ? 0 : Fail(f.last());
}

void PrintLayout(const StoredLayout& stored) {
  std::cout << "prefix      " << stored.prefix << "\n"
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
}

int Info(Target& t) {
  DataFile f(t.named, t.dir);
  t.opts.read_only = true;
  Status s = f.Open(t.opts);
  if (!s.ok()) return Fail(s);
  std::cout << "file        " << t.disk_name << "\n";
  PrintLayout(t.stored);
  std::cout << "records     " << f.Records() << "\n"
            << "free slots  " << f.Slots() - f.Records() << "\n";
  return 0;
}

// One record, as name = value lines or as a CSV line.
void PrintRecord(const Target& t, const std::vector<Column>& cols, DataFile& f, Record& rec) {
  std::copy(f.bytes().begin(), f.bytes().end(), rec.bytes().begin());
  const FileDecl& named = t.named;
  if (t.csv) {
    std::string line;
    for (size_t i = 0; i < cols.size(); ++i)
      line += (i ? "," : "") + Csv(Trim(rec.Text(cols[i].field, cols[i].index)));
    if (named.memo) line += "," + Csv(Trim(std::string(f.memo().begin(), f.memo().end())));
    std::cout << line << "\n";
    return;
  }
  for (const auto& c : cols) std::cout << c.label << " = " << Trim(rec.Text(c.field, c.index)) << "\n";
  if (named.memo) std::cout << named.memo->name << " = " << Trim(std::string(f.memo().begin(), f.memo().end())) << "\n";
  std::cout << "\n";
}

int Dump(Target& t) {
  DataFile f(t.named, t.dir);
  t.opts.read_only = true;
  Status s = f.Open(t.opts);
  if (!s.ok()) return Fail(s);
  const std::vector<Column> cols = Columns(t.named);
  Record rec(t.named);
  if (t.csv) {
    std::string head;
    for (size_t i = 0; i < cols.size(); ++i) head += (i ? "," : "") + Csv(cols[i].label);
    if (t.named.memo) head += "," + Csv(std::string(t.named.memo->name));
    std::cout << head << "\n";
  }
  if (!t.key.empty()) {
    if (f.KeyIndex(t.key) < 0) return Fail(Status(kBadArgument, "no key " + t.key + " in " + t.disk_name));
    if (!(s = f.Set(t.key)).ok()) return Fail(s);
    while ((s = f.Next()).ok()) PrintRecord(t, cols, f, rec);
    return s.code() == kNoRecord ? 0 : Fail(s);
  }
  int bad = 0;
  for (uint64_t slot = 0; slot < f.Slots(); ++slot) {
    s = f.GetSlot(slot);
    if (s.ok()) PrintRecord(t, cols, f, rec);
    else if (s.code() != kNoRecord) {
      std::cerr << "kovafile: " << s.text() << "\n";
      ++bad;
    }
  }
  return bad ? 1 : 0;
}

// A record-file command: the file named by argv[2], with its options.
template <int (*Run)(Target&)>
int OnFile(int argc, char** argv) {
  Target t;
  if (int wrong = ReadArguments(argc, argv, &t)) return wrong;
  Status s = LoadTarget(argv[2], &t);
  return s.ok() ? Run(t) : Fail(s);
}

struct Command {
  const char* name;
  int (*run)(int argc, char** argv);
};

constexpr Command kCommands[] = {
    {"info", OnFile<Info>},
    {"dump", OnFile<Dump>},
    {"check", OnFile<Check>},
    {"rebuild", OnFile<Rebuild>},
    {"backup", kova::tools::BackupCommand},
    {"restore", kova::tools::RestoreCommand},
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return Usage();
  for (const Command& c : kCommands)
    if (!std::strcmp(argv[1], c.name)) return c.run(argc, argv);
  return Usage();
}
