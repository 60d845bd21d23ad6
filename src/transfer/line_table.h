// The lines taken from the inbound list, in their order. It grows with the
// list: no line is ever left out. The bytes of all lines are kept end to end
// in one block, so a list of a million entries costs a million offsets, not
// a million allocations.
#pragma once

#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <span>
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
    return std::string_view(bytes_).substr(start(i), ends_[i] - start(i));
  }
  // A line's bytes, to be changed in place; its length stays.
  std::span<char> bytesOf(std::size_t i) {
    return std::span<char>(bytes_.data() + start(i), ends_[i] - start(i));
  }
  void add(std::string_view line) {
    bytes_ += line;
    ends_.push_back(bytes_.size());
  }
  // Lets `read` append lines straight into the table: their bytes, and
  // where each ends.
  template <typename Reader>
  void appendLines(Reader read) {
    read(bytes_, ends_);
  }
  // Lines `from` onwards as `write(line, out)` appends each to `out`, all
  // into one new block, for changes that move bytes. `growth` is what they
  // may gain in all, so that the block is allocated once.
  template <typename Writer>
  void rewriteFrom(std::size_t from, std::size_t growth, Writer write) {
    std::string out;
    out.reserve(bytes_.size() + growth);
    std::size_t at = start(from);
    out.append(bytes_, 0, at);
    for (std::size_t i = from; i < ends_.size(); ++i) {
      write(std::string_view(bytes_).substr(at, ends_[i] - at), out);
      at = ends_[i];
      ends_[i] = out.size();
    }
    bytes_.swap(out);
  }

  // Room for lines of `bytes` bytes in all, taken at once, and its pages
  // made ready in one go rather than one fault at a time. Room for their
  // ends is reserved for lines of 16 bytes: untouched, it costs no memory.
  void reserve(std::size_t bytes);

  // Something to transfer: a line holds more than blanks and tabs. (The
  // reader has dropped every Ctrl-Z and NUL already.)
  bool holdsSomethingToMove() const {
    return bytes_.find_first_not_of(" \t") != std::string::npos;
  }

 private:
  std::size_t start(std::size_t i) const { return i == 0 ? 0 : ends_[i - 1]; }

  std::string bytes_;
  std::vector<std::size_t> ends_;  // where each line's bytes end
};

}  // namespace tamrik
