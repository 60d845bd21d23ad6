// The duplicate check a run is asked for (--duplicates): which of the
// entries it moves name a file that an entry of the outbound list, or an
// earlier one of those moved, names already.
#pragma once

#include <sys/types.h>

#include <string_view>

#include "host/file_system.h"
#include "listtext/line_form.h"
#include "transfer/entry_report.h"
#include "transfer/line_table.h"

namespace tamrik {

// The outbound list's text as it stood before the run's lines: bytes
// [0, end) of the list open at `fd`, read by position and never by its
// name, then `behind` (what an append puts back behind its lines), in the
// list's form. `fd` is -1 for a list with no text of its own before them.
struct OutboundText {
  int fd = -1;
  off_t end = 0;
  std::string_view behind;
  LineForm form = LineForm::kDos;
};

// Two names are one when their capitals are, or when one of them is in
// eight-plus-three form and the other's eight-plus-three form is it, as
// the name rules find a DOS name on the host (LONGFILE.ZIP is the file
// longfilename.zip; two long names that share a short form are not one).
// Under DuplicateRule::kBase the names are compared so without what follows
// their last dot. A name longer than a host file name may be (255 bytes),
// or empty so, is compared with none.
//
// The outbound text is read a block at a time, holes stepped over where
// the file system tells them, each line's name kept to those 255 bytes:
// memory follows the moved entries, and time the outbound list. Raises
// what a read of the list raises. `table` holds the lines as written
// (after the rewrite); the report names the entries that are duplicates,
// in its order.
EntryReport findDuplicates(FileSystem& fs, const LineTable& table, const OutboundText& outbound,
                           DuplicateRule rule);

}  // namespace tamrik
