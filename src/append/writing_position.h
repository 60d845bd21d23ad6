// Where an append to a list writes: at the first Ctrl-Z among the list's
// last 128 bytes, or at its end when there is none, and what it finds
// there (append/append_guard.h says what an append does with it).
#pragma once

#include <sys/types.h>

#include <string>

#include "host/file_system.h"
#include "listtext/line_form.h"

namespace tamrik {

// Where an append to the list open at `fd` writes, by the rule above (append_guard.h), and
// what it finds there; it only reads. A list without a line end before
// that place takes the form `listless`.
struct WritingPosition {
  off_t size = 0;
  off_t writeStart = 0;
  std::string behind;        // from writeStart on: a Ctrl-Z and what follows it
  bool keepsBehind = false;  // `behind` holds text, written back behind the lines
  LineForm form = LineForm::kDos;
  bool needsLineEnd = false;
};
WritingPosition findWritingPosition(FileSystem& fs, int fd, LineForm listless);
// The same, of a text of `size` bytes read through `read`.
WritingPosition findWritingPosition(const ReadAt& read, off_t size, LineForm listless);

}  // namespace tamrik
