// A list's text streamed: read once to learn what it holds, and read again
// line by line wherever its lines are needed, through one block reused,
// never held. What was read first is known by the text's sum as it stood
// after each block, so that a second read gives the very lines the first
// did, or fails before it gives one that is not.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string_view>
#include <vector>

#include "append/journal_format.h"
#include "host/file_system.h"
#include "listtext/line_form.h"
#include "listtext/line_reader.h"

namespace tamrik {

// The bytes [from, to) of a list, as they were first read: the sum of the
// text (NUL bytes left out) as it stood at `from`, and for each block read
// from there where it ended and the sum's value after it. Two words for
// every 64 KiB of text.
struct TextStretch {
  off_t from = 0;
  off_t to = 0;
  StretchSum start;
  std::vector<off_t> ends;
  std::vector<std::uint64_t> blocks;
};

class ListStream {
 public:
  // The list open at `fd`, which stays its owner's, read by position in
  // `form`.
  ListStream(FileSystem& fs, int fd, LineForm form) : fs_(fs), fd_(fd), form_(form) {}

  // Reads from `from` to the file's end, each line to `eachLine`, adding
  // the bytes read to `sum`, the text's sum up to `from`. Returns the
  // stretch read: it ends behind the last byte of data, not in a hole the
  // file ends in.
  TextStretch read(off_t from, LineSink eachLine, StretchSum& sum) const;
  // Reads `stretch` again, each line to `eachLine`. Error 70 (still being
  // written) at the first block found to be other than it was first read,
  // which another program has written over meanwhile: no line of it is
  // given, and the lines given so far are not all the stretch's.
  void readAgain(const TextStretch& stretch, LineSink eachLine) const;
  // As above, lines that end in `runEnd` coming to `runs` as
  // LineReader::forEachLine gives them.
  void readAgain(const TextStretch& stretch, LineSink eachLine, LineSink runs,
                 std::string_view runEnd) const;

 private:
  FileSystem& fs_;
  int fd_;
  LineForm form_;
};

}  // namespace tamrik
