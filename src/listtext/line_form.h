// The two forms a list's lines come in: DOS (CR LF line ends) and Unix (LF
// line ends), as Linux programs write them.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>

#include "host/file_system.h"

namespace tamrik {

enum class LineForm { kDos, kUnix };

std::string_view lineEndOf(LineForm form);

// Tells a list's form from its bytes, fed from the start in pieces: Unix
// when it holds a LF and no CR.
class FormScan {
 public:
  void feed(std::string_view bytes);
  // Whether the bytes fed so far settle it.
  bool settled() const { return sawCr_; }
  LineForm form() const { return !sawCr_ && sawLf_ ? LineForm::kUnix : LineForm::kDos; }

 private:
  bool sawLf_ = false;
  bool sawCr_ = false;
};

// The form of the file open at `fd`, read from its start; 0, or the
// negated errno of a failed read.
int readLineForm(FileSystem& fs, int fd, LineForm& form);

// What an append needs to know of the text before its writing position.
struct TextBefore {
  bool endsMidLine = false;         // its last byte is no line end
  std::optional<LineForm> form;     // that of its last line end, if it has one
};

// Reads up to `size` bytes at `offset` of a text into `data`: the count
// read (0 at its end), or a negated errno.
using ReadAt = std::function<long(char* data, std::size_t size, off_t offset)>;

// The text of the file open at `fd` before `end`, read backwards a block
// at a time up to its last line end (no further than a line can be long),
// so that the cost does not grow with the file; 0, or the negated errno of
// a failed read.
int readTextBefore(FileSystem& fs, int fd, off_t end, TextBefore& before);
// The same, of any text read through `read`.
int readTextBefore(const ReadAt& read, off_t end, TextBefore& before);

}  // namespace tamrik
