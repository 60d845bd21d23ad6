#pragma once

#include <cstddef>
#include <string>

#include "textfile/text_file.h"
#include "transfer/extension_rewrite.h"
#include "transfer/inbound_intake.h"

namespace tamrik {

// The outbound list stays open while lines added to the inbound list (file
// 1) since it was read are taken, so it has a number of its own.
inline constexpr int kOutboundFile = 2;

// Appends the lines of the inbound list's stretches `from` onwards, read
// again and rewritten on the way, to the outbound list, each ended in the
// list's own form (the lines' form, `origin.form`, for an empty list), and
// syncs them to the disk. The first call opens the list (behind its text;
// a last line without its line end gets one first); the list then stays
// open, locked and under its undo journal. On any failure the list is put
// back exactly as it was before the error is raised. See
// TextFileTable::openAppend for the `origin`.
void appendOutboundList(TextFileTable& files, const std::string& listName,
                        const InboundList& inbound, std::size_t from, EntryRewrite& rewrite,
                        const AppendOrigin& origin = {});

}  // namespace tamrik
