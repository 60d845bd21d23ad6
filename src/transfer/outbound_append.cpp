#include "transfer/outbound_append.h"

namespace tamrik {

void appendOutboundList(TextFileTable& files, const std::string& listName,
                        const LineTable& table, std::size_t from,
                        const AppendOrigin& origin) {
  if (from == 0) files.openAppend(listName, kOutboundFile, origin);
  try {
    const TextFile& list = files.file(kOutboundFile);
    const std::string_view lineEnd = lineEndOf(list.form);
    const bool endLastLineFirst = from == 0 && list.needsLineEnd;
    // The lines, in parts of about a MiB: never a second copy of them all.
    files.writeAppend(kOutboundFile, [&](const std::function<void(std::string_view)>& sink) {
      constexpr std::size_t kPart = 1 << 20;
      std::string part;
      if (endLastLineFirst) part += lineEnd;
      for (std::size_t i = from; i < table.count(); ++i) {
        part += table.line(i);
        part += lineEnd;
        if (part.size() >= kPart) {
          sink(part);
          part.clear();
        }
      }
      sink(part);
    });
    files.syncAppend(kOutboundFile);
  } catch (...) {
    files.rollBack(kOutboundFile);
    throw;
  }
}

}  // namespace tamrik
