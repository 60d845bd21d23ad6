#include "listtext/line_reader.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <utility>

#include "errors/run_error.h"
#include "textfile/text_file_steps.h"

namespace tamrik {
namespace {

using text_file_step::raise;
using text_file_step::raiseHost;
namespace step = text_file_step;

constexpr char kCtrlZ = 26;

// The first byte below 27 in [from, end), or end. Every byte that ends or
// is dropped from a line is one of them.
const char* firstLowByte(const char* from, const char* end) {
  while (from < end) {
#if defined(__SSE2__)
    if (end - from >= 16) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
      const __m128i low = _mm_cmpeq_epi8(_mm_min_epu8(bytes, _mm_set1_epi8(kCtrlZ)), bytes);
      const auto flags = static_cast<unsigned>(_mm_movemask_epi8(low));
      if (flags != 0) return from + std::countr_zero(flags);
      from += 16;
      continue;
    }
#endif
    if (end - from >= 8) {
      std::uint64_t word;
      std::memcpy(&word, from, sizeof word);
      constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
      const std::uint64_t below = (word - kOnes * (kCtrlZ + 1)) & ~word & kOnes * 0x80;
      if (below == 0) {
        from += 8;
        continue;
      }
      // The lowest flag marks the first byte below 27 exactly.
      if constexpr (std::endian::native == std::endian::little)
        return from + std::countr_zero(below) / 8;
    }
    if (static_cast<unsigned char>(*from) <= kCtrlZ) return from;
    ++from;
  }
  return end;
}

// The bytes that end or are dropped from a line; every other byte is
// taken. In Unix form a CR is an ordinary byte.
constexpr auto kSpecialDos = [] {
  std::array<bool, 256> special{};
  special[0] = special['\n'] = special['\r'] = special[kCtrlZ] = true;
  return special;
}();
constexpr auto kSpecialUnix = [] {
  std::array<bool, 256> special{};
  special[0] = special['\n'] = special[kCtrlZ] = true;
  return special;
}();

// The first byte in [from, end) that ends or is dropped from a line, or end.
const char* firstSpecial(const char* from, const char* end, LineForm form) {
  const std::array<bool, 256>& special = form == LineForm::kUnix ? kSpecialUnix : kSpecialDos;
  while ((from = firstLowByte(from, end)) < end && !special[static_cast<unsigned char>(*from)])
    ++from;
  return from;
}

// Whether every line in [from, end), which ends in a LF, is plain and
// ends in `runEnd` (CR LF or LF) as a DOS-form list holds it: no NUL, no
// Ctrl-Z, and no CR or LF but those of the line ends. In Unix form a CR is
// an ordinary byte and LF the only line end.
bool allEndIn(const char* from, const char* end, std::string_view runEnd, LineForm form) {
  const bool crlf = runEnd.size() == 2;
  const bool crOrdinary = form == LineForm::kUnix;
  unsigned carry = 0;  // a CR that ended the bytes judged, owed its LF
#if defined(__SSE2__)
  for (; end - from >= 16; from += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
    const auto mask = [&](char c) {
      return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(c))));
    };
    const unsigned low = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(bytes, _mm_set1_epi8(kCtrlZ)), bytes)));
    const unsigned lf = mask('\n');
    const unsigned cr = crOrdinary ? 0 : mask('\r');
    if ((low & ~(lf | cr)) != 0) return false;
    if (crlf) {
      if (lf != (((cr << 1) | carry) & 0xFFFF)) return false;
      carry = cr >> 15;
    } else if (cr != 0) {
      return false;
    }
  }
#endif
  for (; from < end; ++from) {
    const char c = *from;
    const bool isCr = c == '\r' && !crOrdinary;
    if (crlf && (c == '\n') != (carry != 0)) return false;
    carry = isCr ? 1 : 0;
    if (isCr) {
      if (!crlf) return false;
    } else if (static_cast<unsigned char>(c) <= kCtrlZ && c != '\n') {
      return false;
    }
  }
  return true;
}

}  // namespace

LineReader::LineReader(FileSystem& fs, int fd, LineForm form)
    : fs_(fs), fd_(fd), form_(form), block_(std::make_unique_for_overwrite<char[]>(kBlockSize)) {}

LineReader::LineReader(FileSystem& fs, int fd, LineForm form, off_t offset,
                       std::function<void(std::string_view)> eachBlock, off_t until,
                       std::span<const off_t> blockEnds)
    : LineReader(fs, fd, form) {
  positioned_ = true;
  holesTold_ = true;
  at_ = dataEnd_ = offset;
  until_ = until;
  blockEnds_ = blockEnds;
  eachBlock_ = std::move(eachBlock);
}

bool LineReader::seekData() {
  const off_t data = fs_.seek(fd_, at_, SEEK_DATA);
  // Only a hole to the end, or the end itself.
  if (data == -ENXIO) return false;
  if (data == -EINVAL) {
    // A file system that cannot tell: every byte is read.
    holesTold_ = false;
    return true;
  }
  if (data < 0) raiseHost(FileStep::kReadWrite, static_cast<int>(data), step::kRead);
  const off_t hole = fs_.seek(fd_, data, SEEK_HOLE);
  // Cut short since.
  if (hole == -ENXIO) return false;
  if (hole < 0) raiseHost(FileStep::kReadWrite, static_cast<int>(hole), step::kRead);
  at_ = data;
  dataEnd_ = hole;
  return true;
}

bool LineReader::refill() {
  fill_ = next_ = 0;
  std::size_t wanted = kBlockSize;
  if (at_ >= until_) {
    moreData_ = false;
    return false;
  }
  if (holesTold_ && at_ >= dataEnd_ && !seekData()) return endOfData();
  if (holesTold_) wanted = static_cast<std::size_t>(std::min<off_t>(dataEnd_ - at_, kBlockSize));
  if (positioned_) wanted = static_cast<std::size_t>(std::min<off_t>(until_ - at_, wanted));
  while (!blockEnds_.empty() && blockEnds_.front() <= at_) blockEnds_ = blockEnds_.subspan(1);
  if (!blockEnds_.empty())
    wanted = static_cast<std::size_t>(std::min<off_t>(blockEnds_.front() - at_, wanted));
  const long n = positioned_ ? fs_.pread(fd_, block_.get(), wanted, at_)
                             : fs_.read(fd_, block_.get(), wanted);
  if (n < 0) raiseHost(FileStep::kReadWrite, static_cast<int>(n), step::kRead);
  fill_ = static_cast<std::size_t>(n);
  if (n == 0) return endOfData();
  if (positioned_) {
    at_ += n;
    if (eachBlock_) eachBlock_(std::string_view(block_.get(), fill_));
  }
  return n > 0;
}

bool LineReader::endOfData() {
  moreData_ = false;
  // Cut short of where it was to end: the block sink hears of it, an empty
  // block, before the last line is given.
  if (eachBlock_ && until_ != kToTheEnd) eachBlock_({});
  return false;
}

void LineReader::skipLineEnd() {
  if (!more()) return;
  const char byte = block_[next_];
  if (byte == '\n') {
    ++next_;
  } else if (byte == '\r' && form_ == LineForm::kDos) {
    ++next_;
    if (more() && block_[next_] == '\n') ++next_;
  }
}

void LineReader::skipCtrlZ() {
  while (more() && block_[next_] == kCtrlZ) {
    ++next_;
    skipLineEnd();
  }
}

bool LineReader::atEnd() {
  skipCtrlZ();
  return !more();
}

std::string LineReader::readLine() {
  if (atEnd()) raise(kInputPastEndOfFile, step::kReadLine);
  std::string line;
  takeLine(line);
  return line;
}

void LineReader::readAllLines(std::string& bytes, std::vector<std::size_t>& ends) {
  const auto take = [&](std::string_view line) {
    bytes += line;
    ends.push_back(bytes.size());
  };
  const auto none = [](std::string_view) {};
  while (!atEnd()) {
    if (takePlainLines(take, none, {})) continue;
    takeLine(bytes);
    ends.push_back(bytes.size());
  }
}

void LineReader::forEachLine(LineSink each) {
  const auto none = [](std::string_view) {};
  forEachLine(each, none, {});
}

void LineReader::forEachLine(LineSink each, LineSink runs, std::string_view runEnd) {
  // A line that is not plain, or not whole in one block, is put together
  // here; it is shorter than the longest line.
  std::string line;
  while (!atEnd()) {
    if (takePlainLines(each, runs, runEnd)) continue;
    line.clear();
    takeLine(line);
    each(line);
  }
}

// The common case at once: lines that hold no NUL, no Ctrl-Z and (in Unix
// form) no CR, and end within the block, each to `take`; those among them
// that end in `runEnd`, a run of them at once with their ends to `run`.
// Any other line is left to takeLine.
template <typename Take, typename Run>
bool LineReader::takePlainLines(Take take, Run run, std::string_view runEnd) {
  const char* const end = block_.get() + fill_;
  const char* line = block_.get() + next_;
  // The block up to its last line end at once, where all its lines would
  // go to `run` one by one. (Each is shorter than the longest line: the
  // lines read again are those read first.)
  if (!runEnd.empty() && line < end) {
    const void* const last = memrchr(line, '\n', static_cast<std::size_t>(end - line));
    const char* const through = last ? static_cast<const char*>(last) + 1 : line;
    if (through > line && allEndIn(line, through, runEnd, form_)) {
      run(std::string_view(line, static_cast<std::size_t>(through - line)));
      next_ = static_cast<std::size_t>(through - block_.get());
      return true;
    }
  }
  const char* runStart = line;
  bool took = false;
  for (;;) {
    const char* const stop = firstSpecial(line, end, form_);
    if (stop == end || static_cast<std::size_t>(stop - line) >= kMaxStringLength) break;
    std::size_t lineEnd = 1;
    if (*stop == '\r') {
      // Whether a LF follows may be the next block's to say.
      if (stop + 1 == end) break;
      if (stop[1] == '\n') lineEnd = 2;
    } else if (*stop != '\n') {
      break;
    }
    if (std::string_view(stop, lineEnd) != runEnd) {
      if (runStart < line)
        run(std::string_view(runStart, static_cast<std::size_t>(line - runStart)));
      take(std::string_view(line, static_cast<std::size_t>(stop - line)));
      runStart = stop + lineEnd;
    }
    line = stop + lineEnd;
    took = true;
  }
  if (runStart < line) run(std::string_view(runStart, static_cast<std::size_t>(line - runStart)));
  next_ = static_cast<std::size_t>(line - block_.get());
  return took;
}

void LineReader::takeLine(std::string& line) {
  const std::size_t lineStart = line.size();
  while (more()) {
    const char* const begin = block_.get() + next_;
    const char* const end = block_.get() + fill_;
    const char* const stop = firstSpecial(begin, end, form_);
    if (stop > begin) {
      const auto count = static_cast<std::size_t>(stop - begin);
      if (line.size() - lineStart + count >= kMaxStringLength)
        raise(kIllegalFunctionCall, step::kLineTooLong);
      line.append(begin, count);
      next_ += count;
    }
    if (stop == end) continue;
    const char byte = *stop;
    ++next_;
    if (byte == 0) {
      // A run of them at once: a sparse file's hole reads as one.
      while (next_ < fill_ && block_[next_] == 0) ++next_;
      continue;
    }
    if (byte == kCtrlZ) {
      skipLineEnd();
      // At the start of a line it is only dropped.
      if (line.size() > lineStart) return;
      continue;
    }
    // The line end: a CR's LF, right after it, belongs to it.
    if (byte == '\r' && more() && block_[next_] == '\n') ++next_;
    return;
  }
}

}  // namespace tamrik
