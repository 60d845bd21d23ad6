// How every host call in the file layer is made: retried while a signal
// interrupts it, and its failure given back as the negated errno.
#pragma once

#include <cerrno>

namespace tamrik {

template <typename Call>
auto retryInterrupted(Call call) {
  decltype(call()) result;
  do {
    result = call();
  } while (result < 0 && errno == EINTR);
  return result < 0 ? -errno : result;
}

}  // namespace tamrik
