/*
 * Turns the shell's arguments into a CommandWords, or into one line saying why they make no run.
 * readCommandWords cuts each argument to a word, settles a lone help or version word, lets
 * takeOption consume options from the front, and judges what is left as directories and an
 * extension. The helpers hand a refusal back as text, where an empty string means there is none.
 * The third word and each piece of --only pass the same test, extensionRefusal. makeListName and
 * screenName stand apart from the parsing and work on the names of lists.
 */
#include "run/command_words.h"

#include <algorithm>
#include <cstddef>
#include <optional>

#include "errors/run_error.h"
#include "host/file_names.h"

namespace tamrik {
namespace {

constexpr FailureLocation kWordTooLong{Subsystem::kRun, 1};
constexpr FailureLocation kListNameTooLong{Subsystem::kRun, 2};

// Also the index of the first word too many, by which runWordsRefusal names the fourth.
constexpr std::size_t kMaxRunWords = 3;

// True for an empty word as well, so callers test for empty first to give that its own message.
// Only spaces count; a tab is no blank here.
bool blankOnly(std::string_view word) {
  return word.find_first_not_of(' ') == std::string_view::npos;
}

// Changes a to z alone, so bytes from 128 on, and with them UTF-8 characters, pass unaltered
// whatever the locale.
std::string capitals(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return out;
}

std::string quoted(std::string_view word) { return "\"" + std::string(word) + "\""; }

const char* directoryRole(std::size_t index) {
  return index == 0 ? "the inbound directory" : "the outbound directory";
}

// Why the words of a run (after the options) make no run; empty where
// they make one.
std::string runWordsRefusal(const std::vector<std::string>& typed, bool utf8) {
  if (typed.empty()) return "no directory: a run takes an inbound and an outbound directory";
  // An option unknown, or one in the place of the inbound directory.
  if (typed.front().starts_with('-'))
    return "the option " + quoted(typed.front()) +
           " is unknown (a directory whose name begins with \"-\" is typed as \"./" +
           typed.front() + "\")";
  if (typed.size() == 1)
    return quoted(typed.front()) + " alone: a run takes an inbound and an outbound directory";
  if (typed.size() > kMaxRunWords)
    return "a fourth word, " + quoted(typed[kMaxRunWords]) +
           ": a run takes two directories and an extension" +
           (typed[kMaxRunWords].starts_with('-') ? " (options go before the directories)" : "");
  for (std::size_t i = 0; i < typed.size(); ++i) {
    const std::string role = i < 2 ? directoryRole(i) : "the extension";
    // Catches an extension typed as an empty word, which extensionRefusal would accept as none
    // typed.
    if (typed[i].empty()) return role + " is empty";
    if (blankOnly(typed[i])) return role + " " + quoted(typed[i]) + " is all blanks";
  }
  return typed.size() == kMaxRunWords ? extensionRefusal(typed.back(), utf8) : "";
}

// A character of code page 437 that may stand in a DOS extension.
bool extensionByte(char c) {
  // The cast matters where char is signed: a byte from 128 on would be negative there and fail the
  // comparison. '-' is in the set, so extensionRefusal has to turn away a leading one itself.
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         static_cast<unsigned char>(c) >= 128 ||
         std::string_view("_$#!&@^~(){}'%-`").find(c) != std::string_view::npos;
}

// The character of `word` that begins at `at`: one byte, or in UTF-8 the
// bytes of one character.
std::string characterAt(std::string_view word, std::size_t at, bool utf8) {
  // Continuation bytes have 10 as their top bits, so masking with 0xC0 gives 0x80: for C3 A9 the
  // end moves from at + 1 to at + 2.
  std::size_t end = at + 1;
  if (utf8)
    while (end < word.size() && (static_cast<unsigned char>(word[end]) & 0xC0) == 0x80) ++end;
  return std::string(word.substr(at, end - at));
}

// Whether `word` is the option `name`, alone or with its value after '='.
bool isOption(std::string_view word, std::string_view name) {
  // Requiring '=' right behind the name keeps "--onlyx" from passing as --only; it ends as an
  // unknown option instead.
  return word.starts_with(name) && (word.size() == name.size() || word[name.size()] == '=');
}

// The value of the option at `at`: behind its '=', or the next word (`at`
// is then left on it). Nothing where it has none.
std::optional<std::string> optionValue(const std::vector<std::string>& typed, std::size_t& at,
                                       std::string_view name) {
  const std::string& word = typed[at];
  // Relies on isOption having matched, so a longer word has '=' at name.size(). "--only="
  // therefore yields an empty value, not a missing one.
  if (word.size() > name.size()) return word.substr(name.size() + 1);
  if (at + 1 == typed.size()) return std::nullopt;
  // The next word is taken whatever it looks like: in "--only -n" the value is "-n", which
  // extensionRefusal then refuses.
  return typed[++at];
}

// --only's value as the extensions it names, in capitals; why it names
// none where it cannot.
std::string onlyRefusal(std::string_view value, bool utf8, std::vector<std::string>& only) {
  const std::string named = "--only " + quoted(value);
  // A repeated --only replaces the earlier list instead of adding to it.
  only.clear();
  while (true) {
    const std::size_t comma = value.find(',');
    const std::string_view each = value.substr(0, comma);
    // extensionRefusal accepts an empty word, so it is caught here. "ZIP," gets here on its second
    // turn, with nothing left behind the comma.
    if (each.empty()) return named + " holds an empty extension";
    if (const std::string refusal = extensionRefusal(each, utf8); !refusal.empty())
      return named + ": " + refusal;
    // The optional holds a value because `each` has just passed extensionRefusal, and capitals
    // turns letters only into letters. ".arj" is stored as "ARJ".
    only.push_back(*archiveExtOf(capitals(each), utf8));
    if (comma == std::string_view::npos) return "";
    value.remove_prefix(comma + 1);
  }
}

// The run's option at `at`, standing before its words; false for a word
// that is none. An option without its value, or with one it cannot take,
// is taken as the misuse it is.
bool takeOption(const std::vector<std::string>& typed, std::size_t& at, CommandWords& words,
                WordsAsk& ask, bool utf8) {
  const std::string& word = typed[at];
  if (word == "-n" || word == "--dry-run") {
    ask = WordsAsk::kDryRun;
  } else if (word == "-q" || word == "--quiet") {
    words.quiet = true;
  } else if (word == "--if-present") {
    words.ifPresent = true;
  } else if (isOption(word, "--only")) {
    const std::optional<std::string> value = optionValue(typed, at, "--only");
    words.misuse = value ? onlyRefusal(*value, utf8, words.only)
                         : "\"--only\" takes the extensions the rewrite is limited to";
  } else if (word == "--duplicates" || word == "--duplicates=base") {
    words.checks.duplicates = word == "--duplicates" ? DuplicateRule::kName : DuplicateRule::kBase;
  } else if (isOption(word, "--duplicates")) {
    // The value must be joined by '='. In "--duplicates base" the option stands alone and "base"
    // becomes the inbound directory.
    words.misuse = quoted(word) + ": --duplicates compares whole names, --duplicates=base names "
                                  "without their extensions";
  } else if (word == "--missing") {
    words.checks.missing = true;
  } else if (isOption(word, "--areas") || isOption(word, "-a")) {
    // The spelling typed sets the length at which optionValue cuts, and is the one the misuse line
    // shows.
    const std::string_view name = word.starts_with("--") ? "--areas" : "-a";
    const std::optional<std::string> value = optionValue(typed, at, name);
    if (!value) {
      words.misuse = quoted(name) + " takes the areas file";
    } else if (value->empty()) {
      // An empty areasFile means to readCommandWords that no --areas was given, so an empty value
      // may not be stored.
      words.misuse = "the areas file is empty";
    } else if (blankOnly(*value)) {
      words.misuse = "the areas file " + quoted(*value) + " is all blanks";
    } else {
      words.areasFile = *value;
    }
  } else {
    return false;
  }
  return true;
}

}  // namespace

std::string readCommandWord(std::string_view argument) {
  // The length is given because a view made from the bare literal would end before its NUL.
  const std::string_view ends("\r\0", 2);
  const std::string_view word = argument.substr(0, argument.find_first_of(ends));
  // Measured after the cut, so what follows a CR or NUL does not count.
  checkStringLength(word.size(), kWordTooLong);
  return std::string(word);
}

CommandWords readCommandWords(const std::vector<std::string>& arguments, bool utf8) {
  CommandWords words;
  if (arguments.empty()) return words;
  std::vector<std::string> typed;
  for (const std::string& argument : arguments) typed.push_back(readCommandWord(argument));
  // Stands until every check has passed, so an early return needs to set only `misuse`.
  words.ask = WordsAsk::kMisuse;
  const std::string& first = typed.front();
  if (first == "--help" || first == "-h" || first == "/?" || first == "--version") {
    if (typed.size() == 1) {
      words.ask = first == "--version" ? WordsAsk::kVersion : WordsAsk::kHelp;
      return words;
    }
    // "/? x" is a run, as "/?" may name a directory.
    if (first != "/?") {
      words.misuse = quoted(first) + " takes no other word";
      return words;
    }
  }
  // Kept apart from words.ask so that -n before faulty words still ends as a misuse.
  WordsAsk ask = WordsAsk::kRun;
  std::size_t from = 0;
  // takeOption leaves `from` on the last word it used. With "-n --only ZIP in out" it goes 0, 1,
  // then 2 inside the call, then 3, where "in" ends the loop. Options are not looked for after
  // that: "in -n" makes "-n" the outbound directory.
  while (from < typed.size() && takeOption(typed, from, words, ask, utf8)) {
    if (!words.misuse.empty()) return words;
    ++from;
  }
  const std::vector<std::string> runWords(typed.begin() + static_cast<std::ptrdiff_t>(from),
                                          typed.end());
  // Decided before runWordsRefusal, which would call the empty rest a misuse.
  if (!words.areasFile.empty()) {
    // The areas file names the directories.
    if (!runWords.empty())
      words.misuse = quoted(runWords.front()) +
                     " beside --areas: the areas file names the directories";
    else
      words.ask = ask;
    return words;
  }
  words.misuse = runWordsRefusal(runWords, utf8);
  if (!words.misuse.empty()) return words;
  words.ask = ask;
  words.inputDir = runWords[0];
  words.outputDir = runWords[1];
  // runWordsRefusal has already passed this word through extensionRefusal, so the optional holds a
  // value.
  if (runWords.size() == kMaxRunWords) words.archiveExt = *archiveExtOf(capitals(runWords[2]), utf8);
  return words;
}

std::string extensionRefusal(std::string_view typed, bool utf8) {
  std::string_view word = typed;
  if (word.empty()) return "";
  const std::string named = "the extension " + quoted(typed);
  // Only one dot goes; a second is refused below as a character no extension may hold.
  if (word.front() == '.') word.remove_prefix(1);
  if (word.empty()) return named + " has nothing after its dot";
  if (word.front() == '-') return named + " begins with \"-\" (options go before the directories)";
  for (std::size_t i = 0; i < word.size(); ++i) {
    const auto byte = static_cast<unsigned char>(word[i]);
    if (utf8 && byte >= 128)
      return named + " holds " + quoted(characterAt(word, i, utf8)) +
             ", which is more than one byte in UTF-8, not a character of a code page 437 list";
    if (!extensionByte(word[i]))
      return named + " holds " + quoted(characterAt(word, i, utf8)) +
             ", which no DOS extension may";
  }
  // Counted without the dot, so ".ZIP" passes and "ZIPX" does not. Coming after the loop, it lets
  // a bad character be named before the length is.
  if (word.size() > 3) return named + " is longer than three characters";
  return "";
}

std::optional<std::string> archiveExtOf(std::string_view word, bool utf8) {
  if (!extensionRefusal(word, utf8).empty()) return std::nullopt;
  // The case is left as it came; callers that want capitals convert the word first.
  if (!word.empty() && word.front() == '.') word.remove_prefix(1);
  return std::string(word);
}

std::string makeListName(const std::string& directory) {
  const char separator = isHostPath(directory) ? '/' : '\\';
  std::string name = directory;
  // The empty test must come first, as back() on an empty string is undefined.
  if (name.empty() || name.back() != separator) name += separator;
  name += "FILES.BBS";
  // Up to ten characters have been added, so a directory that passed readCommandWord can still be
  // too long here.
  checkStringLength(name.size(), kListNameTooLong);
  return name;
}

std::string screenName(std::string_view listName) {
  return isHostPath(listName) ? std::string(listName) : capitals(listName);
}

}  // namespace tamrik
