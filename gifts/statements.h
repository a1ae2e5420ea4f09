// Contribution statements: for a year, one page per giver (a family whose
// members give on its statement, or a member who gives on their own), with
// the church's name and address, the giver's name and address, each gift's
// date, fund and amount (a gift and its corrections as one net line), the
// total, and the church's closing sentence.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "gifts/donation_files.h"

namespace kova::gifts {

// The setting that holds the closing sentence, and its default.
inline constexpr std::string_view kStatementTextSetting = "KOVA_STATEMENT_TEXT";
inline constexpr std::string_view kStatementTextDefault =
    "No goods or services were provided in return for these contributions.";

struct Giver {
  bool family = false;  // a family statement (its members' COMBINE is "Y")
  int32_t number = 0;   // the family or member number
  std::string name;
  std::vector<std::string> address;
};

struct Statement {
  Giver giver;
  std::string text;      // the page(s)
  int64_t total = 0;     // cents
  int lines = 0;         // gift lines
  // The file name a statement is saved under: "2026-F0012.TXT", "2026-M00042.TXT".
  std::string FileName(int32_t year) const;
};

struct StatementOptions {
  int32_t year = 0;
  std::string closing;            // the closing sentence
  int32_t today = 0;              // printed on the statement
  int32_t only_member = 0;        // one giver: the statement that holds this member's gifts
};

// The statements of every giver with a net gift in the year (or of one),
// members giving on their own first, then families, each by number; each is
// handed to `each` as it is made (so that memory holds one at a time); the
// first failure `each` returns ends the run. kNoRecord when `only_member`
// gave nothing.
Status ForEachStatement(DonationFiles& f, const StatementOptions& o,
                        const std::function<Status(const Statement&)>& each);
// The same, collected.
Status MakeStatements(DonationFiles& f, const StatementOptions& o, std::vector<Statement>* out);

// Saves each statement as a file of its own in `dir` (made when missing),
// replacing a statement of the same name.
Status SaveStatements(const std::vector<Statement>& s, int32_t year, const std::filesystem::path& dir);

}  // namespace kova::gifts
