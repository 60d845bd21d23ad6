// Where in the text files layer a failure was raised: the step numbers of
// the fatal report's location, shared by the table, the line reader and
// the append's guard so that each step keeps one number.
#pragma once

#include <cstdint>

#include "errors/host_errors.h"
#include "errors/run_error.h"

namespace tamrik::text_file_step {

enum Step : std::uint16_t {
  kNumber = 10,
  kDevice,
  kAlreadyOpen,
  kOpenInput,
  kOpenOutput,
  kOpenAppend,
  kCreate,
  kNotRegular,
  kLock,
  kCtrlZSearch,
  kAtEnd,
  kReadLine,
  kLineTooLong,
  kRead,
  kWriteLine,
  kFlush,
  kShortWrite,
  kClose,
  kSync,
  kMemory,
  kSeek,
};

// The cause a step's own failure always has, where it has one.
constexpr HostCause causeOfStep(Step step) {
  switch (step) {
    case kLock: return HostCause::kLockedByOther;
    case kShortWrite: return HostCause::kDiskFull;
    default: return HostCause::kNone;
  }
}

[[noreturn]] inline void raise(int number, Step step) {
  throw RunError(number, {Subsystem::kTextFile, step}).because(causeOfStep(step));
}

[[noreturn]] inline void raiseHost(FileStep fileStep, int negatedErrno, Step step,
                                   bool directoryExists = true) {
  raiseHostFailure(fileStep, negatedErrno, {Subsystem::kTextFile, step}, directoryExists);
}

}  // namespace tamrik::text_file_step
