#include "append/undo_recovery.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "append/file_replace.h"
#include "append/journal_steps.h"
#include "errors/host_errors.h"
#include "errors/run_error.h"

namespace tamrik {

using namespace journal_step;

namespace {

// The source list is read back a chunk at a time to be judged.
constexpr std::size_t kReadChunk = 64 * 1024;

constexpr off_t kListWindow = 1 << 20;

// The journal at `path` is not to be acted on, for the reason `why` (with
// the owner a refusal by owner names, and what else it says): it stays for
// the sysop, and the run ends before anything changes.
RunError untrusted(const std::string& path, HostCause why, uid_t owner = 0,
                   std::string detail = {}) {
  return RunError(kPathFileAccessError, {Subsystem::kTextFile, kStepUntrusted}, std::move(detail))
      .at(path)
      .because(why)
      .ownedBy(owner);
}

[[noreturn]] void raiseUntrusted(const std::string& path, HostCause why, uid_t owner = 0,
                                 std::string detail = {}) {
  throw untrusted(path, why, owner, std::move(detail));
}

std::uint64_t checksum(std::string_view bytes) {
  StretchSum sum;
  sum.add(bytes);
  return sum.value();
}

// What stands under a journal's name.
struct Found {
  enum Kind {
    kNothing,
    kRefused,  // not to be trusted, or not as the writer makes it
    kUnbegun,  // cut off in its header: its append had not begun
    kRecord,   // a whole record, short of a last piece cut off
  } kind = kNothing;
  UndoRecord record;
  // Why one is refused (the owner then is the journal's).
  HostCause why = HostCause::kNone;
  FileStatus status;  // of the journal read, where one was
};

// Writes all of `text` at the end of the journal open at `fd`, and syncs it.
int writeSynced(FileSystem& fs, int fd, const std::string& text) {
  for (std::size_t done = 0; done < text.size();) {
    const long n = fs.write(fd, text.data() + done, text.size() - done);
    if (n < 0) return static_cast<int>(n);
    if (n == 0) return -ENOSPC;
    done += static_cast<std::size_t>(n);
  }
  return fs.sync(fd);
}

// The bytes [from, from + n) of the file open at `fd`; fewer where it ends.
std::string readAt(FileSystem& fs, int fd, off_t from, std::size_t n) {
  std::string bytes(n, '\0');
  std::size_t got = 0;
  while (got < n) {
    const long read = fs.pread(fd, bytes.data() + got, n - got, from + static_cast<off_t>(got));
    if (read < 0) raiseHost(static_cast<int>(read), kStepApply);
    if (read == 0) break;
    got += static_cast<std::size_t>(read);
  }
  bytes.resize(got);
  return bytes;
}

}  // namespace

bool startsWithText(FileSystem& fs, int fd, const SourceText& text) {
  FileStatus status;
  if (const int rc = fs.status(fd, status); rc < 0) raiseHost(rc, kStepRead);
  if (!status.regular || status.size < text.size) return false;
  StretchSum sum;
  std::string chunk(static_cast<std::size_t>(std::min<off_t>(text.size, kReadChunk)), '\0');
  // Where a hole may begin: at the start, and after a chunk that ends in
  // NUL bytes. A file system without holes to tell answers EINVAL.
  bool holeMayFollow = true;
  for (off_t at = 0; at < text.size;) {
    if (holeMayFollow) {
      const off_t data = fs.seek(fd, at, SEEK_DATA);
      if (data == -ENXIO) break;  // a hole up to the end
      if (data > at) {
        at = data;
        continue;
      }
    }
    const auto wanted = static_cast<std::size_t>(std::min<off_t>(text.size - at, kReadChunk));
    const long n = fs.pread(fd, chunk.data(), wanted, at);
    if (n < 0) raiseHost(static_cast<int>(n), kStepRead);
    if (n == 0) return false;  // cut short since its size was taken
    sum.addText(std::string_view(chunk.data(), static_cast<std::size_t>(n)));
    holeMayFollow = chunk[static_cast<std::size_t>(n) - 1] == '\0';
    at += n;
  }
  return sum.value() == text.sum;
}

SourceFate judgeSource(FileSystem& fs, const UndoRecord& record, int sourceFd,
                       uid_t journalOwner) {
  if (!record.source) return SourceFate::kKept;
  if (sourceFd < 0) return SourceFate::kUnjudged;
  FileStatus held;
  if (const int rc = fs.status(sourceFd, held); rc < 0) raiseHost(rc, kStepRead);
  if (held.device != record.source->device || held.inode != record.source->inode ||
      !fs.userMayRead(journalOwner, held))
    return SourceFate::kUnjudged;
  if (!record.sourceText)
    return markOf(record.source->path, held) == *record.source ? SourceFate::kKept
                                                               : SourceFate::kEmptied;
  try {
    return startsWithText(fs, sourceFd, *record.sourceText) ? SourceFate::kKept
                                                            : SourceFate::kEmptied;
  } catch (RunError& error) {
    // The list held, under the name the journal knows it by.
    throw error.at(record.source->path);
  }
}

namespace {

// Why the journal open at `fd` may not say what becomes of the list, or
// kNone where it may: only a regular file that the list's owner or root
// wrote, and no one else can.
HostCause distrust(FileSystem& fs, int fd, uid_t listOwner, FileStatus& status) {
  if (const int rc = fs.status(fd, status); rc < 0) raiseHost(rc, kStepRead);
  if (!status.regular) return HostCause::kNotRegularFile;
  if (status.owner != 0 && status.owner != listOwner) return HostCause::kJournalOwner;
  if ((status.mode & (S_IWGRP | S_IWOTH)) != 0) return HostCause::kJournalWritable;
  return HostCause::kNone;
}

// What stands under the journal's name. Nothing but a regular file is
// opened, so that no FIFO, socket or device is.
Found readUndoJournal(FileSystem& fs, const std::string& listPath, uid_t listOwner) {
  const std::string path = undoJournalPath(listPath);
  FileStatus standing;
  if (const int rc = fs.statusOfName(path, standing); rc == -ENOENT) {
    return {};
  } else if (rc < 0) {
    raiseHost(rc, kStepRead);
  }
  if (!standing.regular) return {Found::kRefused, {}, HostCause::kNotRegularFile, standing};
  const int fd = fs.open(path, O_RDONLY | O_NOFOLLOW);
  if (fd == -ENOENT) return {};
  // Swapped for something else since, or not the running user's to read.
  if (fd == -ELOOP || fd == -ENXIO)
    return {Found::kRefused, {}, HostCause::kNotRegularFile, standing};
  if (fd == -EACCES || fd == -EPERM)
    return {Found::kRefused, {}, HostCause::kPermissionDenied, standing};
  if (fd < 0) raiseHost(fd, kStepRead);
  Found found;
  try {
    found.why = distrust(fs, fd, listOwner, found.status);
    if (found.why == HostCause::kNone) {
      switch (parseUndoJournal(fs, fd, found.record)) {
        case JournalParse::kBroken:
          found.kind = Found::kRefused;
          found.why = HostCause::kJournalBroken;
          break;
        case JournalParse::kUnbegun: found.kind = Found::kUnbegun; break;
        case JournalParse::kRecord: found.kind = Found::kRecord; break;
      }
    } else {
      found.kind = Found::kRefused;
    }
  } catch (...) {
    fs.close(fd);
    throw;
  }
  fs.close(fd);
  return found;
}

// A whole record whose source is not the list held, or not one its owner
// may read, cannot be acted on.
[[noreturn]] void raiseUnjudged(const std::string& listPath, const UndoRecord& record) {
  raiseUntrusted(undoJournalPath(listPath), HostCause::kJournalOtherInbound, 0,
                 record.source->path);
}

// A journal that says nothing about the list as it is now (`list`): its
// append had not begun, was finished, or was for a file replaced since.
// One whose source cannot be judged raises.
bool settled(FileSystem& fs, const std::string& listPath, const Found& found,
             const FileStatus& list, int sourceFd) {
  if (found.kind == Found::kUnbegun) return true;
  if (found.kind != Found::kRecord) return false;
  if (found.record.listDevice != list.device || found.record.listInode != list.inode) return true;
  switch (judgeSource(fs, found.record, sourceFd, found.status.owner)) {
    case SourceFate::kKept: return false;
    case SourceFate::kEmptied: return true;
    case SourceFate::kUnjudged: raiseUnjudged(listPath, found.record);
  }
  return false;
}

// Removes a settled journal; false where it may not (an append-only
// directory), which leaves it harmless.
bool removeSettled(FileSystem& fs, const std::string& listPath) {
  const int rc = fs.remove(undoJournalPath(listPath));
  if (rc == -EPERM || rc == -EACCES) return false;
  if (rc < 0 && rc != -ENOENT) raiseHost(rc, kStepRemove);
  return true;
}

// A settled journal that may not be removed, opened to be written again in
// place, emptied and synced first: only the one read (`read`), and only
// where it is the running user's own, regular and of one name, so that
// nothing another user made or linked there is written. -1 otherwise. Not
// waiting on a FIFO swapped in meanwhile.
int reopenOwnSettled(FileSystem& fs, const std::string& path, const FileStatus& read) {
  const int fd = fs.open(path, O_WRONLY | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return -1;
  FileStatus opened;
  const bool own = fs.status(fd, opened) == 0 && sameFile(opened, read) && opened.regular &&
                   opened.links == 1 && opened.owner == fs.effectiveUser();
  if (own && fs.truncate(fd, 0) == 0 && fs.sync(fd) == 0) return fd;
  fs.close(fd);
  return -1;
}

}  // namespace

JournalWritten writeUndoJournal(FileSystem& fs, const std::string& listPath,
                                const FileStatus& list, const UndoRecord& record,
                                int sourceFd) {
  const std::string path = undoJournalPath(listPath);
  const std::string text = encodeUndoJournal(record);
  int fd = fs.open(path, O_WRONLY | kCreateNew | O_NOFOLLOW, 0600);
  if (fd == -EEXIST) {
    // Whatever stands under the name now was put there by someone else,
    // unless it is a settled journal that could not be removed.
    const Found standing = readUndoJournal(fs, listPath, list.owner);
    if (standing.kind == Found::kRefused)
      raiseUntrusted(path, standing.why, standing.status.owner);
    if (!settled(fs, listPath, standing, list, sourceFd))
      raiseUntrusted(path, standing.kind == Found::kRecord ? HostCause::kJournalUnsettled
                                                           : HostCause::kReplaced);
    if (removeSettled(fs, listPath)) {
      fd = fs.open(path, O_WRONLY | kCreateNew | O_NOFOLLOW, 0600);
      if (fd == -EEXIST) raiseUntrusted(path, HostCause::kReplaced);
    } else {
      fd = reopenOwnSettled(fs, path, standing.status);
      if (fd < 0)
        return {false,
                path + " may be neither removed nor written again by " +
                    hostUserName(fs.effectiveUser()),
                {}};
    }
  }
  // A list the user may write in a directory they may not: it is appended
  // to without a journal, as before journals.
  if (fd == -EACCES || fd == -EPERM)
    return {false, "no undo journal may be made in the directory of " + listPath, {}};
  if (fd < 0) raiseHost(fd, kStepWrite);
  JournalWritten written{true, {}, {}};
  int rc = writeSynced(fs, fd, text);
  if (rc == 0) rc = fs.status(fd, written.journal);
  fs.close(fd);
  if (rc == 0) rc = syncDirectoryOf(fs, path);
  if (rc < 0) {
    fs.remove(path);
    raiseHost(rc, kStepWrite);
  }
  return written;
}

// The journal at `path` opened for writing, only where it still is the one
// written (`journal`), so that nothing put under its name since, a FIFO
// included, is written or waited on; raises otherwise. A file made by
// someone else after the journal was removed may get its inode: it is not
// the journal unless its owner is the journal's.
int openWritten(FileSystem& fs, const std::string& path, const FileStatus& journal, int flags) {
  const int fd = fs.open(path, flags | O_NOFOLLOW | O_NONBLOCK);
  if (fd == -ELOOP || fd == -ENXIO) raiseUntrusted(path, HostCause::kReplaced);
  if (fd < 0) return fd;
  FileStatus opened;
  if (const int rc = fs.status(fd, opened);
      rc < 0 || !sameFile(opened, journal) || opened.owner != journal.owner) {
    fs.close(fd);
    if (rc < 0) return rc;
    raiseUntrusted(path, HostCause::kReplaced);
  }
  return fd;
}

void extendUndoJournal(FileSystem& fs, const std::string& listPath, const FileStatus& journal,
                       const AppendedPiece& piece) {
  const int fd = openWritten(fs, undoJournalPath(listPath), journal, O_WRONLY | O_APPEND);
  if (fd < 0) raiseHost(fd, kStepWrite);
  const int rc = writeSynced(fs, fd, encodeUndoPiece(piece));
  fs.close(fd);
  if (rc < 0) raiseHost(rc, kStepWrite);
}

namespace {

// Removes the journal, or empties it where it may not be removed: 0 when
// removed, else the negated errno of the removal, and whether it was
// emptied and synced.
int removeOrEmpty(FileSystem& fs, const std::string& path, const FileStatus& journal,
                  bool& emptied) {
  emptied = false;
  const int rc = fs.remove(path);
  if (rc == 0 || rc == -ENOENT) return 0;
  if (rc == -EPERM || rc == -EACCES) {
    if (const int fd = openWritten(fs, path, journal, O_WRONLY); fd >= 0) {
      emptied = fs.truncate(fd, 0) == 0 && fs.sync(fd) == 0;
      fs.close(fd);
    }
  }
  return rc;
}

}  // namespace

// Not synced: a journal that comes back after a power cut names a source
// that was emptied since, or a list that is put back already or replaced,
// and the next run drops it. One that may not be removed (an append-only
// directory) is emptied instead, and so reads as one whose append had not
// begun: a later upload of the same text is not taken for the entries the
// finished run had moved. Emptied where the directory forbids removal
// (EPERM), that is all it can be, and the run writes its next journal into
// it; any other failure is told.
void removeUndoJournal(FileSystem& fs, const std::string& listPath, const FileStatus& journal) {
  bool emptied = false;
  if (const int rc = removeOrEmpty(fs, undoJournalPath(listPath), journal, emptied);
      rc < 0 && !(rc == -EPERM && emptied))
    raiseHost(rc, kStepRemove);
}

void settleUndoJournal(FileSystem& fs, const std::string& listPath, const FileStatus& journal) {
  bool emptied = false;
  if (const int rc = removeOrEmpty(fs, undoJournalPath(listPath), journal, emptied);
      rc < 0 && !emptied)
    raiseHost(rc, kStepRemove);
}

namespace {

std::optional<UndoRecord> take(FileSystem& fs, const std::string& listPath,
                               const FileStatus& list, int sourceFd, bool refuseUnsettled) {
  Found found = readUndoJournal(fs, listPath, list.owner);
  if (settled(fs, listPath, found, list, sourceFd)) {
    removeSettled(fs, listPath);
    return std::nullopt;
  }
  // Any other journal stays. A list shorter than the text before the
  // append lost that text since: it is not the one the record would put
  // back.
  if (found.kind == Found::kRecord && found.record.writeStart <= list.size) {
    found.record.journal = found.status;
    return std::move(found.record);
  }
  if (refuseUnsettled && found.kind == Found::kRefused)
    raiseUntrusted(undoJournalPath(listPath), found.why, found.status.owner);
  if (refuseUnsettled && found.kind == Found::kRecord)
    raiseUntrusted(undoJournalPath(listPath), HostCause::kJournalUnsettled);
  return std::nullopt;
}

}  // namespace

std::optional<UndoRecord> takeUndoJournal(FileSystem& fs, const std::string& listPath,
                                          const FileStatus& list, int sourceFd) {
  // The append raises 75 for a journal left standing, as it cannot make
  // its own.
  return take(fs, listPath, list, sourceFd, false);
}

std::optional<UndoRecord> takeInboundUndoJournal(FileSystem& fs, const std::string& listPath,
                                                 const FileStatus& list, int sourceFd) {
  return take(fs, listPath, list, sourceFd, true);
}

void dropFinishedUndoJournal(FileSystem& fs, const std::string& listPath, int sourceFd) {
  try {
    FileStatus list;
    if (fs.statusOf(listPath, list) != 0) return;
    const Found found = readUndoJournal(fs, listPath, list.owner);
    // Only a whole record can tell: one being written now is another run's.
    if (found.kind == Found::kRecord &&
        judgeSource(fs, found.record, sourceFd, found.status.owner) == SourceFate::kEmptied)
      removeSettled(fs, listPath);
  } catch (const RunError&) {
    // Left for the next append to the list, which settles it under its lock.
  }
}

void applyUndo(FileSystem& fs, int fd, const UndoRecord& record) {
  // The cut is on the disk before the old bytes go back: bytes written
  // over while the append's own bytes still stood behind them could not be
  // told from another program's, and a cut would keep them so.
  int rc = fs.truncate(fd, record.created ? 0 : record.size);
  if (rc == 0 && !record.overwritten.empty()) rc = fs.sync(fd);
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

namespace {

// The list's bytes as a scan goes forward through them, read a MiB at a
// time, up to `end` or where the list turns out to end sooner, and never
// past `needed`.
class ListWindow {
 public:
  ListWindow(FileSystem& fs, int fd, off_t end, off_t needed)
      : fs_(fs), fd_(fd), end_(end), needed_(needed) {}
  off_t end() const { return end_; }

  // The bytes from `from` to `to`, at most a block; fewer where the list ends.
  std::string_view bytes(off_t from, off_t to) {
    if (from < start_ || std::min(to, end_) > start_ + static_cast<off_t>(held_)) load(from);
    to = std::min(to, end_);
    if (from >= to) return {};
    return {window_.get() + (from - start_), static_cast<std::size_t>(to - from)};
  }

 private:
  void load(off_t from) {
    start_ = from;
    held_ = 0;
    const off_t last = std::min(end_, std::max(needed_, from + kStretchBlock));
    if (from >= last) return;
    const auto wanted = static_cast<std::size_t>(std::min(kListWindow, last - from));
    if (wanted > room_) {
      window_ = std::make_unique_for_overwrite<char[]>(wanted);
      room_ = wanted;
    }
    while (held_ < wanted) {
      const long n = fs_.pread(fd_, window_.get() + held_, wanted - held_,
                               from + static_cast<off_t>(held_));
      if (n < 0) raiseHost(static_cast<int>(n), kStepApply);
      if (n == 0) {
        end_ = from + static_cast<off_t>(held_);
        break;
      }
      held_ += static_cast<std::size_t>(n);
    }
  }

  FileSystem& fs_;
  int fd_;
  off_t end_;
  off_t needed_;
  std::unique_ptr<char[]> window_;
  std::size_t room_ = 0;
  off_t start_ = 0;
  std::size_t held_ = 0;
};

// The piece that wrote the text behind the Ctrl-Z back behind the lines,
// known by its sums (those of that text at its place), or nothing. Its
// bytes are known, so where lines shorter than that text had it land over
// its own old place, they are told from another program's.
const AppendedPiece* textBehindPiece(const UndoRecord& record) {
  if (record.pieces.size() < 2) return nullptr;
  const AppendedPiece& last = record.pieces.back();
  if (last.length != static_cast<off_t>(record.overwritten.size()) ||
      describePiece(last.offset, record.overwritten).sums != last.sums)
    return nullptr;
  return &last;
}

// Where the bytes that the append did not write begin in the list: what
// another program added after it was cut off. Nothing when all of it is
// the append's, or what was there before it.
std::optional<off_t> foreignStart(ListWindow& list, const UndoRecord& record) {
  const off_t start = record.writeStart;
  const std::string_view overwritten = record.overwritten, head = record.head;
  const AppendedPiece* const behind = textBehindPiece(record);
  // A byte the append had not yet put there, or that did not last.
  const auto notWritten = [&](off_t offset, char byte) {
    const auto at = static_cast<std::size_t>(offset - start);
    return at < overwritten.size() ? byte == overwritten[at] : byte == '\0';
  };
  off_t appendEnd = start;
  for (const AppendedPiece& piece : record.pieces) {
    std::size_t stretch = 0;
    std::optional<off_t> foreign;
    forEachStretch(piece.offset, piece.length, [&](off_t from, off_t to) {
      // One sum for each stretch in a record read from a journal; a
      // stretch another record has none for is not taken as written whole.
      const std::uint64_t sum = stretch < piece.sums.size() ? piece.sums[stretch] : 0;
      ++stretch;
      appendEnd = std::max(appendEnd, to);
      if (foreign) return;
      const std::string_view bytes = list.bytes(from, to);
      if (bytes.empty()) return;  // not there
      const off_t present = from + static_cast<off_t>(bytes.size());
      if (present == to && checksum(bytes) == sum) return;  // written whole
      bool unwritten = true;
      for (std::size_t i = 0; i < bytes.size() && unwritten; ++i)
        unwritten = notWritten(from + static_cast<off_t>(i), bytes[i]);
      if (unwritten) return;
      // Over the old bytes, up to a size that was not yet on the disk.
      if (from >= start && present - start <= static_cast<off_t>(head.size()) &&
          bytes == head.substr(static_cast<std::size_t>(from - start), bytes.size()))
        return;
      if (&piece == behind &&
          bytes == overwritten.substr(static_cast<std::size_t>(from - piece.offset), bytes.size()))
        return;
      foreign = from;
    });
    if (foreign) return foreign;
  }
  const off_t ownEnd = std::max(appendEnd, record.size);
  if (list.end() > ownEnd) return ownEnd;
  return std::nullopt;
}

off_t appendEndOf(const UndoRecord& record) {
  return record.pieces.empty() ? record.writeStart
                               : record.pieces.back().offset + record.pieces.back().length;
}

}  // namespace

TakeBack planTakeBack(FileSystem& fs, int fd, const FileStatus& list, const UndoRecord& record) {
  ListWindow window(fs, fd, std::max(list.size, record.writeStart), appendEndOf(record));
  const std::optional<off_t> foreign = foreignStart(window, record);
  if (!foreign) {
    TakeBack inPlace{true, {}};
    if (!record.created) inPlace.parts = {{{}, fd, 0, record.writeStart}, {record.overwritten}};
    return inPlace;
  }
  // What another program added (`kept`) goes behind the text before the
  // append. The line end another program put after a line the append had
  // cut off would now be an empty line; a list whose last line was unended
  // gets the end the append would have given it.
  const off_t end = window.end();
  const std::string_view lineEnd = lineEndOf(record.form);
  const std::string last =
      record.writeStart > 0 ? readAt(fs, fd, record.writeStart - 1, 1) : std::string();
  const bool ended = last.empty() || last[0] == '\n' || last[0] == '\r';
  const std::string first =
      readAt(fs, fd, *foreign,
             static_cast<std::size_t>(std::min<off_t>(static_cast<off_t>(lineEnd.size()),
                                                      std::max<off_t>(end - *foreign, 0))));
  off_t keptFrom = *foreign;
  bool lineEndFirst = false;
  if (!first.empty()) {
    if (ended && first.starts_with(lineEnd)) keptFrom += static_cast<off_t>(lineEnd.size());
    lineEndFirst = !ended && first[0] != '\r' && first[0] != '\n';
  }
  const off_t keptLength = std::max<off_t>(end - keptFrom, 0);
  // A program that put its lines in before the text behind the Ctrl-Z, as
  // the append does, kept that text behind them already.
  const std::string_view overwritten = record.overwritten;
  const bool keptEndsInIt =
      !first.empty() && keptLength >= static_cast<off_t>(overwritten.size()) &&
      overwritten.find_first_not_of(std::string_view("\x1A\0", 2)) != std::string_view::npos &&
      readAt(fs, fd, end - static_cast<off_t>(overwritten.size()), overwritten.size()) ==
          overwritten;
  return {false,
          {
              {{}, fd, 0, record.writeStart},
              {lineEndFirst ? lineEnd : std::string_view()},
              {{}, fd, keptFrom, keptLength},
              {keptEndsInIt ? std::string_view() : overwritten},
          }};
}

bool undoAppend(FileSystem& fs, int fd, const std::string& listPath, const FileStatus& list,
                const UndoRecord& record, FileStatus* rebuilt) {
  const TakeBack plan = planTakeBack(fs, fd, list, record);
  if (plan.inPlace) {
    applyUndo(fs, fd, record);
    return false;
  }
  const FileStatus made = replaceFile(fs, listPath, fd, list, plan.parts);
  if (rebuilt) *rebuilt = made;
  return true;
}

namespace {

off_t sizeOf(std::span<const TextPart> parts) {
  off_t size = 0;
  for (const TextPart& part : parts)
    size += part.fd < 0 ? static_cast<off_t>(part.held.size()) : part.length;
  return size;
}

long readParts(FileSystem& fs, std::span<const TextPart> parts, char* data, std::size_t size,
               off_t offset) {
  for (const TextPart& part : parts) {
    const off_t length = part.fd < 0 ? static_cast<off_t>(part.held.size()) : part.length;
    if (offset >= length) {
      offset -= length;
      continue;
    }
    const auto n = static_cast<std::size_t>(std::min<off_t>(length - offset, static_cast<off_t>(size)));
    if (part.fd >= 0) return fs.pread(part.fd, data, n, part.offset + offset);
    std::memcpy(data, part.held.data() + offset, n);
    return static_cast<long>(n);
  }
  return 0;
}

}  // namespace

JournalPreview previewUndoJournal(FileSystem& fs, const std::string& listPath, int fd,
                                  const FileStatus& list, int sourceFd, LineForm listless) {
  const std::string path = undoJournalPath(listPath);
  Found found = readUndoJournal(fs, listPath, list.owner);
  JournalPreview preview;
  if (found.kind == Found::kNothing) return preview;
  preview.kind = JournalPreview::kRefused;
  if (found.kind == Found::kRefused) {
    preview.refusal = untrusted(path, found.why, found.status.owner);
    return preview;
  }
  try {
    if (settled(fs, listPath, found, list, sourceFd)) {
      preview.kind = JournalPreview::kDropped;
      return preview;
    }
  } catch (const RunError& unjudged) {
    preview.refusal = unjudged;
    return preview;
  }
  if (found.record.writeStart > list.size) {
    preview.refusal = untrusted(path, HostCause::kJournalUnsettled);
    return preview;
  }
  preview.kind = JournalPreview::kTakenOut;
  const TakeBack plan = planTakeBack(fs, fd, list, found.record);
  preview.after = findWritingPosition(
      [&](char* data, std::size_t size, off_t offset) {
        return readParts(fs, plan.parts, data, size, offset);
      },
      sizeOf(plan.parts), listless);
  return preview;
}

}  // namespace tamrik
