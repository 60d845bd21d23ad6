// The end of a test's forked child. A coverage build writes its counts at
// exit, which _exit skips: they are written first, so that the lines only
// the child runs are counted for its test.
#pragma once

#include <unistd.h>

// Present in a coverage build only.
extern "C" void __gcov_dump(void) __attribute__((weak));

namespace tamrik::testing {

[[noreturn]] inline void exitChild(int status) {
  if (__gcov_dump != nullptr) __gcov_dump();
  ::_exit(status);
}

}  // namespace tamrik::testing
