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

struct UndoRecord {
  bool created = false;  // the list did not exist: it goes back to empty
  off_t size = 0;        // its length before the append
  off_t writeStart = 0;  // where the append began
  std::string overwritten;  // the bytes from writeStart to size
};

std::string undoJournalPath(const std::string& listPath);

// Each raises the error number of the host failure it meets. No journal is
// written in a directory the user may not write.
void writeUndoJournal(FileSystem& fs, const std::string& listPath,
                      const UndoRecord& record);
void removeUndoJournal(FileSystem& fs, const std::string& listPath);
// The record left for this list, if there is a whole one. A journal cut
// off while it was written is removed: its append had not begun.
std::optional<UndoRecord> takeUndoJournal(FileSystem& fs, const std::string& listPath);
// Puts the list open at `fd` back as the record says and syncs it.
void applyUndo(FileSystem& fs, int fd, const UndoRecord& record);

}  // namespace tamrik
