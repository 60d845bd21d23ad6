#include "run/stop_signals.h"

#include <initializer_list>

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
  sigset_t found;
  held_ = sigprocmask(SIG_BLOCK, &set, &found) == 0;
  // Those blocked already stay so; only what hold blocked is let go.
  sigemptyset(&blocked_);
  for (int signal : {SIGHUP, SIGTERM})
    if (held_ && sigismember(&found, signal) == 0) sigaddset(&blocked_, signal);
}

bool StopSignals::pending() const {
  sigset_t waiting;
  if (sigpending(&waiting) != 0) return false;
  return sigismember(&waiting, SIGHUP) == 1 || sigismember(&waiting, SIGTERM) == 1;
}

void StopSignals::release() {
  if (!held_) return;
  held_ = false;
  sigprocmask(SIG_UNBLOCK, &blocked_, nullptr);
}

}  // namespace tamrik
