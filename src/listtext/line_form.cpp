#include "listtext/line_form.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <memory>

namespace tamrik {
namespace {

constexpr std::size_t kScanBlock = 64 * 1024;
// Most lists end in a short line: one small read finds its line end.
constexpr off_t kBackBlock = 4096;
constexpr off_t kLongestLine = 32 * 1024 + 2;

}  // namespace

std::string_view lineEndOf(LineForm form) { return form == LineForm::kUnix ? "\n" : "\r\n"; }

void FormScan::feed(std::string_view bytes) {
  if (sawCr_) return;
  sawCr_ = bytes.find('\r') != std::string_view::npos;
  sawLf_ = sawLf_ || bytes.find('\n') != std::string_view::npos;
}

int readLineForm(FileSystem& fs, int fd, LineForm& form) {
  FormScan scan;
  const auto block = std::make_unique_for_overwrite<char[]>(kScanBlock);
  for (off_t at = 0; !scan.settled();) {
    const long n = fs.pread(fd, block.get(), kScanBlock, at);
    if (n < 0) return static_cast<int>(n);
    if (n == 0) break;
    scan.feed(std::string_view(block.get(), static_cast<std::size_t>(n)));
    at += n;
  }
  form = scan.form();
  return 0;
}

int readTextBefore(FileSystem& fs, int fd, off_t end, TextBefore& before) {
  return readTextBefore(
      [&](char* data, std::size_t size, off_t offset) { return fs.pread(fd, data, size, offset); },
      end, before);
}

int readTextBefore(const ReadAt& read, off_t end, TextBefore& before) {
  before = {};
  char block[kBackBlock];
  // A LF found at a block's first byte: whether a CR stands before it is
  // the previous block's last byte.
  bool lineFeedAfter = false;
  // A line holds less than 32 KiB: past that there is no line end to find
  // (a sparse file's hole, say), and the lines' own form is taken.
  const off_t stop = std::max<off_t>(end - kLongestLine, 0);
  for (off_t to = end; to > stop;) {
    const off_t from = std::max<off_t>(to - kBackBlock, stop);
    const auto wanted = static_cast<std::size_t>(to - from);
    std::size_t got = 0;
    while (got < wanted) {
      const long n = read(block + got, wanted - got, from + static_cast<off_t>(got));
      if (n < 0) return static_cast<int>(n);
      if (n == 0) return -EIO;  // shorter than its size said a moment ago
      got += static_cast<std::size_t>(n);
    }
    if (to == end) before.endsMidLine = block[got - 1] != '\r' && block[got - 1] != '\n';
    if (lineFeedAfter) {
      before.form = block[got - 1] == '\r' ? LineForm::kDos : LineForm::kUnix;
      return 0;
    }
    for (std::size_t i = got; i-- > 0;) {
      if (block[i] == '\r') {
        before.form = LineForm::kDos;
        return 0;
      }
      if (block[i] == '\n') {
        if (i == 0) break;
        before.form = block[i - 1] == '\r' ? LineForm::kDos : LineForm::kUnix;
        return 0;
      }
    }
    lineFeedAfter = block[0] == '\n';
    to = from;
  }
  if (lineFeedAfter) {
    char previous = 0;
    if (stop > 0) {
      const long n = read(&previous, 1, stop - 1);
      if (n < 0) return static_cast<int>(n);
      if (n == 0) return -EIO;
    }
    before.form = previous == '\r' ? LineForm::kDos : LineForm::kUnix;
  }
  return 0;
}

}  // namespace tamrik
