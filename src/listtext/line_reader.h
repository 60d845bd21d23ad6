// Reading a list's lines, in either form, a 64 KiB block at a time.
//
// DOS form: a line ends in CR LF, in a CR alone, or in a LF alone (the
// last is how a Unix tool that added to a DOS list ends its lines). Unix
// form: a line ends in LF; a CR is an ordinary byte. In both:
// - A NUL is dropped.
// - A Ctrl-Z is no part of any line: it ends the line it stands in, and a
//   line end right after it belongs to it, so it never makes a line of its
//   own. Reading goes on after it: what a Linux program appended behind a
//   DOS list's Ctrl-Z is read like the rest.
// - A last line without a line end is a line; blanks and tabs are kept.
// - A line of 32,767 bytes or more raises error 5, once that many are
//   read: it is never held whole.
// Lines are given one at a time, each from the block it was read into
// where it lies whole in it: a list is streamed, never held.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/file_system.h"
#include "listtext/line_form.h"

namespace tamrik {

// Where a reader gives each line, without its line end: a reference to a
// callable, which must outlive the call it is given to.
class LineSink {
 public:
  template <typename Each>
  LineSink(const Each& each)  // NOLINT(google-explicit-constructor)
      : each_(&each),
        call_([](const void* e, std::string_view line) { (*static_cast<const Each*>(e))(line); }) {}
  void operator()(std::string_view line) const { call_(each_, line); }

 private:
  const void* each_;
  void (*call_)(const void*, std::string_view);
};

class LineReader {
 public:
  static constexpr std::size_t kBlockSize = 64 * 1024;
  static constexpr off_t kToTheEnd = std::numeric_limits<off_t>::max();

  // Reads the file open at `fd` from where it stands; the descriptor stays
  // its owner's.
  LineReader(FileSystem& fs, int fd, LineForm form);
  // Reads the regular file open at `fd` from `offset` instead, by position
  // (the descriptor's own position is left to the caller), stepping over
  // its holes without reading them where the file system tells them
  // (SEEK_DATA, SEEK_HOLE): they read as NUL bytes, which are dropped. Each
  // block read goes to `eachBlock` as the file holds it. Reading ends at
  // `until`, as if the file ended there; where the file ends before it,
  // `eachBlock` is given an empty block. A block read ends at the next of
  // `blockEnds` too, where they are given: read again, a file is read in
  // the blocks it was read in first, however it has grown since.
  LineReader(FileSystem& fs, int fd, LineForm form, off_t offset,
             std::function<void(std::string_view)> eachBlock,
             off_t until = kToTheEnd, std::span<const off_t> blockEnds = {});

  LineForm form() const { return form_; }
  // No line is left: nothing but Ctrl-Z bytes and their line ends.
  bool atEnd();
  // The next line; error 62 when none is left.
  std::string readLine();
  // Every line left, as readLine would give them one by one: each line's
  // bytes appended to `bytes`, and where it ends there to `ends`.
  void readAllLines(std::string& bytes, std::vector<std::size_t>& ends);
  // Every line left, as readLine would give them, each to `each` in turn,
  // held only for the call.
  void forEachLine(LineSink each);
  // As above, but lines that end in `runEnd` as the list holds them (CR LF,
  // or LF), and need no putting together, come to `runs` with their line
  // ends instead, as many of them at once as stand together in a block:
  // what the two are given, in their order, each line given to `each`
  // followed by `runEnd`, is every line left ended in `runEnd`. No line
  // comes to `runs` where `runEnd` is empty.
  void forEachLine(LineSink each, LineSink runs, std::string_view runEnd);
  // Bytes read from the file but not yet taken.
  std::size_t unread() const { return fill_ - next_; }
  // Reading by position: where the next block would be read from. Behind
  // the last byte of data read, a hole the file ends in is not counted.
  off_t position() const { return at_; }

 private:
  // Reads the next block; false at the end of the file.
  bool refill();
  // The data has ended: false.
  bool endOfData();
  // Reading by position, steps over a hole at at_ to the next data: false
  // when only a hole is left.
  bool seekData();
  // A byte can be taken, reading the next block if needed.
  bool more() { return moreData_ && (next_ < fill_ || refill()); }
  // Steps over Ctrl-Z bytes at the start of a line, with their line ends.
  void skipCtrlZ();
  // Steps over a line end that follows directly, if there is one.
  void skipLineEnd();
  // Takes one line, whose first byte is there, onto `line`.
  void takeLine(std::string& line);
  // Whole lines of plain bytes, ended within the block, as they lie in the
  // block: each to `take`, or to `run` with its line end where that is
  // `runEnd`; false when the next line is not one.
  template <typename Take, typename Run>
  bool takePlainLines(Take take, Run run, std::string_view runEnd);

  FileSystem& fs_;
  int fd_;
  LineForm form_;
  std::unique_ptr<char[]> block_;
  std::size_t fill_ = 0;
  std::size_t next_ = 0;
  bool moreData_ = true;  // cleared at the end of the file
  // Reading by position.
  bool positioned_ = false;
  bool holesTold_ = false;  // the file system tells holes apart
  off_t at_ = 0;
  off_t dataEnd_ = 0;       // where the data being read ends, when told
  off_t until_ = kToTheEnd;
  std::span<const off_t> blockEnds_;  // those not yet reached
  std::function<void(std::string_view)> eachBlock_;
};

}  // namespace tamrik
