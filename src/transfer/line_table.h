// Lines kept in their order, for the checks and the preview that are
// asked to look at every moved entry: the bytes of all lines end to end in
// one block, so a million lines cost a million offsets, not a million
// allocations. A run without them keeps no line.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace tamrik {

class LineTable {
 public:
  LineTable() = default;
  LineTable(std::initializer_list<std::string_view> lines) {
    for (std::string_view line : lines) add(line);
  }

  std::size_t count() const { return ends_.size(); }
  std::string_view line(std::size_t i) const {
    const std::size_t start = i == 0 ? 0 : ends_[i - 1];
    return std::string_view(bytes_).substr(start, ends_[i] - start);
  }
  void add(std::string_view line) {
    bytes_ += line;
    ends_.push_back(bytes_.size());
  }

 private:
  std::string bytes_;
  std::vector<std::size_t> ends_;  // where each line's bytes end
};

}  // namespace tamrik
