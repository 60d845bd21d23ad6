// Sequential text files in the DOS convention (CR LF line ends, Ctrl-Z as
// the end of the text) or in Unix form (LF line ends, see line_form.h),
// opened under a file number for input, output or append, read and written
// line by line through a 64 KiB buffer. What an append writes is kept until
// it is flushed, and then written in one piece named in its undo journal
// first.
#pragma once

#include <sys/types.h>

#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "textfile/file_names.h"
#include "textfile/file_system.h"
#include "textfile/line_form.h"
#include "textfile/undo_journal.h"

namespace tamrik {

enum class FileMode { kInput, kOutput, kAppend };

// One open file.
struct TextFile {
  // The bytes on disk are the same whatever the size; a large one saves calls.
  static constexpr std::size_t kBufferSize = 64 * 1024;

  FileMode mode = FileMode::kInput;
  DeviceWord device = DeviceWord::kNone;
  int handle = -1;
  std::string path;      // the normalised name
  std::string hostPath;  // where it is on the host
  std::array<char, kBufferSize> buffer;  // filled before it is read
  std::size_t fill = 0;
  std::size_t next = 0;
  LineForm form = LineForm::kDos;  // how its lines end
  bool moreData = true;     // input: cleared at the end of the data
  bool cutPending = false;  // output: the first flush cuts the file first

  // Append: what the file was at its open, to put it back on a failure,
  // and whether its undo journal stands beside it.
  UndoRecord atOpen;
  bool journalled = false;
  bool journalTried = false;  // by the first piece, which writes the journal
  bool needsLineEnd = false;  // the text before the writing position ends mid-line
  std::string appendText;     // written but not yet flushed
  off_t appendAt = 0;         // where the next piece goes
};

// A piece of writeAppend's on its way: its parts gathered, to be summed a
// cache's worth at a time or written a MiB at a time; its sums; and its
// bytes over the list's old tail.
struct PieceInProgress {
  static constexpr std::size_t kSumAtLeast = 64 * 1024;
  static constexpr std::size_t kWriteAtLeast = 1 << 20;

  explicit PieceInProgress(off_t offset) : summer(offset) {
    gathered.reserve(kWriteAtLeast + kSumAtLeast);
  }
  std::string gathered;
  PieceSummer summer;
  std::string head;
};

// Where the lines an append writes come from, and what that means for the
// list: the undo journal stands only until `mark` changes, as the source
// does when it is emptied; a list the open creates gets the permission bits
// `createMode` (and, made by root, the owner and group of its directory);
// an empty list takes the lines' `form`.
struct AppendOrigin {
  std::optional<SourceMark> mark;
  mode_t createMode = 0644;
  LineForm form = LineForm::kDos;
};

// The open files, by number 1 to 255.
class TextFileTable {
 public:
  // How long an append open waits for another holder's lock.
  static constexpr int kLockWaitMs = 10000;

  explicit TextFileTable(FileSystem& fs) : fs_(fs) {}
  ~TextFileTable();
  TextFileTable(const TextFileTable&) = delete;
  TextFileTable& operator=(const TextFileTable&) = delete;

  // The file's form is read from its text, unless it is given.
  void openInput(std::string_view name, int number,
                 std::optional<LineForm> form = std::nullopt);
  void openOutput(std::string_view name, int number);
  // Also takes an exclusive lock on the file, held until it is closed, and
  // writes an undo journal beside it before anything is written. Lines are
  // written in the list's own form.
  void openAppend(std::string_view name, int number, const AppendOrigin& origin = {});
  bool atEnd(int number);
  std::string readLine(int number);
  // Every line left, as readLine would give them one by one: each line's
  // bytes appended to `bytes`, and where it ends there to `ends`.
  void readAllLines(int number, std::string& bytes, std::vector<std::size_t>& ends);
  void writeLine(int number, std::string_view text);
  // Append: writes what `feed` gives, as one piece named in the undo
  // journal first, without holding all of it in memory. `feed` is called
  // twice with a sink of string_views, and gives it the same parts in the
  // same order each time: once to sum them up, once to write them.
  template <typename Feed>
  void writeAppend(int number, const Feed& feed) {
    TextFile& file = startPiece(number);
    PieceInProgress piece(file.appendAt);
    feed([&](std::string_view part) {
      piece.gathered += part;
      if (piece.gathered.size() >= PieceInProgress::kSumAtLeast) sumGathered(file, piece);
    });
    if (!namePiece(file, piece)) return;
    feed([&](std::string_view part) {
      piece.gathered += part;
      if (piece.gathered.size() >= PieceInProgress::kWriteAtLeast)
        writePiecePart(file, piece.gathered, false);
    });
    writePiecePart(file, piece.gathered, true);
  }
  void close(int number);
  void closeAll();

  // Where a disk name is on the host, as the opens would find it; empty for
  // a device. Raises what the opens would raise for a refused name.
  std::string hostPathOf(std::string_view name);
  const TextFile& file(int number) const;
  // Input: the offset of the next byte not yet taken.
  off_t inputPosition(int number) const;
  // Input: go on reading from `offset`, as if just opened there.
  void seekInput(int number, off_t offset);
  // Append: flushes and syncs to the disk; the file stays open, locked and
  // under its undo journal. On a failure the file stays open, for rollBack.
  void syncAppend(int number);
  // Append: drops the undo journal. From here on a kill leaves the lines
  // written so far in the list.
  void disarmAppend(int number);
  // Append: puts the file back as it was at its open (its length and the
  // bytes written over, or no file if the open created it) and closes it.
  // It raises nothing: what it cannot put back, its undo journal keeps for
  // the next append to the list.
  void rollBack(int number);

  // Takes an exclusive lock on an open descriptor, waiting for another
  // holder at most the lock wait; raises 70 when it is not given up.
  void waitForLock(int fd);
  void setLockWait(int milliseconds) { lockWaitMs_ = milliseconds; }
  FileSystem& fileSystem() { return fs_; }

 private:
  // The file open under `number`, or nothing for a free or wrong number.
  TextFile* find(int number);
  TextFile& openFile(int number, std::uint16_t step);
  NormalisedName normalise(std::string_view name);
  TextFile& appendFile(int number, std::uint16_t step);
  // An open input file; `wrongMode` is raised for one that is not.
  TextFile& inputFile(int number, std::uint16_t step, int wrongMode);
  void takeLine(TextFile& file, std::string& line);
  bool takePlainLines(TextFile& file, std::string& bytes, std::vector<std::size_t>& ends);
  NormalisedName checkedName(std::string_view name, int number, bool writing,
                             FileMode mode);
  std::string reachable(const NormalisedName& name, FileMode mode);
  int openExisting(const std::string& hostPath, int flags, FileMode mode);
  // An append that creates its list settles it to `listMode`.
  int openOrCreate(const std::string& hostPath, int flags, FileMode mode,
                   bool& created, mode_t listMode = 0);
  void settleCreated(int fd, const std::string& hostPath, mode_t listMode);
  void positionForAppend(TextFile& file);
  int regularOnly(int fd);
  void install(int number, std::unique_ptr<TextFile> file);

  // Reads the next block; false at the end of the file.
  bool refill(TextFile& file);
  int takeByte(TextFile& file);
  void flush(TextFile& file, int number);
  void flushAppend(TextFile& file);
  // The append file, with what writeLine left flushed first.
  TextFile& startPiece(int number);
  void sumGathered(const TextFile& file, PieceInProgress& piece);
  // Names the piece summed up in the journal; false for an empty one.
  bool namePiece(TextFile& file, PieceInProgress& piece);
  // Names the next piece of an append in its undo journal, written with
  // the piece's `head` (its bytes over the list's old tail) the first time.
  void journalPiece(TextFile& file, const AppendedPiece& piece, std::string_view head);
  // Writes `bytes` at the append's writing position; unless `all`, only up
  // to a block's edge, and the rest stays in `bytes`.
  void writePiecePart(TextFile& file, std::string& bytes, bool all);
  // Takes out what a run cut off in its append to the list open in `file`
  // left there; the list may be a new file afterwards, opened in its place.
  void undoCutOffAppend(TextFile& file);
  void release(int number);

  FileSystem& fs_;
  int lockWaitMs_ = kLockWaitMs;
  std::array<std::unique_ptr<TextFile>, 256> files_;
};

}  // namespace tamrik
