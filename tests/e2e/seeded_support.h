// Where an end-to-end test of a module program starts: a directory of its
// own whose data/ holds the files as dataseed makes them (both groups,
// answered in tmux as a person would), a printer double that keeps what it
// is given, and the main menu started over them.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/e2e/initializer_support.h"
#include "tests/e2e/tmux_support.h"
#include "tests/support/test_support.h"

namespace kova::e2e {

class SeededE2E : public ::testing::Test {
 protected:
  // A fixture's own SetUp calls this first and stops on HasFatalFailure().
  void SetUp() override {
    std::filesystem::create_directories(data_);
    TmuxSession seed;
    std::string error;
    ASSERT_TRUE(seed.Start({.program = bin_ + "/dataseed", .cwd = data_.string()}, &error)) << error;
    ASSERT_TRUE(AnswerInitializer(seed, true, true));
    ASSERT_EQ(seed.WaitForExit(30000), 0) << seed.Capture();
    std::ofstream(printer_) << "#!/bin/sh\ncat > '" << printed_.string() << "'\n";
    std::filesystem::permissions(printer_, std::filesystem::perms(0755));
  }

  // The main menu over data_: the build's programs first on PATH, reports
  // to the printer double, help from the source tree.
  ::testing::AssertionResult StartMainMenu(TmuxSession& s) const {
    const char* path = getenv("PATH");
    std::string error;
    if (s.Start({.program = bin_ + "/kovamenu", .cwd = data_.string(),
                 .env = {{"PATH", bin_ + ":" + (path != nullptr ? path : "")},
                         {"KOVA_PRINT_COMMAND", printer_.string()},
                         {"KOVA_HELP_DIR", std::string(KOVA_SOURCE_DIR) + "/docs"}}},
                &error))
      return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << error;
  }

  const std::string bin_ = KOVA_BIN_DIR;
  const kova::testing::TempDir tmp_{"e2e"};
  const std::filesystem::path root_ = tmp_.path();
  const std::filesystem::path data_ = root_ / "data";
  // What the printer double (printer_, a KOVA_PRINT_COMMAND) is given lands
  // in printed_.
  const std::filesystem::path printer_ = root_ / "printer";
  const std::filesystem::path printed_ = root_ / "printed.txt";
};

}  // namespace kova::e2e
