// Answering the initializer in tmux as an operator at the screen does: each
// key only once the screen shows the question it answers. (The initializer
// drops whatever was typed before a question showed, so keys sent ahead of
// the screen would be lost.)
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/tmux_support.h"

namespace kova::e2e {

inline const std::string kMembershipQuestion = "Create Membership and Donation Files?";
inline const std::string kFundQuestion = "Create Fund Accounting Files?";

// What a menu field shows once answered, with its items after it.
inline std::string Answered(bool yes) { return yes ? "YES  YES NO" : "NO   YES NO"; }

// Sends `keys` at `question`, then waits until its line shows `shown`.
inline ::testing::AssertionResult AnswerQuestion(TmuxSession& s, const std::vector<std::string>& keys,
                                                 const std::string& question, const std::string& shown) {
  if (!s.SendKeys(keys)) return ::testing::AssertionFailure() << "tmux send-keys failed";
  if (!s.WaitForLineWith(question, shown))
    return ::testing::AssertionFailure() << question << " never showed " << shown << "\n" << s.Capture();
  return ::testing::AssertionSuccess();
}

// From the first screen to the last key: both questions by their letters,
// a key at the pause, the last chance shown, and `confirm` there.
inline ::testing::AssertionResult AnswerInitializer(TmuxSession& s, bool membership, bool fund,
                                                    const std::string& confirm = "Enter") {
  if (!s.WaitForText(kMembershipQuestion))
    return ::testing::AssertionFailure() << "no initializer screen\n" << s.Capture();
  auto r = AnswerQuestion(s, {membership ? "y" : "n"}, kMembershipQuestion, Answered(membership));
  if (r) r = AnswerQuestion(s, {fund ? "y" : "n"}, kFundQuestion, Answered(fund));
  if (!r) return r;
  if (!s.SendKey("Enter") || !s.WaitForText("LAST CHANCE!!!"))
    return ::testing::AssertionFailure() << "no last chance\n" << s.Capture();
  if (!s.SendKey(confirm)) return ::testing::AssertionFailure() << "tmux send-keys failed";
  return ::testing::AssertionSuccess();
}

}  // namespace kova::e2e
