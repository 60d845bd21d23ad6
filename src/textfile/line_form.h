// The two forms a list's lines come in: DOS (CR LF line ends; a LF alone is
// an ordinary byte) and Unix (LF line ends), as Linux programs write them.
#pragma once

#include <string_view>

#include "textfile/file_system.h"

namespace tamrik {

enum class LineForm { kDos, kUnix };

std::string_view lineEndOf(LineForm form);

// Tells a list's form from its bytes, fed from the start in pieces: Unix
// when its text, up to its first Ctrl-Z, holds a LF and no CR.
class FormScan {
 public:
  void feed(std::string_view bytes);
  // Whether the bytes fed so far settle it.
  bool settled() const { return settled_; }
  LineForm form() const { return !sawCr_ && sawLf_ ? LineForm::kUnix : LineForm::kDos; }

 private:
  bool sawLf_ = false;
  bool sawCr_ = false;
  bool settled_ = false;
};

// The form of the file open at `fd`, read from its start; 0, or the
// negated errno of a failed read.
int readLineForm(FileSystem& fs, int fd, LineForm& form);

}  // namespace tamrik
