#include "transfer/extension_rewrite.h"

#include <algorithm>

namespace tamrik {

void rewriteExtension(std::span<char> line, std::string_view archiveExt) {
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  if (archiveExt.empty() || line.empty() || blank(line[0])) return;
  // The first "." counts only inside the first word.
  std::size_t dot = 0;
  while (dot < line.size() && line[dot] != '.' && !blank(line[dot])) ++dot;
  if (dot == line.size() || line[dot] != '.') return;
  const std::size_t start = dot + 1;
  std::size_t room = 0;  // the extension, up to three bytes, up to the word's end
  while (room < 3 && start + room < line.size() && !blank(line[start + room])) ++room;
  if (room == 0) return;  // the name ends in "."
  // Written over whatever is there: the same bytes again change nothing.
  std::copy_n(archiveExt.data(), std::min(room, archiveExt.size()), line.data() + start);
}

void rewriteExtensions(LineTable& table, std::string_view archiveExt) {
  for (std::size_t i = 0; i < table.count(); ++i)
    rewriteExtension(table.bytesOf(i), archiveExt);
}

}  // namespace tamrik
