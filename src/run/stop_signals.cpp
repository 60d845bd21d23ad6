#include "run/stop_signals.h"

#include <csignal>

namespace tamrik {
namespace {

constexpr std::array<int, 3> kSignals = {SIGHUP, SIGINT, SIGTERM};

// The first stop signal since watch, or 0; set by the handler alone.
volatile std::sig_atomic_t noted = 0;

void note(int signal) {
  if (noted == 0) noted = signal;
}

sigset_t stopSet() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal : kSignals) sigaddset(&set, signal);
  return set;
}

}  // namespace

void StopSignals::watch() {
  // One noted by a watch around this one (a board run's around its
  // areas') stays noted, and ends this run at its next call.
  if (watching_ || held_) return;
  sigset_t mask;
  sigprocmask(SIG_SETMASK, nullptr, &mask);
  struct sigaction noting {};
  noting.sa_handler = note;
  noting.sa_mask = stopSet();
  noting.sa_flags = SA_RESTART;
  for (std::size_t i = 0; i < kCount; ++i) {
    sigaction(kSignals[i], nullptr, &found_[i]);
    if (found_[i].sa_handler != SIG_IGN && sigismember(&mask, kSignals[i]) == 0)
      sigaction(kSignals[i], &noting, nullptr);
  }
  watching_ = true;
  stopping_ = true;
}

void StopSignals::stopIfAsked() {
  if (!stopping_ || noted == 0) return;
  stopping_ = false;
  stoppedBy_ = noted;
  throw StopRequest{stoppedBy_};
}

void StopSignals::stopWatching() { stopping_ = false; }

void StopSignals::putBack() {
  if (!watching_) return;
  watching_ = false;
  for (std::size_t i = 0; i < kCount; ++i) sigaction(kSignals[i], &found_[i], nullptr);
}

void StopSignals::hold() {
  if (held_) return;
  stopping_ = false;
  const sigset_t set = stopSet();
  sigset_t found;
  held_ = sigprocmask(SIG_BLOCK, &set, &found) == 0;
  // Those blocked already stay so; only what hold blocked is let go.
  sigemptyset(&blocked_);
  for (int signal : kSignals)
    if (held_ && sigismember(&found, signal) == 0) sigaddset(&blocked_, signal);
  // Blocked first: from here a signal waits, to act as found at release.
  putBack();
  if (held_ && stoppedBy_ == 0 && noted != 0) {
    ::raise(noted);
    noted = 0;
  }
}

bool StopSignals::pending() const {
  sigset_t waiting;
  if (sigpending(&waiting) != 0) return false;
  for (int signal : kSignals)
    if (sigismember(&waiting, signal) == 1) return true;
  return false;
}

void StopSignals::release() {
  stopping_ = false;
  putBack();
  // Read once the handler is gone: nothing can be noted after this.
  const int stop = stoppedBy_ != 0 ? stoppedBy_ : static_cast<int>(noted);
  stoppedBy_ = 0;
  noted = 0;
  if (held_) {
    held_ = false;
    sigprocmask(SIG_UNBLOCK, &blocked_, nullptr);
  }
  if (stop != 0) ::raise(stop);
}

}  // namespace tamrik
