#include "transfer/missing_files.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "errors/host_errors.h"
#include "errors/run_error.h"
#include "host/file_names.h"

namespace tamrik {
namespace {

constexpr std::uint16_t kStepListDirectory = 41;

// The keys a name is found by, and those a directory entry answers to: a
// name matches an entry when they share one. "=" and capitals: the same
// name in any case, or the entry's own eight-plus-three form; "~" and an
// abbreviation key: a ~N short name.
void keysOfName(std::string_view name, std::vector<std::string>& keys) {
  const std::string capitals = asciiCapitals(name);
  keys.push_back("=" + capitals);
  const std::optional<std::string> dos = shortNameOf(name);
  if (!dos) return;
  if (*dos != capitals) keys.push_back("=" + *dos);
  if (const std::optional<std::string> key = abbreviationKey(*dos)) keys.push_back("~" + *key);
}

void keysOfEntry(std::string_view entry, std::vector<std::string>& keys) {
  keys.push_back("=" + asciiCapitals(entry));
  if (const std::optional<std::string> own = shortNameOf(entry)) keys.push_back("=" + *own);
  for (const std::string& key : abbreviationKeysOf(entry)) keys.push_back("~" + key);
}

}  // namespace

EntryReport findMissingFiles(FileSystem& fs, const LineTable& table,
                             std::span<const RenamedEntry> renamed,
                             std::span<const std::string> directories) {
  // The lines still without a file, by the keys that would find it.
  std::unordered_map<std::string, std::vector<std::size_t>> wanted;
  std::vector<bool> found(table.count(), false);
  std::vector<bool> entry(table.count(), false);
  std::vector<std::string> keys;
  const auto want = [&](std::size_t line, std::string_view name) {
    keys.clear();
    keysOfName(name, keys);
    for (const std::string& key : keys) wanted[key].push_back(line);
  };
  for (std::size_t i = 0; i < table.count(); ++i) {
    if (!holdsEntry(table.line(i))) continue;
    entry[i] = true;
    if (const std::optional<std::string_view> name = entryName(table.line(i))) want(i, *name);
  }
  for (const RenamedEntry& old : renamed)
    if (old.line < table.count() && entry[old.line]) want(old.line, old.oldName);

  for (const std::string& directory : directories) {
    if (wanted.empty()) break;
    const int rc = fs.forEachName(directory, [&](std::string_view name) {
      keys.clear();
      keysOfEntry(name, keys);
      for (const std::string& key : keys) {
        const auto it = wanted.find(key);
        if (it == wanted.end()) continue;
        for (std::size_t line : it->second) found[line] = true;
        wanted.erase(it);
      }
    });
    if (rc < 0)
      throw hostFailure(FileStep::kOpenInput, rc, {Subsystem::kTransfer, kStepListDirectory})
          .at(directory);
  }

  EntryReport report;
  for (std::size_t i = 0; i < table.count(); ++i) {
    if (!entry[i] || found[i]) continue;
    const std::optional<std::string_view> name = entryName(table.line(i));
    report.add(name ? *name : table.line(i));
  }
  return report;
}

}  // namespace tamrik
