// The keys during a run: Ctrl-\ and Ctrl-Z do nothing (the terminal makes
// no signal of them, and SIGQUIT is ignored), Ctrl-C sends SIGINT, which is
// one of the stop signals (stop_signals.h), and no key is echoed. Every
// ending of the run puts the terminal and SIGQUIT back as they were found.
#pragma once

#include <signal.h>
#include <termios.h>

#include <optional>

#include "console/terminal_io.h"

namespace tamrik {

class BreakKeys {
 public:
  // `terminalFd` is the controlling terminal, or -1 when there is none.
  BreakKeys(TerminalIo& io, int terminalFd) : io_(io), terminalFd_(terminalFd) {}

  void switchOff();
  // Gives the keys back and puts SIGQUIT's disposition back as found; it
  // stays blocked for the rest of the process, whose run is over.
  // Idempotent; does nothing before switchOff.
  void restore();

 private:
  TerminalIo& io_;
  int terminalFd_;
  bool off_ = false;
  struct sigaction foundQuit_ {};
  std::optional<termios> foundSettings_;
};

}  // namespace tamrik
