// A file cut short under a mapping while the program also uses the
// terminal, each installing a bus-error handler: whichever came first (the
// terminal or the first mapping), and after the terminal's Stop and a Start
// again, a guarded copy of the lost bytes fails as a value and the terminal
// stays as it is; a real bus error still ends the program, with a started
// terminal restored first, and so does one another program or thread sends
// while a guarded copy runs (it is not the copy's). Each order runs in a fresh process (the probe),
// since the first mapping of a process installs the engine's handler.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <string>

#include "tests/support/test_support.h"

namespace kova {
namespace {

struct Order {
  const char* steps;  // as the probe reads them (tests/files/fault_probe.cc)
  int signal;         // the signal that ends it, 0: it ends with 0
};
void PrintTo(const Order& o, std::ostream* os) { *os << o.steps; }

std::string Ending(int status) {
  if (WIFEXITED(status)) return "exit " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return std::string("signal ") + strsignal(WTERMSIG(status));
  return "status " + std::to_string(status);
}

class BusErrorTest : public ::testing::TestWithParam<Order> {};

TEST_P(BusErrorTest, ACutUnderAMappingIsAnErrorAndARealFaultEndsWithTheTerminalRestored) {
  const Order& order = GetParam();
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  struct termios before {};
  ASSERT_EQ(tcgetattr(slave, &before), 0);
  testing::TempDir dir("bus-error");
  const std::string file = (dir.path() / "cut").string();
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    dup2(slave, STDIN_FILENO);
    const struct rlimit no_core {};
    setrlimit(RLIMIT_CORE, &no_core);
    execl(KOVA_BIN_DIR "/fault_probe", "fault_probe", order.steps, file.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 6) GTEST_SKIP() << "no userfaultfd here to stop a copy midway";
  if (order.signal) {
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == order.signal) << Ending(status);
  } else {
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << Ending(status);
  }
  struct termios after {};
  ASSERT_EQ(tcgetattr(slave, &after), 0);
  EXPECT_EQ(after.c_lflag, before.c_lflag) << "the terminal's modes as they were found";
  std::string shown;
  fcntl(master, F_SETFL, O_NONBLOCK);
  char buf[4096];
  for (ssize_t n; (n = read(master, buf, sizeof buf)) > 0;) shown.append(buf, size_t(n));
  const size_t entered = shown.rfind("\x1b[?1049h");
  EXPECT_TRUE(entered == std::string::npos || shown.find("\x1b[?1049l", entered) != std::string::npos)
      << "left on the alternate screen";
  close(slave);
  close(master);
}

INSTANTIATE_TEST_SUITE_P(Orders, BusErrorTest,
                         ::testing::Values(Order{"mscc", 0},         // the mapping first, the terminal over it (twice)
                                           Order{"smc", 0},          // the terminal first
                                           Order{"smtc", 0},         // after Stop, mapped while started
                                           Order{"mstc", 0},         // after Stop, mapped before
                                           Order{"smtsc", 0},        // started again after Stop
                                           Order{"msf", SIGBUS},     // real faults: the terminal restored
                                           Order{"smf", SIGBUS},
                                           Order{"smtsf", SIGBUS},
                                           Order{"smtf", SIGBUS},    // with no terminal started
                                           Order{"mk", SIGBUS},      // sent by another process during a copy
                                           Order{"smk", SIGBUS},
                                           Order{"msk", SIGBUS},
                                           Order{"msq", SIGBUS}),    // sent by another thread
                         [](const ::testing::TestParamInfo<Order>& p) { return std::string(p.param.steps); });

}  // namespace
}  // namespace kova
