// The mark an undo journal gives a source list, read off the disk.
#pragma once

#include <string>

#include "textfile/file_system.h"
#include "textfile/undo_journal.h"

namespace tamrik::testing {

inline FileStatus statusOfFile(const std::string& path) {
  FileStatus status;
  systemFileSystem().statusOf(path, status);
  return status;
}

inline SourceMark markOfFile(const std::string& path) { return markOf(path, statusOfFile(path)); }

// Writes the journal of an append to the list at `path`; whether it was.
inline bool journalWritten(const std::string& path, const UndoRecord& record) {
  return writeUndoJournal(systemFileSystem(), path, statusOfFile(path), record).written;
}

}  // namespace tamrik::testing
