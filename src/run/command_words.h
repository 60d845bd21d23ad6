// The words a run is steered by, one for each argument the shell hands
// over.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "transfer/entry_report.h"

namespace tamrik {

// What the words ask for.
enum class WordsAsk {
  kSyntax,   // no word at all: the syntax screen
  kHelp,     // --help, -h or /? alone
  kVersion,  // --version alone
  kRun,
  kDryRun,   // -n or --dry-run among the options, then the words of a run
  kMisuse,   // anything else: the syntax screen, `misuse`, and exit status 2
};

struct CommandWords {
  WordsAsk ask = WordsAsk::kSyntax;
  bool quiet = false;      // -q, --quiet: nothing on standard output unless it fails
  bool ifPresent = false;  // --if-present: a missing inbound list is nothing to do
  std::string inputDir;    // as typed
  std::string outputDir;   // as typed
  std::string archiveExt;  // in capitals, without its dot; empty if not typed
  // For a misuse: the word and the rule it breaks, in one line.
  std::string misuse;
  // --areas FILE: the areas file as typed, for a run of every area in it;
  // the words then name no directories.
  std::string areasFile;
  // --only EXT,...: the old extensions the rewrite is limited to, in
  // capitals; empty for every one.
  std::vector<std::string> only;
  // --duplicates[=base], --missing: the reports on the moved entries.
  EntryChecks checks;
};

// One argument as a DOS command tail would hold it: cut at the first CR or
// NUL, the case kept. Error 5 beyond the longest string (32,767 bytes).
std::string readCommandWord(std::string_view argument);

// The arguments as words: the options (-n, -q, --if-present, --only LIST,
// --duplicates, --duplicates=base, --missing, in any order) and then two
// or three words, the inbound and the outbound directory and the archive
// extension; or the options with --areas FILE
// among them and no other word. One directory, an empty or all-blank word,
// a fourth word, an unknown word starting with '-' where an option may
// stand, an option without its value, a directory beside --areas, an
// option beside --help or --version, or an extension no list can take are
// a misuse, found before anything is opened. `utf8` tells that
// the words come in UTF-8, where a byte from 128 on is a part of a
// character of more than one.
CommandWords readCommandWords(const std::vector<std::string>& arguments, bool utf8 = false);

// The extension word as it goes on the names: without a leading dot.
// Nothing when it cannot stand as a DOS extension: one to three letters,
// digits, signs of _ $ # ! & @ ^ ~ ( ) { } ' % - ` or code page 437 bytes
// from 128 on (none in UTF-8), the first not '-' (an option typed in its
// place). An empty word, none typed, stays empty.
std::optional<std::string> archiveExtOf(std::string_view word, bool utf8 = false);
// Why archiveExtOf refuses `word` (as typed), or empty where it does not.
std::string extensionRefusal(std::string_view word, bool utf8 = false);

// The list in a typed directory: FILES.BBS behind it, after a '/' for a
// host path and a '\' for any other, neither doubled.
std::string makeListName(const std::string& directory);

// A list's name as the screens show it: a DOS name in capitals, a host
// path as typed.
std::string screenName(std::string_view listName);

}  // namespace tamrik
