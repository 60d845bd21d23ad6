/*
 * Settles where an append starts, in which line form, and what already stands there. The
 * descriptor overload measures the file and wraps pread as a reader; the other overload works on
 * any such reader. It searches the tail first, because the place found there bounds the look at
 * the text before it. Negative results are raised as host errors.
 */
#include "append/writing_position.h"

#include <algorithm>

#include "textfile/text_file_steps.h"

namespace tamrik {
namespace {

using text_file_step::raiseHost;
namespace step = text_file_step;

constexpr char kCtrlZ = 26;
constexpr std::size_t kCtrlZSearch = 128;

// Bytes behind a Ctrl-Z that may be written over: more Ctrl-Z bytes, or
// NUL bytes as a block-padding tool leaves them.
bool onlyPadding(std::string_view bytes) {
  return std::all_of(bytes.begin(), bytes.end(),
                     [](char byte) { return byte == kCtrlZ || byte == '\0'; });
}

}  // namespace

WritingPosition findWritingPosition(FileSystem& fs, int fd, LineForm listless) {
  const off_t size = fs.seek(fd, 0, SEEK_END);
  if (size < 0) raiseHost(FileStep::kReadWrite, static_cast<int>(size), step::kSeek);
  return findWritingPosition(
      [&](char* data, std::size_t wanted, off_t offset) {
        return fs.pread(fd, data, wanted, offset);
      },
      size, listless);
}

WritingPosition findWritingPosition(const ReadAt& read, off_t size, LineForm listless) {
  WritingPosition at;
  at.size = size;
  at.writeStart = size;
  if (size > 0) {
    const off_t from = std::max<off_t>(size - static_cast<off_t>(kCtrlZSearch), 0);
    char last[kCtrlZSearch];
    const auto wanted = static_cast<std::size_t>(size - from);
    std::size_t got = 0;
    // A read may return less than asked, so go on until the tail is full or a read yields nothing.
    while (got < wanted) {
      const long n = read(last + got, wanted - got, from + static_cast<off_t>(got));
      if (n < 0) raiseHost(FileStep::kReadWrite, static_cast<int>(n), step::kCtrlZSearch);
      if (n == 0) break;
      got += static_cast<std::size_t>(n);
    }
    const char* ctrlZ = std::find(last, last + got, kCtrlZ);
    // Without a Ctrl-Z the find stops at the end and `behind` stays empty. With size 300, `from`
    // is 172; a Ctrl-Z at index 100 gives writeStart 272 and 28 bytes behind.
    at.writeStart = from + (ctrlZ - last);
    at.behind.assign(ctrlZ, static_cast<std::size_t>(last + got - ctrlZ));
    at.keepsBehind = !onlyPadding(at.behind);
  }
  at.form = listless;
  if (at.writeStart > 0) {
    TextBefore before;
    if (const int rc = readTextBefore(read, at.writeStart, before); rc < 0)
      raiseHost(FileStep::kReadWrite, rc, step::kCtrlZSearch);
    at.needsLineEnd = before.endsMidLine;
    at.form = before.form.value_or(listless);
  }
  return at;
}

}  // namespace tamrik
