#pragma once

#include <cstddef>
#include <string>

#include "textfile/text_file.h"
#include "transfer/line_table.h"

namespace tamrik {

// The outbound list stays open while lines added to the inbound list (file
// 1) since it was read are taken, so it has a number of its own.
inline constexpr int kOutboundFile = 2;

// Appends lines `from` onwards of the table to the outbound list, each
// ended in the list's own form (the lines' form, `origin.form`, for an
// empty list), and syncs them to the disk. The first call opens the list
// (behind its text; a last line without its line end gets one first); the
// list then stays open, locked and under its undo journal. On any failure
// the list is put back exactly as it was before the error is raised. See
// TextFileTable::openAppend for the `origin`.
void appendOutboundList(TextFileTable& files, const std::string& listName,
                        const LineTable& table, std::size_t from = 0,
                        const AppendOrigin& origin = {});

}  // namespace tamrik
