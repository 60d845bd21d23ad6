// Taking the entries out of the inbound list. The list is locked from its
// read until it is emptied, and is emptied only after the entries are safe
// on the disk in the outbound list.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "append/journal_format.h"
#include "errors/host_errors.h"
#include "textfile/text_file.h"
#include "transfer/line_table.h"

namespace tamrik {

// The most text an inbound list may hold, some eight million entries: far
// beyond the largest lists boards keep, and well inside a small machine's
// memory. A longer list ends on error 14 with nothing changed.
inline constexpr std::size_t kMaxListText = std::size_t{512} << 20;

// The rounds of growth given to a writer that keeps adding lines before
// the run leaves the entries where they are.
inline constexpr int kGrowthRounds = 100;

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
  // The last look before the emptying. Takes a write lease on the list
  // where one can be had, trying for a few milliseconds while another
  // program has it open: until empty() lets it go, no other program can
  // open the list, to add a line or otherwise. Then tells whether the list
  // is as last read: false when it grew since, and the lease is let go.
  bool holdUnchanged();
  // Empties the list, lets go of the lease, and syncs the list to the disk.
  void empty();
  // Lets go of the lease, where one is held.
  void letGo();
  // Nothing was moved: empties the list as empty() does, after the same
  // last look, but leaves one that is empty already untouched, its time
  // too, and unsynced unless `syncIfEmpty`. False, with nothing emptied,
  // when lines added meanwhile hold something to move: they are in the
  // table then.
  bool emptyUnlessEmpty(LineTable& table, bool syncIfEmpty);
  // The last try for a lease, as holdUnchanged() last made it: 0 when it
  // held one, or the negated errno (-EAGAIN when another program kept the
  // list open throughout); 0 too where it never tried.
  int leaseRefused() const { return leaseRefused_; }
  // Error 70, naming the list: a writer that never pauses.
  [[noreturn]] void refuseStillGrowing() const;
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
  // Reads the whole list into the table, with room for as much as it may
  // hold.
  void readWhole(LineTable& table);
  // Reads the list from `offset` to its end into the table, summing the
  // bytes read into textRead_.
  void readFrom(off_t offset, LineTable& table);
  // The bytes of a line end at textEnd_ that end the last line read.
  off_t lineEndOwed();
  // Sums the `count` bytes at textEnd_, which are not read again as lines;
  // returns where they end.
  off_t sumOnly(off_t count);
  // A failure, naming the list.
  [[noreturn]] void raiseHost(FileStep fileStep, int negatedErrno, std::uint16_t step) const;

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
  bool leased_ = false;
  int leaseRefused_ = 0;
};

// Reads the inbound list named `listName` into `table`; the returned hold
// keeps it locked until it is emptied or the run ends.
void takeInboundList(InboundList& inbound, LineTable& table);

}  // namespace tamrik
