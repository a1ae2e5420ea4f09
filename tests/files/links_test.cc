// Names in a data directory that another user may have prepared: a link at
// the name of a journal, a temporary or a work file never leads a write to
// the file it points at; a link, FIFO or folder in place of a data, key,
// memo, check or journal file is refused at once with a message that names
// it; and the commands that only look (check, info, dump) write nothing,
// not even with a change cut short waiting in the journal.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <map>
#include <set>
#include <string>

#include "dictionary/dictionary.h"
#include "runtime/core/record.h"
#include "runtime/files/file_state.h"
#include "runtime/files/format.h"
#include "runtime/files/journal_format.h"
#include "runtime/files/recfile.h"
#include "tests/files/fixture.h"

namespace kova::testing {
namespace {

namespace dict = kova::dictionary;
namespace fs = std::filesystem;

constexpr const char* kPassword = "ELSEWHERE";
constexpr const char* kPrivate = "a private file of the operator's, not KOVA's\n";

struct ToolRun {
  int code;
  std::string out;
};

// kovafile with `args`; `timeout` ends it (code 124) should it hang.
ToolRun Kovafile(const std::string& args) {
  const std::string cmd = "env -u KOVA_OWNER_PASSWORD timeout 60 '" + std::string(KOVA_BIN_DIR) +
                          "/kovafile' " + args + " 2>&1";
  ToolRun r{-1, ""};
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  const int st = pclose(p);
  r.code = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

// Every name of the directory with what it is: a plain file's bytes
// (hashed), a link's target, or its kind.
std::map<std::string, std::string> Snapshot(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    const auto st = fs::symlink_status(e.path());
    std::string& v = out[e.path().filename().string()];
    if (fs::is_symlink(st)) v = "link to " + fs::read_symlink(e.path()).string();
    else if (fs::is_regular_file(st)) v = "file hashed " + std::to_string(std::hash<std::string>{}(ReadFile(e.path())));
    else v = "kind " + std::to_string(int(st.type()));
  }
  return out;
}

// A church's control file with one record, enciphered, its password in the
// directory's KOVA.CFG as the tools read it; and a private file elsewhere
// for planted links to point at.
struct Church {
  Church() {
    DataFile f(dict::kCtl, dir.path());
    Status s = f.Create(Options());
    Record r(dict::kCtl);
    (void)r.SetNumber("CTL:CHURCH_NO", 1);
    (void)r.SetText("CTL:NAME", "GRACE CHAPEL");
    std::copy(r.bytes().begin(), r.bytes().end(), f.bytes().begin());
    if (s.ok()) s = f.Add();
    if (s.ok()) s = f.Close();
    EXPECT_TRUE(s.ok()) << s.text();
    WriteFile(dir.path() / "KOVA.CFG", std::string("KOVA_OWNER_PASSWORD = ") + kPassword + "\n");
    fs::permissions(dir.path() / "KOVA.CFG", fs::perms(0600));
    WriteFile(private_file, kPrivate);
    fs::permissions(private_file, fs::perms(0600));
  }
  static OpenOptions Options() {
    OpenOptions o;
    o.owner_password = kPassword;
    return o;
  }
  fs::path At(const std::string& name) const { return dir.path() / name; }
  std::string Ctl() const { return "'" + At("CTL_KOVA.DAT").string() + "'"; }

  TempDir dir{"planted"};
  TempDir elsewhere{"elsewhere"};
  const fs::path private_file = elsewhere.path() / "PRIVATE.TXT";
};

bool HaveKovafile() { return fs::exists(std::string(KOVA_BIN_DIR) + "/kovafile"); }

// kovafile's outcome as a Status: its exit code and what it printed.
Status Tool(const std::string& args) {
  ToolRun r = Kovafile(args);
  if (r.code == 0) return Status::OK();
  return Status(r.code == 124 ? kIo : kNoAccess, "exit " + std::to_string(r.code) + ": " + r.out);
}

Status OpenForWriting(Church& c) {
  DataFile f(dict::kCtl, c.dir.path());
  return f.Open(Church::Options());
}

struct Attempt {
  const char* planted;  // the name a link is put at
  const char* what;
  std::function<Status(Church&)> run;
  std::set<std::string> may_change = {};  // what it writes (or removes) before it fails
};

TEST(PlantedLinks, ALinkAtAWorkNameIsNeverWrittenThroughAndTheOperationFailsSayingWhy) {
  if (!HaveKovafile()) GTEST_SKIP() << "kovafile not built";
  const Attempt attempts[] = {
      {"CTL_KOVA.J", "kovafile check", [](Church& c) { return Tool("check " + c.Ctl()); }},
      {"CTL_KOVA.J", "kovafile info", [](Church& c) { return Tool("info " + c.Ctl()); }},
      {"CTL_KOVA.J", "an open for writing", OpenForWriting},
      {"CTL_KOVA.K.new", "kovafile rebuild", [](Church& c) { return Tool("rebuild " + c.Ctl()); }},
      {"CTL_KOVA.T.new", "kovafile rebuild --trust, the checks lost",
       [](Church& c) {
         fs::remove(c.At("CTL_KOVA.T"));
         return Tool("rebuild " + c.Ctl() + " --trust");
       },
       // The header's cipher counter is raised before the checks are made.
       {"CTL_KOVA.T", "CTL_KOVA.DAT"}},
      {"CTL_KOVA.DAT~", "a creation",
       [](Church& c) {
         DataFile f(dict::kCtl, c.dir.path());
         return f.Create(Church::Options());
       }},
      {"CTL_KOVA.K~", "a creation given up",
       [](Church& c) {
         DataFile f(dict::kCtl, c.dir.path());
         Status s = f.Create(Church::Options());
         f.Abandon();
         return s;
       }},
  };
  for (const Attempt& a : attempts) {
    SCOPED_TRACE(std::string(a.planted) + ", " + a.what);
    Church c;
    ASSERT_EQ(::symlink(c.private_file.c_str(), c.At(a.planted).c_str()), 0);
    const auto before = Snapshot(c.dir.path());
    const Status s = a.run(c);
    EXPECT_TRUE(ReadFile(c.private_file) == kPrivate) << "the file the link points at was written";
    EXPECT_FALSE(s.ok());
    EXPECT_NE(s.text().find(std::string(a.planted) + " is a symbolic link"), std::string::npos) << s.text();
    // The files of the church are as they were.
    auto after = Snapshot(c.dir.path());
    for (const auto& [name, was] : before)
      if (name != a.planted && !a.may_change.count(name)) {
        EXPECT_EQ(after[name], was) << name;
      }
  }
}

// A journal is written whatever it holds, so a second name to it (a hard
// link, here to a private file of the operator's) is refused: at the open,
// and at the first change when the link appears after the open. The other
// name keeps its bytes.
TEST(PlantedLinks, AJournalWithAnotherNameIsRefusedAndWhatItLeadsToKeepsItsBytes) {
  if (!HaveKovafile()) GTEST_SKIP() << "kovafile not built";
  auto plant = [](Church& c) {
    fs::remove(c.At("CTL_KOVA.J"));
    if (::link(c.private_file.c_str(), c.At("CTL_KOVA.J").c_str()) != 0) return false;
    return true;
  };
  const Attempt attempts[] = {
      {"CTL_KOVA.J", "kovafile check", [](Church& c) { return Tool("check " + c.Ctl()); }},
      {"CTL_KOVA.J", "an open for writing", OpenForWriting},
      {"CTL_KOVA.J", "a change, the link made after the open",
       [plant](Church& c) {
         DataFile f(dict::kCtl, c.dir.path());
         Status s = f.Open(Church::Options());
         if (!s.ok()) return s;
         if (!plant(c)) return Status(kIo, "cannot link");
         Record key(dict::kCtl);
         (void)key.SetNumber("CTL:CHURCH_NO", 1);
         std::copy(key.bytes().begin(), key.bytes().end(), f.bytes().begin());
         if (!(s = f.Get("CTL:CHCKEY1")).ok()) return Status(kIo, "not found: " + s.text());
         return f.Delete();
       }},
  };
  for (const Attempt& a : attempts) {
    SCOPED_TRACE(a.what);
    Church c;
    const bool late = std::string(a.what).find("after") != std::string::npos;
    if (!late && !plant(c)) GTEST_SKIP() << "no hard link between the two test folders";
    const Status s = a.run(c);
    EXPECT_EQ(ReadFile(c.private_file), kPrivate) << "the file the journal's other name leads to was written";
    EXPECT_FALSE(s.ok());
    EXPECT_NE(s.text().find("CTL_KOVA.J has another name too (a hard link)"), std::string::npos) << s.text();
  }
}

struct NotAPlainFile {
  const char* name;
  const char* is;  // how the refusal names it
  std::function<void(Church&, const fs::path&)> put;
};

TEST(PlantedLinks, ALinkFifoOrFolderInPlaceOfAFileIsRefusedAtOnceNamingIt) {
  if (!HaveKovafile()) GTEST_SKIP() << "kovafile not built";
  auto fifo = [](Church&, const fs::path& p) {
    fs::remove(p);
    ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0);
  };
  const NotAPlainFile cases[] = {
      {"CTL_KOVA.DAT", "a FIFO", fifo},
      {"CTL_KOVA.K", "a FIFO", fifo},
      {"CTL_KOVA.J", "a FIFO", fifo},
      {"CTL_KOVA.T", "a folder",
       [](Church&, const fs::path& p) {
         fs::remove(p);
         fs::create_directory(p);
       }},
      // A good data file, only reached through a link.
      {"CTL_KOVA.DAT", "a symbolic link",
       [](Church& c, const fs::path& p) {
         fs::rename(p, c.elsewhere.path() / "CTL_KOVA.DAT");
         fs::create_symlink(c.elsewhere.path() / "CTL_KOVA.DAT", p);
       }},
  };
  for (const NotAPlainFile& k : cases) {
    SCOPED_TRACE(std::string(k.name) + " as " + k.is);
    Church c;
    k.put(c, c.At(k.name));
    const std::string refusal = std::string(k.name) + " is " + k.is;
    // Nothing waits on the FIFO: the tool ends by itself, with the reason.
    const ToolRun info = Kovafile("info " + c.Ctl());
    EXPECT_EQ(info.code, 1) << info.out;
    EXPECT_NE(info.out.find(refusal), std::string::npos) << info.out;
    const Status open = OpenForWriting(c);
    EXPECT_EQ(open.code(), kNoAccess) << open.text();
    EXPECT_NE(open.text().find(refusal), std::string::npos) << open.text();
  }
}

// A backup copies the files themselves: a key file reached through a link
// (here to a sound copy elsewhere) is refused, naming it, and no archive made.
TEST(PlantedLinks, ABackupCopiesNothingThroughALink) {
  if (!HaveKovafile()) GTEST_SKIP() << "kovafile not built";
  Church c;
  fs::rename(c.At("CTL_KOVA.K"), c.elsewhere.path() / "CTL_KOVA.K");
  fs::create_symlink(c.elsewhere.path() / "CTL_KOVA.K", c.At("CTL_KOVA.K"));
  const fs::path archive = c.elsewhere.path() / "church.tar.gz";
  const ToolRun r = Kovafile("backup '" + c.dir.path().string() + "' '" + archive.string() + "'");
  EXPECT_EQ(r.code, 1) << r.out;
  EXPECT_NE(r.out.find("CTL_KOVA.K is a symbolic link"), std::string::npos) << r.out;
  EXPECT_FALSE(fs::exists(archive));
}

// Each look (check, info, dump) must leave every byte and every name of the
// folder as it was: on a sound file, and on one whose journal holds a
// change cut short, which only an open for writing undoes.
TEST(LookingWritesNothing, CheckInfoAndDumpLeaveTheFolderAsItWasEvenWithAChangeCutShort) {
  if (!HaveKovafile()) GTEST_SKIP() << "kovafile not built";
  Church c;
  const auto paths = DataFile::FileNames(dict::kCtl, c.dir.path());
  auto look = [&](bool pending) {
    for (const char* cmd : {"check", "info", "dump"}) {
      SCOPED_TRACE(std::string(cmd) + (pending ? ", a change cut short" : ""));
      const auto before = Snapshot(c.dir.path());
      const ToolRun r = Kovafile(std::string(cmd) + " " + c.Ctl());
      EXPECT_EQ(Snapshot(c.dir.path()), before);
      EXPECT_EQ(r.code, pending ? 1 : 0) << r.out;
      if (pending) {
        EXPECT_NE(r.out.find("CTL_KOVA.DAT: a change cut short is still to be undone from CTL_KOVA.J"),
                  std::string::npos)
            << r.out;
      }
    }
  };
  look(false);

  // An overwrite cut short: the data file's last bytes torn, their originals in the journal.
  const std::string data = ReadFile(paths.data);
  const size_t at = data.size() - 12;
  files::JournalHeader h;
  h.file_id = files::Get64(reinterpret_cast<const uint8_t*>(data.data()) + 64);
  h.entries = 1;
  h.sizes[files::kData] = data.size();
  h.sizes[files::kKeys] = ReadFile(paths.keys).size();
  h.sizes[files::kTags] = ReadFile(paths.tags).size();
  std::vector<uint8_t> j(files::JournalHeader::kEncodedLength + files::JournalEntry::kEncodedLength);
  files::JournalEntry{files::kData, at, 12}.EncodeTo(&j[files::JournalHeader::kEncodedLength]);
  j.insert(j.end(), data.begin() + long(at), data.end());
  h.size = j.size();
  h.EncodeTo(j.data());
  files::JournalHeader::Seal(j);
  WriteFile(paths.journal, std::string(j.begin(), j.end()));
  Overwrite(paths.data, at, std::string(12, 'x'));
  look(true);

  // The change was there to undo: an open for writing puts the bytes back.
  EXPECT_TRUE(OpenForWriting(c).ok());
  EXPECT_EQ(ReadFile(paths.data), data);
  EXPECT_EQ(ReadFile(paths.journal), "");
}

}  // namespace
}  // namespace kova::testing
