#include "textfile/text_file.h"

#include <fcntl.h>
#include <unistd.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <new>

#include "errors/host_errors.h"
#include "errors/run_error.h"
#include "textfile/undo_journal.h"

namespace tamrik {
namespace {

constexpr char kCtrlZ = 26;
constexpr std::size_t kCtrlZSearch = 128;
constexpr int kLockRetryMs = 50;

// Step numbers of the failure locations raised here.
enum Step : std::uint16_t {
  kStepNumber = 10,
  kStepDevice,
  kStepAlreadyOpen,
  kStepOpenInput,
  kStepOpenOutput,
  kStepOpenAppend,
  kStepCreate,
  kStepNotRegular,
  kStepLock,
  kStepCtrlZSearch,
  kStepAtEnd,
  kStepReadLine,
  kStepLineTooLong,
  kStepRead,
  kStepWriteLine,
  kStepFlush,
  kStepShortWrite,
  kStepClose,
  kStepSync,
  kStepMemory,
  kStepSeek,
};

[[noreturn]] void raise(int number, std::uint16_t step) {
  throw RunError(number, {Subsystem::kTextFile, step});
}

[[noreturn]] void raiseHost(FileStep fileStep, int negatedErrno,
                            std::uint16_t step, bool directoryExists = true) {
  raiseHostFailure(fileStep, negatedErrno, {Subsystem::kTextFile, step}, directoryExists);
}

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
std::uint16_t openStepNumber(FileMode mode) {
  switch (mode) {
    case FileMode::kInput: return kStepOpenInput;
    case FileMode::kOutput: return kStepOpenOutput;
    case FileMode::kAppend: return kStepOpenAppend;
  }
  return kStepOpenInput;
}

// The first byte below 27 in [from, end), or end. Every byte that ends,
// drops or stops a line is one of them.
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

// The bytes that end, drop or stop a line; every other byte is taken.
// In Unix form a CR is an ordinary byte.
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

// The first byte in [from, end) that ends, drops or stops a line, or end.
const char* firstSpecial(const char* from, const char* end, LineForm form) {
  const std::array<bool, 256>& special = form == LineForm::kUnix ? kSpecialUnix : kSpecialDos;
  while ((from = firstLowByte(from, end)) < end && !special[static_cast<unsigned char>(*from)])
    ++from;
  return from;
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

TextFile& TextFileTable::openFile(int number, std::uint16_t step) {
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
      raise(outcome, kStepDevice);
  }
  if (number < 1 || number > 255) raise(kBadFileNameOrNumber, kStepNumber);
  if (find(number) != nullptr) raise(kFileAlreadyOpen, kStepAlreadyOpen);
  if (writing) {
    for (const auto& open : files_)
      if (open && open->path == normal.text) raise(kFileAlreadyOpen, kStepAlreadyOpen);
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
    raise(errorNumberFor(openStep(mode), *host.failure), openStepNumber(mode));
  // Anything but a regular file is refused at once, before an open that
  // could wait on it or change it.
  FileStatus status;
  if (fs_.statusOf(host.path, status) == 0 && !status.regular)
    raise(kPathFileAccessError, kStepNotRegular);
  return host.path;
}

int TextFileTable::openExisting(const std::string& hostPath, int flags,
                                FileMode mode) {
  const int fd = fs_.open(hostPath, flags);
  if (fd == -ENOENT) {
    FileStatus directory;
    raiseHost(openStep(mode), fd, openStepNumber(mode),
              fs_.statusOf(directoryOf(hostPath), directory) == 0);
  }
  if (fd < 0) raiseHost(openStep(mode), fd, openStepNumber(mode));
  return regularOnly(fd);
}

// The descriptor, if it reaches a regular file; closed and refused if not.
int TextFileTable::regularOnly(int fd) {
  FileStatus status;
  if (fs_.status(fd, status) != 0 || !status.regular) {
    fs_.close(fd);
    raise(kPathFileAccessError, kStepNotRegular);
  }
  return fd;
}

int TextFileTable::openOrCreate(const std::string& hostPath, int flags,
                                FileMode mode, bool& created, mode_t listMode) {
  created = false;
  const int fd = fs_.open(hostPath, flags);
  if (fd == -ENOENT) {
    FileStatus directory;
    if (fs_.statusOf(directoryOf(hostPath), directory) != 0)
      raise(kPathNotFound, openStepNumber(mode));
    // A list made for an append is the creator's alone until it is settled.
    const bool appending = mode == FileMode::kAppend;
    const int made =
        fs_.open(hostPath, flags | O_CREAT | O_EXCL | O_NOFOLLOW, appending ? 0600 : 0666);
    if (made >= 0) {
      created = true;
      if (appending) settleCreated(made, hostPath, listMode);
      return made;
    }
    if (made != -EEXIST) raiseHost(FileStep::kCreate, made, kStepCreate);
    return openExisting(hostPath, flags, mode);
  }
  if (fd >= 0) return regularOnly(fd);
  if (mode == FileMode::kAppend &&
      classifyErrno(-fd) == HostFailure::kAccessDenied) {
    // Denied read and write: try write alone, to tell a read-only file.
    if (const int writeOnly = fs_.open(hostPath, O_WRONLY); writeOnly >= 0) {
      fs_.close(writeOnly);
      raise(kPathFileAccessError, kStepOpenAppend);
    }
  }
  raiseHost(openStep(mode), fd, openStepNumber(mode));
}

// A list made by root belongs to whoever owns its directory, as one the
// board made itself would; it is readable as the inbound list was.
void TextFileTable::settleCreated(int fd, const std::string& hostPath, mode_t listMode) {
  int rc = 0;
  if (fs_.effectiveUser() == 0) {
    FileStatus directory;
    rc = fs_.statusOf(directoryOf(hostPath), directory);
    if (rc == 0) rc = fs_.changeOwner(fd, directory.owner, directory.group);
  }
  if (rc == 0) rc = fs_.changeMode(fd, listMode);
  if (rc < 0) {
    fs_.close(fd);
    fs_.remove(hostPath);
    raiseHost(FileStep::kCreate, rc, kStepCreate);
  }
}

void TextFileTable::waitForLock(int fd) {
  for (int waited = 0;; waited += kLockRetryMs) {
    const int rc = fs_.tryLock(fd);
    // A file system without these locks is used unlocked, as before them.
    if (rc == 0 || (rc != -EAGAIN && rc != -EACCES)) return;
    if (waited >= lockWaitMs_)
      raise(errorNumberFor(FileStep::kReadWrite, HostFailure::kLockedByOther),
            kStepLock);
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
    throw RunError(kOutOfMemory, {Subsystem::kTextFile, kStepMemory});
  }
}
}  // namespace

void TextFileTable::openInput(std::string_view name, int number,
                              std::optional<LineForm> form) {
  const NormalisedName normal = checkedName(name, number, false, FileMode::kInput);
  auto file = newTextFile(FileMode::kInput, normal);
  if (normal.device == DeviceWord::kNone) {
    file->hostPath = reachable(normal, FileMode::kInput);
    file->handle = openExisting(file->hostPath, O_RDONLY, FileMode::kInput);
    if (form) {
      file->form = *form;
    } else if (const int rc = readLineForm(fs_, file->handle, file->form); rc < 0) {
      fs_.close(file->handle);
      raiseHost(FileStep::kReadWrite, rc, kStepRead);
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
  file->handle = openOrCreate(file->hostPath, O_RDWR, FileMode::kAppend,
                              file->atOpen.created, origin.createMode);
  try {
    undoCutOffAppend(*file);
    positionForAppend(*file);
    file->form = origin.form;
    if (file->atOpen.writeStart > 0) {
      if (const int rc = readLineForm(fs_, file->handle, file->form); rc < 0)
        raiseHost(FileStep::kReadWrite, rc, kStepCtrlZSearch);
    }
    file->atOpen.source = origin.mark;
    file->atOpen.form = file->form;
  } catch (...) {
    fs_.close(file->handle);
    throw;
  }
  install(number, std::move(file));
}

void TextFileTable::undoCutOffAppend(TextFile& file) {
  for (;;) {
    waitForLock(file.handle);
    FileStatus list;
    if (const int rc = fs_.status(file.handle, list); rc < 0)
      raiseHost(FileStep::kReadWrite, rc, kStepOpenAppend);
    const std::optional<UndoRecord> left = takeUndoJournal(fs_, file.hostPath, list);
    // The journal goes once the list is put back: doing it twice does no harm.
    const bool rebuilt = left && undoAppend(fs_, file.handle, file.hostPath, list, *left);
    if (left) removeUndoJournal(fs_, file.hostPath);
    if (!rebuilt) {
      file.atOpen.created = file.atOpen.created || (left && left->created);
      file.atOpen.listDevice = list.device;
      file.atOpen.listInode = list.inode;
      return;
    }
    // The rebuilt list is a new file: it is opened and locked in its place.
    fs_.close(file.handle);
    file.handle = -1;
    file.handle = openExisting(file.hostPath, O_RDWR, FileMode::kAppend);
  }
}

// Writing starts at the first Ctrl-Z among the last 128 bytes, or at the
// end when there is none.
void TextFileTable::positionForAppend(TextFile& file) {
  const off_t size = fs_.seek(file.handle, 0, SEEK_END);
  if (size < 0) raiseHost(FileStep::kReadWrite, static_cast<int>(size), kStepSeek);
  file.atOpen.size = size;
  file.atOpen.writeStart = size;
  if (size > 0) {
    const off_t from = size > static_cast<off_t>(kCtrlZSearch)
                           ? size - static_cast<off_t>(kCtrlZSearch)
                           : 0;
    const auto wanted = static_cast<std::size_t>(size - from);
    std::size_t got = 0;
    while (got < wanted) {
      const long n = fs_.pread(file.handle, file.buffer.data() + got, wanted - got,
                               from + static_cast<off_t>(got));
      if (n < 0) raiseHost(FileStep::kReadWrite, static_cast<int>(n), kStepCtrlZSearch);
      if (n == 0) break;
      got += static_cast<std::size_t>(n);
    }
    const char* begin = file.buffer.data();
    const char* ctrlZ = std::find(begin, begin + got, kCtrlZ);
    file.atOpen.writeStart = from + (ctrlZ - begin);
    file.atOpen.overwritten.assign(ctrlZ, begin + got);
    if (file.atOpen.writeStart > 0) {
      char last = 0;
      if (ctrlZ > begin) {
        last = ctrlZ[-1];
      } else if (const long n =
                     fs_.pread(file.handle, &last, 1, file.atOpen.writeStart - 1);
                 n != 1) {
        raiseHost(FileStep::kReadWrite, n < 0 ? static_cast<int>(n) : -EIO,
                  kStepCtrlZSearch);
      }
      file.needsLineEnd = last != '\r' && last != '\n';
    }
  }
  file.appendAt = file.atOpen.writeStart;
}

bool TextFileTable::refill(TextFile& file) {
  const long n = fs_.read(file.handle, file.buffer.data(), file.buffer.size());
  if (n < 0) raiseHost(FileStep::kReadWrite, static_cast<int>(n), kStepRead);
  file.fill = static_cast<std::size_t>(n);
  file.next = 0;
  if (n == 0) file.moreData = false;
  return n > 0;
}

int TextFileTable::takeByte(TextFile& file) {
  if (!file.moreData) return -1;
  if (file.next == file.fill && !refill(file)) return -1;
  const auto byte = static_cast<unsigned char>(file.buffer[file.next]);
  if (byte == kCtrlZ) {
    file.moreData = false;  // the Ctrl-Z stays unread
    return -1;
  }
  ++file.next;
  return byte;
}

bool TextFileTable::atEnd(int number) {
  TextFile& file = inputFile(number, kStepAtEnd, kBadFileMode);
  if (takeByte(file) < 0) return true;
  --file.next;
  return false;
}

std::string TextFileTable::readLine(int number) {
  TextFile& file = inputFile(number, kStepReadLine, kInputPastEndOfFile);
  if (takeByte(file) < 0) raise(kInputPastEndOfFile, kStepReadLine);
  --file.next;
  std::string line;
  takeLine(file, line);
  return line;
}

void TextFileTable::readAllLines(int number, std::string& bytes,
                                 std::vector<std::size_t>& ends) {
  TextFile& file = inputFile(number, kStepReadLine, kInputPastEndOfFile);
  while (file.moreData && (file.next < file.fill || refill(file))) {
    if (file.buffer[file.next] == kCtrlZ) {
      file.moreData = false;
      break;
    }
    if (takePlainLines(file, bytes, ends)) continue;
    takeLine(file, bytes);
    ends.push_back(bytes.size());
  }
}

// The common case at once: lines that hold no NUL, no stray CR or LF and no
// Ctrl-Z, and end in the form's own line end within the block. Any other
// line is left to takeLine.
bool TextFileTable::takePlainLines(TextFile& file, std::string& bytes,
                                   std::vector<std::size_t>& ends) {
  const bool unixForm = file.form == LineForm::kUnix;
  const char* const end = file.buffer.data() + file.fill;
  const char* line = file.buffer.data() + file.next;
  bool took = false;
  for (;;) {
    const char* const stop = firstSpecial(line, end, file.form);
    if (stop == end || static_cast<std::size_t>(stop - line) >= kMaxStringLength) break;
    std::size_t lineEnd = 1;
    if (!unixForm) {
      if (*stop != '\r' || stop + 1 == end || stop[1] != '\n') break;
      lineEnd = 2;
    } else if (*stop != '\n') {
      break;
    }
    bytes.append(line, static_cast<std::size_t>(stop - line));
    ends.push_back(bytes.size());
    line = stop + lineEnd;
    took = true;
  }
  file.next = static_cast<std::size_t>(line - file.buffer.data());
  return took;
}

TextFile& TextFileTable::inputFile(int number, std::uint16_t step, int wrongMode) {
  TextFile& file = openFile(number, step);
  if (file.mode != FileMode::kInput) raise(wrongMode, step);
  if (file.device == DeviceWord::kKeyboard) raise(kIllegalFunctionCall, step);
  return file;
}

// Takes one line, whose first byte is there and is not the end, onto `line`.
void TextFileTable::takeLine(TextFile& file, std::string& line) {
  const bool unixForm = file.form == LineForm::kUnix;
  const std::size_t lineStart = line.size();
  bool afterTakenLineFeed = false;
  const auto take = [&](const char* bytes, std::size_t count) {
    if (line.size() - lineStart + count >= kMaxStringLength)
      raise(kIllegalFunctionCall, kStepLineTooLong);
    line.append(bytes, count);
  };
  while (file.moreData && (file.next < file.fill || refill(file))) {
    const char* const begin = file.buffer.data() + file.next;
    const char* const end = file.buffer.data() + file.fill;
    const char* const stop = firstSpecial(begin, end, file.form);
    if (stop > begin) {
      take(begin, static_cast<std::size_t>(stop - begin));
      afterTakenLineFeed = false;
      file.next += static_cast<std::size_t>(stop - begin);
    }
    if (stop == end) continue;
    const char byte = *stop;
    if (byte == kCtrlZ) {
      file.moreData = false;  // the end of the data ends the line
      break;
    }
    ++file.next;
    if (byte == 0) continue;  // NUL is dropped
    if (unixForm) break;      // the LF that ends the line
    if (byte == '\r' && !afterTakenLineFeed) {
      // The line end: a LF right after it belongs to it.
      if (file.next < file.fill) {
        if (file.buffer[file.next] == '\n') ++file.next;
      } else if (const int following = takeByte(file); following >= 0 && following != '\n') {
        --file.next;
      }
      break;
    }
    // A LF, and a CR right after a LF, are taken like any other byte.
    take(&byte, 1);
    afterTakenLineFeed = byte == '\n';
  }
}

void TextFileTable::writeLine(int number, std::string_view text) {
  TextFile& file = openFile(number, kStepWriteLine);
  if (file.mode == FileMode::kInput) raise(kBadFileMode, kStepWriteLine);
  if (file.device != DeviceWord::kNone) return;  // the screen takes nothing here
  if (file.mode == FileMode::kAppend) {
    try {
      file.appendText += text;
      file.appendText += lineEndOf(file.form);
    } catch (const std::bad_alloc&) {
      raise(kOutOfMemory, kStepMemory);
    }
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
  if (file.mode == FileMode::kAppend) {
    flushAppend(file);
    return;
  }
  if (file.cutPending) {
    file.cutPending = false;
    const off_t at = fs_.seek(file.handle, 0, SEEK_CUR);
    const int rc = at < 0 ? static_cast<int>(at) : fs_.truncate(file.handle, at);
    if (rc < 0) raiseHost(FileStep::kReadWrite, rc, kStepFlush);
  }
  if (file.next == 0) return;
  const long n = fs_.write(file.handle, file.buffer.data(), file.next);
  if (n < 0) raiseHost(FileStep::kReadWrite, static_cast<int>(n), kStepFlush);
  if (static_cast<std::size_t>(n) < file.next) {
    // A short write is a full disk. An output file is closed at once; an
    // append file stays open so that it can be put back.
    if (file.mode == FileMode::kOutput) release(number);
    raise(kDiskFull, kStepShortWrite);
  }
  file.next = 0;
}

void TextFileTable::flushAppend(TextFile& file) {
  if (file.appendText.empty()) return;
  journalPiece(file, describePiece(file.appendAt, file.appendText), file.appendText);
  writePiecePart(file, file.appendText, true);
}

TextFile& TextFileTable::startPiece(int number) {
  TextFile& file = appendFile(number, kStepWriteLine);
  flushAppend(file);
  return file;
}

void TextFileTable::sumGathered(const TextFile& file, PieceInProgress& piece) {
  const auto over =
      static_cast<std::size_t>(std::max<off_t>(file.atOpen.size - file.appendAt, 0));
  if (piece.head.size() < over)
    piece.head.append(std::string_view(piece.gathered).substr(0, over - piece.head.size()));
  piece.summer.add(piece.gathered);
  piece.gathered.clear();
}

bool TextFileTable::namePiece(TextFile& file, PieceInProgress& piece) {
  sumGathered(file, piece);
  const AppendedPiece named = piece.summer.finish();
  if (named.length == 0) return false;
  journalPiece(file, named, piece.head);
  return true;
}

void TextFileTable::journalPiece(TextFile& file, const AppendedPiece& piece,
                                 std::string_view head) {
  if (!file.journalTried) {
    file.journalTried = true;
    UndoRecord record = file.atOpen;
    const auto over = static_cast<std::size_t>(record.size - record.writeStart);
    record.head = std::string(head.substr(0, std::min(over, head.size())));
    record.pieces = {piece};
    file.journalled = writeUndoJournal(fs_, file.hostPath, record);
  } else if (file.journalled) {
    extendUndoJournal(fs_, file.hostPath, piece);
  }
}

void TextFileTable::writePiecePart(TextFile& file, std::string& bytes, bool all) {
  const off_t end = file.appendAt + static_cast<off_t>(bytes.size());
  const auto length = all ? bytes.size()
                          : static_cast<std::size_t>(end / kStretchBlock * kStretchBlock -
                                                     file.appendAt);
  for (std::size_t done = 0; done < length;) {
    const long n = fs_.pwrite(file.handle, bytes.data() + done, length - done, file.appendAt);
    if (n < 0) raiseHost(FileStep::kReadWrite, static_cast<int>(n), kStepFlush);
    if (n == 0) raise(kDiskFull, kStepShortWrite);
    done += static_cast<std::size_t>(n);
    file.appendAt += n;
  }
  bytes.erase(0, length);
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
      flush(file, number);
      if (file.journalled) removeUndoJournal(fs_, file.hostPath);
    } catch (...) {
      release(number);
      throw;
    }
  }
  const int handle = file.handle;
  file.handle = -1;
  release(number);
  if (const int rc = fs_.close(handle); rc < 0 && rc != -EINTR)
    raiseHost(FileStep::kReadWrite, rc, kStepClose);
}

void TextFileTable::closeAll() {
  for (int number = 1; number <= 255; ++number) close(number);
}

off_t TextFileTable::inputPosition(int number) const {
  const TextFile& f = file(number);
  const off_t end = fs_.seek(f.handle, 0, SEEK_CUR);
  return end - static_cast<off_t>(f.fill - f.next);
}

void TextFileTable::seekInput(int number, off_t offset) {
  TextFile& f = openFile(number, kStepSeek);
  if (const off_t at = fs_.seek(f.handle, offset, SEEK_SET); at < 0)
    raiseHost(FileStep::kReadWrite, static_cast<int>(at), kStepSeek);
  f.fill = 0;
  f.next = 0;
  f.moreData = true;
}

TextFile& TextFileTable::appendFile(int number, std::uint16_t step) {
  TextFile& file = openFile(number, step);
  if (file.mode != FileMode::kAppend) raise(kBadFileMode, step);
  return file;
}

void TextFileTable::syncAppend(int number) {
  TextFile& file = appendFile(number, kStepSync);
  flush(file, number);
  if (const int rc = fs_.sync(file.handle); rc < 0)
    raiseHost(FileStep::kReadWrite, rc, kStepSync);
}

void TextFileTable::disarmAppend(int number) {
  TextFile& file = appendFile(number, kStepSync);
  if (!file.journalled) return;
  removeUndoJournal(fs_, file.hostPath);
  file.journalled = false;
}

void TextFileTable::rollBack(int number) {
  TextFile* const open = find(number);
  if (open == nullptr) return;
  TextFile& file = *open;
  if (file.mode == FileMode::kAppend && file.handle >= 0) {
    try {
      applyUndo(fs_, file.handle, file.atOpen);
      // Emptied first: should the removal fail, an empty list is left.
      if (file.atOpen.created) fs_.remove(file.hostPath);
      if (file.journalled) removeUndoJournal(fs_, file.hostPath);
    } catch (const RunError&) {
      // The journal stays, and the next append to this list puts it back.
    }
  }
  release(number);
}

}  // namespace tamrik
