// The run-wide record of failures, and the trap that receives them.
#pragma once

#include <exception>

#include "errors/run_error.h"

namespace tamrik {

struct ErrorState {
  int lastError = 0;            // code of the last raised failure; 0 if none
  bool armed = false;           // the trap is installed
  bool inErrorScreen = false;   // while set, the trap catches nothing
  FailureLocation failureLocation;
};

inline void installErrorTrap(ErrorState& state) { state.armed = true; }

// Whatever was thrown, as the RunError it stands for: a RunError as it is,
// an exhausted store as error 14, anything else as an internal failure.
RunError asRunError(std::exception_ptr thrown);

}  // namespace tamrik
