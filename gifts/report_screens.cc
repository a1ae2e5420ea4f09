// The reports menu: each report's questions, then where it goes.
#include "gifts/app.h"
#include "gifts/money.h"
#include "gifts/reports.h"
#include "gifts/statements.h"
#include "runtime/core/text.h"
#include "runtime/report/output.h"
#include "runtime/screen/dialog.h"
#include "runtime/screen/pick.h"

namespace kova::gifts {

// Runs the menu again and again until PickLine returns a negative choice. Each round starts with
// an empty text and a fresh status. A case that breaks reaches the shared ending, which tells an
// error or hands a non-empty text to Output; a case that continues goes straight back to the menu
// with no message.
void Gifts::Reports() {
  // The positions here are the case numbers of the switch below, and the same strings head the
  // date questions and the output. Moving or inserting an entry means renumbering the cases too.
  static const std::vector<std::string> kReports{
      "Batch Report", "Giving by Fund for a Range of Dates", "Pledge Status",
      "Members Who Gave Nothing", "Contribution Statements"};
  for (;;) {
    const int pick = PickLine(rt_, "Reports and Statements", kReports, "GIFTREPORTS");
    if (pick < 0) return;
    std::string text;
    Status s;
    Period p;
    (void)f_.ReadPeriod(&p);
    // Dates are plain numbers, year * 10000 + month * 100 + day, so a period year of 2024 offers
    // 20240101 as the first day.
    int32_t from = p.year * 10000 + 101, to = Today();
    switch (pick) {
      case 0: {
        std::vector<BatchRef> refs;
        std::vector<std::string> lines;
        if (!(s = BatchRefs(f_, &refs, &lines)).ok()) break;
        const int b = PickLine(rt_, "Which batch?", lines, "GIFTREPORTS");
        if (b < 0) continue;
        s = BatchReport(f_, refs[size_t(b)], Today(), &text);
        break;
      }
      case 1:
      case 3:
        if (!AskDate(kReports[size_t(pick)], "From: ", &from) || !AskDate(kReports[size_t(pick)], "To: ", &to)) continue;
        s = pick == 1 ? GivingByFund(f_, from, to, Today(), &text) : NonGivers(f_, from, to, Today(), &text);
        break;
      case 2: s = PledgeStatus(f_, Today(), &text); break;
      case 4: {
        std::string year = std::to_string(p.year), env;
        if (!AskText(rt_, "Contribution Statements", "Year: ", 4, &year, "GIFTSTATEMENTS")) continue;
        if (!AskText(rt_, "Contribution Statements", "One giver's envelope (blank: all): ", 10, &env, "GIFTSTATEMENTS"))
          continue;
        StatementOptions o;
        o.year = std::atoi(year.c_str());
        o.closing = settings_.Get(kStatementTextSetting, kStatementTextDefault);
        o.today = Today();
        // A blank answer skips the lookup and leaves only_member alone; a failed lookup breaks out
        // to the shared error message.
        if (!Clip(env).empty() && !(s = FindEnvelope(f_, env, &o.only_member)).ok()) break;
        std::vector<Statement> all;
        if (!(s = MakeStatements(f_, o, &all)).ok()) break;
        const Answer files = AskYesNo(rt_, std::to_string(all.size()) +
                                               " statements. Save them as one file per giver for e-mail? (N: print or show them)", true);
        if (files == Answer::kEsc) continue;
        if (files == Answer::kYes) {
          std::string dir = "STATEMENTS";
          if (!AskText(rt_, "Save the statements", "Folder: ", 40, &dir, "GIFTSTATEMENTS")) continue;
          s = SaveStatements(all, o.year, Clip(dir));
          // The text stays empty on this path, so the ending shows nothing after a good save and
          // only reports a failed one.
          if (s.ok()) Tell(rt_, std::to_string(all.size()) + " statements saved in " + Clip(dir) + ".", false);
          break;
        }
        for (const Statement& st : all) text += st.text;
        break;
      }
      default: continue;
    }
    if (!s.ok()) Tell(rt_, s.text());
    else if (!text.empty()) Output(kReports[size_t(pick)], text);
  }
}

}  // namespace kova::gifts
