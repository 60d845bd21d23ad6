/*
 * Tests BreakKeys against a fake terminal and the real signal state of the test process. One test
 * follows switchOff and restore through the terminal flags, the control characters and the SIGQUIT
 * disposition; the other shows no settings written for a background process or a missing terminal.
 * Signal state outlives a test, so SIGQUIT is unblocked before and after the first.
 */
#include "run/break_keys.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <csignal>
#include <cstring>

#include "console/fake_terminal_io.h"

namespace tamrik {
namespace {

using testing::FakeTerminalIo;

// A null new action makes sigaction report the current one and change nothing.
void (*dispositionOf(int signal))(int) {
  struct sigaction now {};
  sigaction(signal, nullptr, &now);
  return now.sa_handler;
}

// Runs before in the same process leave SIGQUIT blocked.
void unblockQuit() {
  sigset_t quit;
  sigemptyset(&quit);
  sigaddset(&quit, SIGQUIT);
  sigprocmask(SIG_UNBLOCK, &quit, nullptr);
}

TEST(BreakKeys, OnlyCtrlCMakesASignalDuringTheRunAndAllIsBackAsFound) {
  unblockQuit();
  FakeTerminalIo io;
  io.settings->c_lflag = ISIG | ECHO | ICANON | ECHOCTL;
  io.settings->c_cc[VINTR] = 3;
  io.settings->c_cc[VQUIT] = 28;
  io.settings->c_cc[VSUSP] = 26;
  const termios found = *io.settings;
  // Descriptor 0: the terminal where standard input was closed.
  BreakKeys keys(io, 0);
  ASSERT_EQ(dispositionOf(SIGQUIT), SIG_DFL);

  keys.switchOff();
  EXPECT_EQ(dispositionOf(SIGQUIT), SIG_IGN);
  EXPECT_EQ(dispositionOf(SIGINT), SIG_DFL) << "SIGINT is the stop signals' to take";
  EXPECT_EQ(io.settings->c_lflag & (ISIG | ECHO | ICANON | NOFLSH), tcflag_t(ISIG | ICANON | NOFLSH));
  EXPECT_EQ(io.settings->c_cc[VINTR], 3);
  EXPECT_EQ(io.settings->c_cc[VQUIT], _POSIX_VDISABLE);
  EXPECT_EQ(io.settings->c_cc[VSUSP], _POSIX_VDISABLE);
  // Under the default disposition this would end the whole test process.
  raise(SIGQUIT);  // ignored: the test goes on

  keys.restore();
  EXPECT_EQ(dispositionOf(SIGQUIT), SIG_DFL);
  EXPECT_EQ(io.settings->c_lflag, found.c_lflag);
  EXPECT_EQ(std::memcmp(io.settings->c_cc, found.c_cc, sizeof found.c_cc), 0);
  keys.restore();
  // One entry is from switchOff, one from the first restore; the second restore adds none.
  EXPECT_EQ(io.settingsHistory.size(), 2u) << "restore is done once";

  sigset_t blocked;
  sigprocmask(SIG_SETMASK, nullptr, &blocked);
  EXPECT_EQ(sigismember(&blocked, SIGQUIT), 1) << "held for the last instant of the process";
  unblockQuit();
}

// On a real terminal, a background process that changes the settings is itself stopped by SIGTTOU.
TEST(BreakKeys, BackgroundOrNoTerminalLeavesTheTerminalAlone) {
  FakeTerminalIo io;
  io.foreground = false;
  BreakKeys background(io, FakeTerminalIo::kTty);
  background.switchOff();
  background.restore();
  FakeTerminalIo inForeground;
  BreakKeys none(inForeground, -1);
  none.switchOff();
  none.restore();
  EXPECT_TRUE(io.settingsHistory.empty());
  EXPECT_TRUE(inForeground.settingsHistory.empty());
  EXPECT_EQ(dispositionOf(SIGQUIT), SIG_DFL);
}

}  // namespace
}  // namespace tamrik
