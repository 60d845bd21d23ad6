#include "run/break_keys.h"

#include <gtest/gtest.h>

#include <csignal>

#include "console/fake_terminal_io.h"

namespace tamrik {
namespace {

using testing::FakeTerminalIo;

void (*dispositionOf(int signal))(int) {
  struct sigaction now {};
  sigaction(signal, nullptr, &now);
  return now.sa_handler;
}

// Runs before in the same process leave the two signals blocked.
void unblockBreakSignals() {
  sigset_t breaks;
  sigemptyset(&breaks);
  sigaddset(&breaks, SIGINT);
  sigaddset(&breaks, SIGQUIT);
  sigprocmask(SIG_UNBLOCK, &breaks, nullptr);
}

TEST(BreakKeys, SignalKeysOffForTheRunAndBackAsFound) {
  unblockBreakSignals();
  FakeTerminalIo io;
  io.settings->c_lflag = ISIG | ECHO | ICANON | ECHOCTL;
  BreakKeys keys(io, FakeTerminalIo::kTty);
  ASSERT_EQ(dispositionOf(SIGINT), SIG_DFL);

  keys.switchOff();
  EXPECT_EQ(dispositionOf(SIGINT), SIG_IGN);
  EXPECT_EQ(dispositionOf(SIGQUIT), SIG_IGN);
  EXPECT_EQ(io.settings->c_lflag & (ISIG | ECHO), 0u);
  EXPECT_NE(io.settings->c_lflag & ICANON, 0u);
  raise(SIGINT);  // ignored: the test goes on

  keys.restore();
  EXPECT_EQ(dispositionOf(SIGINT), SIG_DFL);
  EXPECT_EQ(dispositionOf(SIGQUIT), SIG_DFL);
  EXPECT_EQ(io.settings->c_lflag, tcflag_t(ISIG | ECHO | ICANON | ECHOCTL));
  keys.restore();
  EXPECT_EQ(io.settingsHistory.size(), 2u) << "restore is done once";

  sigset_t blocked;
  sigprocmask(SIG_SETMASK, nullptr, &blocked);
  EXPECT_EQ(sigismember(&blocked, SIGINT), 1) << "held for the last instant of the process";
  unblockBreakSignals();
}

TEST(BreakKeys, BackgroundOrNoTerminalLeavesTheTerminalAlone) {
  FakeTerminalIo io;
  io.foreground = false;
  BreakKeys background(io, FakeTerminalIo::kTty);
  background.switchOff();
  background.restore();
  BreakKeys none(io, -1);
  none.switchOff();
  none.restore();
  EXPECT_TRUE(io.settingsHistory.empty());
  EXPECT_EQ(dispositionOf(SIGINT), SIG_DFL);
}

}  // namespace
}  // namespace tamrik
