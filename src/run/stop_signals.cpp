#include "run/stop_signals.h"

namespace tamrik {
namespace {

sigset_t stopSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGHUP);
  sigaddset(&set, SIGTERM);
  return set;
}

}  // namespace

void StopSignals::hold() {
  if (held_) return;
  const sigset_t set = stopSet();
  held_ = sigprocmask(SIG_BLOCK, &set, &found_) == 0;
}

bool StopSignals::pending() const {
  sigset_t waiting;
  if (sigpending(&waiting) != 0) return false;
  return sigismember(&waiting, SIGHUP) == 1 || sigismember(&waiting, SIGTERM) == 1;
}

void StopSignals::release() {
  if (!held_) return;
  held_ = false;
  sigprocmask(SIG_SETMASK, &found_, nullptr);
}

}  // namespace tamrik
