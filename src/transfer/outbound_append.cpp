#include "transfer/outbound_append.h"

namespace tamrik {

void appendOutboundList(TextFileTable& files, const std::string& listName,
                        const LineTable& table, std::size_t from,
                        const AppendOrigin& origin) {
  if (from == 0) files.openAppend(listName, kOutboundFile, origin);
  try {
    if (from == 0 && files.file(kOutboundFile).needsLineEnd)
      files.writeLine(kOutboundFile, "");
    for (std::size_t i = from; i < table.count(); ++i)
      files.writeLine(kOutboundFile, table.line(i));
    files.syncAppend(kOutboundFile);
  } catch (...) {
    files.rollBack(kOutboundFile);
    throw;
  }
}

}  // namespace tamrik
