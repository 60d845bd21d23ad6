// Where in the undo journal a failure was raised: the step numbers of the
// fatal report's location, shared by its format and its recovery so that
// each step keeps one number.
#pragma once

#include <cstdint>

#include "errors/host_errors.h"
#include "errors/run_error.h"

namespace tamrik::journal_step {

enum Step : std::uint16_t {
  kStepWrite = 40,
  kStepRemove,
  kStepRead,
  kStepApply,
  kStepUntrusted,
};

[[noreturn]] inline void raiseHost(int negatedErrno, std::uint16_t step) {
  raiseHostFailure(FileStep::kReadWrite, negatedErrno, {Subsystem::kTextFile, step});
}

}  // namespace tamrik::journal_step
