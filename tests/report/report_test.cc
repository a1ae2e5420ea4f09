/*
 * Checks how report text is cut into pages and how finished text reaches a printer, a viewer or a
 * file. The page tests feed rows, lines and blocks to a ReportPages, take the whole text from
 * Finish and find a line by page number times page length plus its place on the page. The output
 * tests run small shell scripts as printer and viewer in a directory of their own, then look at
 * what the scripts kept and at what was left behind.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "runtime/launch/launch.h"
#include "runtime/report/output.h"
#include "runtime/report/page.h"
#include "tests/support/test_support.h"

namespace kova {
namespace {
namespace fs = std::filesystem;

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

using kova::testing::ReadFile;

ReportHeading Heading() { return {"First Church", "Member List", "12/20/2026"}; }

TEST(ReportPages, EveryPageHasItsHeadingAndSixtySixLines) {
  ReportPages pages(Heading(), {{"Name", 10}, {"Envelope", 8, Align::kRight}});
  int body = pages.BodyLines();
  // 55 lines: of 66, two are the top margin, six the heading with its column names and rule, three
  // the bottom margin.
  ASSERT_EQ(body, 66 - 2 - 6 - 3);
  // One row more than a page holds, so row 56 has to open page 2.
  for (int i = 1; i <= body + 1; ++i) {
    std::vector<std::string> cells{"Person" + std::to_string(i), std::to_string(i)};
    pages.Row(cells);
  }
  // Asked before Finish, since the count is back at 1 once the text has been handed over.
  EXPECT_EQ(pages.Pages(), 2);
  std::vector<std::string> lines = Lines(pages.Finish());
  ASSERT_EQ(lines.size(), 2u * 66);
  for (int page = 0; page < 2; ++page) {
    SCOPED_TRACE(page);
    const std::string* p = &lines[static_cast<size_t>(page) * 66];
    EXPECT_EQ(p[0], "");
    // Centred in 80 columns: (80 - 12) / 2 = 34. The 11 letters of the next line give 34.5,
    // rounded down to 34.
    EXPECT_EQ(p[2], std::string(34, ' ') + "First Church");
    EXPECT_EQ(p[3], std::string(34, ' ') + "Member List");
    std::string number = "Page " + std::to_string(page + 1);
    // The page number ends at column 80: for "Page 1" that is 80 - 10 - 6 = 64 blanks after the
    // date.
    EXPECT_EQ(p[4], "12/20/2026" + std::string(80 - 10 - number.size(), ' ') + number);
    EXPECT_EQ(p[6], "Name       Envelope");
    EXPECT_EQ(p[7], "---------- --------");
  }
  // The name is padded to 10, one blank parts the columns, and the number is set right in 8.
  EXPECT_EQ(lines[8], "Person1           1");
  EXPECT_EQ(lines[8 + static_cast<size_t>(body) - 1], "Person55         55");
  EXPECT_EQ(lines[66 + 8], "Person56         56");
  EXPECT_EQ(lines[66 + 9], "");  // the last page is padded
}

TEST(ReportPages, CellsAndLinesAreCutToTheirWidths) {
  ReportPages pages(Heading(), {{"A", 3}, {"B", 4, Align::kRight}}, {.width = 20});
  std::vector<std::string> cells{"abcdef", "123456", "dropped"};
  // A cell that is too long loses its end, even in a right-aligned column, and a cell without a
  // column is dropped.
  EXPECT_EQ(pages.FormatRow(cells), "abc 1234");
  std::vector<std::string> one{"x"};
  // A short row stops after its last cell, with no padding behind it.
  EXPECT_EQ(pages.FormatRow(one), "x");
  pages.Line(std::string(30, 'z') + "   ");
  std::vector<std::string> lines = Lines(pages.Finish());
  EXPECT_EQ(lines[8], std::string(20, 'z'));
  EXPECT_EQ(lines[2], std::string(4, ' ') + "First Church");
}

TEST(ReportPages, ABlockStaysOnOnePageAndAnEmptyReportIsOnePage) {
  // Without columns the heading takes four lines, which leaves 14 - 4 = 10 for the body.
  PageLayout small{.lines = 14, .width = 40, .top_margin = 0, .bottom_margin = 0};
  ReportPages empty(Heading(), {}, small);
  EXPECT_EQ(Lines(empty.Finish()).size(), 14u);

  ReportPages pages(Heading(), {}, small);  // 10 body lines a page
  ASSERT_EQ(pages.BodyLines(), 10);
  for (int i = 0; i < 8; ++i) pages.Line("line");
  std::vector<std::string> block{"b1", "b2", "b3"};
  pages.Block(block);  // 2 lines left: the block goes to page 2
  std::vector<std::string> big(25, "big");
  pages.Block(big);  // longer than a page: fills pages as it goes
  std::vector<std::string> lines = Lines(pages.Finish());
  EXPECT_EQ(pages.Pages(), 1);  // handed over
  // The 25 lines of the big block split as 7 below b1 to b3, 10 on page 3 and 8 on page 4.
  ASSERT_EQ(lines.size(), 4u * 14);  // 8 | 3 + 7 | 10 | 8
  EXPECT_EQ(lines[14 - 1], "");
  EXPECT_EQ(lines[14 + 4], "b1");
  EXPECT_EQ(lines[14 + 7], "big");
  EXPECT_NE(lines[3 * 14 + 2].find("Page 4"), std::string::npos);
  EXPECT_EQ(lines[3 * 14 + 4 + 7], "big");
  EXPECT_EQ(lines[3 * 14 + 4 + 8], "");
}

class ReportOutput : public ::testing::Test {
 protected:
  void SetUp() override {
    // The report's temporary files go where this test can count them.
    fs::create_directory(root_ / "tmp");
    // Copied into a string before setenv, which may make the pointer from getenv invalid.
    const char* old = getenv("TMPDIR");
    old_tmpdir_ = old ? old : "";
    setenv("TMPDIR", (root_ / "tmp").c_str(), 1);
  }
  void TearDown() override {
    // An empty old value counts as not set, so the variable is removed again.
    if (old_tmpdir_.empty()) unsetenv("TMPDIR");
    else setenv("TMPDIR", old_tmpdir_.c_str(), 1);
  }

  // A stand-in for the printer or viewer: keeps its input (or its argument
  // file) in KEPT and ends with `code`.
  std::string Double(const std::string& name, int code, bool from_argument) {
    fs::path p = root_ / name;
    std::string kept = (root_ / "KEPT").string();
    // The stream is a temporary, closed at the semicolon: the script is complete on disk before
    // anything runs it.
    std::ofstream(p) << "#!/bin/sh\n"
                     << (from_argument ? "cat \"$1\" > '" + kept + "'\n" : "cat > '" + kept + "'\n")
                     << "exit " << code << "\n";
    fs::permissions(p, fs::perms(0755));
    return p.string();
  }
  // Only the test's directory is searched, so a bare name such as "no-such-viewer" cannot meet an
  // installed program.
  Launcher Make(const std::string& print, const std::string& viewer) {
    LaunchOptions o;
    o.current_dir = root_;
    o.search_path = root_.string();
    o.print_command = print;
    o.viewer = viewer;
    return Launcher(o);
  }
  // Measures from the first entry to the end iterator, which is what {} makes; 0 means an empty
  // directory.
  size_t Leftovers() {
    return static_cast<size_t>(std::distance(fs::directory_iterator(root_ / "tmp"), {}));
  }

  // Must stay above root_: members are built in the order of their declaration, and root_ is taken
  // from dir_.
  const kova::testing::TempDir dir_{"report"};
  const fs::path root_ = dir_.path();
  std::string old_tmpdir_;
};

TEST_F(ReportOutput, PrinterAndViewerGetTheTextAndItsTemporaryFileGoes) {
  Launcher ok = Make(Double("printer", 0, false), Double("viewer", 0, true));
  ASSERT_TRUE(PrintReport("page one\n", ok).ok());
  EXPECT_EQ(ReadFile(root_ / "KEPT"), "page one\n");
  ASSERT_TRUE(ShowReport("on screen\n", ok).ok());
  EXPECT_EQ(ReadFile(root_ / "KEPT"), "on screen\n");

  // A program that ends with 3 gives kIo with the code in the text; one that cannot be found gives
  // kNoFile.
  Launcher failing = Make(Double("jammed", 3, false), "no-such-viewer");
  Status s = PrintReport("x", failing);
  EXPECT_EQ(s.code(), kIo);
  EXPECT_NE(s.text().find("ended with code 3"), std::string::npos) << s.text();
  EXPECT_EQ(ShowReport("x", failing).code(), kNoFile);
  Launcher missing = Make("no-such-printer", "v");
  EXPECT_EQ(PrintReport("x", missing).code(), kNoFile);
  // Counted after successes and failures alike, so each way out has to have removed its file.
  EXPECT_EQ(Leftovers(), 0u);
}

TEST_F(ReportOutput, SavingReplacesOnlyWhenAskedAndNeverAnythingButAPlainFile) {
  fs::path file = root_ / "report.txt";
  ASSERT_TRUE(SaveReport("first\n", file, false).ok());
  EXPECT_EQ(ReadFile(file), "first\n");
  Status s = SaveReport("second\n", file, false);
  EXPECT_EQ(s.code(), kDuplicate);
  EXPECT_EQ(ReadFile(file), "first\n");
  ASSERT_TRUE(SaveReport("second\n", file, true).ok());
  EXPECT_EQ(ReadFile(file), "second\n");

  // A link planted in the report's place is replaced, its target untouched.
  fs::path target = root_ / "target";
  std::ofstream(target) << "precious";
  fs::create_symlink(target, root_ / "link.txt");
  ASSERT_TRUE(SaveReport("report\n", root_ / "link.txt", true).ok());
  EXPECT_EQ(ReadFile(target), "precious");
  EXPECT_FALSE(fs::is_symlink(root_ / "link.txt"));

  ASSERT_EQ(mkfifo((root_ / "fifo").c_str(), 0600), 0);
  // Opening a FIFO for writing blocks while nobody reads it, so a save that tried would hang here.
  EXPECT_EQ(SaveReport("x", root_ / "fifo", true).code(), kNoAccess);
  EXPECT_EQ(SaveReport("x", root_, true).code(), kNoAccess);
  // A missing parent directory is reported, not created.
  EXPECT_EQ(SaveReport("x", root_ / "missing" / "r.txt", true).code(), kNoFile);
  // Nothing but the files made above is left in the directory.
  size_t n = 0;
  for (const auto& e : fs::directory_iterator(root_)) n += e.path().filename().string().find(".~") != std::string::npos;
  EXPECT_EQ(n, 0u);
}

}  // namespace
}  // namespace kova
