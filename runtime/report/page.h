// Report pages: the text of a printed report, cut into pages of a fixed
// number of lines, each page opening with the same heading block.
//
// A page is `lines` lines long (66, the lines of a sheet at six lines an
// inch), every line ending in "\n"; a page that is not full is padded with
// empty lines, so a printer fed the text needs no form feeds and a viewer
// shows the pages one under the other. The heading block is, from the top:
//   `top_margin` empty lines;
//   the church name, centred;
//   the report's title, centred;
//   the date at the left and "Page N" at the right;
//   an empty line;
//   when the report has columns: their titles, and a rule of '-' under each.
// The body follows; `bottom_margin` lines at the foot of each page stay empty.
// Lines are cut to `width` and carry no trailing blanks.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kova {

struct PageLayout {
  int lines = 66;         // lines of a page, heading and margins included
  int width = 80;         // characters of a line
  int top_margin = 2;     // empty lines above the heading
  int bottom_margin = 3;  // empty lines below the body
};

// What the caller supplies for the top of every page.
struct ReportHeading {
  std::string church;  // the church's name (CTL:NAME)
  std::string title;   // the report's title
  std::string date;    // the date of the report, as the caller writes dates
};

enum class Align { kLeft, kRight };

struct ReportColumn {
  std::string title;
  int width = 0;
  Align align = Align::kLeft;
};

class ReportPages {
 public:
  // REQUIRES: the layout leaves at least one body line below the heading.
  explicit ReportPages(ReportHeading heading, std::vector<ReportColumn> columns = {},
                       PageLayout layout = {});

  const PageLayout& layout() const { return layout_; }
  // Lines of the heading block, margin included.
  int HeadingLines() const;
  // Body lines that one page holds.
  int BodyLines() const;
  // Body lines still free on the current page (a full page when none is begun).
  int LinesLeft() const;

  // One body line, on a new page when the current one is full.
  void Line(std::string_view text);
  // One line of cells in the columns: each cell fitted to its column's width
  // and aligned, one blank between columns. Cells beyond the columns are
  // dropped; missing ones are blank.
  void Row(std::span<const std::string> cells);
  std::string FormatRow(std::span<const std::string> cells) const;
  // Lines kept together on one page: when they do not fit in what is left of
  // the current page they begin a new one. A block longer than a page fills
  // whole pages.
  void Block(std::span<const std::string> lines);
  // The next body line begins a new page.
  void NewPage();

  // Pages begun so far (a report without a body line has one page).
  int Pages() const;
  // The whole text, every page `lines` lines long. The last page is padded
  // and the text handed over: the pages are empty afterwards.
  std::string Finish();

 private:
  void BeginPage();
  std::string Trimmed(std::string_view text) const;

  ReportHeading heading_;
  std::vector<ReportColumn> columns_;
  PageLayout layout_;
  std::string text_;     // the finished pages and the current page's lines
  int page_ = 0;         // number of the current page; 0 before the first
  int used_ = 0;         // body lines on the current page
  bool break_ = false;   // the next line begins a new page
};

}  // namespace kova
