// The error number a call raises as a run error, or 0 when it raises none.
#pragma once

#include <utility>

#include "errors/run_error.h"

namespace tamrik::testing {

template <typename F>
int errorOf(F&& call) {
  try {
    std::forward<F>(call)();
  } catch (const RunError& error) {
    return error.code();
  }
  return 0;
}

}  // namespace tamrik::testing
