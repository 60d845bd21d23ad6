#pragma once

#include <string>

#include "textfile/text_file.h"
#include "transfer/line_table.h"

namespace tamrik {

// The outbound list stays open while lines added to the inbound list (file
// 1) since it was read are taken, so it has a number of its own.
inline constexpr int kOutboundFile = 2;

// Appends lines `from` onwards of the table to the outbound list, each
// ended by CR LF, and syncs them to the disk. The first call opens the list
// (behind its text; a last line without its line end gets one first); the
// list then stays open, locked and under its undo journal. On any failure
// the list is put back exactly as it was before the error is raised. The
// `source` is the list the lines come from, and `createMode` the bits of a
// list the open creates (see TextFileTable::openAppend).
void appendOutboundList(TextFileTable& files, const std::string& listName,
                        const LineTable& table, std::size_t from = 0,
                        const std::optional<SourceMark>& source = std::nullopt,
                        mode_t createMode = TextFileTable::kCreatedListMode);

}  // namespace tamrik
