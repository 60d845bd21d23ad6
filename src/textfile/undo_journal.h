// The undo journal of an append: a small file beside the list that says
// how to put the list back as it was before the append. It is on the disk
// before the first byte of the append is, and is removed only once the
// append is. A run that finds one left behind by a run that was killed
// puts the list back first, so no line of a cut-off append stays.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "errors/run_error.h"
#include "host/file_system.h"
#include "listtext/line_form.h"
#include "textfile/file_replace.h"
#include "textfile/writing_position.h"

namespace tamrik {

// The list the appended lines were taken from, as it was when the first
// piece was named. A journal whose pieces carry no source text (one of the
// previous form, or a current one without it) judges the source by it:
// while it is still so, it has not been emptied; once it has changed, the
// append stands. Its device and inode say which list it was; the path is
// there for a sysop who reads the journal, and is never opened.
struct SourceMark {
  std::string path;
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  long long modifiedNs = 0;
  long long changedNs = 0;

  bool operator==(const SourceMark&) const = default;
};

// What the source list held when a piece was named: its first `size`
// bytes, with this checksum (StretchSum::addText, NUL bytes left out).
// The source counts as emptied by
// the killed run only once it no longer starts with that text: what an
// uploader adds behind it, or an editor saving the same text anew, leaves
// the entries there.
struct SourceText {
  off_t size = 0;
  std::uint64_t sum = 0;

  bool operator==(const SourceText&) const = default;
};

// The block of the file whose stretches the checksums cover.
inline constexpr off_t kStretchBlock = 4096;

// One piece of an append, written in one go: where it starts, how long it
// is, and a checksum of each stretch of it that lies in one 4 KiB block of
// the file. A kill stops a write only at such a block's edge, and a power
// cut keeps or loses whole blocks, so these tell what of the piece is
// there.
struct AppendedPiece {
  off_t offset = 0;
  off_t length = 0;
  std::vector<std::uint64_t> sums;
  // The source's text the append had taken so far, where it is known.
  std::optional<SourceText> read;
};

struct UndoRecord {
  bool created = false;  // the list did not exist: it goes back to empty
  off_t size = 0;        // its length before the append
  off_t writeStart = 0;  // where the append began
  std::string overwritten;  // the bytes from writeStart to size
  std::optional<SourceMark> source;
  // The source's text as the last whole piece names it; nothing where it
  // does not (a journal of the previous form has only the mark).
  std::optional<SourceText> sourceText;
  // The list it is for: one that was replaced since is not put back.
  dev_t listDevice = 0;
  ino_t listInode = 0;
  LineForm form = LineForm::kDos;
  std::string head;  // what the append writes over `overwritten`
  std::vector<AppendedPiece> pieces;
  // The journal file a record was read from, or written as: the only one
  // its later writes may go to.
  FileStatus journal;
};

// The checksum of a stretch, taken over bytes given in parts, a word at a
// time: for telling our own bytes from others', which nobody picks to
// collide.
class StretchSum {
 public:
  void add(std::string_view bytes);
  // Adds `bytes` with their NUL bytes left out: the sum of a list's text,
  // which a reader drops NULs from, so that the holes of a sparse file
  // need not be read to sum it.
  void addText(std::string_view bytes);
  std::uint64_t value() const;

 private:
  static constexpr std::size_t kHeld = 32;
  void mixBlock(const char* block);
  std::uint64_t lanes_[4] = {0x9E3779B97F4A7C15ULL, 0xC2B2AE3D27D4EB4FULL,
                             0x165667B19E3779F9ULL, 0x27D4EB2F165667C5ULL};
  std::uint64_t length_ = 0;
  char held_[kHeld] = {};  // the bytes of a block of words not yet whole
};

// The piece of bytes written from `offset` on, given in parts.
class PieceSummer {
 public:
  explicit PieceSummer(off_t offset) : piece_{offset, 0, {}, std::nullopt} {}
  void add(std::string_view bytes);
  AppendedPiece finish();

 private:
  AppendedPiece piece_;
  StretchSum stretch_;  // of the block not yet summed up
};

// The piece that `bytes` make written at `offset`.
AppendedPiece describePiece(off_t offset, std::string_view bytes);

// The mark of the list at `path` whose status is `status`.
SourceMark markOf(std::string path, const FileStatus& status);

// Whether the file open at `fd` starts with `text`: read through that
// descriptor alone, never past its size, its holes skipped unread (they
// hold NUL bytes, which the sum leaves out). The descriptor's offset is
// left anywhere: its readers seek before they read. A failed read raises
// its error: a list that cannot be read is never taken for one emptied.
bool startsWithText(FileSystem& fs, int fd, const SourceText& text);

// What became of the source of the run that wrote `record`, judged against
// the inbound list this run holds open at `sourceFd` (-1 for none) and
// nothing else, and only where the journal's owner (`journalOwner`) may
// read that list: a journal's word opens no file and reads none its writer
// could not, so that someone who may write a journal learns nothing of a
// file they could not read.
enum class SourceFate {
  kKept,     // it still holds the text (or its mark): the append is undone
  kEmptied,  // the killed run emptied it: the append stands
  kUnjudged, // it names another file than the one held, or one its owner may not read
};
// With the source's text, emptied once the source no longer starts with
// it; from a journal of the previous form, once its mark has changed. A
// record without a source is always kept. A source that cannot be looked
// at or read raises its error.
SourceFate judgeSource(FileSystem& fs, const UndoRecord& record, int sourceFd,
                       uid_t journalOwner);

std::string undoJournalPath(const std::string& listPath);

// The journal's bytes as writeUndoJournal lays them out: the record, then
// each of its pieces as extendUndoJournal adds them.
std::string encodeUndoJournal(const UndoRecord& record);

// Whether an append has its journal, and if not, why not.
struct JournalWritten {
  bool written = false;
  std::string whyNot;
  FileStatus journal;  // the file written, where it was
};

// Writes the journal of an append to the list at `listPath` (`list`, as
// its open descriptor says), whose source this run holds at `sourceFd`.
// Raises the error number of the host failure it meets. No journal is
// written in a directory the user may not write: not written then, and
// why. A journal is made new, never written through a name that stands
// already: something there raises 75, unless it is a settled journal
// (takeUndoJournal drops it) that may not be removed (an append-only
// directory): one that is the running user's own, regular and of one
// name, is emptied and written again in place; any other leaves the
// append without a journal. It is synced, with its directory, before it
// returns, so it is on the disk before any byte of the pieces it names.
JournalWritten writeUndoJournal(FileSystem& fs, const std::string& listPath,
                                const FileStatus& list, const UndoRecord& record,
                                int sourceFd = -1);
// Adds the next piece of the append to its journal, synced. A piece cut
// off while it was added was not written either: it is left out on reading.
// Only the journal written (`journal`) is extended: anything put under its
// name since raises 75.
void extendUndoJournal(FileSystem& fs, const std::string& listPath, const FileStatus& journal,
                       const AppendedPiece& piece);
// A journal that may not be removed is emptied, so that every later run
// reads it as settled; that is all an append-only directory (EPERM) lets
// it be, and nothing raises then; any other failure to remove it raises.
// The file emptied is only ever `journal`, the one read or written.
void removeUndoJournal(FileSystem& fs, const std::string& listPath, const FileStatus& journal);
// As removeUndoJournal, for a journal whose append was just taken out: one
// that may not be removed but was emptied is settled, and nothing raises.
void settleUndoJournal(FileSystem& fs, const std::string& listPath, const FileStatus& journal);

// The record left for the list at `listPath`, as it is now (`list`), if
// there is a whole one that still has to be applied; its source is judged
// against the inbound list held at `sourceFd` (judgeSource). A journal cut
// off while it was written (it ends inside its header, or its header holds
// a block a power cut lost: its append had not begun), one whose source
// was emptied since (its append was finished) and one for a file that was
// replaced since are removed instead, or left where they may not be
// removed. A piece cut off while it was added is left out of the record.
// One whose source is another file than the one held cannot be judged:
// it stays, and the run ends on 75 before anything changes, naming it.
//
// Only a regular file owned by root or by the list's owner, and writable
// by its owner alone, is read, and only a journal as the writer lays it
// out: pieces back to back from the writing position, one sum for each
// 4 KiB block a piece reaches into, nothing after the last piece, and no
// number that does not fit. Any other journal, and one whose writing
// position lies past the list's end, stays for the sysop to look at, and
// the append's own journal cannot then be made: the append raises 75
// before it writes anything (writeUndoJournal), so that its rollback
// removes a list the open created. Reading takes time and memory in
// proportion to the journal's size.
std::optional<UndoRecord> takeUndoJournal(FileSystem& fs, const std::string& listPath,
                                          const FileStatus& list, int sourceFd = -1);

// As takeUndoJournal, for the journal beside the inbound list, which no
// append of this run makes: one that stands and may not be acted on raises
// 75 with its cause at once, rather than let the list's lines move with
// what a killed run may have left in them.
std::optional<UndoRecord> takeInboundUndoJournal(FileSystem& fs, const std::string& listPath,
                                                 const FileStatus& list, int sourceFd);

// Removes the journal of an append that was finished but not tidied up (a
// run killed just after emptying its source, held at `sourceFd`). Any
// other journal stays for the next append to the list. Raises nothing.
void dropFinishedUndoJournal(FileSystem& fs, const std::string& listPath, int sourceFd);

// Puts the list open at `fd` back as the record says and syncs it.
void applyUndo(FileSystem& fs, int fd, const UndoRecord& record);

// Takes a cut-off append out of the list at `listPath`, open at `fd` and
// locked: in place when nothing follows it, or else by rebuilding the list
// without it (textfile/file_replace.h), keeping what another program added
// since: the text before the writing position, one line end where the
// other program's lines would otherwise continue a cut-off line, those
// lines, and the bytes the append wrote over (unless they already end
// them). The list is read a MiB at a time and only where the record points
// or the rebuild copies from. True when the list was rebuilt: `fd` then no
// longer names it, and `rebuilt` (if given) is the new file's status.
bool undoAppend(FileSystem& fs, int fd, const std::string& listPath, const FileStatus& list,
                const UndoRecord& record, FileStatus* rebuilt = nullptr);

// How undoAppend takes the append out: in place (cut back and the bytes
// written over put back), or by a rebuild; either way the list is left
// holding `parts`, one after the other. They name `record`'s bytes and the
// list open at `fd`, and last as long as both.
struct TakeBack {
  bool inPlace = true;
  std::vector<TextPart> parts;
};
TakeBack planTakeBack(FileSystem& fs, int fd, const FileStatus& list, const UndoRecord& record);

// What a run will do with the journal beside the list at `listPath`
// (`list`, open at `fd`), its source held at `sourceFd`; found by reading
// alone, for a dry run.
struct JournalPreview {
  enum Kind {
    kNone,      // no journal stands there
    kDropped,   // settled: it goes, and the list stays as it is
    kTakenOut,  // the killed append comes out first; `after` is the list then
    kRefused,   // the run ends on `refusal` (75) before anything changes
  } kind = kNone;
  std::optional<RunError> refusal;
  WritingPosition after;
};
JournalPreview previewUndoJournal(FileSystem& fs, const std::string& listPath, int fd,
                                  const FileStatus& list, int sourceFd, LineForm listless);

}  // namespace tamrik
