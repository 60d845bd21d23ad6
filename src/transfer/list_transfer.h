#pragma once

#include <string>
#include <string_view>

#include "textfile/text_file.h"
#include "transfer/inbound_intake.h"
#include "transfer/line_table.h"

namespace tamrik {

// Moves the table's lines, already rewritten, to the outbound list and
// only then empties the inbound list. Lines someone added to the inbound
// list meanwhile go along, rewritten too. When both names reach the same
// file, it is replaced by the lines alone in one step.
void moveEntries(TextFileTable& files, InboundList& inbound,
                 const std::string& outboundName, LineTable& table,
                 std::string_view archiveExt);

}  // namespace tamrik
