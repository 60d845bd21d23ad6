/*
 * Turns what a check finds into one line of message text: each finding is counted, only the first
 * few names are kept, and the text functions word the count and join those names.
 */
#include "transfer/entry_report.h"

namespace tamrik {
namespace {

// The names told, "and N more" after them for those left out.
std::string namesOf(const EntryReport& report) {
  std::string text;
  for (const std::string& name : report.names) text += (text.empty() ? "" : ", ") + name;
  if (report.count > report.names.size())
    text += " and " + std::to_string(report.count - report.names.size()) + " more";
  return text;
}

}  // namespace

void EntryReport::add(std::string_view name) {
  // Counted even when the name is not kept, as namesOf takes the difference: seven found and five
  // kept gives "and 2 more".
  ++count;
  if (names.size() == kShownNames) return;
  names.emplace_back(name.substr(0, kShownBytes));
  // The dots come on top of the bytes kept, so a 70-byte name is told in 67.
  if (name.size() > kShownBytes) names.back() += "...";
}

std::string duplicatesText(const EntryReport& report, DuplicateRule rule) {
  // Brings its own leading blank, so an empty one leaves no gap before the colon.
  const std::string by = rule == DuplicateRule::kBase ? " by base name" : "";
  if (report.count == 0) return "no duplicate entry" + by;
  return std::to_string(report.count) +
         (report.count == 1 ? " duplicate entry" : " duplicate entries") + by + ": " +
         namesOf(report);
}

std::string missingText(const EntryReport& report) {
  // With a count of zero there are no names to put after a colon.
  if (report.count == 0) return "every entry names a file";
  return std::to_string(report.count) +
         (report.count == 1 ? " entry names no file: " : " entries name no file: ") +
         namesOf(report);
}

}  // namespace tamrik
