/*
 * Gives RunError its what() text and enforces the string limit: 32767 bytes pass, 32768 raise
 * error 5.
 */
#include "errors/run_error.h"

#include "errors/error_messages.h"

namespace tamrik {

const char* RunError::what() const noexcept {
  return errorMessageText(code_).data();
}

void checkStringLength(std::size_t length, FailureLocation where) {
  if (length > kMaxStringLength) throw RunError(kIllegalFunctionCall, where);
}

}  // namespace tamrik
