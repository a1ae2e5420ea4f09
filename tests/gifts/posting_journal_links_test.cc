// The posting journal's temporary file in a folder others can write: a
// link planted at its name is never written through.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "gifts/journal.h"

namespace kova::gifts {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as empty text, so a missing target would fail the comparison
// rather than throw.
std::string Read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(PostingJournalLinks, ALinkAtTheTemporaryNameStopsTheCommitAndItsTargetKeepsItsBytes) {
  std::string tmpl = (fs::temp_directory_path() / "kova-postlink-XXXXXX").string();
  ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
  const fs::path dir = tmpl;
  const fs::path target = dir / "private.txt";
  std::ofstream(target) << "private";
  Journal j;
  j.what = "posting of batch 1";
  // Both rounds share the folder. The refused first round leaves no journal, so the one read back
  // in the second round can only come from that round's write.
  for (bool planted : {true, false}) {
    SCOPED_TRACE(planted ? "a link planted" : "a stale temporary of ours");
    if (planted) fs::create_symlink(target, dir / "GIFTPOST.TMP");
    else std::ofstream(dir / "GIFTPOST.TMP") << "left by a crash";
    const Status s = WriteJournal(dir, j);
    EXPECT_EQ(Read(target), "private");
    if (planted) {
      EXPECT_EQ(s.code(), kNoAccess) << s.text();
      EXPECT_NE(s.text().find("GIFTPOST.TMP is a symbolic link"), std::string::npos) << s.text();
      EXPECT_FALSE(fs::exists(dir / "GIFTPOST.JNL"));
      // This removes the link and not its target. Were it left, the next round's ofstream would
      // follow it and overwrite private.txt by itself, before WriteJournal was even called.
      fs::remove(dir / "GIFTPOST.TMP");
    } else {
      EXPECT_TRUE(s.ok()) << s.text();
      // Reading the journal back shows that the stale text was replaced and not kept in front of
      // the new content.
      Journal back;
      EXPECT_TRUE(ReadJournal(dir, &back).ok());
      EXPECT_EQ(back.what, j.what);
    }
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace kova::gifts
