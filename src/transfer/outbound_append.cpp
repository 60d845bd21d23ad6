#include "transfer/outbound_append.h"

namespace tamrik {
namespace {
constexpr int kFileNumber = 1;
}  // namespace

void appendOutboundList(TextFileTable& files, const std::string& listName,
                        const LineTable& table, std::size_t from) {
  files.openAppend(listName, kFileNumber);
  try {
    if (files.file(kFileNumber).needsLineEnd) files.writeLine(kFileNumber, "");
    for (std::size_t i = from; i < table.count(); ++i)
      files.writeLine(kFileNumber, table.lines[i]);
    files.commit(kFileNumber);
  } catch (...) {
    files.rollBack(kFileNumber);
    throw;
  }
}

}  // namespace tamrik
