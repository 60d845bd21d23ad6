#include "transfer/outbound_append.h"

#include <string_view>

namespace tamrik {

void appendOutboundList(TextFileTable& files, const std::string& listName,
                        const LineTable& table, std::size_t from,
                        const AppendOrigin& origin) {
  if (from == 0) files.openAppend(listName, kOutboundFile, origin);
  try {
    const AppendGuard& list = *files.file(kOutboundFile).append;
    const std::string_view lineEnd = lineEndOf(list.form());
    const bool endLastLineFirst = from == 0 && list.needsLineEnd();
    files.writeAppend(kOutboundFile, [&](const auto& sink) {
      if (endLastLineFirst) sink(lineEnd);
      for (std::size_t i = from; i < table.count(); ++i) {
        sink(table.line(i));
        sink(lineEnd);
      }
    });
    files.syncAppend(kOutboundFile);
  } catch (...) {
    files.rollBack(kOutboundFile);
    throw;
  }
}

}  // namespace tamrik
