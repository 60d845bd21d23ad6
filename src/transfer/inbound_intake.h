// Taking the entries out of the inbound list. The list is locked from its
// read until it is emptied, and is emptied only after the entries are safe
// on the disk in the outbound list.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <utility>

#include "textfile/text_file.h"
#include "textfile/undo_journal.h"
#include "transfer/line_table.h"

namespace tamrik {

// The most text an inbound list may hold, some eight million entries: far
// beyond the largest lists boards keep, and well inside a small machine's
// memory. A longer list ends on error 14 with nothing changed.
inline constexpr std::size_t kMaxListText = std::size_t{512} << 20;

class InboundList {
 public:
  // `toLook` opens the list for reading alone and takes a shared lock: a
  // list that is only looked at, never emptied.
  InboundList(TextFileTable& files, std::string listName, std::size_t maxText = kMaxListText,
              bool toLook = false)
      : files_(files), listName_(std::move(listName)), maxText_(maxText), toLook_(toLook) {}
  ~InboundList();
  InboundList(const InboundList&) = delete;
  InboundList& operator=(const InboundList&) = delete;

  // Reads every line into the table after making sure the list can be
  // written and taking its lock. Changes nothing on disk.
  void take(LineTable& table);
  // Lines written to the list since it was read (by someone who took no
  // lock), added to the table; false when there are none.
  bool takeGrowth(LineTable& table);
  // Empties the list and syncs it to the disk.
  void empty();
  // Nothing was moved: empties the list as empty() does, but leaves one
  // that is empty already untouched, its time too, and unsynced unless
  // `syncIfEmpty`.
  void emptyUnlessEmpty(bool syncIfEmpty);
  // The list still holds bytes (or cannot be examined).
  bool holdsText();
  // The emptying cut the list down, whether or not its sync then worked.
  bool cutDown() const { return cutDown_; }
  // The list's mark for the undo journal, from its descriptor as it is
  // now; raises where it cannot be examined.
  SourceMark mark();
  // Reads the list again from its start into a table emptied first, after
  // a killed append to it was taken out; `rebuilt` is the new file that
  // took the list's place, if it was rebuilt, which is opened and locked
  // in its place and must be that file.
  void takeAgain(LineTable& table, const FileStatus* rebuilt);

  const FileStatus& identity() const { return identity_; }
  // The list, open for reading and writing and locked (for reading alone
  // under a shared lock when only looked at), for the rest of the run.
  int descriptor() const { return guard_; }
  const std::string& hostPath() const { return hostPath_; }
  // How its lines end, as it was read; lines added later are read the same.
  LineForm form() const { return form_; }
  // The bytes read so far, growth included, as the undo journal names
  // them: kept current by every read, so that it may be pointed at.
  const SourceText& textRead() const { return textRead_; }

 private:
  // Reads the list from `offset` to its end into the table.
  void readFrom(off_t offset, LineTable& table);
  // The bytes of a line end at textEnd_ that end the last line read.
  off_t lineEndOwed();
  // Sums the bytes read since the last time into textRead_.
  void sumText();

  TextFileTable& files_;
  std::string listName_;
  std::size_t maxText_;
  bool toLook_;
  std::string hostPath_;
  int guard_ = -1;         // the list, open and locked as descriptor() says
  FileStatus identity_;
  LineForm form_ = LineForm::kDos;
  off_t sizeRead_ = 0;     // the list's size when it was read
  off_t textEnd_ = 0;      // where the text read ended
  SourceText textRead_;    // of the bytes up to textEnd_
  StretchSum textSum_;
  bool cutDown_ = false;
};

// Reads the inbound list named `listName` into `table`; the returned hold
// keeps it locked until it is emptied or the run ends.
void takeInboundList(InboundList& inbound, LineTable& table);

}  // namespace tamrik
