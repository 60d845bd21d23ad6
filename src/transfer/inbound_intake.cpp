#include "transfer/inbound_intake.h"

#include <fcntl.h>

#include "errors/host_errors.h"
#include "errors/run_error.h"

namespace tamrik {
namespace {

constexpr int kFileNumber = 1;

enum Step : std::uint16_t {
  kStepWriteCheck = 1,
  kStepStatus,
  kStepEmpty,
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
  files_.openInput(listName_, kFileNumber);
  hostPath_ = files_.file(kFileNumber).hostPath;
  form_ = files_.file(kFileNumber).form;
  if (files_.file(kFileNumber).device != DeviceWord::kNone) {
    readToEnd(table);  // a device has no list to hold
    return;
  }

  try {
    // An open for writing that does not shorten the list: a list that can
    // be read but not emptied fails here, before anything has changed.
    const int guard = fs.open(hostPath_, O_RDWR);
    if (guard < 0) raiseHost(FileStep::kOpenOutput, guard, kStepWriteCheck);
    guard_ = guard;
    files_.waitForLock(guard_);
    if (const int rc = fs.status(guard_, identity_); rc < 0)
      raiseHost(FileStep::kReadWrite, rc, kStepStatus);
  } catch (...) {
    files_.close(kFileNumber);
    throw;
  }
  sizeRead_ = identity_.size;
  table.reserve(static_cast<std::size_t>(identity_.size));
  readToEnd(table);
}

bool InboundList::takeGrowth(LineTable& table) {
  FileSystem& fs = files_.fileSystem();
  FileStatus now;
  if (fs.status(guard_, now) < 0 || now.size <= sizeRead_) return false;
  const std::size_t before = table.count();
  files_.openInput(listName_, kFileNumber, form_);
  files_.seekInput(kFileNumber, textEnd_);
  readToEnd(table);
  sizeRead_ = now.size;
  return table.count() > before;
}

void InboundList::readToEnd(LineTable& table) {
  table.appendLines([this](std::string& bytes, std::vector<std::size_t>& ends) {
    files_.readAllLines(kFileNumber, bytes, ends);
  });
  textEnd_ = files_.inputPosition(kFileNumber);
  files_.close(kFileNumber);
}

void InboundList::empty() {
  // Through the descriptor that was read and locked: it is the same file
  // whatever has become of its name since.
  FileSystem& fs = files_.fileSystem();
  int rc = fs.truncate(guard_, 0);
  if (rc == 0) rc = fs.sync(guard_);
  if (rc < 0) raiseHost(FileStep::kReadWrite, rc, kStepEmpty);
}

bool InboundList::holdsText() {
  FileStatus now;
  return files_.fileSystem().status(guard_, now) != 0 || now.size > 0;
}

void takeInboundList(InboundList& inbound, LineTable& table) { inbound.take(table); }

}  // namespace tamrik
