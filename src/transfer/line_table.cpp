#include "transfer/line_table.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <new>

namespace tamrik {

void LineTable::reserve(std::size_t bound, std::size_t expected) {
  // Past this, a list is large: moving its lines would cost their size again.
  constexpr std::size_t kLarge = std::size_t{16} << 20;
  constexpr std::size_t kLeast = std::size_t{64} << 10;
  const std::size_t room = expected >= kLarge ? bound : std::min(bound, std::max(2 * expected, kLeast));
  try {
    bytes_.reserve(bytes_.size() + room);
    ends_.reserve(ends_.size() + room / sizeof(std::size_t));
  } catch (const std::bad_alloc&) {
    // Room for ends of lines of 16 bytes; more lines move them.
    bytes_.reserve(bytes_.size() + expected);
    ends_.reserve(ends_.size() + expected / 16);
  }
  ready_ = bytes_.size();
}

void LineTable::readyAhead() {
#ifdef MADV_POPULATE_WRITE
  // A hint: where the kernel does not know it, the pages come one fault
  // at a time as before.
  constexpr std::size_t kAhead = std::size_t{4} << 20;
  constexpr std::uintptr_t kPage = 4096;
  if (bytes_.size() + kAhead / 2 <= ready_) return;
  const std::size_t upTo = std::min(bytes_.size() + kAhead, bytes_.capacity());
  const auto start = reinterpret_cast<std::uintptr_t>(bytes_.data());
  const std::uintptr_t from = (start + std::max(ready_, bytes_.size()) + kPage - 1) & ~(kPage - 1);
  const std::uintptr_t to = (start + upTo) & ~(kPage - 1);
  if (to > from) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
  ready_ = upTo;
#endif
}

}  // namespace tamrik
