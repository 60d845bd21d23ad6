#pragma once

#include <string>

#include "textfile/text_file.h"
#include "transfer/line_table.h"

namespace tamrik {

// Appends lines `from` onwards of the table to the outbound list, each
// ended by CR LF, behind its text (a last line without its line end gets
// one first), and syncs them to the disk. On any failure the list is put
// back exactly as it was before the error is raised.
void appendOutboundList(TextFileTable& files, const std::string& listName,
                        const LineTable& table, std::size_t from = 0);

}  // namespace tamrik
