// The lines taken from the inbound list, in their order. It grows with the
// list: no line is ever left out.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

namespace tamrik {

struct LineTable {
  std::vector<std::string> lines;

  std::size_t count() const { return lines.size(); }
  // Something to transfer: at least one line holds a byte.
  bool holdsEntries() const {
    return std::any_of(lines.begin(), lines.end(),
                       [](const std::string& line) { return !line.empty(); });
  }
};

}  // namespace tamrik
