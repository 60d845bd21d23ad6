// An append to a list, kept undoable until it is finished.
//
// Where it writes: at the first Ctrl-Z among the list's last 128 bytes, or
// at its end when there is none. When only Ctrl-Z and NUL bytes follow that
// Ctrl-Z, the lines write over that padding; when other text follows it
// (say an entry a Unix tool added behind it), the lines go in before the
// Ctrl-Z instead, and the Ctrl-Z and everything after it are written back
// behind them unchanged, so that nothing is overwritten. A text that ends
// mid-line gets a line end first. The lines take the form of the last line
// end before the writing position, or the lines' own for a list without
// one.
//
// Each piece of the append is named in the undo journal beside the list
// (append/journal_format.h) before any byte of it is written, so that a run
// killed or cut off by a power loss is taken back out by the next append;
// a failure puts the list back as it was at once.
#pragma once

#include <sys/types.h>

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "append/journal_format.h"
#include "append/writing_position.h"
#include "host/file_system.h"
#include "listtext/line_form.h"

namespace tamrik {

// Where the lines an append writes come from, and what that means for the
// list: the undo journal names the source by `mark`, and each piece says
// what `read` then held (the source's text taken so far, kept current by
// its reader while the append lasts), so that the journal stands only
// until the source is emptied; a list the open creates gets the permission bits
// `createMode` (and, made by root, the owner and group of its directory);
// a list without a line end takes the lines' `form`. A journal a killed
// run left is judged against the source held open at `sourceFd` alone.
struct AppendOrigin {
  std::optional<SourceMark> mark;
  mode_t createMode = 0644;
  LineForm form = LineForm::kDos;
  const SourceText* read = nullptr;
  int sourceFd = -1;
};

// A piece on its way: its parts gathered, to be summed a cache's worth at
// a time or written a MiB at a time; its sums; and its bytes over the
// list's old tail. One that begins over the old tail, after the first
// piece, is named as two: the bytes up to the list's old end, and the rest
// (`past`). The first is named whole: its head tells its bytes over the
// old tail.
struct PieceInProgress {
  static constexpr std::size_t kSumAtLeast = 64 * 1024;
  static constexpr std::size_t kSumWhereItLies = 4 * 1024;
  static constexpr std::size_t kWriteAtLeast = 1 << 20;

  PieceInProgress(off_t offset, off_t oldEnd)
      : summer(offset),
        past(std::max(offset, oldEnd)),
        split(static_cast<std::size_t>(std::max(oldEnd - offset, off_t{0}))) {}
  std::string gathered;
  PieceSummer summer;
  PieceSummer past;
  std::size_t split;  // the bytes summed by `summer`, at most
  std::size_t summed = 0;
  std::string head;
};

class AppendGuard {
 public:
  // The list at `hostPath`, open at `fd` (which stays its owner's), locked,
  // with what a killed run left already taken out; `atOpen` says whether
  // the open created it and which file it is. Finds the writing position.
  AppendGuard(FileSystem& fs, int fd, std::string hostPath, UndoRecord atOpen,
              const AppendOrigin& origin);

  LineForm form() const { return form_; }
  // Why the append goes without an undo journal, once its first piece is
  // named; empty while it has one.
  const std::string& withoutJournal() const { return withoutJournal_; }
  // The text before the writing position ends mid-line.
  bool needsLineEnd() const { return needsLineEnd_; }
  // Where the list's own text before the lines ends, as the open found it,
  // and the text of it that goes back behind the lines.
  off_t writeStart() const { return atOpen_.writeStart; }
  const std::string& behind() const { return tail_; }

  // A line and its line end, kept until the next flush.
  void add(std::string_view line);
  // Writes what `feed` gives, as one piece named in the journal first,
  // without holding all of it in memory. `feed` is called twice with a
  // sink of string_views, and gives it the same parts in the same order
  // each time: once to sum them up, once to write them.
  template <typename Feed>
  void write(const Feed& feed) {
    flush();
    PieceInProgress piece(appendAt_, journalTried_ ? atOpen_.size : appendAt_);
    piece.gathered.reserve(PieceInProgress::kWriteAtLeast + PieceInProgress::kSumAtLeast);
    feed([&](std::string_view part) {
      // A part of a few KiB is summed where it lies; smaller ones gathered.
      if (piece.gathered.empty() && part.size() >= PieceInProgress::kSumWhereItLies)
        return sumPart(piece, part);
      piece.gathered += part;
      if (piece.gathered.size() >= PieceInProgress::kSumAtLeast) sumGathered(piece);
    });
    if (!namePiece(piece)) return;
    feed([&](std::string_view part) {
      piece.gathered += part;
      if (piece.gathered.size() >= PieceInProgress::kWriteAtLeast)
        writePiecePart(piece.gathered, false);
    });
    writePiecePart(piece.gathered, true);
  }
  // Writes what add() kept.
  void flush();
  // Flushes, and syncs the list to the disk.
  void sync();
  // Flushes, puts the text that stood behind the writing position back
  // behind the lines, and syncs that. No line may be added afterwards.
  void finish();
  // Drops the undo journal: from here on a kill leaves the lines written
  // so far in the list.
  void disarm();
  // As finish, without the sync, and drops the journal.
  void close();
  // Puts the list back as it was (its length and the bytes written over,
  // or no file if the open created it). Raises nothing: what it cannot put
  // back, the journal keeps for the next append to the list.
  void rollBack();

 private:
  void position(const AppendOrigin& origin);
  // Sums the piece's next bytes, `part`, noting its head.
  void sumPart(PieceInProgress& piece, std::string_view part);
  void sumGathered(PieceInProgress& piece);
  // Names the piece summed up in the journal; false for an empty one.
  bool namePiece(PieceInProgress& piece);
  // Names the next piece in the journal, written with the piece's `head`
  // (its bytes over the list's old tail) the first time.
  void journalPiece(AppendedPiece piece, std::string_view head);
  // Writes `bytes` at the writing position; unless `all`, only up to a
  // block's edge, and the rest stays in `bytes`.
  void writePiecePart(std::string& bytes, bool all);
  // The text behind the writing position, back behind the lines; false
  // when there was none to write.
  bool writeTail();

  FileSystem& fs_;
  int fd_;
  std::string hostPath_;
  UndoRecord atOpen_;      // the list as it was, to put it back
  const SourceText* sourceRead_;  // what each piece names the source as holding
  LineForm form_ = LineForm::kDos;
  bool needsLineEnd_ = false;
  std::string tail_;       // text behind the Ctrl-Z, written back last
  bool tailWritten_ = false;
  int sourceFd_;
  bool journalled_ = false;
  FileStatus journal_;         // the journal written, where it was
  std::string withoutJournal_;
  bool journalTried_ = false;  // by the first piece, which writes the journal
  std::string pending_;        // added but not yet flushed
  off_t appendAt_ = 0;         // where the next piece goes
};

}  // namespace tamrik
