// The areas file of a board run: one area a line, in the words of the
// command line.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "textfile/text_file.h"

namespace tamrik {

// One line of the file that names an area.
struct AreaLine {
  std::size_t line = 0;            // from 1
  std::vector<std::string> words;  // as typed, quotes taken off
};

struct AreasFile {
  std::string hostPath;
  std::vector<AreaLine> areas;
  // The first line whose words cannot be split (an unclosed quote), or 0.
  std::size_t unsplitLine = 0;
};

// A line's words: runs of anything but blanks, tabs and CRs, where a double
// quote starts a stretch that blanks do not end, up to the next quote (the
// quotes are not part of the word, and "" is an empty word); a `#` at the
// start of a word makes the rest of the line a comment. Nothing for a line
// with a quote left open.
std::optional<std::vector<std::string>> areaWordsOf(std::string_view line);

// Reads the areas file `name`, found by the name rules and the link rule
// as a list is, its lines ended by LF or CR LF. Before a byte of it is read
// it must be a regular file that no one but the running user and root may
// write: owned by one of them, with no write bit for its group or others;
// any other is refused with error 75 (`userName` names an owner in the
// refusal). Blank lines and comments name no area.
AreasFile readAreasFile(TextFileTable& files, const std::string& name,
                        const std::function<std::string(uid_t)>& userName);

}  // namespace tamrik
