#include "transfer/inbound_intake.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "errors/host_errors.h"
#include "errors/run_error.h"
#include "transfer/extension_rewrite.h"

namespace tamrik {
namespace {

constexpr int kFileNumber = 1;
// A lease is granted only while no other program has the list open: an
// uploader's open, write and close take microseconds.
constexpr int kLeaseTries = 20;
constexpr int kLeasePauseMs = 1;

enum Step : std::uint16_t {
  kStepStatus = 2,
  kStepEmpty,
  kStepRead,
  kStepStillGrowing = 30,
};

}  // namespace

void InboundList::raiseHost(FileStep fileStep, int negatedErrno, std::uint16_t step) const {
  throw hostFailure(fileStep, negatedErrno, {Subsystem::kTransfer, step}).at(hostPath_);
}

void InboundList::refuseStillGrowing() const {
  throw RunError(kPermissionDenied, {Subsystem::kTransfer, kStepStillGrowing})
      .at(hostPath_)
      .because(HostCause::kStillBeingWritten);
}

InboundList::~InboundList() {
  if (guard_ >= 0) files_.fileSystem().close(guard_);
}

void InboundList::take() {
  // Opened for writing as well (not when only looked at), but changed only
  // by the emptying: a list that can be read but not emptied fails here,
  // before anything changes.
  files_.openInput(listName_, kFileNumber, std::nullopt, !toLook_);
  hostPath_ = files_.file(kFileNumber).hostPath;
  form_ = files_.file(kFileNumber).form;
  if (files_.file(kFileNumber).device != DeviceWord::kNone) {
    // A device has no list to hold: it answers a read as its DOS self.
    std::string bytes;
    std::vector<std::size_t> ends;
    files_.readAllLines(kFileNumber, bytes, ends);
    files_.close(kFileNumber);
    return;
  }
  // The one descriptor the list is read, locked, read again and emptied
  // through: whatever becomes of its name, it is the same file throughout.
  guard_ = files_.releaseHandle(kFileNumber);
  files_.waitForLock(guard_, toLook_);
  readWhole();
}

void InboundList::readWhole() {
  if (const int rc = files_.fileSystem().status(guard_, identity_); rc < 0)
    raiseHost(FileStep::kReadWrite, rc, kStepStatus);
  sizeRead_ = identity_.size;
  readFrom(0);
}

bool InboundList::takeGrowth() {
  FileSystem& fs = files_.fileSystem();
  FileStatus now;
  if (fs.status(guard_, now) < 0 || now.size <= sizeRead_) return false;
  const std::size_t before = lines_;
  readFrom(sumOnly(lineEndOwed()));
  sizeRead_ = now.size;
  // Growth of no line (a Ctrl-Z, a line end owed) is no stretch to send.
  if (lines_ == before) stretches_.pop_back();
  return lines_ > before;
}

// The last line read was taken whole already; a line end added behind it
// since ends it, and is no empty line of its own.
off_t InboundList::lineEndOwed() {
  if (textEnd_ == 0) return 0;
  char bytes[3] = {};
  const long n = files_.fileSystem().pread(guard_, bytes, sizeof bytes, textEnd_ - 1);
  // Unread, a line end would come back as an empty line of its own.
  if (n < 0) raiseHost(FileStep::kReadWrite, static_cast<int>(n), kStepRead);
  if (n < 2) return 0;
  const char last = bytes[0], next = bytes[1];
  if (last == '\n') return 0;
  if (form_ == LineForm::kUnix) return next == '\n' ? 1 : 0;
  if (last == '\r') return next == '\n' ? 1 : 0;
  if (next == '\r') return n == 3 && bytes[2] == '\n' ? 2 : 1;
  return next == '\n' ? 1 : 0;
}

off_t InboundList::sumOnly(off_t count) {
  char bytes[2] = {};
  const long n = files_.fileSystem().pread(guard_, bytes, static_cast<std::size_t>(count), textEnd_);
  if (n < 0) raiseHost(FileStep::kReadWrite, static_cast<int>(n), kStepRead);
  textSum_.addText(std::string_view(bytes, static_cast<std::size_t>(n)));
  return textEnd_ + n;
}

void InboundList::readFrom(off_t offset) {
  // Summed as read: the sum leaves NUL bytes out, so a hole is neither read
  // nor summed.
  const auto eachLine = [this](std::string_view line) {
    ++lines_;
    if (holdsEntry(line)) ++entries_;
    if (!somethingToMove_ && line.find_first_not_of(" \t") != std::string_view::npos)
      somethingToMove_ = true;
  };
  try {
    const ListStream stream(files_.fileSystem(), guard_, form_);
    stretches_.push_back(stream.read(offset, eachLine, textSum_));
  } catch (RunError& error) {
    if (error.hostPath().empty()) error.at(hostPath_);
    throw;
  }
  // Every byte read was taken: the lines end at the end of the file.
  textEnd_ = stretches_.back().to;
  textRead_.size = textEnd_;
  textRead_.sum = textSum_.value();
}

void InboundList::readAgain(std::size_t from, LineSink each) const {
  const auto none = [](std::string_view) {};
  readAgain(from, each, none, {});
}

void InboundList::readAgain(std::size_t from, LineSink each, LineSink runs,
                            std::string_view runEnd) const {
  const ListStream stream(files_.fileSystem(), guard_, form_);
  try {
    for (std::size_t i = from; i < stretches_.size(); ++i)
      stream.readAgain(stretches_[i], each, runs, runEnd);
  } catch (RunError& error) {
    if (error.hostPath().empty()) error.at(hostPath_);
    throw;
  }
}

bool InboundList::holdUnchanged() {
  FileSystem& fs = files_.fileSystem();
  int rc = fs.lease(guard_, true);
  // Kept open by another program throughout once, the list is tried once
  // more each round, not waited for again.
  const int tries = leaseRefused_ == -EAGAIN ? 1 : kLeaseTries;
  for (int tried = 1; rc == -EAGAIN && tried < tries; ++tried) {
    fs.pause(kLeasePauseMs);
    rc = fs.lease(guard_, true);
  }
  leased_ = rc == 0;
  leaseRefused_ = rc;
  FileStatus now;
  if (const int st = fs.status(guard_, now); st < 0) {
    letGo();
    raiseHost(FileStep::kReadWrite, st, kStepStatus);
  }
  if (now.size <= sizeRead_) return true;
  letGo();
  return false;
}

void InboundList::letGo() {
  if (!leased_) return;
  leased_ = false;
  // Should letting go fail, closing the list at the run's end does it; an
  // uploader's open waits until then.
  files_.fileSystem().lease(guard_, false);
}

void InboundList::empty() {
  FileSystem& fs = files_.fileSystem();
  int rc = fs.truncate(guard_, 0);
  cutDown_ = rc == 0;
  letGo();
  if (rc == 0) rc = fs.sync(guard_);
  if (rc < 0) raiseHost(FileStep::kReadWrite, rc, kStepEmpty);
}

bool InboundList::emptyUnlessEmpty(bool syncIfEmpty) {
  for (int round = 0;; ++round) {
    // Nothing to cut, nothing to lose: no lease is needed.
    if (!holdsText()) {
      if (!syncIfEmpty) return true;
      if (const int rc = files_.fileSystem().sync(guard_); rc < 0)
        raiseHost(FileStep::kReadWrite, rc, kStepEmpty);
      return true;
    }
    if (holdUnchanged()) break;
    if (round == kGrowthRounds) refuseStillGrowing();
    if (takeGrowth() && somethingToMove_) return false;
  }
  empty();
  return true;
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

void InboundList::takeAgain(const FileStatus* rebuilt) {
  textRead_ = {};
  textSum_ = StretchSum();
  textEnd_ = 0;
  stretches_.clear();
  lines_ = entries_ = 0;
  somethingToMove_ = false;
  if (rebuilt) {
    files_.fileSystem().close(guard_);
    guard_ = -1;
    take();
    if (!sameFile(identity_, *rebuilt))
      throw RunError(kPathFileAccessError, {Subsystem::kTransfer, kStepStatus})
          .at(hostPath_)
          .because(HostCause::kReplaced);
    return;
  }
  readWhole();
}

}  // namespace tamrik
