#pragma once

#include <span>
#include <string_view>

#include "transfer/line_table.h"

namespace tamrik {

// Gives the file name of every entry the archive extension: the up to three
// bytes after the first "." of the line's first word are overwritten with
// `archiveExt`'s, never past that word, and the line keeps its length.
// Lines that begin with a blank, hold no such extension or already carry
// exactly `archiveExt` stay as they are.
void rewriteExtension(std::span<char> line, std::string_view archiveExt);

void rewriteExtensions(LineTable& table, std::string_view archiveExt);

}  // namespace tamrik
