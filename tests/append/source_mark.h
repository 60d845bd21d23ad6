// The mark an undo journal gives a source list, read off the disk.
#pragma once

#include <string>

#include "append/undo_recovery.h"
#include "host/file_system.h"

namespace tamrik::testing {

inline FileStatus statusOfFile(const std::string& path) {
  FileStatus status;
  systemFileSystem().statusOf(path, status);
  return status;
}

inline SourceMark markOfFile(const std::string& path) { return markOf(path, statusOfFile(path)); }

// The journal a run killed just after appending `appended` at `at` to the
// list at `list` leaves, naming the list at `source` as the one it read,
// whose text then was `read`.
inline UndoRecord killedAppend(const std::string& list, off_t at, const std::string& appended,
                               const std::string& source, const std::string& read) {
  const FileStatus listed = statusOfFile(list);
  UndoRecord record;
  record.size = record.writeStart = at;
  record.source = markOfFile(source);
  record.listDevice = listed.device;
  record.listInode = listed.inode;
  record.pieces = {describePiece(at, appended)};
  StretchSum sum;
  sum.add(read);
  record.pieces[0].read = SourceText{static_cast<off_t>(read.size()), sum.value()};
  return record;
}

// Writes the journal of an append to the list at `path`; whether it was.
inline bool journalWritten(const std::string& path, const UndoRecord& record) {
  return writeUndoJournal(systemFileSystem(), path, statusOfFile(path), record).written;
}

}  // namespace tamrik::testing
