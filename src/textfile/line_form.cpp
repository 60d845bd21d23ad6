/*
 * Decides whether a list counts as DOS or Unix by scanning it in blocks until a CR or Ctrl-Z
 * settles the answer or the file ends.
 */
#include "textfile/line_form.h"

#include <memory>

namespace tamrik {
namespace {

constexpr char kCtrlZ = 26;
constexpr std::size_t kScanBlock = 64 * 1024;

}  // namespace

std::string_view lineEndOf(LineForm form) { return form == LineForm::kUnix ? "\n" : "\r\n"; }

void FormScan::feed(std::string_view bytes) {
  if (settled_) return;
  const std::size_t ctrlZ = bytes.find(kCtrlZ);
  const std::string_view text = bytes.substr(0, ctrlZ);
  if (text.find('\r') != std::string_view::npos) {
    sawCr_ = true;
    settled_ = true;
    return;
  }
  // A LF alone settles nothing, since a CR in a later block still makes the form DOS.
  sawLf_ = sawLf_ || text.find('\n') != std::string_view::npos;
  settled_ = ctrlZ != std::string_view::npos;
}

int readLineForm(FileSystem& fs, int fd, LineForm& form) {
  FormScan scan;
  const auto block = std::make_unique_for_overwrite<char[]>(kScanBlock);
  for (off_t at = 0; !scan.settled();) {
    // pread leaves the descriptor's offset alone, so later sequential reads start where it stood.
    const long n = fs.pread(fd, block.get(), kScanBlock, at);
    if (n < 0) return static_cast<int>(n);
    if (n == 0) break;
    scan.feed(std::string_view(block.get(), static_cast<std::size_t>(n)));
    at += n;
  }
  form = scan.form();
  return 0;
}

}  // namespace tamrik
