// COPY's temporary file beside its destination: a link planted at its name
// is never written through, and the copy fails as the command's own failure.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "runtime/launch/launch.h"

namespace kova {
namespace {

namespace fs = std::filesystem;

std::string Read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(CopyLinks, ALinkAtTheCopysTemporaryNameIsNotWrittenThrough) {
  std::string tmpl = (fs::temp_directory_path() / "kova-copylink-XXXXXX").string();
  ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
  const fs::path dir = tmpl;
  std::ofstream(dir / "KOVA.DOC") << "manual";
  std::ofstream(dir / "private.txt") << "private";
  fs::create_symlink(dir / "private.txt", dir / "OUT.TXT.kova-copy");
  LaunchOptions o;
  o.current_dir = dir;
  Launcher l(o, Handover{});
  EXPECT_GT(l.Launch("COPY KOVA.DOC OUT.TXT"), 0);
  EXPECT_EQ(Read(dir / "private.txt"), "private");
  EXPECT_FALSE(fs::exists(dir / "OUT.TXT"));
  // Once the link is gone the copy is made.
  fs::remove(dir / "OUT.TXT.kova-copy");
  EXPECT_EQ(l.Launch("COPY KOVA.DOC OUT.TXT"), 0);
  EXPECT_EQ(Read(dir / "OUT.TXT"), "manual");
  fs::remove_all(dir);
}

}  // namespace
}  // namespace kova
