// The missing-file check a run is asked for (--missing): which of the
// entries it moves name a file that is in none of the lists' directories.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "host/file_system.h"
#include "transfer/entry_report.h"
#include "transfer/extension_rewrite.h"
#include "transfer/line_table.h"

namespace tamrik {

// An entry's file is there when an entry of one of the host directories
// `directories` answers to its name as the name rules find a DOS name (in
// any ASCII case, by its eight-plus-three form or a ~N short name of it),
// or, for an entry the rewrite changed (`renamed`), to its old name. A
// name in a list is only compared with the names the directories hold,
// each read from the directory as the run walked to it, never looked up or
// walked: a name with a '/' in it, "." or ".." answers to none, and no link
// is followed (a link by the name counts as the file, whatever it leads
// to). Memory follows the moved entries, not the directories; raises what
// a directory's reading raises (a directory that may be searched but not
// listed, say).
EntryReport findMissingFiles(FileSystem& fs, const LineTable& table,
                             std::span<const RenamedEntry> renamed,
                             std::span<const std::string> directories);

}  // namespace tamrik
