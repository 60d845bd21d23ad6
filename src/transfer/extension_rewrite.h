#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "transfer/line_table.h"

namespace tamrik {

// A line that holds an entry: its first byte can start a DOS file name (a
// letter, a digit, one of _ $ # ! & @ ^ ~ ( { ' %, code page 437's accented
// letters) or is the quote of a quoted name. Comments, continuation lines,
// headers and rules begin otherwise.
bool holdsEntry(std::string_view line);

// How many of the table's lines hold an entry.
std::size_t countEntries(const LineTable& table);

// The file name of a line that holds an entry: its first word, or the text
// between the quotes of a quoted one. Nothing for a line that holds none,
// or whose quote is left open.
std::optional<std::string_view> entryName(std::string_view line);

// A line the rewrite changed, and the name its entry had before.
struct RenamedEntry {
  std::size_t line = 0;
  std::string oldName;
};

// The line with its name's extension replaced whole by `archiveExt`. The
// name is the first word, or the text between the quotes of a quoted one;
// its extension is what follows the last dot of its last path part. A
// longer extension takes blanks from the padding after the name, leaving at
// least one before a description, and the line grows only by what is left;
// a shorter one adds blanks after the name, so that the description keeps
// its column. An all lower-case extension is replaced in lower case.
// Lines that hold no entry, names without a dot in their last part, an
// unclosed quote, an empty `archiveExt`, a line that would grow past the
// longest one read, and, where `only` names extensions (in capitals), a
// name whose old extension is none of them in any case stay as they are.
std::string rewrittenEntry(std::string_view line, std::string_view archiveExt,
                           std::span<const std::string> only = {});

// Whether rewrittenEntry changes the line.
bool rewriteChanges(std::string_view line, std::string_view archiveExt,
                    std::span<const std::string> only = {});

// Rewrites lines `from` onwards so, in place while every line keeps its
// length; otherwise the table's bytes are rewritten once from the first
// line that changes length. Where `renamed` is given, what it held from
// line `from` on gives way to the lines changed now, in their order.
void rewriteExtensions(LineTable& table, std::string_view archiveExt, std::size_t from = 0,
                       std::span<const std::string> only = {},
                       std::vector<RenamedEntry>* renamed = nullptr);

}  // namespace tamrik
