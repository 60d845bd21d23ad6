#include "textfile/undo_journal.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

#include "errors/host_errors.h"
#include "errors/run_error.h"

namespace tamrik {
namespace {

constexpr std::string_view kMagic = "TAMRIK UNDO 1\n";
constexpr std::string_view kTrailer = "\nEND\n";

enum Step : std::uint16_t {
  kStepWrite = 40,
  kStepRemove,
  kStepRead,
  kStepApply,
  kStepUntrusted,
};

[[noreturn]] void raiseHost(int negatedErrno, std::uint16_t step) {
  raiseHostFailure(FileStep::kReadWrite, negatedErrno, {Subsystem::kTextFile, step});
}

// Something under the journal's name that another user may have put there.
[[noreturn]] void raiseUntrusted() {
  throw RunError(kPathFileAccessError, {Subsystem::kTextFile, kStepUntrusted});
}

std::string encode(const UndoRecord& record) {
  const SourceMark source = record.source.value_or(SourceMark{});
  char numbers[256];
  std::snprintf(numbers, sizeof numbers, "%d %lld %lld %zu %d %llu %llu %lld %lld %lld %zu\n",
                record.created ? 1 : 0, static_cast<long long>(record.size),
                static_cast<long long>(record.writeStart), record.overwritten.size(),
                record.source ? 1 : 0, static_cast<unsigned long long>(source.device),
                static_cast<unsigned long long>(source.inode),
                static_cast<long long>(source.size), source.modifiedNs, source.changedNs,
                source.path.size());
  return std::string(kMagic) + numbers + source.path + record.overwritten +
         std::string(kTrailer);
}

std::optional<UndoRecord> decode(const std::string& text) {
  if (text.compare(0, kMagic.size(), kMagic) != 0) return std::nullopt;
  const std::size_t lineEnd = text.find('\n', kMagic.size());
  if (lineEnd == std::string::npos) return std::nullopt;
  int created = 0, hasSource = 0;
  long long size = 0, writeStart = 0, sourceSize = 0, modified = 0, changed = 0;
  unsigned long long device = 0, inode = 0;
  std::size_t length = 0, pathLength = 0;
  if (std::sscanf(text.c_str() + kMagic.size(), "%d %lld %lld %zu %d %llu %llu %lld %lld %lld %zu",
                  &created, &size, &writeStart, &length, &hasSource, &device, &inode,
                  &sourceSize, &modified, &changed, &pathLength) != 11)
    return std::nullopt;
  const std::size_t pathAt = lineEnd + 1;
  const std::size_t bytesAt = pathAt + pathLength;
  if (pathLength > text.size() || length > text.size() ||
      text.size() != bytesAt + length + kTrailer.size() ||
      text.compare(bytesAt + length, kTrailer.size(), kTrailer) != 0 || size < 0 ||
      writeStart < 0 || writeStart > size ||
      static_cast<std::size_t>(size - writeStart) != length)
    return std::nullopt;
  UndoRecord record{created == 1, static_cast<off_t>(size), static_cast<off_t>(writeStart),
                    text.substr(bytesAt, length), std::nullopt};
  if (hasSource == 1)
    record.source = SourceMark{text.substr(pathAt, pathLength), static_cast<dev_t>(device),
                               static_cast<ino_t>(inode), static_cast<off_t>(sourceSize),
                               modified, changed};
  return record;
}

}  // namespace

std::optional<SourceMark> markOf(FileSystem& fs, const std::string& path) {
  FileStatus status;
  if (fs.statusOf(path, status) != 0) return std::nullopt;
  return SourceMark{path, status.device, status.inode, status.size, status.modifiedNs,
                    status.changedNs};
}

std::string undoJournalPath(const std::string& listPath) {
  return listPath + ".tamrik-undo";
}

bool writeUndoJournal(FileSystem& fs, const std::string& listPath,
                      const UndoRecord& record) {
  const std::string path = undoJournalPath(listPath);
  const std::string text = encode(record);
  const int fd = fs.open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
  // A list the user may write in a directory they may not: it is appended
  // to without a journal, as before journals.
  if (fd == -EACCES || fd == -EPERM) return false;
  // Whatever stands under the name now was put there by someone else.
  if (fd == -EEXIST) raiseUntrusted();
  if (fd < 0) raiseHost(fd, kStepWrite);
  long written = fs.write(fd, text.data(), text.size());
  int rc = written < 0 ? static_cast<int>(written)
           : static_cast<std::size_t>(written) != text.size() ? -ENOSPC
                                                             : fs.sync(fd);
  fs.close(fd);
  if (rc == 0) rc = syncDirectoryOf(fs, path);
  if (rc < 0) {
    fs.remove(path);
    raiseHost(rc, kStepWrite);
  }
  return true;
}

void removeUndoJournal(FileSystem& fs, const std::string& listPath) {
  const std::string path = undoJournalPath(listPath);
  int rc = fs.remove(path);
  if (rc == 0 || rc == -ENOENT) rc = syncDirectoryOf(fs, path);
  if (rc < 0) raiseHost(rc, kStepRemove);
}

namespace {

// Whether the journal open at `fd` may say what becomes of the list: only
// a regular file that the list's owner or root wrote, and no one else can.
bool trusted(FileSystem& fs, int fd, uid_t listOwner) {
  FileStatus status;
  return fs.status(fd, status) == 0 && status.regular &&
         (status.owner == 0 || status.owner == listOwner) &&
         (status.mode & (S_IWGRP | S_IWOTH)) == 0;
}

// The journal's record, whole or not; nothing when there is no journal.
// Raises 75 for a journal that is not to be trusted.
std::optional<std::optional<UndoRecord>> readUndoJournal(FileSystem& fs,
                                                         const std::string& listPath,
                                                         uid_t listOwner) {
  const int fd = fs.open(undoJournalPath(listPath), O_RDONLY | O_NOFOLLOW);
  if (fd == -ENOENT) return std::nullopt;
  if (fd == -ELOOP) raiseUntrusted();
  if (fd < 0) raiseHost(fd, kStepRead);
  if (!trusted(fs, fd, listOwner)) {
    fs.close(fd);
    raiseUntrusted();
  }
  std::string text;
  char chunk[512];
  long n;
  while ((n = fs.read(fd, chunk, sizeof chunk)) > 0) text.append(chunk, static_cast<std::size_t>(n));
  fs.close(fd);
  if (n < 0) raiseHost(static_cast<int>(n), kStepRead);
  return decode(text);
}

bool sourceChanged(FileSystem& fs, const UndoRecord& record) {
  return record.source && markOf(fs, record.source->path) != record.source;
}

}  // namespace

std::optional<UndoRecord> takeUndoJournal(FileSystem& fs, const std::string& listPath,
                                          uid_t listOwner) {
  const std::optional<std::optional<UndoRecord>> found =
      readUndoJournal(fs, listPath, listOwner);
  if (!found) return std::nullopt;
  std::optional<UndoRecord> record = *found;
  if (record && sourceChanged(fs, *record)) record.reset();  // the append was finished
  if (!record) removeUndoJournal(fs, listPath);
  return record;
}

void dropFinishedUndoJournal(FileSystem& fs, const std::string& listPath) {
  try {
    FileStatus list;
    if (fs.statusOf(listPath, list) != 0) return;
    const std::optional<std::optional<UndoRecord>> found =
        readUndoJournal(fs, listPath, list.owner);
    // Only a whole record can tell: one being written now is another run's.
    if (found && *found && sourceChanged(fs, **found)) removeUndoJournal(fs, listPath);
  } catch (const RunError&) {
    // Left for the next append to the list, which settles it under its lock.
  }
}

void applyUndo(FileSystem& fs, int fd, const UndoRecord& record) {
  int rc = fs.truncate(fd, record.created ? 0 : record.size);
  if (rc == 0 && !record.overwritten.empty()) {
    const long n = fs.pwrite(fd, record.overwritten.data(), record.overwritten.size(),
                             record.writeStart);
    rc = n < 0 ? static_cast<int>(n)
         : static_cast<std::size_t>(n) != record.overwritten.size() ? -ENOSPC
                                                                    : 0;
  }
  if (rc == 0) rc = fs.sync(fd);
  if (rc < 0) raiseHost(rc, kStepApply);
}

}  // namespace tamrik
