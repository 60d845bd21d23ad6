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
// - A line of 32,767 bytes or more raises error 5.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "textfile/file_system.h"
#include "textfile/line_form.h"

namespace tamrik {

class LineReader {
 public:
  static constexpr std::size_t kBlockSize = 64 * 1024;

  // Reads the file open at `fd` from where it stands; the descriptor stays
  // its owner's.
  LineReader(FileSystem& fs, int fd, LineForm form);

  LineForm form() const { return form_; }
  // No line is left: nothing but Ctrl-Z bytes and their line ends.
  bool atEnd();
  // The next line; error 62 when none is left.
  std::string readLine();
  // Every line left, as readLine would give them one by one: each line's
  // bytes appended to `bytes`, and where it ends there to `ends`. Error 14
  // once `bytes` would hold more than `limit` bytes.
  void readAllLines(std::string& bytes, std::vector<std::size_t>& ends,
                    std::size_t limit = SIZE_MAX);
  // Bytes read from the file but not yet taken.
  std::size_t unread() const { return fill_ - next_; }

 private:
  // Reads the next block; false at the end of the file.
  bool refill();
  // A byte can be taken, reading the next block if needed.
  bool more() { return moreData_ && (next_ < fill_ || refill()); }
  // Steps over Ctrl-Z bytes at the start of a line, with their line ends.
  void skipCtrlZ();
  // Steps over a line end that follows directly, if there is one.
  void skipLineEnd();
  // Takes one line, whose first byte is there, onto `line`.
  void takeLine(std::string& line);
  // Whole lines of plain bytes, ended within the block, at once; false
  // when the next line is not one.
  bool takePlainLines(std::string& bytes, std::vector<std::size_t>& ends);

  FileSystem& fs_;
  int fd_;
  LineForm form_;
  std::unique_ptr<char[]> block_;
  std::size_t fill_ = 0;
  std::size_t next_ = 0;
  bool moreData_ = true;  // cleared at the end of the file
};

}  // namespace tamrik
