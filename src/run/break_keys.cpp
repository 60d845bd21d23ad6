#include "run/break_keys.h"

#include <unistd.h>

namespace tamrik {

void BreakKeys::switchOff() {
  if (off_) return;
  off_ = true;
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGQUIT, &ignore, &foundQuit_);

  // Only the foreground may change the terminal without being stopped.
  if (terminalFd_ < 0 || !io_.isForeground(terminalFd_)) return;
  foundSettings_ = io_.getSettings(terminalFd_);
  if (!foundSettings_) return;
  // Ctrl-C stays the terminal's interrupt, for the stop signals; Ctrl-\ and
  // Ctrl-Z make no signal at all. Echo goes off so that no key prints
  // itself (as ^C) into the run's screen, and a held Ctrl-C does not flush
  // what the screen has sent but the terminal not yet shown.
  termios quiet = *foundSettings_;
  quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
  quiet.c_lflag |= NOFLSH;
  quiet.c_cc[VQUIT] = _POSIX_VDISABLE;
  quiet.c_cc[VSUSP] = _POSIX_VDISABLE;
  if (!io_.setSettings(terminalFd_, quiet)) foundSettings_.reset();
}

void BreakKeys::restore() {
  if (!off_) return;
  off_ = false;
  // Ctrl-\ pressed in the instant between giving the keys back and the end
  // of the process would end it with a core dump, after a run that is
  // over: from here SIGQUIT waits, and goes with the process.
  sigset_t quit;
  sigemptyset(&quit);
  sigaddset(&quit, SIGQUIT);
  sigprocmask(SIG_BLOCK, &quit, nullptr);
  if (foundSettings_) {
    io_.setSettings(terminalFd_, *foundSettings_);
    foundSettings_.reset();
  }
  sigaction(SIGQUIT, &foundQuit_, nullptr);
}

}  // namespace tamrik
