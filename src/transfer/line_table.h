// The lines taken from the inbound list, in their order. It grows with the
// list: no line is ever left out. The bytes of all lines are kept end to end
// in one block, so a list of a million entries costs a million offsets, not
// a million allocations.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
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
  // Lines `from` onwards as `write(line, out)` appends each to an emptied
  // `out`, in place. `growth` bounds what the lines that grow gain in all:
  // the lines are moved up by it and written back down one at a time
  // through a buffer of one line, never overtaking those still to be read,
  // so that the table is never held twice.
  template <typename Writer>
  void rewriteFrom(std::size_t from, std::size_t growth, Writer write) {
    const std::size_t begin = start(from);
    const std::size_t size = bytes_.size();
    bytes_.resize(size + growth);
    char* const data = bytes_.data();
    std::memmove(data + begin + growth, data + begin, size - begin);
    std::string line;
    std::size_t read = begin + growth;
    std::size_t at = begin;
    std::size_t wasAt = begin;  // where the line began before
    for (std::size_t i = from; i < ends_.size(); ++i) {
      const std::size_t length = ends_[i] - wasAt;
      line.clear();
      write(std::string_view(data + read, length), line);
      std::memcpy(data + at, line.data(), line.size());
      wasAt = ends_[i];
      read += length;
      at += line.size();
      ends_[i] = at;
    }
    bytes_.resize(at);
  }

  // Room for the lines of a list of `expected` bytes that may grow up to
  // `bound` bytes in all as the line reader counts them (their bytes and a
  // word for each line's end). A large list gets room for the whole bound,
  // taken as address space alone, so that reading up to the bound never
  // moves the lines (which would hold them twice); a small one room for
  // twice its size, so that a run over it sets up and gives back little.
  // Where the host will not give the bound at once, room for `expected`.
  void reserve(std::size_t bound, std::size_t expected);
  // Makes the pages of the room ready a few MiB ahead of the lines, in one
  // go rather than one fault at a time, as they are read: memory follows
  // what was read, not what was expected.
  void readyAhead();
  // The bytes of room made ready so far.
  std::size_t readied() const { return ready_; }

  // Something to transfer: a line holds more than blanks and tabs. (The
  // reader has dropped every Ctrl-Z and NUL already.)
  bool holdsSomethingToMove() const {
    return bytes_.find_first_not_of(" \t") != std::string::npos;
  }

 private:
  std::size_t start(std::size_t i) const { return i == 0 ? 0 : ends_[i - 1]; }

  std::string bytes_;
  std::vector<std::size_t> ends_;  // where each line's bytes end
  std::size_t ready_ = 0;           // room made ready, from the block's start
};

}  // namespace tamrik
