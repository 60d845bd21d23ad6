// SIGHUP and SIGTERM are held for the length of a run, so that neither can
// cut it between writing the outbound list and emptying the inbound one.
// A held signal takes effect when the run has ended.
#pragma once

#include <signal.h>

namespace tamrik {

class StopSignals {
 public:
  void hold();
  // A stop signal arrived while held.
  bool pending() const;
  // Idempotent; lets a held signal take effect.
  void release();

 private:
  bool held_ = false;
  sigset_t blocked_{};  // what hold blocked
};

}  // namespace tamrik
