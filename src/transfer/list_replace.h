#pragma once

#include <string>

#include "host/file_system.h"
#include "transfer/extension_rewrite.h"
#include "transfer/inbound_intake.h"

namespace tamrik {

// Replaces the inbound list, which is also the outbound one, by its lines
// alone, read again and rewritten on the way, each ended in the list's
// form, in one step (append/file_replace.h): a failure at any point
// leaves the old list whole, and the list as it was keeps its owner, group,
// permission bits, ACL and extended attributes.
void replaceList(FileSystem& fs, const InboundList& inbound, EntryRewrite& rewrite);

}  // namespace tamrik
