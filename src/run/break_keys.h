// Ctrl-C and Ctrl-\ do nothing for the length of a run: the terminal's
// signal keys are switched off and SIGINT and SIGQUIT are ignored. Every
// ending of the run puts both back as they were found.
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
  // Gives the keys back and puts the signals' dispositions back as found;
  // the two signals stay blocked for the rest of the process, whose run is
  // over. Idempotent; does nothing before switchOff.
  void restore();

 private:
  TerminalIo& io_;
  int terminalFd_;
  bool off_ = false;
  struct sigaction foundInterrupt_ {};
  struct sigaction foundQuit_ {};
  std::optional<termios> foundSettings_;
};

}  // namespace tamrik
