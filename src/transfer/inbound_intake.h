// Taking the entries out of the inbound list. The list is locked from its
// read until it is emptied, and is emptied only after the entries are safe
// on the disk in the outbound list.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "append/journal_format.h"
#include "errors/host_errors.h"
#include "listtext/list_stream.h"
#include "textfile/text_file.h"

namespace tamrik {

// The rounds of growth given to a writer that keeps adding lines before
// the run leaves the entries where they are.
inline constexpr int kGrowthRounds = 100;

class InboundList {
 public:
  // `toLook` opens the list for reading alone and takes a shared lock: a
  // list that is only looked at, never emptied.
  InboundList(TextFileTable& files, std::string listName, bool toLook = false)
      : files_(files), listName_(std::move(listName)), toLook_(toLook) {}
  ~InboundList();
  InboundList(const InboundList&) = delete;
  InboundList& operator=(const InboundList&) = delete;

  // Reads the list through after making sure it can be written and taking
  // its lock, learning what it holds; its lines are not kept, but read
  // again where they are needed (readAgain). Changes nothing on disk.
  void take();
  // Lines written to the list since it was read (by someone who took no
  // lock), taken as a stretch of their own; false when there are none.
  bool takeGrowth();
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
  // when lines added meanwhile hold something to move: they are taken
  // then.
  bool emptyUnlessEmpty(bool syncIfEmpty);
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
  // Takes the list again from its start, all taken before forgotten, after
  // a killed append to it was taken out; `rebuilt` is the new file that
  // took the list's place, if it was rebuilt, which is opened and locked
  // in its place and must be that file.
  void takeAgain(const FileStatus* rebuilt);

  // The lines taken so far, growth included; how many of them hold an
  // entry; and whether they hold something to move: a line that holds
  // more than blanks and tabs (the reader drops every Ctrl-Z and NUL).
  std::size_t lines() const { return lines_; }
  std::size_t entries() const { return entries_; }
  bool holdsSomethingToMove() const { return somethingToMove_; }
  // The stretches of text taken: the list as first read, then each
  // growth.
  std::size_t stretches() const { return stretches_.size(); }
  // Reads the lines of stretches `from` onwards again, in their order,
  // each to `each`. Error 70 (still being written) before a line that is
  // not as it was taken.
  void readAgain(std::size_t from, LineSink each) const;
  // As above, lines that end in `runEnd` as the list holds them coming to
  // `runs` with their ends, as LineReader::forEachLine gives them.
  void readAgain(std::size_t from, LineSink each, LineSink runs, std::string_view runEnd) const;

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
  // Takes the whole list.
  void readWhole();
  // Takes the list from `offset` to its end as a stretch, summing the
  // bytes read into textRead_.
  void readFrom(off_t offset);
  // The bytes of a line end at textEnd_ that end the last line read.
  off_t lineEndOwed();
  // Sums the `count` bytes at textEnd_, which are not read again as lines;
  // returns where they end.
  off_t sumOnly(off_t count);
  // A failure, naming the list.
  [[noreturn]] void raiseHost(FileStep fileStep, int negatedErrno, std::uint16_t step) const;

  TextFileTable& files_;
  std::string listName_;
  bool toLook_;
  std::string hostPath_;
  int guard_ = -1;         // the list, open and locked as descriptor() says
  FileStatus identity_;
  LineForm form_ = LineForm::kDos;
  off_t sizeRead_ = 0;     // the list's size when it was read
  off_t textEnd_ = 0;      // where the text read ended
  SourceText textRead_;    // of the bytes up to textEnd_
  StretchSum textSum_;
  std::vector<TextStretch> stretches_;
  std::size_t lines_ = 0;
  std::size_t entries_ = 0;
  bool somethingToMove_ = false;
  bool cutDown_ = false;
  bool leased_ = false;
  int leaseRefused_ = 0;
};

}  // namespace tamrik
