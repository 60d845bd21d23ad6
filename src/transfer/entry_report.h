// What the checks a run is asked for found among the entries it moves:
// how many, and the first few by name.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tamrik {

// The duplicate check (duplicate_check.h): none, by whole names, or by
// names without their extensions.
enum class DuplicateRule { kOff, kName, kBase };

// The checks of one run.
struct EntryChecks {
  DuplicateRule duplicates = DuplicateRule::kOff;
  bool missing = false;  // missing_files.h
};

struct EntryReport {
  // The names told, at most; a name is told in its first kShownBytes bytes.
  static constexpr std::size_t kShownNames = 5;
  static constexpr std::size_t kShownBytes = 64;

  std::size_t count = 0;
  std::vector<std::string> names;  // the first kShownNames found, in the list's order

  void add(std::string_view name);
};

// "2 duplicate entries: FOO.ZIP, BAR.ZIP", "no duplicate entry", and
// "by base name" after "entries" under DuplicateRule::kBase; the names
// as found (the caller escapes them for where they go).
std::string duplicatesText(const EntryReport& report, DuplicateRule rule);
// "2 entries name no file: FOO.ZIP, BAR.ZIP", "every entry names a file".
std::string missingText(const EntryReport& report);

}  // namespace tamrik
