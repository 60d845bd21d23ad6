// The words a run is steered by, one for each argument the shell hands
// over.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tamrik {

// What the words ask for.
enum class WordsAsk {
  kSyntax,   // no word at all: the syntax screen
  kHelp,     // --help, -h or /? alone
  kVersion,  // --version alone
  kRun,
  kDryRun,   // -n or --dry-run, then the words of a run
  kMisuse,   // anything else: the syntax screen, and exit status 2
};

struct CommandWords {
  WordsAsk ask = WordsAsk::kSyntax;
  std::string inputDir;    // as typed
  std::string outputDir;   // as typed
  std::string archiveExt;  // in capitals, without its dot; empty if not typed
  // --areas FILE: the areas file as typed, for a run of every area in it;
  // the words then name no directories.
  std::string areasFile;
  // --only EXT,...: the old extensions the rewrite is limited to, in
  // capitals; empty for every one.
  std::vector<std::string> only;
};

// One argument as a DOS command tail would hold it: cut at the first CR or
// NUL, the case kept. Error 5 beyond the longest string (32,767 bytes).
std::string readCommandWord(std::string_view argument);

// The arguments as words. A run takes two or three: the inbound and the
// outbound directory and the archive extension, after its options (-n
// first, then --only LIST, and --areas FILE in place of the directories).
// One word, an empty or all-blank word, a fourth word, an option not
// standing where it may, an unknown first word starting with '-', an
// option without its value, or an extension no name can take are a
// misuse, found before anything is opened.
CommandWords readCommandWords(const std::vector<std::string>& arguments);

// The extension word as it goes on the names: without a leading dot.
// Nothing when it cannot stand as a DOS extension: one to three letters,
// digits, signs of _ $ # ! & @ ^ ~ ( ) { } ' % - ` or code page 437 bytes
// from 128 on, the first not '-' (an option typed in its place). An empty
// word, none typed, stays empty.
std::optional<std::string> archiveExtOf(std::string_view word);

// The extensions of --only's value, split at commas, each as archiveExtOf
// takes it and in capitals; nothing when one is empty or no name can take
// it.
std::optional<std::vector<std::string>> onlyExtensionsOf(std::string_view value);

// The list in a typed directory: FILES.BBS behind it, after a '/' for a
// host path and a '\' for any other, neither doubled.
std::string makeListName(const std::string& directory);

// A list's name as the screens show it: a to z in capitals.
std::string screenName(std::string_view listName);

}  // namespace tamrik
