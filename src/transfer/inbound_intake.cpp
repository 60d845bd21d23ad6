#include "transfer/inbound_intake.h"

#include <fcntl.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "errors/host_errors.h"
#include "errors/run_error.h"

namespace tamrik {
namespace {

constexpr int kFileNumber = 1;
constexpr off_t kSumChunk = 1 << 20;

enum Step : std::uint16_t {
  kStepStatus = 2,
  kStepEmpty,
  kStepRead,
};

[[noreturn]] void raiseHost(FileStep fileStep, int negatedErrno, std::uint16_t step) {
  raiseHostFailure(fileStep, negatedErrno, {Subsystem::kTransfer, step});
}

}  // namespace

InboundList::~InboundList() {
  if (guard_ >= 0) files_.fileSystem().close(guard_);
}

void InboundList::take(LineTable& table) {
  FileSystem& fs = files_.fileSystem();
  // Opened for writing as well (not when only looked at), but changed only
  // by the emptying: a list that can be read but not emptied fails here,
  // before anything changes.
  files_.openInput(listName_, kFileNumber, std::nullopt, !toLook_);
  hostPath_ = files_.file(kFileNumber).hostPath;
  form_ = files_.file(kFileNumber).form;
  if (files_.file(kFileNumber).device != DeviceWord::kNone) {
    // A device has no list to hold.
    table.appendLines([this](std::string& bytes, std::vector<std::size_t>& ends) {
      files_.readAllLines(kFileNumber, bytes, ends);
    });
    files_.close(kFileNumber);
    return;
  }
  // The one descriptor the list is read, locked, read again and emptied
  // through: whatever becomes of its name, it is the same file throughout.
  guard_ = files_.releaseHandle(kFileNumber);
  files_.waitForLock(guard_, toLook_);
  if (const int rc = fs.status(guard_, identity_); rc < 0)
    raiseHost(FileStep::kReadWrite, rc, kStepStatus);
  sizeRead_ = identity_.size;
  // Room for the text the list holds on the disk, not for its apparent
  // size: the holes of a sparse file read as NUL bytes, which are dropped.
  off_t text = identity_.size;
  if (identity_.allocated >= 0) text = std::min(text, identity_.allocated);
  table.reserve(static_cast<std::size_t>(std::min(text, static_cast<off_t>(maxText_))));
  readFrom(0, table);
}

bool InboundList::takeGrowth(LineTable& table) {
  FileSystem& fs = files_.fileSystem();
  FileStatus now;
  if (fs.status(guard_, now) < 0 || now.size <= sizeRead_) return false;
  const std::size_t before = table.count();
  readFrom(textEnd_ + lineEndOwed(), table);
  sizeRead_ = now.size;
  return table.count() > before;
}

// The last line read was taken whole already; a line end added behind it
// since ends it, and is no empty line of its own.
off_t InboundList::lineEndOwed() {
  if (textEnd_ == 0) return 0;
  char bytes[3] = {};
  const long n = files_.fileSystem().pread(guard_, bytes, sizeof bytes, textEnd_ - 1);
  if (n < 2) return 0;
  const char last = bytes[0], next = bytes[1];
  if (last == '\n') return 0;
  if (form_ == LineForm::kUnix) return next == '\n' ? 1 : 0;
  if (last == '\r') return next == '\n' ? 1 : 0;
  if (next == '\r') return n == 3 && bytes[2] == '\n' ? 2 : 1;
  return next == '\n' ? 1 : 0;
}

void InboundList::readFrom(off_t offset, LineTable& table) {
  FileSystem& fs = files_.fileSystem();
  if (const off_t at = fs.seek(guard_, offset, SEEK_SET); at < 0)
    raiseHost(FileStep::kReadWrite, static_cast<int>(at), kStepRead);
  LineReader reader(fs, guard_, form_);
  table.appendLines([&](std::string& bytes, std::vector<std::size_t>& ends) {
    reader.readAllLines(bytes, ends, maxText_);
  });
  const off_t end = fs.seek(guard_, 0, SEEK_CUR);
  if (end < 0) raiseHost(FileStep::kReadWrite, static_cast<int>(end), kStepRead);
  textEnd_ = end - static_cast<off_t>(reader.unread());
  sumText();
}

// The lines are kept without their line ends, Ctrl-Z and NUL bytes, so the
// bytes are read once more, from the page cache, to be summed as they are.
void InboundList::sumText() {
  FileSystem& fs = files_.fileSystem();
  std::string chunk(static_cast<std::size_t>(std::min<off_t>(textEnd_ - textRead_.size, kSumChunk)),
                    '\0');
  while (textRead_.size < textEnd_) {
    const auto wanted =
        static_cast<std::size_t>(std::min<off_t>(textEnd_ - textRead_.size, kSumChunk));
    const long n = fs.pread(guard_, chunk.data(), wanted, textRead_.size);
    if (n < 0) raiseHost(FileStep::kReadWrite, static_cast<int>(n), kStepRead);
    // Cut short since: the text read ends where the file does now.
    if (n == 0) break;
    textSum_.addText(std::string_view(chunk.data(), static_cast<std::size_t>(n)));
    textRead_.size += n;
  }
  textRead_.sum = textSum_.value();
}

void InboundList::empty() {
  FileSystem& fs = files_.fileSystem();
  int rc = fs.truncate(guard_, 0);
  cutDown_ = rc == 0;
  if (rc == 0) rc = fs.sync(guard_);
  if (rc < 0) raiseHost(FileStep::kReadWrite, rc, kStepEmpty);
}

void InboundList::emptyUnlessEmpty(bool syncIfEmpty) {
  if (holdsText()) return empty();
  if (!syncIfEmpty) return;
  if (const int rc = files_.fileSystem().sync(guard_); rc < 0)
    raiseHost(FileStep::kReadWrite, rc, kStepEmpty);
}

bool InboundList::holdsText() {
  FileStatus now;
  return files_.fileSystem().status(guard_, now) != 0 || now.size > 0;
}

SourceMark InboundList::mark() {
  FileStatus now;
  if (const int rc = files_.fileSystem().status(guard_, now); rc < 0)
    raiseHost(FileStep::kReadWrite, rc, kStepStatus);
  return markOf(hostPath_, now);
}

void InboundList::takeAgain(LineTable& table, const FileStatus* rebuilt) {
  table = LineTable();
  textRead_ = {};
  textSum_ = StretchSum();
  textEnd_ = 0;
  if (rebuilt) {
    files_.fileSystem().close(guard_);
    guard_ = -1;
    take(table);
    if (!sameFile(identity_, *rebuilt))
      throw RunError(kPathFileAccessError, {Subsystem::kTransfer, kStepStatus})
          .at(hostPath_)
          .because(HostCause::kReplaced);
    return;
  }
  if (const int rc = files_.fileSystem().status(guard_, identity_); rc < 0)
    raiseHost(FileStep::kReadWrite, rc, kStepStatus);
  sizeRead_ = identity_.size;
  readFrom(0, table);
}

void takeInboundList(InboundList& inbound, LineTable& table) { inbound.take(table); }

}  // namespace tamrik
