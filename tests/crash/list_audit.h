// What the crash and power-loss suites check in the lists a run left: the
// lines as a reader sees them, and where each entry of the inbound list
// went.
#pragma once

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tamrik::testing {

using Bytes = std::optional<std::string>;  // nothing: no such file

// The lines of a list as a reader sees them: up to the first Ctrl-Z, each
// ended by CR LF, or by LF in a list without a CR (a last line may lack it).
inline std::vector<std::string> linesOf(const Bytes& bytes) {
  std::vector<std::string> lines;
  if (!bytes) return lines;
  const std::string text = bytes->substr(0, bytes->find('\x1A'));
  const std::string end = text.find('\r') == std::string::npos ? "\n" : "\r\n";
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t at = text.find(end, start);
    if (at == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, at - start));
    start = at + end.size();
  }
  return lines;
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
