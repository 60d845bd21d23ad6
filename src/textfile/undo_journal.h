// The undo journal of an append: a small file beside the list that says
// how to put the list back as it was before the append. It is on the disk
// before the first byte of the append is, and is removed only once the
// append is. A run that finds one left behind by a run that was killed
// puts the list back first, so no line of a cut-off append stays.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

#include "textfile/file_system.h"

namespace tamrik {

// The list the appended lines were taken from, as it was when they were.
// While it is still so, it has not been emptied, and putting the appended
// list back loses nothing; once it has changed, the append stands.
struct SourceMark {
  std::string path;
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  long long modifiedNs = 0;
  long long changedNs = 0;

  bool operator==(const SourceMark&) const = default;
};

struct UndoRecord {
  bool created = false;  // the list did not exist: it goes back to empty
  off_t size = 0;        // its length before the append
  off_t writeStart = 0;  // where the append began
  std::string overwritten;  // the bytes from writeStart to size
  std::optional<SourceMark> source;
};

// The mark of the file at `path` as it is now, if it can be examined.
std::optional<SourceMark> markOf(FileSystem& fs, const std::string& path);

std::string undoJournalPath(const std::string& listPath);

// Each raises the error number of the host failure it meets. No journal is
// written in a directory the user may not write: false then. A journal is
// only ever made new, never written through a name that stands already:
// something there raises 75.
bool writeUndoJournal(FileSystem& fs, const std::string& listPath,
                      const UndoRecord& record);
void removeUndoJournal(FileSystem& fs, const std::string& listPath);
// The record left for this list, if there is a whole one that still has
// to be applied: a journal cut off while it was written (its append had
// not begun) and one whose source list has changed since (its append was
// finished) are removed instead. Only a regular file owned by root or by
// the list's owner, and writable by its owner alone, is read: any other
// journal raises 75, and stays for the sysop to look at.
std::optional<UndoRecord> takeUndoJournal(FileSystem& fs, const std::string& listPath,
                                          uid_t listOwner);
// Removes the journal of an append that was finished but not tidied up (a
// run killed just after emptying its source). Any other journal stays for
// the next append to the list. Raises nothing.
void dropFinishedUndoJournal(FileSystem& fs, const std::string& listPath);

// Puts the list open at `fd` back as the record says and syncs it.
void applyUndo(FileSystem& fs, int fd, const UndoRecord& record);

}  // namespace tamrik
