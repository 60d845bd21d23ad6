#include "textfile/text_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>
#include <utility>

#include "errors/host_errors.h"
#include "errors/run_error.h"

namespace tamrik {
namespace {

using text_file_step::raise;
using text_file_step::raiseHost;
using text_file_step::Step;
namespace step = text_file_step;

constexpr int kLockRetryMs = 50;

// The outcome of opening a device word, by mode; 0 when the open succeeds.
int deviceOpenOutcome(DeviceWord device, FileMode mode) {
  switch (device) {
    case DeviceWord::kKeyboard:
      return mode == FileMode::kInput ? 0 : kBadFileMode;
    case DeviceWord::kScreen:
    case DeviceWord::kConsole:
      return mode == FileMode::kOutput ? 0 : kBadFileMode;
    case DeviceWord::kPrinter:
      return mode == FileMode::kOutput ? kBadFileName : kBadFileMode;
    case DeviceWord::kSerial:
      return kBadFileName;
    case DeviceWord::kPipe:
      return kDeviceUnavailable;
    case DeviceWord::kNone:
      break;
  }
  return 0;
}

FileStep openStep(FileMode mode) {
  switch (mode) {
    case FileMode::kInput: return FileStep::kOpenInput;
    case FileMode::kOutput: return FileStep::kOpenOutput;
    case FileMode::kAppend: return FileStep::kOpenAppend;
  }
  return FileStep::kOpenInput;
}

// The failure location of an open in `mode`.
Step openStepNumber(FileMode mode) {
  switch (mode) {
    case FileMode::kInput: return step::kOpenInput;
    case FileMode::kOutput: return step::kOpenOutput;
    case FileMode::kAppend: return step::kOpenAppend;
  }
  return step::kOpenInput;
}

}  // namespace

TextFileTable::~TextFileTable() {
  for (auto& file : files_)
    if (file && file->handle >= 0) fs_.close(file->handle);
}

TextFile* TextFileTable::find(int number) {
  if (number < 1 || number > 255) return nullptr;
  return files_[static_cast<std::size_t>(number)].get();
}

TextFile& TextFileTable::openFile(int number, Step step) {
  TextFile* file = find(number);
  if (file == nullptr) raise(kBadFileNameOrNumber, step);
  return *file;
}

const TextFile& TextFileTable::file(int number) const {
  return *files_.at(static_cast<std::size_t>(number));
}

NormalisedName TextFileTable::normalise(std::string_view name) {
  return normaliseFileName(name, [this] { return fs_.currentDirectory(); });
}

NormalisedName TextFileTable::checkedName(std::string_view name, int number,
                                          bool writing, FileMode mode) {
  NormalisedName normal = normalise(name);
  if (normal.device != DeviceWord::kNone) {
    if (const int outcome = deviceOpenOutcome(normal.device, mode))
      raise(outcome, step::kDevice);
  }
  if (number < 1 || number > 255) raise(kBadFileNameOrNumber, step::kNumber);
  if (find(number) != nullptr) raise(kFileAlreadyOpen, step::kAlreadyOpen);
  if (writing) {
    for (const auto& open : files_)
      if (open && open->path == normal.text) raise(kFileAlreadyOpen, step::kAlreadyOpen);
  }
  return normal;
}

std::string TextFileTable::hostPathOf(std::string_view name) {
  const NormalisedName normal = normalise(name);
  if (normal.device != DeviceWord::kNone) return "";
  const HostPath host = findOnHost(normal, fs_);
  return host.failure ? "" : host.path;
}

std::string TextFileTable::reachable(const NormalisedName& name, FileMode mode) {
  const HostPath host = findOnHost(name, fs_);
  if (host.failure)
    throw RunError(errorNumberFor(openStep(mode), *host.failure),
                   {Subsystem::kTextFile, openStepNumber(mode)}, host.detail);
  // Anything but a regular file is refused at once, before an open that
  // could wait on it or change it.
  FileStatus status;
  if (fs_.statusOf(host.path, status) == 0 && !status.regular)
    raise(kPathFileAccessError, step::kNotRegular);
  return host.path;
}

int TextFileTable::openExisting(const std::string& hostPath, int flags,
                                FileMode mode) {
  const int fd = fs_.open(hostPath, flags);
  if (fd == -ENOENT) {
    FileStatus directory;
    raiseMissing(fs_.statusOf(directoryOf(hostPath), directory), mode);
  }
  if (fd < 0) raiseHost(openStep(mode), fd, openStepNumber(mode));
  return regularOnly(fd, hostPath);
}

// A list that is not there: file or path not found, as its directory's
// status (`directoryRc`) says, or the failure that kept it from being
// examined.
void TextFileTable::raiseMissing(int directoryRc, FileMode mode) {
  if (directoryRc < 0 && directoryRc != -ENOENT && directoryRc != -ENOTDIR)
    raiseHost(openStep(mode), directoryRc, openStepNumber(mode));
  raiseHost(openStep(mode), -ENOENT, openStepNumber(mode), directoryRc == 0);
}

// The descriptor, if it reaches a regular file; closed and refused if not.
// A list with another name is used only where no one but its directory's
// owner, whose list it is, could have given it that name: anyone else's
// link may be someone else's file, whatever the kernel lets one link.
int TextFileTable::regularOnly(int fd, const std::string& hostPath) {
  FileStatus status, directory;
  const bool refused =
      fs_.status(fd, status) != 0 || !status.regular ||
      (status.links > 1 && (fs_.statusOf(directoryOf(hostPath), directory) != 0 ||
                            directory.owner != status.owner ||
                            (directory.mode & (S_IWGRP | S_IWOTH)) != 0));
  if (refused) {
    fs_.close(fd);
    raise(kPathFileAccessError, step::kNotRegular);
  }
  return fd;
}

int TextFileTable::openOrCreate(const std::string& hostPath, int flags,
                                FileMode mode, bool& created, mode_t listMode) {
  created = false;
  const int fd = fs_.open(hostPath, flags);
  if (fd == -ENOENT) {
    FileStatus directory;
    if (const int rc = fs_.statusOf(directoryOf(hostPath), directory); rc != 0)
      raiseMissing(rc, mode);
    // A list made for an append is the creator's alone until it is settled.
    const bool appending = mode == FileMode::kAppend;
    const int made =
        fs_.open(hostPath, flags | O_CREAT | O_EXCL | O_NOFOLLOW, appending ? 0600 : 0666);
    if (made >= 0) {
      created = true;
      if (appending) settleCreated(made, hostPath, listMode);
      return made;
    }
    if (made != -EEXIST) raiseHost(FileStep::kCreate, made, step::kCreate);
    return openExisting(hostPath, flags, mode);
  }
  if (fd >= 0) return regularOnly(fd, hostPath);
  if (mode == FileMode::kAppend &&
      classifyErrno(-fd) == HostFailure::kAccessDenied) {
    // Denied read and write: try write alone, to tell a read-only file.
    if (const int writeOnly = fs_.open(hostPath, O_WRONLY); writeOnly >= 0) {
      fs_.close(writeOnly);
      raise(kPathFileAccessError, step::kOpenAppend);
    }
  }
  raiseHost(openStep(mode), fd, openStepNumber(mode));
}

// A list made by root belongs to whoever owns its directory, as one the
// board made itself would. It takes the inbound list's bits as far as the
// umask lets a new file have them, and a group or others write bit only
// where its directory grants it too: an uploader's 0666 list makes no
// list that others may write in a directory they may not.
void TextFileTable::settleCreated(int fd, const std::string& hostPath, mode_t listMode) {
  FileStatus directory;
  int rc = fs_.statusOf(directoryOf(hostPath), directory);
  if (rc == 0 && fs_.effectiveUser() == 0)
    rc = fs_.changeOwner(fd, directory.owner, directory.group);
  const mode_t writeNotGranted = (S_IWGRP | S_IWOTH) & ~directory.mode;
  if (rc == 0) rc = fs_.changeMode(fd, listMode & ~fs_.creationMask() & ~writeNotGranted);
  if (rc < 0) {
    fs_.close(fd);
    fs_.remove(hostPath);
    raiseHost(FileStep::kCreate, rc, step::kCreate);
  }
}

void TextFileTable::waitForLock(int fd) {
  for (int waited = 0;; waited += kLockRetryMs) {
    const int rc = fs_.tryLock(fd);
    // A file system without these locks is used unlocked, as before them.
    if (rc == 0 || (rc != -EAGAIN && rc != -EACCES)) return;
    if (waited >= lockWaitMs_)
      raise(errorNumberFor(FileStep::kReadWrite, HostFailure::kLockedByOther),
            step::kLock);
    fs_.pause(kLockRetryMs);
  }
}

void TextFileTable::install(int number, std::unique_ptr<TextFile> file) {
  files_[static_cast<std::size_t>(number)] = std::move(file);
}

namespace {
std::unique_ptr<TextFile> newTextFile(FileMode mode, const NormalisedName& name) {
  try {
    // Default-initialised: the buffer needs no zeros.
    auto file = std::unique_ptr<TextFile>(new TextFile);
    file->mode = mode;
    file->device = name.device;
    file->path = name.text;
    return file;
  } catch (const std::bad_alloc&) {
    throw RunError(kOutOfMemory, {Subsystem::kTextFile, step::kMemory});
  }
}
}  // namespace

void TextFileTable::openInput(std::string_view name, int number,
                              std::optional<LineForm> form, bool writable) {
  const NormalisedName normal = checkedName(name, number, false, FileMode::kInput);
  auto file = newTextFile(FileMode::kInput, normal);
  if (normal.device == DeviceWord::kNone) {
    file->hostPath = reachable(normal, FileMode::kInput);
    file->handle =
        openExisting(file->hostPath, writable ? O_RDWR : O_RDONLY, FileMode::kInput);
    try {
      if (form) {
        file->form = *form;
      } else if (const int rc = readLineForm(fs_, file->handle, file->form); rc < 0) {
        raiseHost(FileStep::kReadWrite, rc, step::kRead);
      }
      file->reader = std::make_unique<LineReader>(fs_, file->handle, file->form);
    } catch (...) {
      fs_.close(file->handle);
      throw;
    }
  }
  install(number, std::move(file));
}

void TextFileTable::openOutput(std::string_view name, int number) {
  const NormalisedName normal = checkedName(name, number, true, FileMode::kOutput);
  auto file = newTextFile(FileMode::kOutput, normal);
  if (normal.device == DeviceWord::kNone) {
    file->hostPath = reachable(normal, FileMode::kOutput);
    bool created = false;
    file->handle = openOrCreate(file->hostPath, O_WRONLY, FileMode::kOutput, created);
    file->cutPending = true;
  }
  install(number, std::move(file));
}

void TextFileTable::openAppend(std::string_view name, int number, const AppendOrigin& origin) {
  const NormalisedName normal = checkedName(name, number, true, FileMode::kAppend);
  auto file = newTextFile(FileMode::kAppend, normal);
  file->hostPath = reachable(normal, FileMode::kAppend);
  UndoRecord atOpen;
  file->handle = openOrCreate(file->hostPath, O_RDWR, FileMode::kAppend, atOpen.created,
                              origin.createMode);
  try {
    undoCutOffAppend(*file, atOpen);
    file->append =
        std::make_unique<AppendGuard>(fs_, file->handle, file->hostPath, atOpen, origin);
    file->form = file->append->form();
  } catch (const std::bad_alloc&) {
    fs_.close(file->handle);
    raise(kOutOfMemory, step::kMemory);
  } catch (...) {
    fs_.close(file->handle);
    throw;
  }
  install(number, std::move(file));
}

void TextFileTable::undoCutOffAppend(TextFile& file, UndoRecord& atOpen) {
  for (;;) {
    waitForLock(file.handle);
    FileStatus list;
    if (const int rc = fs_.status(file.handle, list); rc < 0)
      raiseHost(FileStep::kReadWrite, rc, step::kOpenAppend);
    const std::optional<UndoRecord> left = takeUndoJournal(fs_, file.hostPath, list);
    // The journal goes once the list is put back: doing it twice does no harm.
    FileStatus madeAs;
    const bool rebuilt =
        left && undoAppend(fs_, file.handle, file.hostPath, list, *left, &madeAs);
    if (left) removeUndoJournal(fs_, file.hostPath);
    if (!rebuilt) {
      atOpen.created = atOpen.created || (left && left->created);
      atOpen.listDevice = list.device;
      atOpen.listInode = list.inode;
      return;
    }
    // The rebuilt list is a new file: it is opened and locked in its place,
    // and must be that file, not another put under its name since.
    fs_.close(file.handle);
    file.handle = -1;
    file.handle = openExisting(file.hostPath, O_RDWR, FileMode::kAppend);
    FileStatus opened;
    if (const int rc = fs_.status(file.handle, opened); rc < 0)
      raiseHost(FileStep::kReadWrite, rc, step::kOpenAppend);
    if (opened.device != madeAs.device || opened.inode != madeAs.inode)
      raise(kPathFileAccessError, step::kOpenAppend);
  }
}

LineReader& TextFileTable::inputReader(int number, Step step, int wrongMode) {
  TextFile& file = openFile(number, step);
  if (file.mode != FileMode::kInput) raise(wrongMode, step);
  if (file.device == DeviceWord::kKeyboard || !file.reader) raise(kIllegalFunctionCall, step);
  return *file.reader;
}

bool TextFileTable::atEnd(int number) {
  return inputReader(number, step::kAtEnd, kBadFileMode).atEnd();
}

std::string TextFileTable::readLine(int number) {
  return inputReader(number, step::kReadLine, kInputPastEndOfFile).readLine();
}

void TextFileTable::readAllLines(int number, std::string& bytes,
                                 std::vector<std::size_t>& ends) {
  inputReader(number, step::kReadLine, kInputPastEndOfFile).readAllLines(bytes, ends);
}

void TextFileTable::writeLine(int number, std::string_view text) {
  TextFile& file = openFile(number, step::kWriteLine);
  if (file.mode == FileMode::kInput) raise(kBadFileMode, step::kWriteLine);
  if (file.device != DeviceWord::kNone) return;  // the screen takes nothing here
  if (file.append) {
    file.append->add(text);
    return;
  }
  const auto place = [&](std::string_view bytes) {
    while (!bytes.empty()) {
      if (file.next == file.buffer.size()) flush(file, number);
      const std::size_t n = std::min(bytes.size(), file.buffer.size() - file.next);
      std::copy_n(bytes.data(), n, file.buffer.data() + file.next);
      file.next += n;
      bytes.remove_prefix(n);
    }
  };
  place(text);
  place(lineEndOf(file.form));
}

void TextFileTable::flush(TextFile& file, int number) {
  if (file.cutPending) {
    file.cutPending = false;
    const off_t at = fs_.seek(file.handle, 0, SEEK_CUR);
    const int rc = at < 0 ? static_cast<int>(at) : fs_.truncate(file.handle, at);
    if (rc < 0) raiseHost(FileStep::kReadWrite, rc, step::kFlush);
  }
  if (file.next == 0) return;
  const long n = fs_.write(file.handle, file.buffer.data(), file.next);
  if (n < 0) raiseHost(FileStep::kReadWrite, static_cast<int>(n), step::kFlush);
  if (static_cast<std::size_t>(n) < file.next) {
    // A short write is a full disk: the file is closed at once.
    release(number);
    raise(kDiskFull, step::kShortWrite);
  }
  file.next = 0;
}

void TextFileTable::release(int number) {
  auto& slot = files_[static_cast<std::size_t>(number)];
  if (slot && slot->handle >= 0) fs_.close(slot->handle);
  slot.reset();
}

void TextFileTable::close(int number) {
  TextFile* const open = find(number);
  if (open == nullptr) return;
  TextFile& file = *open;
  if (file.handle < 0) {
    release(number);
    return;
  }
  if (file.mode != FileMode::kInput) {
    try {
      if (file.append)
        file.append->close();
      else
        flush(file, number);
    } catch (...) {
      release(number);
      throw;
    }
  }
  const int handle = file.handle;
  file.handle = -1;
  release(number);
  if (const int rc = fs_.close(handle); rc < 0 && rc != -EINTR)
    raiseHost(FileStep::kReadWrite, rc, step::kClose);
}

void TextFileTable::closeAll() {
  for (int number = 1; number <= 255; ++number) close(number);
}

int TextFileTable::releaseHandle(int number) {
  TextFile& file = openFile(number, step::kClose);
  const int handle = file.handle;
  file.handle = -1;
  release(number);
  return handle;
}

AppendGuard& TextFileTable::appendGuard(int number) {
  TextFile& file = openFile(number, step::kSync);
  if (!file.append) raise(kBadFileMode, step::kSync);
  return *file.append;
}

void TextFileTable::syncAppend(int number) { appendGuard(number).sync(); }

void TextFileTable::finishAppend(int number) { appendGuard(number).finish(); }

void TextFileTable::disarmAppend(int number) { appendGuard(number).disarm(); }

void TextFileTable::rollBack(int number) {
  TextFile* const open = find(number);
  if (open == nullptr) return;
  if (open->append && open->handle >= 0) open->append->rollBack();
  release(number);
}

}  // namespace tamrik
