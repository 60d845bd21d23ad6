#include "textfile/undo_journal.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "errors/host_errors.h"
#include "errors/run_error.h"
#include "textfile/file_replace.h"

namespace tamrik {
namespace {

constexpr std::string_view kMagic = "TAMRIK UNDO 2\n";
constexpr std::string_view kTrailer = "\nEND\n";
constexpr std::string_view kPiece = "PIECE ";
constexpr std::size_t kSumDigits = 16;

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

std::uint64_t checksum(std::string_view bytes) {
  StretchSum sum;
  sum.add(bytes);
  return sum.value();
}

// Where the block that holds `at` ends.
off_t blockEndAfter(off_t at) { return (at / kStretchBlock + 1) * kStretchBlock; }

// The stretches of [offset, offset + length) that each lie in one block.
template <typename Each>
void forEachStretch(off_t offset, off_t length, Each each) {
  for (off_t from = offset; from < offset + length;) {
    const off_t to = std::min(blockEndAfter(from), offset + length);
    each(from, to);
    from = to;
  }
}

std::size_t stretchCount(off_t offset, off_t length) {
  std::size_t count = 0;
  forEachStretch(offset, length, [&](off_t, off_t) { ++count; });
  return count;
}

std::string encodePiece(const AppendedPiece& piece) {
  char numbers[96];
  std::snprintf(numbers, sizeof numbers, "%s%lld %lld %zu\n", kPiece.data(),
                static_cast<long long>(piece.offset), static_cast<long long>(piece.length),
                piece.sums.size());
  std::string text = numbers;
  for (const std::uint64_t sum : piece.sums) {
    char digits[kSumDigits + 1];
    std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(sum));
    text += digits;
  }
  return text + std::string(kTrailer);
}

std::string encode(const UndoRecord& record) {
  const SourceMark source = record.source.value_or(SourceMark{});
  char numbers[384];
  std::snprintf(numbers, sizeof numbers,
                "%d %lld %lld %zu %d %llu %llu %lld %lld %lld %zu %llu %llu %d %zu\n",
                record.created ? 1 : 0, static_cast<long long>(record.size),
                static_cast<long long>(record.writeStart), record.overwritten.size(),
                record.source ? 1 : 0, static_cast<unsigned long long>(source.device),
                static_cast<unsigned long long>(source.inode),
                static_cast<long long>(source.size), source.modifiedNs, source.changedNs,
                source.path.size(), static_cast<unsigned long long>(record.listDevice),
                static_cast<unsigned long long>(record.listInode),
                record.form == LineForm::kUnix ? 1 : 0, record.head.size());
  std::string text = std::string(kMagic) + numbers + source.path + record.overwritten +
                     record.head + std::string(kTrailer);
  for (const AppendedPiece& piece : record.pieces) text += encodePiece(piece);
  return text;
}

// The piece at `at`, if a whole one is there; `at` moves past it.
std::optional<AppendedPiece> decodePiece(const std::string& text, std::size_t& at) {
  if (text.compare(at, kPiece.size(), kPiece) != 0) return std::nullopt;
  const std::size_t lineEnd = text.find('\n', at);
  if (lineEnd == std::string::npos) return std::nullopt;
  long long offset = 0, length = 0;
  std::size_t count = 0;
  if (std::sscanf(text.c_str() + at + kPiece.size(), "%lld %lld %zu", &offset, &length,
                  &count) != 3 ||
      offset < 0 || length < 0 || count != stretchCount(offset, length))
    return std::nullopt;
  const std::size_t sumsAt = lineEnd + 1;
  if (text.size() < sumsAt + count * kSumDigits + kTrailer.size() ||
      text.compare(sumsAt + count * kSumDigits, kTrailer.size(), kTrailer) != 0)
    return std::nullopt;
  AppendedPiece piece{static_cast<off_t>(offset), static_cast<off_t>(length), {}};
  for (std::size_t i = 0; i < count; ++i) {
    const std::string digits = text.substr(sumsAt + i * kSumDigits, kSumDigits);
    if (digits.find_first_not_of("0123456789abcdef") != std::string::npos) return std::nullopt;
    piece.sums.push_back(std::stoull(digits, nullptr, 16));
  }
  at = sumsAt + count * kSumDigits + kTrailer.size();
  return piece;
}

std::optional<UndoRecord> decode(const std::string& text) {
  if (text.compare(0, kMagic.size(), kMagic) != 0) return std::nullopt;
  const std::size_t lineEnd = text.find('\n', kMagic.size());
  if (lineEnd == std::string::npos) return std::nullopt;
  int created = 0, hasSource = 0, unixForm = 0;
  long long size = 0, writeStart = 0, sourceSize = 0, modified = 0, changed = 0;
  unsigned long long device = 0, inode = 0, listDevice = 0, listInode = 0;
  std::size_t length = 0, pathLength = 0, headLength = 0;
  if (std::sscanf(text.c_str() + kMagic.size(),
                  "%d %lld %lld %zu %d %llu %llu %lld %lld %lld %zu %llu %llu %d %zu", &created,
                  &size, &writeStart, &length, &hasSource, &device, &inode, &sourceSize,
                  &modified, &changed, &pathLength, &listDevice, &listInode, &unixForm,
                  &headLength) != 15)
    return std::nullopt;
  const std::size_t pathAt = lineEnd + 1;
  const std::size_t bytesAt = pathAt + pathLength;
  const std::size_t headAt = bytesAt + length;
  const std::size_t trailerAt = headAt + headLength;
  if (pathLength > text.size() || length > text.size() || headLength > text.size() ||
      text.size() < trailerAt + kTrailer.size() ||
      text.compare(trailerAt, kTrailer.size(), kTrailer) != 0 || size < 0 || writeStart < 0 ||
      writeStart > size || static_cast<std::size_t>(size - writeStart) != length ||
      headLength > length)
    return std::nullopt;
  UndoRecord record;
  record.created = created == 1;
  record.size = static_cast<off_t>(size);
  record.writeStart = static_cast<off_t>(writeStart);
  record.overwritten = text.substr(bytesAt, length);
  if (hasSource == 1)
    record.source = SourceMark{text.substr(pathAt, pathLength), static_cast<dev_t>(device),
                               static_cast<ino_t>(inode), static_cast<off_t>(sourceSize),
                               modified, changed};
  record.listDevice = static_cast<dev_t>(listDevice);
  record.listInode = static_cast<ino_t>(listInode);
  record.form = unixForm == 1 ? LineForm::kUnix : LineForm::kDos;
  record.head = text.substr(headAt, headLength);
  // Pieces follow; one cut off while it was added was never written.
  for (std::size_t at = trailerAt + kTrailer.size();;) {
    std::optional<AppendedPiece> piece = decodePiece(text, at);
    if (!piece) break;
    record.pieces.push_back(std::move(*piece));
  }
  return record;
}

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

// Reads [from, to) of the file open at `fd`; shorter if the file is.
int readRange(FileSystem& fs, int fd, off_t from, off_t to, std::string& out) {
  out.resize(static_cast<std::size_t>(to - from));
  std::size_t got = 0;
  while (got < out.size()) {
    const long n = fs.pread(fd, out.data() + got, out.size() - got, from + static_cast<off_t>(got));
    if (n < 0) return static_cast<int>(n);
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  out.resize(got);
  return 0;
}

}  // namespace

namespace {

constexpr std::uint64_t kMultiplier = 0xBF58476D1CE4E5B9ULL;

std::uint64_t mixed(std::uint64_t sum, std::uint64_t word) {
  sum ^= word;
  return ((sum << 29) | (sum >> 35)) * kMultiplier;
}

std::uint64_t wordAt(const char* at) {
  std::uint64_t word;
  std::memcpy(&word, at, sizeof word);
  return word;
}

}  // namespace

// Four lanes take the words of each 32 bytes in turn, so that their
// multiplications overlap.
void StretchSum::mixBlock(const char* block) {
  for (std::size_t lane = 0; lane < 4; ++lane)
    lanes_[lane] = mixed(lanes_[lane], wordAt(block + 8 * lane));
}

void StretchSum::add(std::string_view bytes) {
  // Bytes that complete the block being filled go first.
  if (const std::size_t held = length_ % kHeld; held != 0) {
    const std::size_t taken = std::min(kHeld - held, bytes.size());
    std::memcpy(held_ + held, bytes.data(), taken);
    length_ += taken;
    bytes.remove_prefix(taken);
    if (length_ % kHeld != 0) return;
    mixBlock(held_);
  }
  for (; bytes.size() >= kHeld; bytes.remove_prefix(kHeld)) {
    mixBlock(bytes.data());
    length_ += kHeld;
  }
  std::memcpy(held_, bytes.data(), bytes.size());
  length_ += bytes.size();
}

std::uint64_t StretchSum::value() const {
  StretchSum last = *this;
  const std::size_t held = length_ % kHeld;
  std::memset(last.held_ + held, 0, kHeld - held);
  last.mixBlock(last.held_);
  std::uint64_t sum = length_;
  for (const std::uint64_t lane : last.lanes_) sum = mixed(sum, lane);
  return sum ^ (sum >> 31);
}

void PieceSummer::add(std::string_view bytes) {
  while (!bytes.empty()) {
    const off_t at = piece_.offset + piece_.length;
    const auto room = static_cast<std::size_t>(blockEndAfter(at) - at);
    const std::size_t taken = std::min(room, bytes.size());
    stretch_.add(bytes.substr(0, taken));
    bytes.remove_prefix(taken);
    piece_.length += static_cast<off_t>(taken);
    if (taken == room) {
      piece_.sums.push_back(stretch_.value());
      stretch_ = StretchSum{};
    }
  }
}

AppendedPiece PieceSummer::finish() {
  // A stretch is still open unless the piece is empty or ends on an edge.
  if (piece_.length > 0 && (piece_.offset + piece_.length) % kStretchBlock != 0)
    piece_.sums.push_back(stretch_.value());
  stretch_ = StretchSum{};
  return piece_;
}

AppendedPiece describePiece(off_t offset, std::string_view bytes) {
  PieceSummer summer(offset);
  summer.add(bytes);
  return summer.finish();
}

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
  int rc = writeSynced(fs, fd, text);
  fs.close(fd);
  if (rc == 0) rc = syncDirectoryOf(fs, path);
  if (rc < 0) {
    fs.remove(path);
    raiseHost(rc, kStepWrite);
  }
  return true;
}

void extendUndoJournal(FileSystem& fs, const std::string& listPath,
                       const AppendedPiece& piece) {
  const int fd = fs.open(undoJournalPath(listPath), O_WRONLY | O_APPEND | O_NOFOLLOW);
  if (fd < 0) raiseHost(fd, kStepWrite);
  const int rc = writeSynced(fs, fd, encodePiece(piece));
  fs.close(fd);
  if (rc < 0) raiseHost(rc, kStepWrite);
}

// Not synced: a journal that comes back after a power cut names a source
// that has changed since, or a list that is put back already or replaced,
// and the next run drops it.
void removeUndoJournal(FileSystem& fs, const std::string& listPath) {
  if (const int rc = fs.remove(undoJournalPath(listPath)); rc < 0 && rc != -ENOENT)
    raiseHost(rc, kStepRemove);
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
  // Sixteen digits for each 4 KiB of the append: a large list's journal
  // runs to hundreds of KiB.
  constexpr std::size_t kChunk = 64 * 1024;
  const auto chunk = std::make_unique_for_overwrite<char[]>(kChunk);
  long n;
  while ((n = fs.read(fd, chunk.get(), kChunk)) > 0)
    text.append(chunk.get(), static_cast<std::size_t>(n));
  fs.close(fd);
  if (n < 0) raiseHost(static_cast<int>(n), kStepRead);
  return decode(text);
}

bool sourceChanged(FileSystem& fs, const UndoRecord& record) {
  return record.source && markOf(fs, record.source->path) != record.source;
}

}  // namespace

std::optional<UndoRecord> takeUndoJournal(FileSystem& fs, const std::string& listPath,
                                          const FileStatus& list) {
  const std::optional<std::optional<UndoRecord>> found =
      readUndoJournal(fs, listPath, list.owner);
  if (!found) return std::nullopt;
  // An append that was finished leaves its source changed; a list replaced
  // since (an editor, or our own rebuilding) is not the one the journal
  // would put back.
  if (const std::optional<UndoRecord>& record = *found;
      record && !sourceChanged(fs, *record) && record->listDevice == list.device &&
      record->listInode == list.inode)
    return record;
  removeUndoJournal(fs, listPath);
  return std::nullopt;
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


std::optional<std::size_t> foreignStart(const UndoRecord& record, std::string_view tail) {
  const off_t start = record.writeStart, end = start + static_cast<off_t>(tail.size());
  const auto at = [&](off_t offset) { return tail[static_cast<std::size_t>(offset - start)]; };
  // A byte the append had not yet put there, or that did not last.
  const auto notWritten = [&](off_t offset) {
    return offset < record.size
               ? at(offset) == record.overwritten[static_cast<std::size_t>(offset - start)]
               : at(offset) == '\0';
  };
  off_t appendEnd = start;
  for (const AppendedPiece& piece : record.pieces) {
    std::size_t stretch = 0;
    std::optional<off_t> foreign;
    forEachStretch(piece.offset, piece.length, [&](off_t from, off_t to) {
      const std::uint64_t sum = piece.sums[stretch++];
      appendEnd = std::max(appendEnd, to);
      if (foreign || end <= from) return;
      const off_t present = std::min(to, end);
      if (present == to && checksum(tail.substr(static_cast<std::size_t>(from - start),
                                                static_cast<std::size_t>(to - from))) == sum)
        return;  // written whole
      bool unwritten = true;
      for (off_t offset = from; offset < present && unwritten; ++offset)
        unwritten = notWritten(offset);
      if (unwritten) return;
      // Over the old bytes, up to a size that was not yet on the disk.
      const auto headLength = static_cast<off_t>(record.head.size());
      if (present - start <= headLength &&
          tail.substr(static_cast<std::size_t>(from - start),
                      static_cast<std::size_t>(present - from)) ==
              std::string_view(record.head).substr(static_cast<std::size_t>(from - start),
                                                    static_cast<std::size_t>(present - from)))
        return;
      foreign = from;
    });
    if (foreign) return static_cast<std::size_t>(*foreign - start);
  }
  const off_t ownEnd = std::max(appendEnd, record.size);
  if (end > ownEnd) return static_cast<std::size_t>(ownEnd - start);
  return std::nullopt;
}

std::string withoutAppend(std::string_view before, std::string_view kept,
                          const UndoRecord& record) {
  const std::string_view lineEnd = lineEndOf(record.form);
  std::string text(before);
  if (!kept.empty()) {
    const bool ended = before.empty() || before.back() == '\n' || before.back() == '\r';
    // The line end another program put after a line the append had cut
    // off would now be an empty line; a list whose last line was unended
    // gets the end the append would have given it.
    if (ended && kept.substr(0, lineEnd.size()) == lineEnd) kept.remove_prefix(lineEnd.size());
    if (!ended && kept.front() != '\r' && kept.front() != '\n') text += lineEnd;
    text += kept;
    // A program that put its lines in before the text behind the Ctrl-Z,
    // as the append does, kept that text behind them already.
    if (kept.ends_with(record.overwritten) &&
        record.overwritten.find_first_not_of(std::string_view("\x1A\0", 2)) != std::string::npos)
      return text;
  }
  return text + record.overwritten;
}

bool undoAppend(FileSystem& fs, int fd, const std::string& listPath, const FileStatus& list,
                const UndoRecord& record) {
  std::string tail;
  if (const int rc = readRange(fs, fd, record.writeStart, std::max(list.size, record.writeStart),
                               tail);
      rc < 0)
    raiseHost(rc, kStepApply);
  const std::optional<std::size_t> foreign = foreignStart(record, tail);
  if (!foreign) {
    applyUndo(fs, fd, record);
    return false;
  }
  std::string before;
  if (const int rc = readRange(fs, fd, 0, record.writeStart, before); rc < 0)
    raiseHost(rc, kStepApply);
  replaceFile(fs, listPath, list,
              withoutAppend(before, std::string_view(tail).substr(*foreign), record));
  return true;
}

}  // namespace tamrik
