// Taking the entries out of the inbound list. The list is locked from its
// read until it is emptied, and is emptied only after the entries are safe
// on the disk in the outbound list.
#pragma once

#include <sys/types.h>

#include <string>

#include "textfile/text_file.h"
#include "transfer/line_table.h"

namespace tamrik {

class InboundList {
 public:
  InboundList(TextFileTable& files, std::string listName)
      : files_(files), listName_(std::move(listName)) {}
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
  // The list still holds bytes (or cannot be examined).
  bool holdsText();

  const FileStatus& identity() const { return identity_; }
  const std::string& hostPath() const { return hostPath_; }
  // How its lines end, as it was read; lines added later are read the same.
  LineForm form() const { return form_; }

 private:
  // Reads file 1 from where it stands to the end of its text, and closes it.
  void readToEnd(LineTable& table);

  TextFileTable& files_;
  std::string listName_;
  std::string hostPath_;
  int guard_ = -1;         // open for writing, holds the lock
  FileStatus identity_;
  LineForm form_ = LineForm::kDos;
  off_t sizeRead_ = 0;     // the list's size when it was read
  off_t textEnd_ = 0;      // where the text read ended
};

// Reads the inbound list named `listName` into `table`; the returned hold
// keeps it locked until it is emptied or the run ends.
void takeInboundList(InboundList& inbound, LineTable& table);

}  // namespace tamrik
