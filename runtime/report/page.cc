/*
 * Builds a report as one string, page after page. Rows and blocks all go through Line, which has
 * BeginPage pad the page before and write a heading when no page is open, a break is due or the
 * body is full. page_, used_ and break_ say where the text stands; Finish pads the last page,
 * hands the text over and resets them.
 */
#include "runtime/report/page.h"

#include <algorithm>

#include "runtime/core/text.h"

namespace kova {

ReportPages::ReportPages(ReportHeading heading, std::vector<ReportColumn> columns,
                         PageLayout layout)
    : heading_(std::move(heading)), columns_(std::move(columns)), layout_(layout) {}

int ReportPages::HeadingLines() const {
  // The 4 are church, title, date line and empty line, the 2 the column titles and their rule.
  // BeginPage must write exactly this many. With columns and the default margin: 2 + 4 + 2 = 8.
  return layout_.top_margin + 4 + (columns_.empty() ? 0 : 2);
}

int ReportPages::BodyLines() const {
  return std::max(1, layout_.lines - HeadingLines() - layout_.bottom_margin);
}

int ReportPages::LinesLeft() const {
  return page_ == 0 || break_ ? BodyLines() : BodyLines() - used_;
}

std::string ReportPages::Trimmed(std::string_view text) const {
  return Clip(text.substr(0, static_cast<size_t>(layout_.width)));
}

std::string ReportPages::FormatRow(std::span<const std::string> cells) const {
  std::string line;
  for (size_t i = 0; i < columns_.size(); ++i) {
    const ReportColumn& c = columns_[i];
    size_t width = static_cast<size_t>(c.width);
    std::string cell = i < cells.size() ? Clip(cells[i]) : std::string();
    if (cell.size() > width) cell.resize(width);
    if (i > 0) line += ' ';
    if (c.align == Align::kRight) line += std::string(width - cell.size(), ' ') + cell;
    else line += Fit(cell, width);
  }
  return Trimmed(line);
}

void ReportPages::BeginPage() {
  // Pad the page before, so every page has its full count of lines.
  if (page_ > 0) {
    // With columns in the default layout a full page has 8 + 55 = 63 lines; the 3 added here are
    // its bottom margin.
    int written = HeadingLines() + used_;
    for (int i = written; i < layout_.lines; ++i) text_ += '\n';
  }
  ++page_;
  used_ = 0;
  break_ = false;
  size_t width = static_cast<size_t>(layout_.width);
  for (int i = 0; i < layout_.top_margin; ++i) text_ += '\n';
  text_ += Trimmed(Centre(heading_.church, width)) + '\n';
  text_ += Trimmed(Centre(heading_.title, width)) + '\n';
  std::string page = "Page " + std::to_string(page_);
  std::string date = Clip(heading_.date);
  // At width 80 a date of 10 characters and "Page 3" leave 80 - 10 - 6 = 64 blanks.
  size_t gap = width > date.size() + page.size() ? width - date.size() - page.size() : 1;
  text_ += Trimmed(date + std::string(gap, ' ') + page) + '\n';
  text_ += '\n';
  if (!columns_.empty()) {
    std::vector<std::string> titles, rules;
    for (const ReportColumn& c : columns_) {
      titles.push_back(c.title);
      rules.push_back(std::string(static_cast<size_t>(c.width), '-'));
    }
    text_ += FormatRow(titles) + '\n';
    text_ += FormatRow(rules) + '\n';
  }
}

void ReportPages::Line(std::string_view text) {
  if (page_ == 0 || break_ || used_ >= BodyLines()) BeginPage();
  text_ += Trimmed(text) + '\n';
  ++used_;
}

void ReportPages::Row(std::span<const std::string> cells) { Line(FormatRow(cells)); }

void ReportPages::Block(std::span<const std::string> lines) {
  int n = static_cast<int>(lines.size());
  // With 55 body lines and 50 used, a block of 8 moves to a new page. One of 60 fits no page, so
  // it runs on from the current line.
  if (page_ > 0 && used_ > 0 && n <= BodyLines() && n > LinesLeft()) NewPage();
  for (const std::string& l : lines) Line(l);
}

void ReportPages::NewPage() {
  // A page without body lines takes no break, so repeated calls leave no empty page.
  if (page_ > 0 && used_ > 0) break_ = true;
}

int ReportPages::Pages() const { return std::max(page_, 1); }

std::string ReportPages::Finish() {
  if (page_ == 0) BeginPage();
  for (int i = HeadingLines() + used_; i < layout_.lines; ++i) text_ += '\n';
  std::string out = std::move(text_);
  text_.clear();
  // Page numbers start again at 1 for the next text, so Pages() has to be asked before Finish().
  page_ = used_ = 0;
  break_ = false;
  return out;
}

}  // namespace kova
