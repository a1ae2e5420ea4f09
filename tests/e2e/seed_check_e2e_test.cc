// The initializer answered in tmux as an operator would, then every file it
// left looked at with kovafile, as an operator would check an installation.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/e2e/initializer_support.h"
#include "tests/e2e/tmux_support.h"

namespace kova::e2e {
namespace {

namespace fs = std::filesystem;

const std::string kBin = KOVA_BIN_DIR;

// Runs `kovafile args...` in `dir`; its exit status, and its output in *out.
int Kovafile(const std::string& dir, const std::string& args, std::string* out) {
  std::string cmd = "cd '" + dir + "' && '" + kBin + "/kovafile' " + args + " 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return -1;
  char buf[4096];
  size_t n;
  out->clear();
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out->append(buf, n);
  int rc = pclose(p);
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

// Answers both questions with YES by their letters, passes the pause and the
// last chance, and waits for the end.
void SeedBoth(TmuxSession& s, const std::string& dir,
              std::vector<std::pair<std::string, std::string>> env = {}) {
  std::string error;
  env.emplace_back("LC_ALL", "C.UTF-8");
  ASSERT_TRUE(s.Start({.program = kBin + "/dataseed", .cwd = dir, .env = env}, &error)) << error;
  ASSERT_TRUE(AnswerInitializer(s, true, true));
  ASSERT_EQ(s.WaitForExit(), 0) << s.Capture();
  std::string why;
  EXPECT_TRUE(s.TerminalRestored(&why)) << why;
}

TEST(SeedCheckE2E, EveryCreatedFileChecksAndHoldsWhatWasSeeded) {
  TmuxSession s;
  const std::string dir = s.dir() + "/data";
  fs::create_directories(dir);
  SeedBoth(s, dir, {{"KOVA_FIRST_USER_LAST", "Okafor"}, {"KOVA_FIRST_USER_PASSWORD", "Psalm23"}});

  const char* files[] = {"CTL_KOVA.DAT", "SEC_KOVA.DAT", "FAM_KOVA.DAT", "MBR_KOVA.DAT",
                         "DAT_KOVA.DAT", "SKL_KOVA.DAT", "ORG_KOVA.DAT", "DES_KOVA.DAT",
                         "MFD_KOVA.DAT", "FND_KOVA.DAT", "TRN_KOVA.DAT", "VIS_KOVA.DAT",
                         "APP_KOVA.DAT", "ATC_KOVA.DAT", "ATO_KOVA.DAT", "ACCT_GL.DAT",
                         "TRAN_GL.DAT",  "VEND_GL.DAT",  "CHECK_GL.DAT", "FUND_GL.DAT",
                         "BANK_GL.DAT"};
  std::string out;
  for (const char* f : files) {
    ASSERT_TRUE(fs::exists(fs::path(dir) / f)) << f;
    EXPECT_EQ(Kovafile(dir, std::string("check ") + f, &out), 0) << f << "\n" << out;
    ASSERT_EQ(Kovafile(dir, std::string("info ") + f, &out), 0) << f << "\n" << out;
    const bool seeded = std::string(f) == "CTL_KOVA.DAT" || std::string(f) == "SEC_KOVA.DAT";
    EXPECT_NE(out.find(seeded ? "records     1" : "records     0"), std::string::npos)
        << f << "\n" << out;
  }
  EXPECT_EQ(fs::file_size(fs::path(dir) / "CTL_KOVA.DAT"), 1198u);

  ASSERT_EQ(Kovafile(dir, "dump CTL_KOVA.DAT", &out), 0) << out;
  EXPECT_NE(out.find("CTL:NAME = Your Church Name Here"), std::string::npos) << out;
  EXPECT_NE(out.find("CTL:CHURCH_NO = 1"), std::string::npos) << out;

  ASSERT_EQ(Kovafile(dir, "dump SEC_KOVA.DAT --csv", &out), 0) << out;
  EXPECT_NE(out.find("\"Okafor\""), std::string::npos) << out;
  // The password is kept only as its digest.
  EXPECT_EQ(out.find("Psalm23"), std::string::npos) << out;
  EXPECT_EQ(out.find("PSALM23"), std::string::npos) << out;
  EXPECT_NE(out.find("\"Y\",\"Y\",\"Y\",\"Y\",\"Y\",\"Y\",\"Y\",\"Y\",\"Y\",\"Y\""), std::string::npos)
      << out;

  // kovafile opens the control file only with the owner password setting.
  {
    std::ofstream cfg(fs::path(dir) / "KOVA.CFG");
    cfg << "KOVA_OWNER_PASSWORD = not the one\n";
  }
  fs::permissions(fs::path(dir) / "KOVA.CFG", fs::perms(0600));
  EXPECT_NE(Kovafile(dir, "dump CTL_KOVA.DAT", &out), 0) << out;
}

}  // namespace
}  // namespace kova::e2e
