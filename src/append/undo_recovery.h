// What acts on an append's undo journal (append/journal_format.h) on the
// disk: the append writes, extends and removes it; a run that finds one
// left behind judges the source it names, takes the killed append out of
// the list, settles the journal or drops a finished one, and a dry run
// says which it would do.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "append/file_replace.h"
#include "append/journal_format.h"
#include "append/writing_position.h"
#include "errors/run_error.h"
#include "host/file_system.h"
#include "listtext/line_form.h"

namespace tamrik {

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
// without it (append/file_replace.h), keeping what another program added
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
