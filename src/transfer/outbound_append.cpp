#include "transfer/outbound_append.h"

#include <string_view>

namespace tamrik {

void appendOutboundList(TextFileTable& files, const std::string& listName,
                        const InboundList& inbound, std::size_t from, EntryRewrite& rewrite,
                        const AppendOrigin& origin) {
  if (from == 0) files.openAppend(listName, kOutboundFile, origin);
  try {
    const AppendGuard& list = *files.file(kOutboundFile).append;
    const std::string_view lineEnd = lineEndOf(list.form());
    const bool endLastLineFirst = from == 0 && list.needsLineEnd();
    // Given twice, to be summed and then written: each time the lines are
    // read again, and must be as they were first read.
    files.writeAppend(kOutboundFile, [&](const auto& sink) {
      if (endLastLineFirst) sink(lineEnd);
      const auto each = [&](std::string_view line) {
        rewrite.write(line, sink);
        sink(lineEnd);
      };
      // Unless rewritten, lines already ended as the list wants them go
      // as they lie in the block they were read into.
      inbound.readAgain(from, each, sink, rewrite.active() ? std::string_view() : lineEnd);
    });
    files.syncAppend(kOutboundFile);
  } catch (...) {
    files.rollBack(kOutboundFile);
    throw;
  }
}

}  // namespace tamrik
