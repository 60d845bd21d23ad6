// What the crash and power-loss suites check in the lists a run left: the
// lines as a reader sees them, and where each entry of the inbound list
// went.
#pragma once

#include <algorithm>
#include <cstddef>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace tamrik::testing {

using Bytes = std::optional<std::string>;  // nothing: no such file

// The lines of a list as the intake takes them: a list with a CR is in DOS
// form, where CR LF, a CR alone and a LF alone end a line; otherwise LF
// does. A Ctrl-Z ends the line it stands in, with a line end right after
// it, and is no line of its own; NUL bytes are dropped.
inline std::vector<std::string> entriesOf(const Bytes& bytes) {
  std::vector<std::string> lines;
  if (!bytes) return lines;
  const std::string& text = *bytes;
  const bool dos = text.find('\r') != std::string::npos;
  const auto lineEndAt = [&](std::size_t at) -> std::size_t {
    if (at >= text.size()) return 0;
    if (text[at] == '\n') return 1;
    if (dos && text[at] == '\r') return at + 1 < text.size() && text[at + 1] == '\n' ? 2 : 1;
    return 0;
  };
  std::string line;
  for (std::size_t at = 0; at < text.size();) {
    if (text[at] == '\x1A') {
      at += 1 + lineEndAt(at + 1);
      if (!line.empty()) lines.push_back(std::exchange(line, {}));
    } else if (const std::size_t end = lineEndAt(at)) {
      at += end;
      lines.push_back(std::exchange(line, {}));
    } else {
      if (text[at] != '\0') line += text[at];
      ++at;
    }
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

// The lines of a list as every reader sees them: those before its first
// Ctrl-Z.
inline std::vector<std::string> linesOf(const Bytes& bytes) {
  if (!bytes) return {};
  return entriesOf(bytes->substr(0, bytes->find('\x1A')));
}

// What stands from the first Ctrl-Z of a list's last 128 bytes on, when
// text other than Ctrl-Z padding follows it: an append keeps it whole
// behind its lines. Empty for any other list.
inline std::string hiddenTailOf(const Bytes& bytes) {
  if (!bytes) return "";
  const std::size_t from = bytes->size() > 128 ? bytes->size() - 128 : 0;
  const std::size_t ctrlZ = bytes->find('\x1A', from);
  if (ctrlZ == std::string::npos ||
      bytes->find_first_not_of(std::string("\x1A\0", 2), ctrlZ) == std::string::npos)
    return "";
  return bytes->substr(ctrlZ);
}

// `count` numbered entries, CR LF ended, from `from` on.
inline std::string numberedEntries(int from, int count) {
  std::string text;
  for (int i = from; i < from + count; ++i)
    text += "GAME" + std::to_string(i) + ".ARC  A game, number " + std::to_string(i) + "\r\n";
  return text;
}

// The line as it is once moved with the archive type ZIP.
inline std::string zipped(std::string line) {
  if (const std::size_t at = line.find(".ARC"); at != std::string::npos)
    line.replace(at, 4, ".ZIP");
  return line;
}

struct EntryCount {
  long lost = 0;
  long doubled = 0;
};

// Counts the entries of `original` missing from, or found more than once
// in, the lines `moved` behind the outbound list's former text and the
// lines `held` still inbound.
inline EntryCount countEntries(const std::vector<std::string>& original,
                               const std::vector<std::string>& moved,
                               const std::vector<std::string>& held) {
  std::map<std::string, long> wanted, behind, still;
  for (const std::string& entry : original) ++wanted[entry];
  for (const std::string& line : moved) ++behind[line];
  for (const std::string& line : held) ++still[line];
  EntryCount count;
  for (const auto& [entry, times] : wanted) {
    // Moved with its extension rewritten or as it was, or still held.
    long there = behind[zipped(entry)] + still[entry];
    if (zipped(entry) != entry) there += behind[entry];
    if (there < times) count.lost += times - there;
    if (there > times) count.doubled += there - times;
  }
  return count;
}

// The lines of `lines` that are neither a line of `former` nor one of
// `original`, as it was or moved: cut or glued lines.
inline long strangeLines(const std::vector<std::string>& lines,
                         const std::vector<std::string>& former,
                         const std::vector<std::string>& original) {
  std::set<std::string> allowed(former.begin(), former.end());
  for (const std::string& line : original) {
    allowed.insert(line);
    allowed.insert(zipped(line));
  }
  return std::count_if(lines.begin(), lines.end(),
                       [&](const std::string& line) { return !allowed.count(line); });
}

}  // namespace tamrik::testing
