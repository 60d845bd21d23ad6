#include "append/journal_format.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "append/journal_steps.h"

namespace tamrik {

using namespace journal_step;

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

// Counted, not walked: a length read from a journal may be anything.
std::uint64_t stretchCount(off_t offset, off_t length) {
  if (length <= 0) return 0;
  const off_t last = offset + (length - 1);
  return static_cast<std::uint64_t>(last / kStretchBlock - offset / kStretchBlock) + 1;
}

}  // namespace

std::string encodeUndoPiece(const AppendedPiece& piece) {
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

std::string encodeUndoJournal(const UndoRecord& record) {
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
  for (const AppendedPiece& piece : record.pieces) text += encodeUndoPiece(piece);
  return text;
}

namespace {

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

}  // namespace

JournalParse parseUndoJournal(FileSystem& fs, int fd, UndoRecord& record) {
  JournalBytes in(fs, fd);
  bool withText = false;
  switch (readHeader(in, record, withText)) {
    case Read::kBroken: return JournalParse::kBroken;
    case Read::kCutOff: return JournalParse::kUnbegun;
    case Read::kWhole: break;
  }
  for (off_t at = record.writeStart; !in.atEnd();) {
    AppendedPiece piece;
    const Read read = readPiece(in, at, withText, piece);
    if (read == Read::kBroken) return JournalParse::kBroken;
    // Cut off while it was added: it was never written.
    if (read == Read::kCutOff) break;
    at = piece.offset + piece.length;
    if (record.source) record.sourceText = piece.read;
    record.pieces.push_back(std::move(piece));
  }
  return JournalParse::kRecord;
}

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
  return std::move(piece_);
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

std::string undoJournalPath(const std::string& listPath) {
  return listPath + ".tamrik-undo";
}

}  // namespace tamrik
