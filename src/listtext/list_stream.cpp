#include "listtext/list_stream.h"

#include <cstddef>

#include "errors/run_error.h"
#include "textfile/text_file_steps.h"

namespace tamrik {
namespace {

[[noreturn]] void raiseWrittenOver() {
  throw RunError(kPermissionDenied, {Subsystem::kTextFile, text_file_step::kReadLine})
      .because(HostCause::kStillBeingWritten);
}

}  // namespace

TextStretch ListStream::read(off_t from, LineSink eachLine, StretchSum& sum) const {
  TextStretch stretch{from, from, sum, {}, {}};
  LineReader reader(fs_, fd_, form_, from, [&](std::string_view block) {
    sum.addText(block);
    stretch.ends.push_back(reader.position());
    stretch.blocks.push_back(sum.value());
  });
  reader.forEachLine(eachLine);
  stretch.to = reader.position();
  return stretch;
}

void ListStream::readAgain(const TextStretch& stretch, LineSink eachLine) const {
  const auto none = [](std::string_view) {};
  readAgain(stretch, eachLine, none, {});
}

void ListStream::readAgain(const TextStretch& stretch, LineSink eachLine, LineSink runs,
                           std::string_view runEnd) const {
  std::size_t block = 0;
  StretchSum sum = stretch.start;
  // Each block is judged before any line of it is given.
  LineReader reader(
      fs_, fd_, form_, stretch.from,
      [&](std::string_view bytes) {
        // An empty block, the list ending short of the stretch, adds
        // nothing to the sum, and fails as a changed one does.
        if (block == stretch.blocks.size()) raiseWrittenOver();
        sum.addText(bytes);
        if (sum.value() != stretch.blocks[block]) raiseWrittenOver();
        ++block;
      },
      stretch.to, stretch.ends);
  // A list cut short of the stretch ends in an empty block, judged above.
  reader.forEachLine(eachLine, runs, runEnd);
}

}  // namespace tamrik
