// SIGHUP, SIGINT and SIGTERM over a run. Until the run first changes
// something on disk a stop signal ends it at once: it is noted, the next
// host call the run makes throws a StopRequest, and the run ends through
// its ordinary ending, display and terminal given back, then by the signal
// itself. From the first change on they are held, so that none can cut the
// run between writing the outbound list and emptying the inbound one, and
// a held one takes effect when the run has ended.
//
// A signal ignored when the program started (nohup, a background job)
// stays ignored, and one blocked then stays blocked.
#pragma once

#include <signal.h>

#include <array>
#include <cstddef>

namespace tamrik {

// Thrown where the run stands when a stop signal asks it to end.
struct StopRequest {
  int signal;
};

class StopSignals {
 public:
  // From here a stop signal is noted; stopIfAsked acts on it.
  void watch();
  // Throws a StopRequest, once, when a stop signal came since watch; does
  // nothing after stopWatching or hold.
  void stopIfAsked();
  // The run's steps are over: a stop signal that comes from here waits for
  // release.
  void stopWatching();
  // The run is about to change something: from here the signals are held.
  // One noted an instant before is held like any later one.
  void hold();
  // A stop signal arrived while held.
  bool pending() const;
  // Idempotent. Puts the signals back as they were found, and lets one
  // that was held, or noted and not acted on, or that stopped the run,
  // take effect: by the found disposition, which as a rule ends the
  // process there.
  void release();

 private:
  static constexpr std::size_t kCount = 3;

  // The dispositions found at watch, back in place.
  void putBack();

  bool watching_ = false;  // the noting handler is in place
  bool stopping_ = false;  // stopIfAsked may throw
  bool held_ = false;
  int stoppedBy_ = 0;      // the signal a StopRequest was thrown for
  sigset_t blocked_{};     // what hold blocked
  std::array<struct sigaction, kCount> found_{};
};

}  // namespace tamrik
