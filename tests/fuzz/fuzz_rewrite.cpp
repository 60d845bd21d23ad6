// The extension rewrite on arbitrary lines: a line that holds no entry comes
// back as it was; an entry's name changes only in its extension, which
// becomes the one given, and its description stays, only the blanks before
// it may change; a second rewrite changes nothing more; and the table, in
// place or rebuilt, agrees with the rewrite line by line.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "run/command_words.h"
#include "transfer/extension_rewrite.h"

namespace {

constexpr std::size_t npos = std::string_view::npos;

// What follows the name and its padding; nothing when the name has no end.
std::optional<std::string_view> descriptionOf(std::string_view line) {
  std::size_t end = std::min(line.find_first_of(" \t"), line.size());
  if (line[0] == '"') {
    end = line.find('"', 1);
    if (end == npos) return std::nullopt;
    ++end;
  }
  const std::size_t text = line.find_first_not_of(' ', end);
  return text == npos ? std::string_view() : line.substr(text);
}

// The name of a line ending in `description`, without its closing quote.
std::string_view nameOf(std::string_view line, std::size_t description) {
  std::string_view name = line.substr(0, line.size() - description);
  while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
  if (line[0] == '"') name.remove_suffix(1);
  return name;
}

bool sameLetters(std::string_view a, std::string_view b) {
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(),
                    [&](char x, char y) { return lower(x) == lower(y); });
}

void check(std::string_view before, std::string_view archiveExt) {
  const std::string after = tamrik::rewrittenEntry(before, archiveExt);
  if (tamrik::rewrittenEntry(after, archiveExt) != after) std::abort();
  if (after == before) return;
  if (!tamrik::holdsEntry(before)) std::abort();
  const std::optional<std::string_view> description = descriptionOf(before);
  if (!description || !std::string_view(after).ends_with(*description)) std::abort();
  const std::size_t kept = description->size();
  // A description that was set apart by a blank still is.
  if (kept > 0 && kept < before.size() && before[before.size() - kept - 1] == ' ' &&
      after[after.size() - kept - 1] != ' ')
    std::abort();
  const std::string_view oldName = nameOf(before, kept), newName = nameOf(after, kept);
  const std::size_t dot = oldName.rfind('.');
  if (dot == npos || newName.substr(0, dot + 1) != oldName.substr(0, dot + 1) ||
      !sameLetters(newName.substr(dot + 1), archiveExt))
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t split = input.find('\n');
  // Only a word the command line lets through reaches the rewrite.
  const std::optional<std::string> archiveExt =
      tamrik::archiveExtOf(split == npos ? "ZIP" : input.substr(0, split));
  if (!archiveExt || archiveExt->empty()) return 0;
  std::vector<std::string_view> lines;
  for (std::string_view rest = split == npos ? input : input.substr(split + 1);;) {
    const std::size_t end = std::min(rest.find('\n'), rest.size());
    lines.push_back(rest.substr(0, end));
    if (end == rest.size()) break;
    rest.remove_prefix(end + 1);
  }
  for (std::string_view line : lines) check(line, *archiveExt);
  // The streamed rewrite gives what the whole-line one makes.
  tamrik::EntryRewrite rewrite(*archiveExt);
  for (std::string_view line : lines) {
    std::string written;
    rewrite.write(line, [&](std::string_view part) { written += part; });
    if (written != tamrik::rewrittenEntry(line, *archiveExt)) std::abort();
  }
  return 0;
}
