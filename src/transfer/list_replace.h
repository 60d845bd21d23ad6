#pragma once

#include <string>

#include "host/file_system.h"
#include "listtext/line_form.h"
#include "transfer/line_table.h"

namespace tamrik {

// Replaces the list at `hostPath`, open and locked at `listFd` (`list` is
// its status), by the table's lines alone, each ended in the list's
// `form`, in one step (append/file_replace.h): a failure at any point
// leaves the old list whole, and the list as it was keeps its owner, group,
// permission bits, ACL and extended attributes.
void replaceList(FileSystem& fs, const std::string& hostPath, int listFd,
                 const FileStatus& list, LineForm form, const LineTable& table);

}  // namespace tamrik
