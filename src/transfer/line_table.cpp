#include "transfer/line_table.h"

#include <sys/mman.h>

#include <cstdint>

namespace tamrik {

void LineTable::reserve(std::size_t bytes) {
  bytes_.reserve(bytes_.size() + bytes);
  ends_.reserve(ends_.size() + bytes / 16);
#ifdef MADV_POPULATE_WRITE
  // A hint: where the kernel does not know it, the pages come one fault
  // at a time as before.
  constexpr std::uintptr_t kPage = 4096;
  const auto start = reinterpret_cast<std::uintptr_t>(bytes_.data());
  const std::uintptr_t from = (start + bytes_.size() + kPage - 1) & ~(kPage - 1);
  const std::uintptr_t to = (start + bytes_.capacity()) & ~(kPage - 1);
  if (to > from) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
#endif
}

}  // namespace tamrik
