// Sequential text files in the DOS convention (CR LF line ends, Ctrl-Z as
// the end of the text) or in Unix form (LF line ends, see line_form.h),
// opened under a file number for input, output or append. Input is read
// by the line reader (line_reader.h), an append written under its guard
// (append_guard.h); output goes through a 64 KiB buffer.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "append/append_guard.h"
#include "host/file_names.h"
#include "host/file_system.h"
#include "listtext/line_form.h"
#include "listtext/line_reader.h"
#include "textfile/text_file_steps.h"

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
  LineForm form = LineForm::kDos;  // how its lines end
  std::unique_ptr<LineReader> reader;   // input from a disk file
  std::unique_ptr<AppendGuard> append;  // append
  // Output: the bytes placed and not yet written (the buffer is never
  // zeroed: only what is placed is written), and whether the first flush
  // cuts the file first.
  std::array<char, kBufferSize> buffer;
  std::size_t next = 0;
  bool cutPending = false;
};

// The open files, by number 1 to 255.
class TextFileTable {
 public:
  // How long the waits for other holders' locks may last in all.
  static constexpr int kLockWaitMs = 10000;

  explicit TextFileTable(FileSystem& fs) : fs_(fs) {}
  ~TextFileTable();
  TextFileTable(const TextFileTable&) = delete;
  TextFileTable& operator=(const TextFileTable&) = delete;

  // The file's form is read from its text, unless it is given. `writable`
  // opens it for writing too (without changing it), for a caller that will
  // empty what it read through the same descriptor (releaseHandle).
  void openInput(std::string_view name, int number,
                 std::optional<LineForm> form = std::nullopt, bool writable = false);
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
    appendGuard(number).write(feed);
  }
  void close(int number);
  void closeAll();
  // Frees `number` and gives its descriptor to the caller, still open.
  int releaseHandle(int number);

  // Where a disk name is on the host, as the opens would find it; empty for
  // a device. Raises what the opens would raise for a refused name.
  std::string hostPathOf(std::string_view name);
  // Whether the name rules refuse `name` as a bad file name (64).
  bool refusesName(std::string_view name);
  const TextFile& file(int number) const;
  // Append: flushes and syncs to the disk; the file stays open, locked and
  // under its undo journal. On a failure the file stays open, for rollBack.
  void syncAppend(int number);
  // Append: puts the text that stood behind the writing position back
  // behind the lines, and syncs it; nothing may be written afterwards.
  void finishAppend(int number);
  // Append: drops the undo journal. From here on a kill leaves the lines
  // written so far in the list.
  void disarmAppend(int number);
  // Append: puts the file back as it was at its open and closes it
  // (AppendGuard::rollBack). Raises nothing.
  void rollBack(int number);
  // Append: closes the file as it stands and leaves its undo journal for
  // the next append to settle, for a run that cannot tell whether its
  // lines are to stay. Raises nothing.
  void leaveJournal(int number);

  // Takes the list locks (tryListLocks, shared ones with `shared`) on an
  // open descriptor, waiting for another holder of either at most what is
  // left of the lock wait; raises 70 when they are not given up.
  void waitForLock(int fd, bool shared = false);

  // The list an append to `name` under `number` would reach, opened for
  // reading alone: the refusals of openAppend that need no write (names,
  // links, a missing directory, a list that is no regular file), none of
  // its changes and no lock. `fd` is -1 for a list the append would
  // create; the descriptor is the caller's, `status` its status.
  struct LookedAt {
    int fd = -1;
    std::string hostPath;
    FileStatus status;
  };
  LookedAt lookBeforeAppend(std::string_view name, int number);

  // The lock wait left to all the waits still to come.
  void setLockWait(int milliseconds) { lockWaitLeftMs_ = milliseconds; }
  // Called once in each lock wait that lasts half a second, to say so.
  void setLockNotice(std::function<void()> notice) { lockNotice_ = std::move(notice); }
  // Where the drives of DOS names are from now on; a mapped root bounds
  // the links below it (FileSystem::boundLinksWithin).
  void setDrives(const DriveMap& drives);
  FileSystem& fileSystem() { return fs_; }

 private:
  // The file open under `number`, or nothing for a free or wrong number.
  TextFile* find(int number);
  TextFile& openFile(int number, text_file_step::Step step);
  NormalisedName normalise(std::string_view name);
  AppendGuard& appendGuard(int number);
  // An open input file's reader; `wrongMode` is raised for one that is not.
  LineReader& inputReader(int number, text_file_step::Step step, int wrongMode);
  NormalisedName checkedName(std::string_view name, int number, bool writing,
                             FileMode mode);
  std::string reachable(const NormalisedName& name, FileMode mode);
  int openExisting(const std::string& hostPath, int flags, FileMode mode);
  // An append that creates its list settles it to `listMode`.
  int openOrCreate(const std::string& hostPath, int flags, FileMode mode,
                   bool& created, mode_t listMode = 0);
  void settleCreated(int fd, const std::string& hostPath, mode_t listMode);
  int regularOnly(int fd, const std::string& hostPath, FileStatus* opened = nullptr);
  [[noreturn]] void raiseMissing(int directoryRc, FileMode mode, const std::string& hostPath);
  void install(int number, std::unique_ptr<TextFile> file);
  void flush(TextFile& file, int number);
  // Takes out what a run cut off in its append to the list open in `file`
  // left there; the list may be a new file afterwards, opened in its place.
  // What the open found is noted in `atOpen`.
  void undoCutOffAppend(TextFile& file, UndoRecord& atOpen, int sourceFd);
  void release(int number);

  FileSystem& fs_;
  DriveMap drives_;
  int lockWaitLeftMs_ = kLockWaitMs;
  std::function<void()> lockNotice_;
  std::array<std::unique_ptr<TextFile>, 256> files_;
};

}  // namespace tamrik
