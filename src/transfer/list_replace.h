#pragma once

#include <string>

#include "textfile/file_system.h"
#include "textfile/line_form.h"
#include "transfer/line_table.h"

namespace tamrik {

// Replaces the list at `hostPath` by the table's lines alone, each ended in
// the list's `form`, in one step: a new file beside it is written, synced
// and renamed over it, so that a failure at any point leaves the old list
// whole. The list as it was (`list`) keeps its owner, group and permission
// bits, as far as the running user may give them.
void replaceList(FileSystem& fs, const std::string& hostPath, const FileStatus& list,
                 LineForm form, const LineTable& table);

}  // namespace tamrik
