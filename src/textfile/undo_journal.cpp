#include "textfile/undo_journal.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "errors/host_errors.h"
#include "errors/run_error.h"
#include "textfile/append_guard.h"
#include "textfile/file_replace.h"

namespace tamrik {
namespace {

static_assert(sizeof(off_t) == sizeof(long long), "offsets are read as long long");

constexpr std::string_view kMagic = "TAMRIK UNDO 3\n";
// The previous form, whose pieces do not say what the source held: its
// source is judged by its mark alone.
constexpr std::string_view kMarkMagic = "TAMRIK UNDO 2\n";
// A journal of the first form is read as one cut off while it was written.
constexpr std::string_view kFirstMagic = "TAMRIK UNDO 1\n";
constexpr std::string_view kTrailer = "\nEND\n";
constexpr std::string_view kPiece = "PIECE ";
constexpr std::size_t kSumDigits = 16;
constexpr std::string_view kHexDigits = "0123456789abcdef";
// The longest lines of numbers the writer makes: a number takes at most 20
// characters (20 digits, or a sign and 19), and a blank or the line end.
constexpr std::size_t kLongestHeaderLine = 15 * 21;
constexpr std::size_t kLongestPieceLine = kPiece.size() + 5 * 21;
// The append looks for a Ctrl-Z among the list's last 128 bytes
// (append_guard.cpp), so it writes over no more than those.
constexpr long long kMostOverwritten = 128;
// The source's path is there for a sysop who reads the journal, and is
// never opened: the writer keeps no more of it than this, so that a
// journal's word about its length costs no more than that.
constexpr std::size_t kLongestSourcePath = 4096;
// Sixteen digits for each 4 KiB of the append: a large list's journal
// runs to hundreds of KiB.
constexpr std::size_t kReadChunk = 64 * 1024;
constexpr off_t kListWindow = 1 << 20;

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

// The bytes from `at` to the end of the block that holds it.
off_t roomInBlock(off_t at) { return kStretchBlock - at % kStretchBlock; }

// The stretches of [offset, offset + length) that each lie in one block;
// the end must fit in an off_t.
template <typename Each>
void forEachStretch(off_t offset, off_t length, Each each) {
  const off_t end = offset + length;
  for (off_t from = offset; from < end;) {
    const off_t to = end - from <= roomInBlock(from) ? end : from + roomInBlock(from);
    each(from, to);
    from = to;
  }
}

// Counted, not walked: a length read from a journal may be anything.
std::uint64_t stretchCount(off_t offset, off_t length) {
  if (length <= 0) return 0;
  const off_t last = offset + (length - 1);
  return static_cast<std::uint64_t>(last / kStretchBlock - offset / kStretchBlock) + 1;
}

std::string encodePiece(const AppendedPiece& piece) {
  char numbers[160];
  std::snprintf(numbers, sizeof numbers, "%s%lld %lld %zu %lld %llu\n", kPiece.data(),
                static_cast<long long>(piece.offset), static_cast<long long>(piece.length),
                piece.sums.size(), piece.read ? static_cast<long long>(piece.read->size) : -1LL,
                piece.read ? static_cast<unsigned long long>(piece.read->sum) : 0ULL);
  std::string text = numbers;
  for (const std::uint64_t sum : piece.sums) {
    char digits[kSumDigits + 1];
    std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(sum));
    text += digits;
  }
  return text + std::string(kTrailer);
}

std::string encode(const UndoRecord& record) {
  SourceMark source = record.source.value_or(SourceMark{});
  source.path.resize(std::min(source.path.size(), kLongestSourcePath));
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

// How a part of a journal reads.
enum class Read {
  kWhole,
  // The journal ends inside it, or it holds zeros where the writer puts
  // none: a power cut lost a block of it. The write it came in was not
  // synced, so nothing it names was written.
  kCutOff,
  kBroken,  // nothing the writer makes
};

bool lostBlock(std::string_view bytes) { return bytes.find('\0') != std::string_view::npos; }

bool onlyOf(std::string_view bytes, std::string_view allowed) {
  return bytes.find_first_not_of(allowed) == std::string_view::npos;
}

// A part that is not as the writer makes it: cut off if it could be the
// start of one that the journal's end cut short, or holds a lost block.
Read notWhole(std::string_view bytes, bool couldBeItsStart) {
  return couldBeItsStart || lostBlock(bytes) ? Read::kCutOff : Read::kBroken;
}

// The journal open at `fd`, read a chunk at a time as far as its parts
// go: no further than they need and a chunk besides.
class JournalBytes {
 public:
  JournalBytes(FileSystem& fs, int fd) : fs_(fs), fd_(fd) {}

  // The next `n` bytes (at most a chunk), fewer where the journal ends.
  std::string_view peek(std::size_t n) {
    while (held_.size() - at_ < n && !ended_) {
      held_.erase(0, at_);
      at_ = 0;
      const std::size_t had = held_.size();
      held_.resize(had + kReadChunk);
      const long got = fs_.read(fd_, held_.data() + had, kReadChunk);
      held_.resize(had + static_cast<std::size_t>(std::max(got, 0L)));
      if (got < 0) raiseHost(static_cast<int>(got), kStepRead);
      ended_ = got == 0;
    }
    return std::string_view(held_).substr(at_, n);
  }
  void skip(std::size_t n) { at_ += n; }
  bool atEnd() { return at_ == held_.size() && peek(1).empty(); }
  // Moves the next `n` bytes to `out`; false where the journal ends first.
  bool take(std::size_t n, std::string& out) {
    for (; n > 0;) {
      const std::string_view part = peek(std::min(n, kReadChunk));
      if (part.empty()) return false;
      out.append(part);
      skip(part.size());
      n -= part.size();
    }
    return true;
  }
  // The trailer that ends every part.
  Read trailer() {
    const std::string_view end = peek(kTrailer.size());
    if (end != kTrailer)
      return notWhole(end, end.size() < kTrailer.size() && kTrailer.starts_with(end));
    skip(kTrailer.size());
    return Read::kWhole;
  }

 private:
  FileSystem& fs_;
  int fd_;
  std::string held_;
  std::size_t at_ = 0;
  bool ended_ = false;
};

// The numbers of a line as the writer makes it: decimal, one blank
// between two, nothing else; a number that does not fit is no number.
class Numbers {
 public:
  explicit Numbers(std::string_view line) : rest_(line) {}

  template <typename Number>
  Numbers& operator>>(Number& value) {
    if (!first_) ok_ = ok_ && rest_.starts_with(' ');
    if (!first_ && ok_) rest_.remove_prefix(1);
    first_ = false;
    if (!ok_) return *this;
    const auto [end, error] = std::from_chars(rest_.data(), rest_.data() + rest_.size(), value);
    ok_ = error == std::errc();
    if (ok_) rest_.remove_prefix(static_cast<std::size_t>(end - rest_.data()));
    return *this;
  }
  bool whole() const { return ok_ && rest_.empty(); }

 private:
  std::string_view rest_;
  bool first_ = true;
  bool ok_ = true;
};

// The line at the journal's position, at most `longest` bytes with its
// line end; nothing when the journal has none there. `start` says what a
// line cut off by the journal's end may hold.
std::optional<std::string_view> lineAt(JournalBytes& in, std::size_t longest,
                                       const auto& start, Read& unfinished) {
  const std::string_view view = in.peek(longest);
  const std::size_t end = view.find('\n');
  if (end != std::string_view::npos) return view.substr(0, end);
  unfinished = notWhole(view, view.size() < longest && start(view));
  return std::nullopt;
}

Read readHeader(JournalBytes& in, UndoRecord& record, bool& withText) {
  const std::string_view magic = in.peek(kMagic.size());
  if (magic != kMagic && magic != kMarkMagic)
    return notWhole(magic, kMagic.starts_with(magic) || kMarkMagic.starts_with(magic) ||
                               kFirstMagic.starts_with(magic));
  withText = magic == kMagic;
  in.skip(kMagic.size());
  Read unfinished = Read::kBroken;
  const std::optional<std::string_view> line =
      lineAt(in, kLongestHeaderLine,
             [](std::string_view bytes) { return onlyOf(bytes, "0123456789 -"); }, unfinished);
  if (!line) return unfinished;
  int created = 0, hasSource = 0, unixForm = 0;
  long long size = 0, writeStart = 0, sourceSize = 0, modified = 0, changed = 0;
  unsigned long long device = 0, inode = 0, listDevice = 0, listInode = 0;
  std::size_t length = 0, pathLength = 0, headLength = 0;
  Numbers numbers(*line);
  numbers >> created >> size >> writeStart >> length >> hasSource >> device >> inode >>
      sourceSize >> modified >> changed >> pathLength >> listDevice >> listInode >> unixForm >>
      headLength;
  if (!numbers.whole()) return notWhole(*line, false);
  const auto flag = [](int value) { return value == 0 || value == 1; };
  // The writer never overwrites more than the Ctrl-Z search reaches, and
  // a list it created was empty.
  if (!flag(created) || !flag(hasSource) || !flag(unixForm) || writeStart < 0 ||
      writeStart > size || size - writeStart > kMostOverwritten ||
      length != static_cast<std::size_t>(size - writeStart) || headLength > length ||
      (created == 1 && size != 0) || sourceSize < 0 || (hasSource == 0 && pathLength != 0) ||
      pathLength > kLongestSourcePath)
    return Read::kBroken;
  in.skip(line->size() + 1);
  std::string path;
  if (!in.take(pathLength, path) || !in.take(length, record.overwritten) ||
      !in.take(headLength, record.head))
    return Read::kCutOff;
  if (const Read end = in.trailer(); end != Read::kWhole) return end;
  record.created = created == 1;
  record.size = static_cast<off_t>(size);
  record.writeStart = static_cast<off_t>(writeStart);
  if (hasSource == 1)
    record.source = SourceMark{std::move(path),          static_cast<dev_t>(device),
                               static_cast<ino_t>(inode), static_cast<off_t>(sourceSize),
                               modified,                  changed};
  record.listDevice = static_cast<dev_t>(listDevice);
  record.listInode = static_cast<ino_t>(listInode);
  record.form = unixForm == 1 ? LineForm::kUnix : LineForm::kDos;
  return Read::kWhole;
}

// Sixteen hex digits as the writer makes them.
bool sumOf(const char* digits, std::uint64_t& sum) {
  sum = 0;
  for (std::size_t i = 0; i < kSumDigits; ++i) {
    const char digit = digits[i];
    const unsigned value = digit >= '0' && digit <= '9'   ? static_cast<unsigned>(digit - '0')
                           : digit >= 'a' && digit <= 'f' ? static_cast<unsigned>(digit - 'a' + 10)
                                                          : 16;
    if (value > 15) return false;
    sum = sum << 4 | value;
  }
  return true;
}

// The next piece, which the writer put where the one before it ended
// (`at`): so no two overlap, and none begins before the writing position.
// Its end fits in an off_t, and its sums are one for each block it reaches
// into, counted from its numbers and present in the journal: so an append
// ends at most 4 KiB for each sum the journal holds past the writing
// position, which lies within the list (takeUndoJournal).
Read readPiece(JournalBytes& in, off_t at, bool withText, AppendedPiece& piece) {
  Read unfinished = Read::kBroken;
  const std::optional<std::string_view> line = lineAt(
      in, kLongestPieceLine,
      [](std::string_view bytes) {
        return bytes.size() <= kPiece.size()
                   ? kPiece.starts_with(bytes)
                   : bytes.starts_with(kPiece) && onlyOf(bytes.substr(kPiece.size()), "0123456789 -");
      },
      unfinished);
  if (!line) return unfinished;
  if (!line->starts_with(kPiece)) return notWhole(*line, false);
  long long offset = 0, length = 0, end = 0, readSize = 0;
  unsigned long long count = 0, readSum = 0;
  Numbers numbers(line->substr(kPiece.size()));
  numbers >> offset >> length >> count;
  if (withText) numbers >> readSize >> readSum;
  if (!numbers.whole()) return notWhole(*line, false);
  if (offset != at || length <= 0 || __builtin_add_overflow(offset, length, &end) ||
      count != stretchCount(offset, length) || readSize < -1 || (readSize == -1 && readSum != 0))
    return Read::kBroken;
  in.skip(line->size() + 1);
  piece = {static_cast<off_t>(offset), static_cast<off_t>(length), {}, std::nullopt};
  // -1: the writer did not know what the source held.
  if (withText && readSize >= 0) piece.read = SourceText{static_cast<off_t>(readSize), readSum};
  // A chunk's worth of sums at a time, as far as the journal holds them.
  constexpr std::size_t kSumsAtOnce = kReadChunk / kSumDigits;
  piece.sums.reserve(static_cast<std::size_t>(std::min<unsigned long long>(count, kSumsAtOnce)));
  for (unsigned long long left = count; left > 0;) {
    const auto wanted = static_cast<std::size_t>(std::min<unsigned long long>(left, kSumsAtOnce));
    const std::string_view digits = in.peek(wanted * kSumDigits);
    const std::size_t present = digits.size() / kSumDigits;
    for (std::size_t i = 0; i < present; ++i) {
      std::uint64_t sum = 0;
      if (!sumOf(digits.data() + i * kSumDigits, sum))
        return notWhole(digits.substr(i * kSumDigits, kSumDigits), false);
      piece.sums.push_back(sum);
    }
    if (present < wanted) {
      const std::string_view rest = digits.substr(present * kSumDigits);
      return notWhole(rest, onlyOf(rest, kHexDigits));
    }
    in.skip(digits.size());
    left -= wanted;
  }
  return in.trailer();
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

Found::Kind parse(JournalBytes& in, UndoRecord& record) {
  bool withText = false;
  switch (readHeader(in, record, withText)) {
    case Read::kBroken: return Found::kRefused;
    case Read::kCutOff: return Found::kUnbegun;
    case Read::kWhole: break;
  }
  for (off_t at = record.writeStart; !in.atEnd();) {
    AppendedPiece piece;
    const Read read = readPiece(in, at, withText, piece);
    if (read == Read::kBroken) return Found::kRefused;
    // Cut off while it was added: it was never written.
    if (read == Read::kCutOff) break;
    at = piece.offset + piece.length;
    if (record.source) record.sourceText = piece.read;
    record.pieces.push_back(std::move(piece));
  }
  return Found::kRecord;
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

void StretchSum::addText(std::string_view bytes) {
  while (!bytes.empty()) {
    const std::size_t nul = bytes.find('\0');
    add(bytes.substr(0, nul));
    if (nul == std::string_view::npos) return;
    const std::size_t next = bytes.find_first_not_of('\0', nul);
    bytes.remove_prefix(next == std::string_view::npos ? bytes.size() : next);
  }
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
    const auto room = static_cast<std::size_t>(roomInBlock(at));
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

SourceMark markOf(std::string path, const FileStatus& status) {
  return SourceMark{std::move(path), status.device,     status.inode,
                    status.size,     status.modifiedNs, status.changedNs};
}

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

std::string undoJournalPath(const std::string& listPath) {
  return listPath + ".tamrik-undo";
}

std::string encodeUndoJournal(const UndoRecord& record) { return encode(record); }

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
      JournalBytes in(fs, fd);
      found.kind = parse(in, found.record);
      if (found.kind == Found::kRefused) found.why = HostCause::kJournalBroken;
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
  const std::string text = encode(record);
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
  const int rc = writeSynced(fs, fd, encodePiece(piece));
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
