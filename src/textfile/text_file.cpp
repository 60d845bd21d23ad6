#include "textfile/text_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>
#include <utility>

#include "append/file_replace.h"
#include "append/undo_recovery.h"
#include "errors/host_errors.h"
#include "errors/run_error.h"

namespace tamrik {
namespace {

using text_file_step::raise;
using text_file_step::raiseHost;
using text_file_step::Step;
namespace step = text_file_step;

constexpr int kLockRetryMs = 50;
// How long a lock wait lasts before it is told; a multiple of the retry.
constexpr int kLockNoticeMs = 500;
static_assert(kLockNoticeMs % kLockRetryMs == 0);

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

// Where a name's lookup stopped: the host path as far as it got, the part
// that is missing (or that more than one entry answers to) included, as
// typed; and what was found there, where that says more than the lookup's
// failure.
struct LookedUp {
  std::string path;
  HostCause cause = HostCause::kNone;
};

LookedUp lookedUp(const NormalisedName& name, FileSystem& fs, const DriveMap& drives) {
  std::string path = "/";
  if (!name.hostPath) {
    const std::optional<std::string>& root = drives.rootOf(name.drive);
    if (!root) return {name.text, HostCause::kNoSuchDrive};
    path = *root;
  }
  NormalisedName prefix = name;
  prefix.components.clear();
  for (std::size_t i = 0; i < name.components.size(); ++i) {
    const NameComponent& component = name.components[i];
    const bool last = i + 1 == name.components.size();
    const std::string& typed = component.exact;
    prefix.components.push_back(component);
    const HostPath host = findOnHost(prefix, fs, drives);
    if (host.failure) return {joinPath(path, typed), HostCause::kNone};
    FileStatus status;
    const int rc = fs.statusOf(host.path, status);
    if (rc == -ENOENT)
      return {joinPath(path, typed), last ? HostCause::kNoSuchFile : HostCause::kNoSuchDirectory};
    if (rc < 0) return {host.path, HostCause::kNone};
    if (!last && !status.directory) return {host.path, HostCause::kNotADirectory};
    path = host.path;
  }
  return {path, HostCause::kNone};
}

// The first part of the error's path that is not there, or not a
// directory where one should be, is the place to name.
void nameMissingPart(FileSystem& fs, RunError& error) {
  const std::string path = error.hostPath();
  for (std::size_t end = path.find('/', 1);; end = path.find('/', end + 1)) {
    const std::string part = path.substr(0, end);
    const bool last = end == std::string::npos;
    FileStatus status;
    const int rc = fs.statusOf(part, status);
    if (rc == -ENOENT) {
      error.at(part).because(last ? HostCause::kNoSuchFile : HostCause::kNoSuchDirectory);
      return;
    }
    if (rc == 0 && !last && !status.directory) {
      error.at(part).because(HostCause::kNotADirectory);
      return;
    }
    if (rc < 0 || last) return;
  }
}

// A link the walk refused and a permission denied both come back as
// EACCES: a link at the first part of the error's path that cannot be
// reached tells the first.
void nameRefusedLink(FileSystem& fs, RunError& error) {
  const std::string path = error.hostPath();
  for (std::size_t end = path.find('/', 1);; end = path.find('/', end + 1)) {
    const std::string part = path.substr(0, end);
    FileStatus status;
    if (fs.statusOf(part, status) == -EACCES) {
      FileStatus entry;
      if (fs.statusOfName(part, entry) == 0 && entry.link)
        error.at(part).because(HostCause::kRefusedLink);
      return;
    }
    if (end == std::string::npos) return;
  }
}

// Raises the failure of a host call on `hostPath`, naming where on it the
// host's cause lies.
[[noreturn]] void raiseHostAt(FileSystem& fs, FileStep fileStep, int negatedErrno, Step step,
                              const std::string& hostPath, bool directoryExists = true) {
  RunError error =
      hostFailure(fileStep, negatedErrno, {Subsystem::kTextFile, step}, directoryExists);
  error.at(hostPath);
  if (negatedErrno == -ENOENT || negatedErrno == -ENOTDIR) nameMissingPart(fs, error);
  if (negatedErrno == -EACCES) nameRefusedLink(fs, error);
  throw error;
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
  return normaliseFileName(name, [this] { return fs_.currentDirectory(); }, drives_);
}

void TextFileTable::setDrives(const DriveMap& drives) {
  drives_ = drives;
  // A root missing now is bounded when a name on its drive is looked up.
  for (const std::string& root : drives_.boundedRoots()) fs_.boundLinksWithin(root);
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
  const HostPath host = findOnHost(normal, fs_, drives_);
  return host.failure ? "" : host.path;
}

bool TextFileTable::refusesName(std::string_view name) {
  try {
    normalise(name);
  } catch (const RunError& error) {
    if (error.code() == kBadFileName) return true;
  }
  return false;
}

std::string TextFileTable::reachable(const NormalisedName& name, FileMode mode) {
  // No link below a mapped drive's root leads out of it, from its first look.
  if (const auto& root = drives_.rootOf(name.drive); !name.hostPath && root && *root != "/") {
    const int rc = fs_.boundLinksWithin(*root);
    if (rc < 0) {
      RunError error = hostFailure(openStep(mode), rc, {Subsystem::kTextFile, openStepNumber(mode)},
                                   false);
      error.at(*root);
      if (rc == -ENOENT || rc == -ENOTDIR) nameMissingPart(fs_, error);
      // The root is a directory, whatever the last part's default says.
      if (error.cause() == HostCause::kNoSuchFile) error.because(HostCause::kNoSuchDirectory);
      throw RunError(error.code(), error.location(),
                     std::string("the root of drive ") + name.drive + ": in TAMRIK_DRIVES")
          .at(error.hostPath())
          .because(error.cause(), error.hostErrno());
    }
  }
  const HostPath host = findOnHost(name, fs_, drives_);
  if (host.failure) {
    RunError error(errorNumberFor(openStep(mode), *host.failure),
                   {Subsystem::kTextFile, openStepNumber(mode)}, host.detail);
    // The detail, where there is one, says why.
    const LookedUp place = lookedUp(name, fs_, drives_);
    error.at(place.path);
    if (place.cause != HostCause::kNone)
      error.because(place.cause);
    else if (host.detail.empty())
      error.because(causeOf(*host.failure));
    if (error.cause() == HostCause::kPermissionDenied) nameRefusedLink(fs_, error);
    throw error;
  }
  // Anything but a regular file is refused at once, before an open that
  // could wait on it or change it.
  FileStatus status;
  if (fs_.statusOf(host.path, status) == 0 && !status.regular)
    throw RunError(kPathFileAccessError, {Subsystem::kTextFile, step::kNotRegular})
        .at(host.path)
        .because(HostCause::kNotRegularFile);
  return host.path;
}

int TextFileTable::openExisting(const std::string& hostPath, int flags,
                                FileMode mode) {
  const int fd = fs_.open(hostPath, flags);
  if (fd == -ENOENT) {
    FileStatus directory;
    raiseMissing(fs_.statusOf(directoryOf(hostPath), directory), mode, hostPath);
  }
  if (fd < 0) raiseHostAt(fs_, openStep(mode), fd, openStepNumber(mode), hostPath);
  return regularOnly(fd, hostPath);
}

// A list that is not there: file or path not found, as its directory's
// status (`directoryRc`) says, or the failure that kept it from being
// examined.
void TextFileTable::raiseMissing(int directoryRc, FileMode mode, const std::string& hostPath) {
  if (directoryRc < 0 && directoryRc != -ENOENT && directoryRc != -ENOTDIR)
    raiseHostAt(fs_, openStep(mode), directoryRc, openStepNumber(mode), directoryOf(hostPath));
  raiseHostAt(fs_, openStep(mode), -ENOENT, openStepNumber(mode), hostPath, directoryRc == 0);
}

// The descriptor, if it reaches a regular file; closed and refused if not.
// A list with another name is used only where no one but its directory's
// owner, whose list it is, could have given it that name: anyone else's
// link may be someone else's file, whatever the kernel lets one link.
int TextFileTable::regularOnly(int fd, const std::string& hostPath, FileStatus* opened) {
  FileStatus status, directory;
  if (const int rc = fs_.status(fd, status); rc < 0) {
    fs_.close(fd);
    raiseHostAt(fs_, FileStep::kReadWrite, rc, step::kNotRegular, hostPath);
  }
  const bool regular = status.regular;
  const bool refused =
      !regular ||
      (status.links > 1 && (fs_.statusOf(directoryOf(hostPath), directory) != 0 ||
                            directory.owner != status.owner ||
                            (directory.mode & (S_IWGRP | S_IWOTH)) != 0));
  if (refused) {
    fs_.close(fd);
    throw RunError(kPathFileAccessError, {Subsystem::kTextFile, step::kNotRegular})
        .at(hostPath)
        .because(regular ? HostCause::kRefusedHardLink : HostCause::kNotRegularFile);
  }
  if (opened) *opened = status;
  return fd;
}

int TextFileTable::openOrCreate(const std::string& hostPath, int flags,
                                FileMode mode, bool& created, mode_t listMode) {
  created = false;
  const int fd = fs_.open(hostPath, flags);
  if (fd == -ENOENT) {
    FileStatus directory;
    if (const int rc = fs_.statusOf(directoryOf(hostPath), directory); rc != 0)
      raiseMissing(rc, mode, hostPath);
    // A list made for an append is the creator's alone until it is settled.
    const bool appending = mode == FileMode::kAppend;
    const int made =
        fs_.open(hostPath, flags | kCreateNew | O_NOFOLLOW, appending ? 0600 : 0666);
    if (made >= 0) {
      created = true;
      if (appending) settleCreated(made, hostPath, listMode);
      return made;
    }
    if (made != -EEXIST) raiseHostAt(fs_, FileStep::kCreate, made, step::kCreate, hostPath);
    return openExisting(hostPath, flags, mode);
  }
  if (fd >= 0) return regularOnly(fd, hostPath);
  if (mode == FileMode::kAppend &&
      classifyErrno(-fd) == HostFailure::kAccessDenied) {
    // Denied read and write: try write alone, to tell a read-only file.
    if (const int writeOnly = fs_.open(hostPath, O_WRONLY); writeOnly >= 0) {
      fs_.close(writeOnly);
      throw RunError(kPathFileAccessError, {Subsystem::kTextFile, step::kOpenAppend})
          .at(hostPath)
          .because(HostCause::kPermissionDenied);
    }
  }
  raiseHostAt(fs_, openStep(mode), fd, openStepNumber(mode), hostPath);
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
    raiseHostAt(fs_, FileStep::kCreate, rc, step::kCreate, hostPath);
  }
}

// Both kinds are tried without blocking, one deadline for the two: a
// blocking call on either could sleep past the deadline and through a
// stop signal, and one held while the other is waited for could keep a
// program that takes them the other way round waiting on us. Every wait
// draws on the one lock wait of the run.
void TextFileTable::waitForLock(int fd, bool shared) {
  for (int waited = 0;; waited += kLockRetryMs) {
    if (tryListLocks(fs_, fd, shared) != -EAGAIN) return;
    if (lockWaitLeftMs_ <= 0)
      raise(errorNumberFor(FileStep::kReadWrite, HostFailure::kLockedByOther),
            step::kLock);
    if (waited == kLockNoticeMs && lockNotice_) lockNotice_();
    fs_.pause(kLockRetryMs);
    lockWaitLeftMs_ -= kLockRetryMs;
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
  // A list the open created is not left behind, empty, by a failure here.
  const auto giveUp = [&] {
    if (atOpen.created) fs_.remove(file->hostPath);
    fs_.close(file->handle);
  };
  try {
    undoCutOffAppend(*file, atOpen, origin.sourceFd);
    file->append =
        std::make_unique<AppendGuard>(fs_, file->handle, file->hostPath, atOpen, origin);
    file->form = file->append->form();
  } catch (const std::bad_alloc&) {
    giveUp();
    raise(kOutOfMemory, step::kMemory);
  } catch (...) {
    giveUp();
    throw;
  }
  install(number, std::move(file));
}

TextFileTable::LookedAt TextFileTable::lookBeforeAppend(std::string_view name, int number) {
  const NormalisedName normal = checkedName(name, number, true, FileMode::kAppend);
  LookedAt looked;
  looked.hostPath = reachable(normal, FileMode::kAppend);
  const int fd = fs_.open(looked.hostPath, O_RDONLY);
  if (fd == -ENOENT) {
    FileStatus directory;
    if (const int rc = fs_.statusOf(directoryOf(looked.hostPath), directory); rc != 0)
      raiseMissing(rc, FileMode::kAppend, looked.hostPath);
    return looked;
  }
  if (fd < 0) raiseHostAt(fs_, FileStep::kOpenAppend, fd, step::kOpenAppend, looked.hostPath);
  looked.fd = regularOnly(fd, looked.hostPath, &looked.status);
  return looked;
}

void TextFileTable::undoCutOffAppend(TextFile& file, UndoRecord& atOpen, int sourceFd) {
  for (;;) {
    waitForLock(file.handle);
    FileStatus list;
    if (const int rc = fs_.status(file.handle, list); rc < 0)
      raiseHost(FileStep::kReadWrite, rc, step::kOpenAppend);
    // Under the lock, what a cut-off rebuild left beside the list goes.
    removeLeftReplacement(fs_, file.hostPath, list);
    const std::optional<UndoRecord> left = takeUndoJournal(fs_, file.hostPath, list, sourceFd);
    // The journal goes once the list is put back: doing it twice does no harm.
    FileStatus madeAs;
    const bool rebuilt =
        left && undoAppend(fs_, file.handle, file.hostPath, list, *left, &madeAs);
    if (left) settleUndoJournal(fs_, file.hostPath, left->journal);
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
    if (!sameFile(opened, madeAs))
      throw RunError(kPathFileAccessError, {Subsystem::kTextFile, step::kOpenAppend})
          .at(file.hostPath)
          .because(HostCause::kReplaced);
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

void TextFileTable::leaveJournal(int number) { release(number); }

}  // namespace tamrik
