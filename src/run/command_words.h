// The command tail and the three words a run is steered by.
#pragma once

#include <string>
#include <vector>

namespace tamrik {

struct CommandWords {
  std::string inputDir;    // ends in a backslash
  std::string outputDir;   // ends in a backslash; a backslash alone if not typed
  std::string archiveExt;  // in capitals; empty if not typed
};

// The tail as typed: the arguments joined by one space each, then with
// leading spaces skipped, cut at the first CR or NUL, and a to z in
// capitals. Empty when nothing but spaces was typed.
std::string readCommandTail(const std::vector<std::string>& arguments);

// Splits a non-empty tail at spaces into the three words and completes both
// directories with a backslash. Words after the third are dropped.
CommandWords splitCommandWords(const std::string& tail);

// The list in a completed directory: the directory, then FILES.BBS.
std::string makeListName(const std::string& directory);

}  // namespace tamrik
