// The command tail and the three words a run is steered by.
#pragma once

#include <optional>
#include <string>
#include <string_view>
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

// The extension word as it goes on the names: without a leading dot.
// Nothing when it cannot stand as a DOS extension: one to three letters,
// digits, signs of _ $ # ! & @ ^ ~ ( ) { } ' % - ` or code page 437 bytes
// from 128 on, the first not '-' (an option typed in its place). An empty
// word, none typed, stays empty.
std::optional<std::string> archiveExtOf(std::string_view word);

// The list in a completed directory: the directory, then FILES.BBS.
std::string makeListName(const std::string& directory);

}  // namespace tamrik
