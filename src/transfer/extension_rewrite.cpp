#include "transfer/extension_rewrite.h"

#include <algorithm>

namespace tamrik {

void rewriteExtension(std::string& line, std::string_view archiveExt) {
  if (archiveExt.empty() || line.empty() || line[0] == ' ' || line[0] == '\t')
    return;
  const std::size_t wordEnd = std::min(line.find_first_of(" \t"), line.size());
  const std::size_t dot = line.find('.');
  if (dot >= wordEnd) return;
  const std::size_t start = dot + 1;
  const std::size_t room = wordEnd - start;
  if (room == 0) return;  // the name ends in "."
  if (std::string_view(line).substr(start, std::min<std::size_t>(room, 3)) == archiveExt)
    return;
  const std::size_t count = std::min({room, std::size_t{3}, archiveExt.size()});
  line.replace(start, count, archiveExt.substr(0, count));
}

void rewriteExtensions(LineTable& table, std::string_view archiveExt) {
  for (std::string& line : table.lines) rewriteExtension(line, archiveExt);
}

}  // namespace tamrik
