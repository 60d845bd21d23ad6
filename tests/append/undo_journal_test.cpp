#include "append/undo_recovery.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "append/source_mark.h"
#include "crash/list_audit.h"
#include "errors/run_error.h"
#include "host/faulty_file_system.h"
#include "host/scratch_dir.h"

namespace tamrik {
namespace {

using testing::numberedEntries;
using testing::ScratchDir;

// The list FILES.BBS in a scratch directory, open as the append's open
// leaves it for undoAppend.
class ListFile {
 public:
  ListFile(const ScratchDir& dir, const std::string& bytes) : path_(dir / "FILES.BBS") {
    std::remove(path_.c_str());
    dir.write("FILES.BBS", bytes);
    open();
  }
  // The list as it stands.
  explicit ListFile(const ScratchDir& dir) : path_(dir / "FILES.BBS") { open(); }
  ~ListFile() { fs().close(fd_); }
  ListFile(const ListFile&) = delete;
  ListFile& operator=(const ListFile&) = delete;

  static FileSystem& fs() { return systemFileSystem(); }
  const std::string& path() const { return path_; }
  const FileStatus& status() const { return status_; }
  bool undo(const UndoRecord& record) {
    return undoAppend(fs(), fd_, path_, status_, record);
  }

 private:
  void open() {
    fd_ = fs().open(path_, O_RDWR);
    EXPECT_GE(fd_, 0);
    EXPECT_EQ(fs().status(fd_, status_), 0);
  }

  std::string path_;
  int fd_ = -1;
  FileStatus status_;
};

// A list as a crash and then another program left it, and what taking the
// cut-off append out of it must leave.
struct Left {
  const char* name;
  std::string before;    // the list when the append began
  std::string appended;  // what the append was to write
  std::string found;     // the list after the crash
  std::string after;     // once the append is taken out
  // What the append writes back behind its lines, as a piece of its own:
  // the text that stood behind the Ctrl-Z.
  std::string behind = "";
  // Lines taken meanwhile: a piece of their own, before that text.
  std::string grown = "";
  LineForm form = LineForm::kDos;
};

TEST(UndoJournal, TakesOutOnlyTheAppendsOwnBytes) {
  const std::string big = numberedEntries(1, 200);  // over a 4 KiB block
  const std::string toEdge = big.substr(0, 4096 - 5);  // up to the block's edge
  const std::string outsider = "X.ZIP  added by another program\r\n";
  const std::string behind = "\x1AHIDDEN.ZIP  Behind the end\r\n";
  const std::string hidden = "OLD\r\n" + behind;
  std::string unixBig = big;
  for (std::size_t at; (at = unixBig.find('\r')) != std::string::npos;) unixBig.erase(at, 1);
  const Left cases[] = {
      {"nothing written", "OLD\r\n", big, "OLD\r\n", "OLD\r\n"},
      {"all written", "OLD\r\n", big, "OLD\r\n" + big, "OLD\r\n"},
      {"cut at a block's edge", "OLD\r\n", big, "OLD\r\n" + toEdge, "OLD\r\n"},
      {"the size without the data", "OLD\r\n", big, "OLD\r\n" + std::string(big.size(), '\0'),
       "OLD\r\n"},
      {"the data over the Ctrl-Z without the size", "OLD\r\n\x1A", big, "OLD\r\nG",
       "OLD\r\n\x1A"},
      {"the first block lost, the second kept", "OLD\r\n", big,
       "OLD\r\n" + std::string(toEdge.size(), '\0') + big.substr(toEdge.size()), "OLD\r\n"},
      {"another line after the whole append", "OLD\r\n", big, "OLD\r\n" + big + outsider,
       "OLD\r\n" + outsider},
      {"another line ending the cut-off line first", "OLD\r\n", big,
       "OLD\r\n" + toEdge + "\r\n" + outsider, "OLD\r\n" + outsider},
      {"another line glued to the cut-off line", "OLD\r\n", big, "OLD\r\n" + toEdge + outsider,
       "OLD\r\n" + outsider},
      {"another line at the Ctrl-Z, nothing written", "OLD\r\n\x1A", big, "OLD\r\n" + outsider,
       "OLD\r\n" + outsider + "\x1A"},
      {"another line after an unended one, nothing written", "OLD", "\r\n" + big,
       "OLD\r\n" + outsider, "OLD\r\n" + outsider},
      {"another line glued to an unended one", "OLD", "\r\n" + big, "OLD" + outsider,
       "OLD\r\n" + outsider},
      {"another line glued to an unended one of one byte", "O", "\r\n" + big, "O" + outsider,
       "O\r\n" + outsider},
      {"another line in a list the append created", "", big, outsider, outsider},
      // Its first stretch whole in the list, but another program's bytes.
      {"another line longer than the append, nothing written", "OLD\r\n", "A.ZIP  a\r\n",
       "OLD\r\n" + outsider, "OLD\r\n" + outsider},
      // Text behind the Ctrl-Z: the append writes it back behind its lines.
      {"all written, the text behind the Ctrl-Z too", "OLD\r\n\x1AHID\r\n", big,
       "OLD\r\n" + big + "\x1AHID\r\n", "OLD\r\n\x1AHID\r\n", "\x1AHID\r\n"},
      {"another line before the text behind the Ctrl-Z", "OLD\r\n\x1AHID\r\n", big,
       "OLD\r\n" + big + outsider + "\x1AHID\r\n", "OLD\r\n" + outsider + "\x1AHID\r\n",
       "\x1AHID\r\n"},
      {"another line over the text behind the Ctrl-Z", "OLD\r\n\x1AHID\r\n", big,
       "OLD\r\n" + big + outsider, "OLD\r\n" + outsider + "\x1AHID\r\n", "\x1AHID\r\n"},
      {"no line, only the text behind the Ctrl-Z, after a cut-off line", "OLD\r\n\x1AHID\r\n",
       big, "OLD\r\n" + toEdge + "\x1AHID\r\n", "OLD\r\n\x1AHID\r\n", "\x1AHID\r\n"},
      // Lines shorter than the text behind the Ctrl-Z: that text, written
      // back behind them, lands partly over its own old place.
      {"short lines, all written", hidden, "A\r\n", "OLD\r\nA\r\n" + behind, hidden, behind},
      {"short lines, the text behind them over the old bytes without the size", hidden,
       "A\r\n", "OLD\r\nA\r\n" + behind.substr(0, behind.size() - 3), hidden, behind},
      {"short lines, the size without the text behind them", hidden, "A\r\n",
       "OLD\r\nA\r\n" + behind.substr(3) + std::string(3, '\0'), hidden, behind},
      {"short lines and more taken meanwhile, the text behind them without the size", hidden,
       "A\r\n", "OLD\r\nA\r\nB\r\n" + behind.substr(0, behind.size() - 6), hidden, behind,
       "B\r\n"},
      // A Unix list's line end, which another program put after the line
      // the append cut off.
      {"a Unix list, another line ending the cut-off line first", "OLD\n", unixBig,
       "OLD\n" + unixBig.substr(0, 4096 - 4) + "\nX.ZIP  x\n", "OLD\nX.ZIP  x\n", "", "",
       LineForm::kUnix},
  };
  ScratchDir dir;
  for (const Left& c : cases) {
    UndoRecord record;
    record.size = static_cast<off_t>(c.before.size());
    record.writeStart = static_cast<off_t>(c.before.find('\x1A') == std::string::npos
                                               ? c.before.size()
                                               : c.before.find('\x1A'));
    record.overwritten = c.before.substr(static_cast<std::size_t>(record.writeStart));
    record.head = c.appended.substr(0, record.overwritten.size());
    record.pieces = {describePiece(record.writeStart, c.appended)};
    if (!c.grown.empty())
      record.pieces.push_back(describePiece(
          record.writeStart + static_cast<off_t>(c.appended.size()), c.grown));
    if (!c.behind.empty())
      record.pieces.push_back(describePiece(
          record.writeStart + static_cast<off_t>(c.appended.size() + c.grown.size()), c.behind));
    record.form = c.form;
    {
      // Taken out as the next run finds it: written down, and read back.
      ListFile list(dir, c.found);
      record.listDevice = list.status().device;
      record.listInode = list.status().inode;
      dir.write("FILES.BBS.tamrik-undo", encodeUndoJournal(record));
      ASSERT_EQ(::chmod((dir / "FILES.BBS.tamrik-undo").c_str(), 0600), 0);
      const std::optional<UndoRecord> taken =
          takeUndoJournal(ListFile::fs(), list.path(), list.status());
      ASSERT_TRUE(taken) << c.name;
      list.undo(*taken);
      std::remove((dir / "FILES.BBS.tamrik-undo").c_str());
    }
    EXPECT_EQ(dir.read("FILES.BBS"), c.after) << c.name;
  }
}

TEST(UndoJournal, APieceGivenInPartsIsThePieceGivenWhole) {
  const std::string bytes = numberedEntries(1, 400);
  for (const off_t offset : {off_t{0}, off_t{5}, off_t{4095}, off_t{4096}}) {
    for (const std::size_t partLength : {std::size_t{1}, std::size_t{700}, std::size_t{4096}}) {
      PieceSummer summer(offset);
      for (std::size_t at = 0; at < bytes.size(); at += partLength)
        summer.add(std::string_view(bytes).substr(at, partLength));
      const AppendedPiece parts = summer.finish(), whole = describePiece(offset, bytes);
      EXPECT_EQ(parts.sums, whole.sums) << offset << " " << partLength;
      EXPECT_EQ(parts.length, whole.length);
    }
  }
}

// A piece as extendUndoJournal writes it, with any numbers and sums, for
// an append whose source text is not known (-1 0).
std::string pieceText(long long offset, long long length, std::size_t count,
                      const std::vector<std::uint64_t>& sums) {
  std::string text = "PIECE " + std::to_string(offset) + " " + std::to_string(length) + " " +
                     std::to_string(count) + " -1 0\n";
  for (const std::uint64_t sum : sums) {
    char digits[17];
    std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(sum));
    text += digits;
  }
  return text + "\nEND\n";
}

std::string pieceText(const AppendedPiece& piece) {
  return pieceText(piece.offset, piece.length, piece.sums.size(), piece.sums);
}

constexpr long long kLargest = std::numeric_limits<off_t>::max();

enum class Outcome {
  kRefused,  // stays; the append cannot make its own journal: 75
  kDropped,  // removed; the list as it is
  kApplied,  // the list put back, keeping what follows the append's bytes
};

// A journal for `old` + `appended`, as a killed run of the list's owner
// left it: `header` with its numbers, then `pieces` as they stand.
struct Crafted {
  const char* name;
  std::string appended;  // behind the list's old text "OLD\r\n"
  std::function<void(UndoRecord&)> header;
  std::function<std::string(const UndoRecord&)> pieces;
  Outcome outcome;
  std::size_t piecesRead = 0;  // kApplied: the pieces the record keeps
};

std::string whole(const std::vector<AppendedPiece>& pieces) {
  std::string text;
  for (const AppendedPiece& piece : pieces) text += pieceText(piece);
  return text;
}

// A journal a killed run of an earlier build wrote is read by the next:
// the sum of given bytes is fixed. It sees every byte of every word, and a
// text's NUL bytes alone are left out of it.
TEST(UndoJournal, AStretchSumIsFixedAndSeesEveryByte) {
  std::string bytes;
  for (int i = 0; i < 100; ++i) bytes += static_cast<char>('A' + i % 26);
  StretchSum fixed;
  fixed.add(bytes);
  EXPECT_EQ(fixed.value(), 0xf2dc889ff108eb45ULL);
  const auto sumOf = [](std::string_view text) {
    StretchSum sum;
    sum.add(text);
    return sum.value();
  };
  for (std::size_t at = 0; at < 64; ++at) {
    std::string changed = bytes;
    changed[at] ^= 1;
    EXPECT_NE(sumOf(changed.substr(0, 64)), sumOf(bytes.substr(0, 64))) << "byte " << at;
  }
  const auto textSumOf = [](std::string_view text) {
    StretchSum sum;
    sum.addText(text);
    return sum.value();
  };
  using namespace std::string_literals;
  EXPECT_EQ(textSumOf("A\0\0B"s), sumOf("AB"));
  EXPECT_NE(textSumOf("A\0\0B"s), textSumOf("A\0\0C"s));
}

// A look at the journal, or at the source it names, that fails is the
// host's failure, told as such: never taken for a journal to refuse or a
// source that is another list.
TEST(UndoJournal, AFailedLookAtTheJournalOrItsSourceIsTheHostsFailure) {
  ScratchDir dir;
  dir.write("IN.BBS", "NEW\r\n");
  ListFile list(dir, "OLD\r\nNEW\r\n");
  const int source = ListFile::fs().open(dir / "IN.BBS", O_RDONLY);
  ASSERT_GE(source, 0);
  UndoRecord record;
  record.size = record.writeStart = 5;
  record.listDevice = list.status().device;
  record.listInode = list.status().inode;
  record.source = testing::markOfFile(dir / "IN.BBS");
  record.pieces = {describePiece(5, "NEW\r\n")};
  dir.write("FILES.BBS.tamrik-undo", encodeUndoJournal(record));
  ASSERT_EQ(::chmod((dir / "FILES.BBS.tamrik-undo").c_str(), 0600), 0);
  for (const char* looked : {"FILES.BBS.tamrik-undo", "IN.BBS"}) {
    for (const int error : {EIO, EPERM}) {
      SCOPED_TRACE(::testing::Message() << looked << ", errno " << error);
      testing::FaultyFileSystem fs;
      fs.statusOnlyOf(dir / looked);
      fs.failAt(testing::Call::kStatus, 1, error);
      HostCause cause = HostCause::kNone;
      try {
        takeUndoJournal(fs, list.path(), list.status(), source);
      } catch (const RunError& failure) {
        cause = failure.cause();
      }
      EXPECT_TRUE(fs.injected());
      EXPECT_EQ(cause, error == EIO ? HostCause::kIoError : HostCause::kNotPermitted);
    }
  }
  ::close(source);
}

// What the journal's name answers, when it is looked at or opened, decides
// what stands there: nothing, a journal that may not be acted on (which a
// journal beside the inbound list ends the run on, with its cause), or the
// host's failure.
TEST(UndoJournal, AJournalThatCannotBeOpenedIsToldByWhy) {
  ScratchDir dir;
  ListFile list(dir, "OLD\r\n");
  dir.write("FILES.BBS.tamrik-undo", "TAMRIK UNDO 3\n");
  ASSERT_EQ(::chmod((dir / "FILES.BBS.tamrik-undo").c_str(), 0600), 0);
  const struct {
    testing::Call call;
    int error;
    std::optional<HostCause> cause;  // none: nothing stands there
  } cases[] = {
      {testing::Call::kStatusOfName, ENOENT, std::nullopt},
      {testing::Call::kStatusOfName, EIO, HostCause::kIoError},
      {testing::Call::kStatusOfName, EPERM, HostCause::kNotPermitted},
      {testing::Call::kOpen, ENOENT, std::nullopt},
      // Swapped for a link or a FIFO since it was looked at.
      {testing::Call::kOpen, ELOOP, HostCause::kNotRegularFile},
      {testing::Call::kOpen, ENXIO, HostCause::kNotRegularFile},
      {testing::Call::kOpen, EACCES, HostCause::kPermissionDenied},
      {testing::Call::kOpen, EPERM, HostCause::kPermissionDenied},
      {testing::Call::kOpen, EIO, HostCause::kIoError},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << testing::nameOf(c.call) << " fails with " << c.error);
    testing::FaultyFileSystem fs;
    fs.failAt(c.call, 1, c.error);
    std::optional<HostCause> cause;
    try {
      EXPECT_FALSE(takeInboundUndoJournal(fs, list.path(), list.status(), -1));
    } catch (const RunError& failure) {
      cause = failure.cause();
    }
    EXPECT_TRUE(fs.injected());
    EXPECT_EQ(cause, c.cause);
  }
  dir.write("FILES.BBS.tamrik-undo", "#!/bin/sh\n");
  try {
    takeInboundUndoJournal(ListFile::fs(), list.path(), list.status(), -1);
    ADD_FAILURE() << "a journal not as the writer makes it acted on";
  } catch (const RunError& failure) {
    EXPECT_EQ(failure.cause(), HostCause::kJournalBroken);
  }
}

// The host's calls with the journal's removal answered by `answer`, after
// it is carried out when `carriedOut`; and, where `plant`, another file
// put under the journal's name as soon as it is gone.
class JournalRemoval : public testing::FaultyFileSystem {
 public:
  JournalRemoval(std::string journal, int answer, bool carriedOut, bool plant)
      : journal_(std::move(journal)), answer_(answer), carriedOut_(carriedOut), plant_(plant) {}
  int remove(const std::string& path) override {
    if (path != journal_) return FaultyFileSystem::remove(path);
    if (carriedOut_) FaultyFileSystem::remove(path);
    if (plant_) std::ofstream(path) << "planted";
    return answer_;
  }

 private:
  std::string journal_;
  int answer_;
  bool carriedOut_, plant_;
};

// A new journal is made only where none stands, or a settled one is gone:
// one that must still be acted on, a removal that fails, and one planted
// as the settled one goes each stop the append with their cause.
TEST(UndoJournal, ANewJournalGoesOnlyWhereNoneStands) {
  ScratchDir dir;
  ListFile list(dir, "OLD\r\n");
  const std::string journal = dir / "FILES.BBS.tamrik-undo";
  UndoRecord record;
  record.size = record.writeStart = 5;
  record.listDevice = list.status().device;
  record.listInode = list.status().inode;
  UndoRecord ofAnotherList = record;  // settled: its list is gone
  ofAnotherList.listInode += 1;
  const struct {
    const char* name;
    const UndoRecord& standing;
    int answer;
    bool carriedOut, plant;
    std::optional<HostCause> cause;  // none: written
  } cases[] = {
      {"one still to be acted on", record, 0, true, false, HostCause::kJournalUnsettled},
      {"a settled one removed", ofAnotherList, 0, true, false, std::nullopt},
      {"a settled one gone meanwhile", ofAnotherList, -ENOENT, true, false, std::nullopt},
      {"a settled one that cannot be removed", ofAnotherList, -EIO, false, false,
       HostCause::kIoError},
      {"a settled one, another planted as it goes", ofAnotherList, 0, true, true,
       HostCause::kReplaced},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    dir.write("FILES.BBS.tamrik-undo", encodeUndoJournal(c.standing));
    ASSERT_EQ(::chmod(journal.c_str(), 0600), 0);
    JournalRemoval fs(journal, c.answer, c.carriedOut, c.plant);
    std::optional<HostCause> cause;
    try {
      EXPECT_TRUE(writeUndoJournal(fs, list.path(), list.status(), record).written);
      EXPECT_EQ(dir.read("FILES.BBS.tamrik-undo"), encodeUndoJournal(record));
    } catch (const RunError& failure) {
      cause = failure.cause();
    }
    EXPECT_EQ(cause, c.cause);
    std::remove(journal.c_str());
  }
}

// The host's calls with every file opened looking like one of another
// user's made after the journal was removed, and given its inode.
class InodeGivenAgain : public testing::FaultyFileSystem {
 public:
  explicit InodeGivenAgain(const FileStatus& journal) : journal_(journal) {}
  int status(int fd, FileStatus& out) override {
    const int rc = FaultyFileSystem::status(fd, out);
    out.device = journal_.device;
    out.inode = journal_.inode;
    out.owner = journal_.owner + 1;
    return rc;
  }

 private:
  FileStatus journal_;
};

// A journal that may not be removed is emptied and synced in its place:
// where that too fails, or the removal failed for another reason than an
// append-only directory (EPERM), the failure is told; a settled one only
// needs to be emptied; one already gone is removed.
TEST(UndoJournal, AJournalThatMayNotBeRemovedIsEmptiedOrTheFailureTold) {
  ScratchDir dir;
  ListFile list(dir, "OLD\r\n");
  const std::string journal = dir / "FILES.BBS.tamrik-undo";
  UndoRecord record;
  record.size = record.writeStart = 5;
  record.listDevice = list.status().device;
  record.listInode = list.status().inode;
  const struct {
    const char* name;
    int answer;
    std::optional<testing::Call> failing;  // a call of the emptying that fails
    bool removeFails, settleFails;
  } cases[] = {
      {"gone already", -ENOENT, std::nullopt, false, false},
      {"append-only, emptied", -EPERM, std::nullopt, false, false},
      {"append-only, its emptying not synced", -EPERM, testing::Call::kSync, true, true},
      {"append-only, not emptied", -EPERM, testing::Call::kTruncate, true, true},
      {"refused, emptied", -EACCES, std::nullopt, true, false},
      {"refused, not emptied", -EACCES, testing::Call::kTruncate, true, true},
  };
  for (const auto& c : cases) {
    for (const bool settling : {false, true}) {
      SCOPED_TRACE(::testing::Message() << c.name << (settling ? ", settled" : ", removed"));
      const JournalWritten written =
          writeUndoJournal(ListFile::fs(), list.path(), list.status(), record);
      JournalRemoval fs(journal, c.answer, false, false);
      if (c.failing) fs.failAt(*c.failing, 1, EIO);
      bool failed = false;
      try {
        if (settling) settleUndoJournal(fs, list.path(), written.journal);
        else removeUndoJournal(fs, list.path(), written.journal);
      } catch (const RunError&) {
        failed = true;
      }
      EXPECT_EQ(failed, settling ? c.settleFails : c.removeFails);
      if (!failed && c.answer != -ENOENT) {
        EXPECT_EQ(dir.read("FILES.BBS.tamrik-undo"), "");
      }
      std::remove(journal.c_str());
    }
  }
}

// The bytes an append wrote over go back whole, or the putting back fails:
// a write of them that comes back short or having written nothing is the
// disk being full, any other failure is told as itself, and the journal
// stays for the next run.
TEST(UndoJournal, BytesWrittenOverGoBackWholeOrTheFailureIsTold) {
  ScratchDir dir;
  const std::string before = "OLD\r\n\x1AHID\r\n";
  UndoRecord record;
  record.size = static_cast<off_t>(before.size());
  record.writeStart = 5;
  record.overwritten = before.substr(5);
  using testing::Call;
  using testing::FaultyFileSystem;
  const struct {
    std::optional<Call> call;
    int how;
    HostCause cause;
  } cases[] = {
      {std::nullopt, 0, HostCause::kNone},
      {Call::kPwrite, FaultyFileSystem::kShortWrite, HostCause::kDiskFull},
      {Call::kPwrite, FaultyFileSystem::kNothingWritten, HostCause::kDiskFull},
      {Call::kPwrite, ENOSPC, HostCause::kDiskFull},
      {Call::kPwrite, EPERM, HostCause::kNotPermitted},
      {Call::kTruncate, EPERM, HostCause::kNotPermitted},
      {Call::kSync, EPERM, HostCause::kNotPermitted},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << (c.call ? testing::nameOf(*c.call) : "nothing")
                                      << " fails with " << c.how);
    ListFile list(dir, "OLD\r\nNEW.ZIP  New\r\n");
    FaultyFileSystem fs;
    if (c.call) fs.failAt(*c.call, 1, c.how);
    HostCause cause = HostCause::kNone;
    const int fd = ListFile::fs().open(list.path(), O_RDWR);
    try {
      applyUndo(fs, fd, record);
    } catch (const RunError& error) {
      cause = error.cause();
    }
    ListFile::fs().close(fd);
    EXPECT_EQ(cause, c.cause);
    if (!c.call) {
      EXPECT_EQ(dir.read("FILES.BBS"), before);
    }
  }
}

// The host's calls with the file cut to `length` just before its `nth`
// read, as another program holding no lock may cut a list.
class CutOnceBeforeRead : public testing::FaultyFileSystem {
 public:
  explicit CutOnceBeforeRead(off_t length, int nth = 1) : length_(length), nth_(nth) {}
  long pread(int fd, void* data, std::size_t size, off_t offset) override {
    if (++reads_ == nth_ && ::ftruncate(fd, length_) != 0) return -errno;
    return FaultyFileSystem::pread(fd, data, size, offset);
  }

 private:
  off_t length_;
  int nth_;
  int reads_ = 0;
};

// A list cut back to its old text by another program while a killed
// append is taken out of it is left as that text: the list ending sooner
// than it did is no failure.
TEST(UndoJournal, AListCutWhileTheAppendIsTakenOutEndsAsItsOldText) {
  ScratchDir dir;
  const std::string big = numberedEntries(1, 200);
  ListFile list(dir, "OLD\r\n" + big);
  UndoRecord record;
  record.size = record.writeStart = 5;
  record.pieces = {describePiece(5, big)};
  CutOnceBeforeRead fs(5);
  const int fd = ListFile::fs().open(list.path(), O_RDWR);
  EXPECT_NO_THROW(undoAppend(fs, fd, list.path(), list.status(), record));
  ListFile::fs().close(fd);
  EXPECT_EQ(dir.read("FILES.BBS"), "OLD\r\n");
}

// Cut once another program's bytes were found behind the append, before
// the byte in front of it is read: the list is left as it was cut.
TEST(UndoJournal, AListCutOnceTheAppendIsFoundIsLeftAsItWasCut) {
  ScratchDir dir;
  const std::string big = numberedEntries(1, 200);
  ListFile list(dir, "OLD" + big.substr(0, 4096 - 3) + "X.ZIP  x\r\n");
  UndoRecord record;
  record.size = record.writeStart = 3;
  record.pieces = {describePiece(3, big)};
  CutOnceBeforeRead fs(2, 2);
  const int fd = ListFile::fs().open(list.path(), O_RDWR);
  EXPECT_NO_THROW(undoAppend(fs, fd, list.path(), list.status(), record));
  ListFile::fs().close(fd);
  EXPECT_EQ(dir.read("FILES.BBS"), "OL");
}

// The host's calls with every read at a place giving one byte at most.
class PreadsOfAByte : public testing::FaultyFileSystem {
 public:
  long pread(int fd, void* data, std::size_t size, off_t offset) override {
    return FaultyFileSystem::pread(fd, data, std::min<std::size_t>(size, 1), offset);
  }
};

// A list read a byte at a time has the append taken out of it as one read
// whole: the list does not end where a read comes back short.
TEST(UndoJournal, AListReadAByteAtATimeIsTakenOutAsOneReadWhole) {
  ScratchDir dir;
  const std::string big = numberedEntries(1, 200);
  const std::string outsider = "X.ZIP  added by another program\r\n";
  ListFile list(dir, "OLD\r\n" + big.substr(0, 4096 - 5) + outsider);
  UndoRecord record;
  record.size = record.writeStart = 5;
  record.pieces = {describePiece(5, big)};
  PreadsOfAByte fs;
  const int fd = ListFile::fs().open(list.path(), O_RDWR);
  undoAppend(fs, fd, list.path(), list.status(), record);
  ListFile::fs().close(fd);
  EXPECT_EQ(dir.read("FILES.BBS"), "OLD\r\n" + outsider);
}

// Only the journal written is added to: a link, a FIFO or another user's
// file put under its name since is never written through or waited on.
TEST(UndoJournal, AJournalSwappedSinceItWasWrittenIsNotAddedTo) {
  ScratchDir dir;
  ListFile list(dir, "OLD\r\nNEW\r\n");
  const std::string journal = dir / "FILES.BBS.tamrik-undo";
  UndoRecord record;
  record.size = record.writeStart = 5;
  record.listDevice = list.status().device;
  record.listInode = list.status().inode;
  dir.write("other", "someone else's\n");
  const std::function<void()> swaps[] = {
      [&] { ASSERT_EQ(::symlink((dir / "other").c_str(), journal.c_str()), 0); },
      [&] { ASSERT_EQ(::mkfifo(journal.c_str(), 0600), 0); },
      [&] { dir.write("FILES.BBS.tamrik-undo", "another file\n"); },
  };
  for (const auto& swap : swaps) {
    const JournalWritten written =
        writeUndoJournal(ListFile::fs(), list.path(), list.status(), record);
    ASSERT_EQ(std::remove(journal.c_str()), 0);
    swap();
    InodeGivenAgain fs(written.journal);
    HostCause cause = HostCause::kNone;
    try {
      extendUndoJournal(fs, list.path(), written.journal, describePiece(5, "NEW\r\n"));
    } catch (const RunError& failure) {
      cause = failure.cause();
    }
    EXPECT_EQ(cause, HostCause::kReplaced);
    EXPECT_EQ(dir.read("other"), "someone else's\n");
    struct stat standing;
    if (::lstat(journal.c_str(), &standing) == 0 && S_ISREG(standing.st_mode)) {
      EXPECT_EQ(dir.read("FILES.BBS.tamrik-undo"), "another file\n");
    }
    std::remove(journal.c_str());
  }
  // A journal that cannot be opened or looked at again is the host's failure.
  for (const testing::Call call : {testing::Call::kOpen, testing::Call::kStatus}) {
    for (const int error : {EIO, EPERM}) {
      SCOPED_TRACE(::testing::Message() << testing::nameOf(call) << " fails with " << error);
      const JournalWritten written =
          writeUndoJournal(ListFile::fs(), list.path(), list.status(), record);
      testing::FaultyFileSystem fs;
      fs.failAt(call, 1, error);
      HostCause cause = HostCause::kNone;
      try {
        extendUndoJournal(fs, list.path(), written.journal, describePiece(5, "NEW\r\n"));
      } catch (const RunError& failure) {
        cause = failure.cause();
      }
      EXPECT_EQ(cause, error == EIO ? HostCause::kIoError : HostCause::kNotPermitted);
      EXPECT_EQ(dir.read("FILES.BBS.tamrik-undo"), encodeUndoJournal(record));
      std::remove(journal.c_str());
    }
  }
}

// The host's calls with the file cut to nothing just before each read of
// it, as another program may cut a list it holds no lock on.
class CutBeforeEachRead : public testing::FaultyFileSystem {
 public:
  long pread(int fd, void* data, std::size_t size, off_t offset) override {
    if (::ftruncate(fd, 0) != 0) return -errno;
    return FaultyFileSystem::pread(fd, data, size, offset);
  }
};

// A source cut short after its size was taken no longer starts with the
// text: that is no failure of the read.
TEST(UndoJournal, ASourceCutWhileItIsJudgedDoesNotStartWithTheText) {
  ScratchDir dir;
  const std::string text = "A.ARC  a\r\n";
  dir.write("IN.BBS", text);
  const int fd = ::open((dir / "IN.BBS").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  StretchSum sum;
  sum.addText(text);
  EXPECT_TRUE(startsWithText(ListFile::fs(), fd, {static_cast<off_t>(text.size()), sum.value()}));
  CutBeforeEachRead fs;
  EXPECT_FALSE(startsWithText(fs, fd, {static_cast<off_t>(text.size()), sum.value()}));
  ::close(fd);
}

TEST(UndoJournal, AJournalIsReadOnlyAsTheWriterMakesIt) {
  const std::string old = "OLD\r\n", entries = numberedEntries(1, 300);
  const auto same = [](UndoRecord&) {};
  // The appended bytes as the writer names them: a piece of the lines and
  // one of a single line end.
  const auto written = [&](const UndoRecord& r) {
    return whole({describePiece(r.writeStart, entries.substr(0, 8000)),
                  describePiece(r.writeStart + 8000, entries.substr(8000))});
  };
  const auto sumWith = [&](char digit) {
    return [&written, digit](const UndoRecord& r) {
      std::string text = written(r);
      text[text.find('\n') + 3] = digit;
      return text;
    };
  };
  const auto sourceTextOf = [&](std::string numbers) {
    return [&written, numbers](const UndoRecord& r) {
      std::string text = written(r);
      return text.replace(text.find(" -1 0\n"), 6, numbers);
    };
  };
  std::string oneBytePieces;
  const int kOneBytePieces = 200000;
  const std::string manyBytes(kOneBytePieces, 'x');
  for (int i = 0; i < kOneBytePieces; ++i)
    oneBytePieces += pieceText(describePiece(static_cast<off_t>(old.size()) + i, "x"));
  const Crafted cases[] = {
      {"as written", entries, same, written, Outcome::kApplied, 2},
      {"a huge length with no sums", entries, same,
       [](const UndoRecord& r) { return pieceText(r.writeStart, 1000000000000000000LL, 0, {}); },
       Outcome::kRefused},
      {"a huge length whose sums are cut off", entries, same,
       [](const UndoRecord& r) {
         const std::string text = pieceText(r.writeStart, 1000000000000000000LL,
                                            244140625000001, {1, 2, 3});
         return text.substr(0, text.size() - 5);
       },
       Outcome::kApplied, 0},
      {"many one-byte pieces", manyBytes, same,
       [&](const UndoRecord&) { return oneBytePieces; }, Outcome::kApplied,
       std::size_t{kOneBytePieces}},
      {"a piece before the writing position", entries, same,
       [&](const UndoRecord& r) { return whole({describePiece(r.writeStart - 1, "\n" + entries)}); },
       Outcome::kRefused},
      {"pieces that overlap", entries, same,
       [&](const UndoRecord& r) {
         return whole({describePiece(r.writeStart, entries.substr(0, 8000)),
                       describePiece(r.writeStart + 7999, entries.substr(7999))});
       },
       Outcome::kRefused},
      {"a gap between two pieces", entries, same,
       [&](const UndoRecord& r) {
         return whole({describePiece(r.writeStart, entries.substr(0, 8000)),
                       describePiece(r.writeStart + 8001, entries.substr(8001))});
       },
       Outcome::kRefused},
      {"pieces out of order", entries, same,
       [&](const UndoRecord& r) {
         return whole({describePiece(r.writeStart + 8000, entries.substr(8000)),
                       describePiece(r.writeStart, entries.substr(0, 8000))});
       },
       Outcome::kRefused},
      {"a piece cut off in what no trailer starts with", entries, same,
       [&](const UndoRecord& r) {
         const std::string text = whole({describePiece(r.writeStart, entries)});
         return text.substr(0, text.size() - 5) + "\nX";
       },
       Outcome::kRefused},
      {"an empty piece", entries, same,
       [&](const UndoRecord& r) { return pieceText(r.writeStart, 0, 0, {}) + written(r); },
       Outcome::kRefused},
      {"a piece whose end does not fit in an off_t", "",
       [](UndoRecord& r) { r.size = r.writeStart = kLargest - 10; },
       [](const UndoRecord& r) { return pieceText(r.writeStart, 20, 2, {1, 2}); },
       Outcome::kRefused},
      {"a length past the largest off_t", "", same,
       [](const UndoRecord& r) {
         return "PIECE " + std::to_string(r.writeStart) + " 9223372036854775808 1\n" +
                std::string(16, '0') + "\nEND\n";
       },
       Outcome::kRefused},
      {"a writing position far past the list's end", "",
       [](UndoRecord& r) { r.size = r.writeStart = kLargest - 100; },
       [](const UndoRecord& r) { return whole({describePiece(r.writeStart, "x")}); },
       Outcome::kRefused},
      {"a sum count that is not the piece's", entries, same,
       [&](const UndoRecord& r) {
         const AppendedPiece piece = describePiece(r.writeStart, entries);
         return pieceText(piece.offset, piece.length, piece.sums.size() + 1, piece.sums);
       },
       Outcome::kRefused},
      {"one sum more than its count", entries, same,
       [&](const UndoRecord& r) {
         const AppendedPiece piece = describePiece(r.writeStart, entries);
         std::vector<std::uint64_t> sums = piece.sums;
         sums.push_back(7);
         return pieceText(piece.offset, piece.length, piece.sums.size(), sums);
       },
       Outcome::kRefused},
      {"one sum too few, then the trailer", entries, same,
       [&](const UndoRecord& r) {
         const AppendedPiece piece = describePiece(r.writeStart, entries);
         std::vector<std::uint64_t> sums = piece.sums;
         sums.pop_back();
         return pieceText(piece.offset, piece.length, piece.sums.size(), sums);
       },
       Outcome::kRefused},
      {"text after the last piece", entries, same,
       [&](const UndoRecord& r) { return written(r) + std::string(100000, 'G') + "\nEND\n"; },
       Outcome::kRefused},
      {"a second trailer", entries, same,
       [&](const UndoRecord& r) { return written(r) + "\nEND\n"; }, Outcome::kRefused},
      // Beside the digits and the letters the writer writes, or upper case.
      {"a sum that is not hex", entries, same, sumWith('G'), Outcome::kRefused},
      {"a sum with the byte after 9", entries, same, sumWith(':'), Outcome::kRefused},
      {"a sum with the byte before a", entries, same, sumWith('`'), Outcome::kRefused},
      {"a sum in capitals", entries, same, sumWith('A'), Outcome::kRefused},
      {"a piece's line cut off in what the writer never writes", entries, same,
       [&](const UndoRecord& r) { return written(r) + "PIECE 5x"; }, Outcome::kRefused},
      // What the source held when each piece was named: -1 0 when it was
      // not known, or its size and sum.
      {"a source size below -1", entries, same, sourceTextOf(" -2 0\n"), Outcome::kRefused},
      {"an unknown source text with a sum", entries, same, sourceTextOf(" -1 5\n"),
       Outcome::kRefused},
      {"a source text of no bytes", entries, same, sourceTextOf(" 0 7\n"), Outcome::kApplied, 2},
      {"a number with a sign", entries, same,
       [&](const UndoRecord& r) {
         std::string text = written(r);
         return text.insert(6, "+");
       },
       Outcome::kRefused},
      {"the last piece cut off while it was added", entries, same,
       [&](const UndoRecord& r) {
         const std::string text = written(r);
         return text.substr(0, text.size() - 30);
       },
       Outcome::kApplied, 1},
      {"the last piece cut off in its line", entries, same,
       [&](const UndoRecord& r) {
         const std::string text = written(r);
         return text.substr(0, text.rfind("PIECE") + 9);
       },
       Outcome::kApplied, 1},
      {"the last piece's block lost in a power cut", entries, same,
       [&](const UndoRecord& r) {
         std::string text = written(r);
         const std::size_t last = text.rfind("PIECE");
         return text.replace(last, 20, std::string(20, '\0'));
       },
       Outcome::kApplied, 1},
      {"more written over than the Ctrl-Z search reaches", entries,
       [](UndoRecord& r) {
         r.writeStart = 0;
         r.size = 200;
         r.overwritten = std::string(200, '\x1A');
       },
       written, Outcome::kRefused},
      {"one byte more written over than the Ctrl-Z search reaches", entries,
       [&](UndoRecord& r) {
         r.overwritten = "\x1A" + std::string(128, 'j');
         r.size = r.writeStart + 129;
         r.head = entries.substr(0, 129);
       },
       written, Outcome::kRefused},
      // The bytes written over go back at the writing position.
      {"the whole of what the Ctrl-Z search reaches written over", entries,
       [&](UndoRecord& r) {
         r.overwritten = "\x1A" + std::string(127, 'j');
         r.size = r.writeStart + 128;
         r.head = entries.substr(0, 128);
       },
       written, Outcome::kApplied, 2},
      {"a created list that was not empty", entries, [](UndoRecord& r) { r.created = true; },
       written, Outcome::kRefused},
  };
  ScratchDir dir;
  const std::string journal = dir / "FILES.BBS.tamrik-undo";
  for (const Crafted& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string found = old + c.appended;
    ListFile list(dir, found);
    UndoRecord record;
    record.size = record.writeStart = static_cast<off_t>(old.size());
    record.listDevice = list.status().device;
    record.listInode = list.status().inode;
    c.header(record);
    // The header alone, as it is written, with the pieces as crafted.
    const std::string bytes = encodeUndoJournal(record) + c.pieces(record);
    dir.write("FILES.BBS.tamrik-undo", bytes);
    ASSERT_EQ(::chmod(journal.c_str(), 0600), 0);

    const auto began = std::chrono::steady_clock::now();
    const std::optional<UndoRecord> taken =
        takeUndoJournal(ListFile::fs(), list.path(), list.status());
    if (taken) list.undo(*taken);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - began;
    // Room for valgrind, where 200,000 pieces take some 12 s; a reading
    // that grew with the square of the pieces would take hours.
    EXPECT_LT(took.count(), 30.0) << "a hang guard, not a speed figure";

    switch (c.outcome) {
      case Outcome::kRefused: {
        EXPECT_FALSE(taken);
        EXPECT_EQ(dir.read("FILES.BBS.tamrik-undo"), bytes) << "left for the sysop";
        int refusal = 0;
        try {
          writeUndoJournal(ListFile::fs(), list.path(), list.status(), record);
        } catch (const RunError& error) {
          refusal = error.code();
        }
        EXPECT_EQ(refusal, kPathFileAccessError);
        EXPECT_EQ(dir.read("FILES.BBS"), found);
        break;
      }
      case Outcome::kDropped:
        EXPECT_FALSE(taken);
        EXPECT_FALSE(dir.exists("FILES.BBS.tamrik-undo"));
        EXPECT_EQ(dir.read("FILES.BBS"), found);
        break;
      case Outcome::kApplied:
        ASSERT_TRUE(taken);
        EXPECT_EQ(taken->pieces.size(), c.piecesRead);
        // Bytes no piece names are another program's: they stay.
        std::size_t named = 0;
        for (const AppendedPiece& piece : taken->pieces)
          named += static_cast<std::size_t>(piece.length);
        const std::string kept = c.appended.substr(std::min(named, c.appended.size()));
        EXPECT_EQ(dir.read("FILES.BBS"), old + record.overwritten + kept);
        break;
    }
    std::remove(journal.c_str());
  }
}

// The host's calls with every read coming back with at most `most` bytes,
// as a read of a file on some file systems may.
class ShortReads : public testing::FaultyFileSystem {
 public:
  explicit ShortReads(std::size_t most) : most_(most) {}
  long read(int fd, void* data, std::size_t size) override {
    return FaultyFileSystem::read(fd, data, std::min(size, most_));
  }

 private:
  std::size_t most_;
};

// However few bytes each read gives, every piece is read, up to the last:
// the second piece's sums reach past what the header and its own line
// looked ahead at, so reads of a byte end just where it ends.
TEST(UndoJournal, AJournalReadInShortReadsIsReadWhole) {
  const std::string old = "OLD\r\n", entries = numberedEntries(1, 6000);
  ScratchDir dir;
  for (const std::size_t most : {1, 2, 17, 4095}) {
    SCOPED_TRACE(most);
    ListFile list(dir, old + entries);
    UndoRecord record;
    record.size = record.writeStart = static_cast<off_t>(old.size());
    record.listDevice = list.status().device;
    record.listInode = list.status().inode;
    for (const auto& [at, length] : {std::pair<std::size_t, std::size_t>{0, 1},
                                     {1, 120000},
                                     {120001, std::string::npos}})
      record.pieces.push_back(describePiece(record.writeStart + static_cast<off_t>(at),
                                            entries.substr(at, length)));
    dir.write("FILES.BBS.tamrik-undo", encodeUndoJournal(record));
    ASSERT_EQ(::chmod((dir / "FILES.BBS.tamrik-undo").c_str(), 0600), 0);
    ShortReads fs(most);
    const std::optional<UndoRecord> taken = takeUndoJournal(fs, list.path(), list.status());
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->pieces.size(), 3u);
    list.undo(*taken);
    EXPECT_TRUE(dir.read("FILES.BBS") == old) << "the append taken out whole";
    std::remove((dir / "FILES.BBS.tamrik-undo").c_str());
  }
}

// A header with numbers the writer never writes is no journal of its,
// each number on its own: it stays, for the sysop. Its longest source
// path is one the writer keeps.
TEST(UndoJournal, AHeaderTheWriterNeverMakesIsRefused) {
  ScratchDir dir;
  const std::string journal = dir / "FILES.BBS.tamrik-undo";
  ListFile list(dir, "OLD\r\nNEW\r\n");
  const std::string piece = pieceText(describePiece(5, "NEW\r\n"));
  // created size writeStart length hasSource device inode sourceSize
  // modified changed pathLength listDevice listInode unixForm headLength,
  // then the source path, the bytes overwritten and the head.
  struct Header {
    const char* name;
    std::vector<long long> numbers;
    std::string bytes = "\x1AN";
    std::string pieces = "";  // none: the piece as written
  };
  const auto dev = static_cast<long long>(list.status().device);
  const auto ino = static_cast<long long>(list.status().inode);
  const Header base = {"as written", {0, 6, 5, 1, 0, 0, 0, 0, 0, 0, 0, dev, ino, 0, 1}};
  const auto with = [&](const char* name, std::size_t field, long long value,
                        std::string bytes = "\x1AN") {
    Header changed = base;
    changed.name = name;
    changed.numbers[field] = value;
    changed.bytes = std::move(bytes);
    return changed;
  };
  const auto text = [&](const Header& h) {
    std::string line;
    for (const long long number : h.numbers) line += (line.empty() ? "" : " ") + std::to_string(number);
    return "TAMRIK UNDO 3\n" + line + "\n" + h.bytes + "\nEND\n" +
           (h.pieces.empty() ? piece : h.pieces);
  };
  Header sourceWithoutSize = with("a source of no size", 4, 1, "a/b\x1AN");
  sourceWithoutSize.numbers[10] = 3;
  sourceWithoutSize.numbers[7] = -1;
  Header beforeTheList = with("a writing position before the list", 2, -1, "1234567N");
  beforeTheList.numbers[3] = 7;
  beforeTheList.pieces = pieceText(-1, 7, 1, {0});  // where it would begin
  const Header refused[] = {
      with("created 2", 0, 2),
      with("created, not empty", 0, 1),
      with("a source flag 2", 4, 2),
      with("a form 2", 13, 2),
      beforeTheList,
      with("a length not the overwritten bytes'", 3, 2, "\x1A\x1AN"),
      with("a head longer than the bytes overwritten", 14, 2, "\x1ANN"),
      sourceWithoutSize,
      with("a path without a source", 10, 3, "a/b\x1AN"),
  };
  dir.write("FILES.BBS.tamrik-undo", text(base));
  ASSERT_EQ(::chmod(journal.c_str(), 0600), 0);
  ASSERT_TRUE(takeUndoJournal(ListFile::fs(), list.path(), list.status()));
  for (const Header& h : refused) {
    SCOPED_TRACE(h.name);
    dir.write("FILES.BBS.tamrik-undo", text(h));
    ASSERT_EQ(::chmod(journal.c_str(), 0600), 0);
    EXPECT_FALSE(takeUndoJournal(ListFile::fs(), list.path(), list.status()));
    EXPECT_EQ(dir.read("FILES.BBS.tamrik-undo"), text(h));
  }

  // The longest path kept, of the inbound list held.
  dir.write("IN.BBS", "NEW\r\n");
  const int source = ListFile::fs().open(dir / "IN.BBS", O_RDONLY);
  ASSERT_GE(source, 0);
  FileStatus held;
  ASSERT_EQ(ListFile::fs().status(source, held), 0);
  UndoRecord record;
  record.size = 6;
  record.writeStart = 5;
  record.overwritten = "\x1A";
  record.listDevice = list.status().device;
  record.listInode = list.status().inode;
  record.source = markOf(std::string(4096, 'x'), held);
  record.pieces = {describePiece(5, "NEW\r\n")};
  dir.write("FILES.BBS.tamrik-undo", encodeUndoJournal(record));
  ASSERT_EQ(::chmod(journal.c_str(), 0600), 0);
  const std::optional<UndoRecord> taken =
      takeUndoJournal(ListFile::fs(), list.path(), list.status(), source);
  ListFile::fs().close(source);
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->source->path.size(), 4096u);
}

// The host's calls with every write taking one byte at most.
class WritesOfAByte : public testing::FaultyFileSystem {
 public:
  long write(int fd, const void* data, std::size_t size) override {
    return FaultyFileSystem::write(fd, data, std::min<std::size_t>(size, 1));
  }
};

// A journal is written whole or not at all: a short write is finished,
// and a write that takes nothing, as a full disk may answer, fails it.
TEST(UndoJournal, AJournalIsWrittenWholeOrNotLeft) {
  ScratchDir dir;
  ListFile list(dir, "OLD\r\nNEW\r\n");
  UndoRecord record;
  record.size = record.writeStart = 5;
  record.listDevice = list.status().device;
  record.listInode = list.status().inode;
  const std::string whole = encodeUndoJournal(record);
  const AppendedPiece piece = describePiece(5, "NEW\r\n");
  for (const int how : {testing::FaultyFileSystem::kShortWrite,
                        testing::FaultyFileSystem::kNothingWritten, ENOSPC}) {
    SCOPED_TRACE(how);
    for (const int nth : {1, 2}) {  // as it is begun, and as a piece is added
      testing::FaultyFileSystem fs;
      fs.failAt(testing::Call::kWrite, nth, how);
      int failure = 0;
      try {
        const JournalWritten written = writeUndoJournal(fs, list.path(), list.status(), record);
        extendUndoJournal(fs, list.path(), written.journal, piece);
      } catch (const RunError& error) {
        failure = error.code();
      }
      if (how == testing::FaultyFileSystem::kShortWrite) {
        EXPECT_EQ(failure, 0);
        EXPECT_EQ(dir.read("FILES.BBS.tamrik-undo"), whole + pieceText(piece));
      } else {
        EXPECT_EQ(failure, kDiskFull);
        if (nth == 1) EXPECT_FALSE(dir.exists("FILES.BBS.tamrik-undo"));
        else EXPECT_EQ(dir.read("FILES.BBS.tamrik-undo"), whole);
      }
      std::remove((dir / "FILES.BBS.tamrik-undo").c_str());
    }
  }
  WritesOfAByte fs;
  const JournalWritten written = writeUndoJournal(fs, list.path(), list.status(), record);
  extendUndoJournal(fs, list.path(), written.journal, piece);
  EXPECT_EQ(dir.read("FILES.BBS.tamrik-undo"), whole + pieceText(piece)) << "a byte at a time";
}

TEST(UndoJournal, AJournalCutOffInItsHeaderIsDropped) {
  ScratchDir dir;
  const std::string journal = dir / "FILES.BBS.tamrik-undo";
  ListFile list(dir, "OLD\r\nNEW\r\nTWO\r\n");
  UndoRecord record;
  record.size = 6;
  record.writeStart = 5;
  record.overwritten = "\x1A";
  record.head = "N";
  record.listDevice = list.status().device;
  record.listInode = list.status().inode;
  record.pieces = {describePiece(5, "NEW\r\n"), describePiece(10, "TWO\r\n")};
  const std::string text = encodeUndoJournal(record);
  const std::size_t header = text.find("PIECE"), second = text.find("PIECE", header + 1);
  ASSERT_NE(second, std::string::npos);
  // Cut off at every byte: in the header, its append had not begun; in a
  // piece, that piece was never written, and the header and the pieces
  // before it stand.
  for (std::size_t cut = 0; cut < text.size(); ++cut) {
    SCOPED_TRACE(::testing::PrintToString(text.substr(0, cut)));
    dir.write("FILES.BBS.tamrik-undo", text.substr(0, cut));
    ASSERT_EQ(::chmod(journal.c_str(), 0600), 0);
    const std::optional<UndoRecord> taken =
        takeUndoJournal(ListFile::fs(), list.path(), list.status());
    if (cut < header) {
      EXPECT_FALSE(taken);
      EXPECT_FALSE(dir.exists("FILES.BBS.tamrik-undo"));
    } else {
      ASSERT_TRUE(taken);
      EXPECT_EQ(taken->pieces.size(), cut < second ? 0u : 1u);
      EXPECT_EQ(taken->overwritten, "\x1A");
      EXPECT_EQ(taken->head, "N");
    }
  }
  for (const std::string& bytes : {std::string(header, '\0') + text.substr(header),
                                   std::string("TAMRIK UNDO 1\n0 5 5 0 0\n")}) {
    SCOPED_TRACE(::testing::PrintToString(bytes));
    dir.write("FILES.BBS.tamrik-undo", bytes);
    ASSERT_EQ(::chmod(journal.c_str(), 0600), 0);
    EXPECT_FALSE(takeUndoJournal(ListFile::fs(), list.path(), list.status()));
    EXPECT_FALSE(dir.exists("FILES.BBS.tamrik-undo"));
  }
  // A source path longer than the writer keeps is no journal of its: a
  // sparse file's claim to one would cost all its apparent size.
  const std::string longPath =
      "TAMRIK UNDO 3\n0 5 5 0 1 0 0 0 0 0 5000 0 0 0 0\n" + std::string(5000, 'x') + "\nEND\n";
  UndoRecord named = record;
  named.source = SourceMark{std::string(5000, 'x'), 1, 2, 3, 4, 5};
  EXPECT_EQ(encodeUndoJournal(named).find(std::string(4097, 'x')), std::string::npos);
  for (const std::string& bytes :
       {std::string("TAMRIK UNDO 4\n"), std::string("#!/bin/sh\n"),
        std::string("TAMRIK UNDO 2\n0 5 5 0 0 0 0 0 0 0 0 0 0 0 0 junk\n"),
        // Two numbers with something else than a blank between them.
        std::string("TAMRIK UNDO 3\n0 5 5 0 0 0 0 0 0 0 0 0 0 0x0\n"),
        // Digits, but more than the writer's longest line holds.
        "TAMRIK UNDO 3\n" + std::string(1000, '1') + "\n",
        // Cut off in what the writer never writes.
        std::string("TAMRIK UNDO 3\n0 5 x"), longPath}) {
    SCOPED_TRACE(bytes);
    dir.write("FILES.BBS.tamrik-undo", bytes);
    ASSERT_EQ(::chmod(journal.c_str(), 0600), 0);
    EXPECT_FALSE(takeUndoJournal(ListFile::fs(), list.path(), list.status()));
    EXPECT_TRUE(dir.exists("FILES.BBS.tamrik-undo")) << "not a journal the writer makes";
  }
}

// A journal of one piece as the previous form wrote it: the pieces say
// nothing of the source's text, which is judged by its mark alone.
std::string inPreviousForm(std::string journal) {
  journal.replace(0, 14, "TAMRIK UNDO 2\n");
  const std::size_t line = journal.find("PIECE");
  const std::size_t end = journal.find('\n', line);
  const std::size_t cut = journal.rfind(' ', journal.rfind(' ', end - 1) - 1);
  journal.erase(cut, end - cut);
  return journal;
}

// What the killed run had taken from its source, as the journal's pieces
// name it, against what the source the next run holds has now: only once
// it no longer starts with that text did the run empty it, and the append
// stands. A journal naming another file than the one held is judged by no
// file at all.
TEST(UndoJournal, TheSourceCountsAsEmptiedOnlyOnceItsTextIsGone) {
  const std::string text = "A.ARC  a\r\nB.ARC  b\r\n", moved = "A.ZIP  a\r\nB.ZIP  b\r\n";
  const std::string late = "LATE.ARC  added without a lock\r\n";
  enum class Fate { kApplied, kStands, kRefused };
  // How the source stands when the next run comes; the journal of the
  // previous form has the mark alone.
  struct Case {
    const char* name;
    std::function<void(const ScratchDir&)> since;
    Fate fate;
    bool markOnly = false;
    std::optional<off_t> claimed = {};  // the text the journal claims, if not the text's own
    std::optional<std::string> summed = {};  // the bytes of its sum, if not the text's own
  };
  const auto rewrite = [](const std::string& bytes) {
    // An editor's save: a new file renamed over the old, made while the
    // old one still stands, so that it cannot take the old one's inode.
    return [bytes](const ScratchDir& dir) {
      dir.write("IN.NEW", bytes);
      ASSERT_EQ(std::rename((dir / "IN.NEW").c_str(), (dir / "IN.BBS").c_str()), 0);
    };
  };
  const auto sparse = [&](const ScratchDir& dir) {
    ASSERT_EQ(::truncate((dir / "IN.BBS").c_str(), off_t{64} << 30), 0);
  };
  const Case cases[] = {
      {"unchanged", [](const ScratchDir&) {}, Fate::kApplied},
      {"a line added behind the text", [&](const ScratchDir& dir) { dir.write("IN.BBS", text + late); },
       Fate::kApplied},
      {"a hole of 64 GiB behind the text", sparse, Fate::kApplied},
      {"saved anew by an editor, the same text", rewrite(text), Fate::kRefused},
      {"saved anew, a line added", rewrite(text + late), Fate::kRefused},
      {"emptied", [](const ScratchDir& dir) { dir.write("IN.BBS", ""); }, Fate::kStands},
      {"emptied, then a new upload", [&](const ScratchDir& dir) { dir.write("IN.BBS", late); },
       Fate::kStands},
      {"a line cut off its end", [&](const ScratchDir& dir) { dir.write("IN.BBS", text.substr(0, 10)); },
       Fate::kStands},
      {"its text changed in place", [&](const ScratchDir& dir) { dir.write("IN.BBS", "A.ARC  x" + text.substr(8)); },
       Fate::kStands},
      {"removed: no list held", [](const ScratchDir& dir) { std::remove((dir / "IN.BBS").c_str()); },
       Fate::kRefused},
      {"a claim past the held list's end, which is a hole", sparse, Fate::kStands, false,
       (off_t{64} << 30) + 1},
      {"a claim over a hole of 64 GiB and a line added behind it",
       [&](const ScratchDir& dir) {
         sparse(dir);
         std::ofstream(dir / "IN.BBS", std::ios::binary | std::ios::app) << late;
       },
       Fate::kApplied, false, (off_t{64} << 30) + static_cast<off_t>(late.size()), text + late},
      // Every list starts with no text, however it changed.
      {"a claim of no text, the text changed in place since",
       [&](const ScratchDir& dir) { dir.write("IN.BBS", "A.ARC  x" + text.substr(8)); },
       Fate::kApplied, false, 0, ""},
      {"previous form, unchanged", [](const ScratchDir&) {}, Fate::kApplied, true},
      {"previous form, a line added", [&](const ScratchDir& dir) { dir.write("IN.BBS", text + late); },
       Fate::kStands, true},
      {"previous form, saved anew", rewrite(text), Fate::kRefused, true},
  };
  for (const bool tidying : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (tidying ? ", by a run with nothing to do" : ""));
      ScratchDir dir;
      dir.write("IN.BBS", text);
      ListFile list(dir, "OLD\r\n" + moved);
      UndoRecord record;
      record.size = record.writeStart = 5;
      record.source = testing::markOfFile(dir / "IN.BBS");
      record.listDevice = list.status().device;
      record.listInode = list.status().inode;
      record.pieces = {describePiece(5, moved)};
      StretchSum sum;
      sum.add(c.summed.value_or(text));
      record.pieces[0].read =
          SourceText{c.claimed.value_or(static_cast<off_t>(text.size())), sum.value()};
      const std::string journal =
          c.markOnly ? inPreviousForm(encodeUndoJournal(record)) : encodeUndoJournal(record);
      dir.write("FILES.BBS.tamrik-undo", journal);
      ASSERT_EQ(::chmod((dir / "FILES.BBS.tamrik-undo").c_str(), 0600), 0);
      // Time enough for a change to show in the mark.
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      c.since(dir);
      const int held = ::open((dir / "IN.BBS").c_str(), O_RDONLY | O_CLOEXEC);
      const auto began = std::chrono::steady_clock::now();
      if (tidying) {
        dropFinishedUndoJournal(ListFile::fs(), list.path(), held);
        EXPECT_EQ(dir.exists("FILES.BBS.tamrik-undo"), c.fate != Fate::kStands)
            << "left for the next append";
      } else {
        std::optional<UndoRecord> taken;
        bool refused = false;
        try {
          taken = takeUndoJournal(ListFile::fs(), list.path(), list.status(), held);
        } catch (const RunError& error) {
          refused = true;
          EXPECT_EQ(error.code(), kPathFileAccessError);
          EXPECT_EQ(error.cause(), HostCause::kJournalOtherInbound);
          EXPECT_EQ(error.hostPath(), dir / "FILES.BBS.tamrik-undo");
          EXPECT_EQ(error.detail(), dir / "IN.BBS") << "the list it names";
        }
        EXPECT_EQ(taken.has_value(), c.fate == Fate::kApplied);
        EXPECT_EQ(refused, c.fate == Fate::kRefused);
        if (c.fate == Fate::kRefused) {
          EXPECT_EQ(dir.read("FILES.BBS.tamrik-undo"), journal) << "left for the sysop";
        }
        if (taken) list.undo(*taken);
        EXPECT_EQ(dir.read("FILES.BBS"), c.fate == Fate::kApplied ? "OLD\r\n" : "OLD\r\n" + moved);
      }
      const std::chrono::duration<double> took = std::chrono::steady_clock::now() - began;
      EXPECT_LT(took.count(), 5.0) << "a hang guard: no hole is read";
      if (held >= 0) ::close(held);
    }
  }
}

void writeAt(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  EXPECT_EQ(::chmod(path.c_str(), 0600), 0) << path;
}

// The host's calls, with a record of every path opened.
class OpensRecorded : public testing::FaultyFileSystem {
 public:
  int open(const std::string& path, int flags, mode_t mode) override {
    opened.push_back(path);
    return FaultyFileSystem::open(path, flags, mode);
  }
  std::vector<std::string> opened;
};

// A journal its owner wrote to name anything as the killed run's source: a
// root-only file, a device, a FIFO, a directory. However its mark and its
// text are set, nothing it names is opened, the run holding another list
// ends on 75, and a run with nothing to do leaves it.
TEST(UndoJournal, NothingAJournalNamesIsOpened) {
  ScratchDir dir;
  dir.write("IN.BBS", "A.ARC  a\r\n");
  dir.write("SECRET", "root:$6$salt$hash:19000:0:99999:7:::\n");
  ASSERT_EQ(::chmod((dir / "SECRET").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((dir / "FIFO").c_str(), 0600), 0);
  for (const std::string& named : {dir / "SECRET", std::string("/dev/zero"), dir / "FIFO",
                                   dir.path()}) {
    for (const bool withText : {true, false}) {
      SCOPED_TRACE(named + (withText ? ", with the text's sum" : ", with its mark alone"));
      ListFile list(dir, "OLD\r\nA.ZIP  a\r\n");
      UndoRecord record;
      record.size = record.writeStart = 5;
      record.source = testing::markOfFile(named);
      record.listDevice = list.status().device;
      record.listInode = list.status().inode;
      record.pieces = {describePiece(5, "A.ZIP  a\r\n")};
      if (withText) {
        StretchSum sum;
        sum.add("root:");
        record.pieces[0].read = SourceText{5, sum.value()};
      }
      const std::string journal =
          withText ? encodeUndoJournal(record) : inPreviousForm(encodeUndoJournal(record));
      writeAt(dir / "FILES.BBS.tamrik-undo", journal);
      const int held = ::open((dir / "IN.BBS").c_str(), O_RDONLY | O_CLOEXEC);
      OpensRecorded fs;
      int refusal = 0;
      try {
        takeUndoJournal(fs, list.path(), list.status(), held);
      } catch (const RunError& error) {
        refusal = error.code();
      }
      dropFinishedUndoJournal(fs, list.path(), held);
      ::close(held);
      EXPECT_EQ(refusal, kPathFileAccessError);
      EXPECT_EQ(std::count(fs.opened.begin(), fs.opened.end(), named), 0);
      EXPECT_EQ(dir.read("FILES.BBS.tamrik-undo"), journal) << "left for the sysop";
      EXPECT_EQ(dir.read("FILES.BBS"), "OLD\r\nA.ZIP  a\r\n");
    }
  }
}

// The host's calls, where no journal may be removed, as in a directory
// files may be made in but not removed from (chattr +a).
class JournalsStay : public testing::FaultyFileSystem {
 public:
  int remove(const std::string& path) override {
    return path.ends_with(".tamrik-undo") ? -EPERM : FaultyFileSystem::remove(path);
  }
};

// A settled journal that may not be removed is written again in place
// where it is the running user's own and of one name; anything else leaves
// the append without a journal, and says why.
TEST(UndoJournal, ASettledJournalThatMayNotBeRemovedIsWrittenAgainInPlace) {
  UndoRecord finished;  // for a list replaced since: settled
  finished.size = finished.writeStart = 5;
  finished.listInode = 1;
  finished.pieces = {describePiece(5, "A.ZIP  a\r\n")};
  struct Case {
    const char* name;
    std::string standing;
    bool secondName;
    bool reused;
  };
  const Case cases[] = {
      {"emptied by the run before", "", false, true},
      {"a finished record", encodeUndoJournal(finished), false, true},
      {"cut off in its header", "TAMRIK UNDO 3\n0 5", false, true},
      {"emptied, with a second name", "", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    const std::string journal = dir / "FILES.BBS.tamrik-undo";
    ListFile list(dir, "OLD\r\n");
    writeAt(journal, c.standing);
    if (c.secondName) {
      ASSERT_EQ(::link(journal.c_str(), (dir / "ELSEWHERE").c_str()), 0);
    }
    UndoRecord record;
    record.size = record.writeStart = 5;
    record.listDevice = list.status().device;
    record.listInode = list.status().inode;
    record.pieces = {describePiece(5, "B.ZIP  b\r\n")};
    JournalsStay fs;
    const JournalWritten written = writeUndoJournal(fs, list.path(), list.status(), record);
    EXPECT_EQ(written.written, c.reused);
    EXPECT_EQ(written.whyNot.empty(), c.reused);
    EXPECT_EQ(dir.read("FILES.BBS.tamrik-undo"), c.reused ? encodeUndoJournal(record) : c.standing);
    if (c.reused) {
      extendUndoJournal(fs, list.path(), written.journal, describePiece(14, "C.ZIP  c\r\n"));
      UndoRecord extended = record;
      extended.pieces.push_back(describePiece(14, "C.ZIP  c\r\n"));
      EXPECT_EQ(dir.read("FILES.BBS.tamrik-undo"), encodeUndoJournal(extended));
    } else {
      EXPECT_TRUE(written.whyNot.starts_with(journal + " may be neither removed nor written"))
          << written.whyNot;
    }
  }
}

// The host's calls, with a hook before an open and after a removal that
// may put something under a name.
class PlantingFileSystem : public testing::FaultyFileSystem {
 public:
  std::function<void(const std::string& path, int flags)> beforeOpen;
  std::function<void(const std::string& path)> afterRemove;

  // A create is made as the caller asks for it, with no seam's refusal of
  // one without O_EXCL in between, so that a row sees what the call does.
  int open(const std::string& path, int flags, mode_t mode) override {
    if (beforeOpen) beforeOpen(path, flags);
    if ((flags & O_CREAT) == 0) return FaultyFileSystem::open(path, flags, mode);
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
    return fd < 0 ? -errno : fd;
  }
  int remove(const std::string& path) override {
    const int rc = FaultyFileSystem::remove(path);
    if (afterRemove) afterRemove(path);
    return rc;
  }
};

// Something put under the journal's name, before or while it is used: a
// link whose owner owns its target, followed by the rule for links, is
// still no journal, and nothing is read, written or made through it.
TEST(UndoJournal, NothingPlantedUnderTheJournalsNameIsUsed) {
  const std::string moved = "A.ZIP  a\r\n";
  struct Case {
    const char* name;
    // Plants, given the name, the target and the file system to hook.
    std::function<void(const std::string&, const std::string&, PlantingFileSystem&)> plant;
    enum Step { kRead, kCreate, kExtend } step;
  };
  const auto link = [](const std::string& name, const std::string& target) {
    std::remove(name.c_str());
    std::filesystem::create_symlink(target, name);
  };
  const Case cases[] = {
      {"a link under the name", [&](const std::string& name, const std::string& target,
                                    PlantingFileSystem&) { link(name, target); },
       Case::kRead},
      {"a link swapped in just before the journal is read",
       [&](const std::string& name, const std::string& target, PlantingFileSystem& fs) {
         writeAt(name, "x");  // a regular file when it is looked at
         fs.beforeOpen = [&, name, target](const std::string& path, int flags) {
           if (path == name && (flags & O_ACCMODE) == O_RDONLY) link(name, target);
         };
       },
       Case::kRead},
      {"a file planted once a settled journal is removed",
       [&](const std::string& name, const std::string&, PlantingFileSystem& fs) {
         writeAt(name, "TAMRIK UNDO 3\n");  // cut off: settled
         fs.afterRemove = [name](const std::string& path) {
           if (path == name) writeAt(name, "planted\n");
         };
       },
       Case::kCreate},
      {"a link swapped in before a piece is added",
       [&](const std::string& name, const std::string& target, PlantingFileSystem& fs) {
         fs.beforeOpen = [&, name, target](const std::string& path, int flags) {
           if (path == name && (flags & O_APPEND) != 0) link(name, target);
         };
       },
       Case::kExtend},
      {"a file renamed onto the name before a piece is added",
       [&](const std::string& name, const std::string&, PlantingFileSystem& fs) {
         fs.beforeOpen = [name](const std::string& path, int flags) {
           if (path != name || (flags & O_APPEND) == 0) return;
           writeAt(name + ".other", "planted\n");
           EXPECT_EQ(std::rename((name + ".other").c_str(), name.c_str()), 0);
         };
       },
       Case::kExtend},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    ListFile list(dir, "OLD\r\n" + moved);
    const std::string name = dir / "FILES.BBS.tamrik-undo", target = dir / "TARGET";
    // A journal that would take the append out, were it followed to.
    UndoRecord record;
    record.size = record.writeStart = 5;
    record.listDevice = list.status().device;
    record.listInode = list.status().inode;
    record.pieces = {describePiece(5, moved)};
    dir.write("TARGET", encodeUndoJournal(record));
    ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
    const std::string targetBytes = dir.read("TARGET");
    PlantingFileSystem fs;
    c.plant(name, target, fs);
    int raised = 0;
    try {
      if (c.step == Case::kRead) {
        EXPECT_FALSE(takeUndoJournal(fs, list.path(), list.status()));
      }
      if (const JournalWritten written = writeUndoJournal(fs, list.path(), list.status(), record);
          written.written)
        extendUndoJournal(fs, list.path(), written.journal, describePiece(5 + 9, "B.ZIP  b\r\n"));
    } catch (const RunError& error) {
      raised = error.code();
    }
    EXPECT_NE(raised, 0);
    if (c.step != Case::kExtend) {
      EXPECT_EQ(raised, kPathFileAccessError);
    }
    EXPECT_EQ(dir.read("TARGET"), targetBytes) << "nothing written through the link";
    EXPECT_EQ(dir.read("FILES.BBS"), "OLD\r\n" + moved) << "no journal applied";
    if (c.step == Case::kCreate || std::string(c.name).starts_with("a file renamed")) {
      EXPECT_EQ(dir.read("FILES.BBS.tamrik-undo"), "planted\n") << "nothing written to it";
    }
  }
}

// A list with a large hole, as a sparse file: rebuilding it without the
// append neither holds it in memory nor fills the hole on the disk.
TEST(UndoJournal, ARebuiltSparseListStaysSparse) {
  constexpr off_t kHole = 256 << 20;
  ScratchDir dir;
  dir.write("FILES.BBS", "OLD\r\n");
  ASSERT_EQ(::truncate((dir / "FILES.BBS").c_str(), kHole), 0);
  std::FILE* file = std::fopen((dir / "FILES.BBS").c_str(), "ab");
  std::fputs("LAST\r\n", file);
  std::fclose(file);
  UndoRecord record;
  record.size = record.writeStart = 5;
  record.pieces = {describePiece(5, std::string(9000, 'x'))};  // not there: zeros
  {
    ListFile list(dir);
    ASSERT_TRUE(list.undo(record));
  }
  struct stat rebuilt {};
  ASSERT_EQ(::stat((dir / "FILES.BBS").c_str(), &rebuilt), 0);
  EXPECT_EQ(rebuilt.st_size, kHole + 6 - 9000);
  EXPECT_LT(rebuilt.st_blocks * 512, 1 << 20) << "the hole stays a hole";
  file = std::fopen((dir / "FILES.BBS").c_str(), "rb");
  char start[5] = {}, end[6] = {};
  ASSERT_EQ(std::fread(start, 1, 5, file), 5u);
  std::fseek(file, -6, SEEK_END);
  ASSERT_EQ(std::fread(end, 1, 6, file), 6u);
  std::fclose(file);
  EXPECT_EQ(std::string(start, 5), "OLD\r\n");
  EXPECT_EQ(std::string(end, 6), "LAST\r\n");
}

}  // namespace
}  // namespace tamrik
