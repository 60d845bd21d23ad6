#include "run/break_keys.h"

namespace tamrik {

void BreakKeys::switchOff() {
  if (off_) return;
  off_ = true;
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGINT, &ignore, &foundInterrupt_);
  sigaction(SIGQUIT, &ignore, &foundQuit_);

  // Only the foreground may change the terminal without being stopped.
  if (terminalFd_ < 0 || !io_.isForeground(terminalFd_)) return;
  foundSettings_ = io_.getSettings(terminalFd_);
  if (!foundSettings_) return;
  // With the signal keys off the terminal would still echo them as ^C and
  // ^\; echo goes off too so that the keys print nothing.
  termios quiet = *foundSettings_;
  quiet.c_lflag &= static_cast<tcflag_t>(~(ISIG | ECHO));
  if (!io_.setSettings(terminalFd_, quiet)) foundSettings_.reset();
}

void BreakKeys::restore() {
  if (!off_) return;
  off_ = false;
  // A key pressed in the instant between giving the keys back and the end
  // of the process would end it with the signal's status, after a run that
  // is over: from here the two signals wait, and go with the process.
  sigset_t breaks;
  sigemptyset(&breaks);
  sigaddset(&breaks, SIGINT);
  sigaddset(&breaks, SIGQUIT);
  sigprocmask(SIG_BLOCK, &breaks, nullptr);
  if (foundSettings_) {
    io_.setSettings(terminalFd_, *foundSettings_);
    foundSettings_.reset();
  }
  sigaction(SIGINT, &foundInterrupt_, nullptr);
  sigaction(SIGQUIT, &foundQuit_, nullptr);
}

}  // namespace tamrik
