#include "run/command_words.h"

#include <algorithm>
#include <cstddef>

#include "errors/run_error.h"
#include "textfile/file_names.h"

namespace tamrik {
namespace {

constexpr FailureLocation kWordTooLong{Subsystem::kRun, 1};
constexpr FailureLocation kListNameTooLong{Subsystem::kRun, 2};

constexpr std::size_t kMaxRunWords = 3;

bool blankOnly(std::string_view word) {
  return word.find_first_not_of(' ') == std::string_view::npos;
}

std::string capitals(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return out;
}

// An option's value: behind its '=', or the next word.
std::optional<std::string> optionValue(const std::vector<std::string>& typed, std::size_t& at,
                                       std::string_view name) {
  const std::string& word = typed[at];
  if (word.size() > name.size() && word.starts_with(name) && word[name.size()] == '=')
    return word.substr(name.size() + 1);
  if (word != name || at + 1 == typed.size()) return std::nullopt;
  return typed[++at];
}

// The options between -n and the directories, from `from` on; `from` is
// left at the first word that is none. False for a misuse among them.
bool readOptions(const std::vector<std::string>& typed, std::size_t& from, CommandWords& words) {
  for (; from < typed.size(); ++from) {
    const std::string& word = typed[from];
    if (word.starts_with("--only")) {
      const std::optional<std::string> value = optionValue(typed, from, "--only");
      const auto only = value ? onlyExtensionsOf(*value) : std::nullopt;
      if (!only) return false;
      words.only = *only;
    } else if (word.starts_with("--areas") || word == "-a") {
      const std::optional<std::string> value =
          optionValue(typed, from, word == "-a" ? "-a" : "--areas");
      if (!value || blankOnly(*value)) return false;
      words.areasFile = *value;
    } else if (word.starts_with("--")) {
      return false;
    } else {
      return true;
    }
  }
  return true;
}

}  // namespace

std::string readCommandWord(std::string_view argument) {
  const std::string_view ends("\r\0", 2);
  const std::string_view word = argument.substr(0, argument.find_first_of(ends));
  checkStringLength(word.size(), kWordTooLong);
  return std::string(word);
}

CommandWords readCommandWords(const std::vector<std::string>& arguments) {
  CommandWords words;
  if (arguments.empty()) return words;
  std::vector<std::string> typed;
  for (const std::string& argument : arguments) typed.push_back(readCommandWord(argument));
  words.ask = WordsAsk::kMisuse;
  const std::string& first = typed.front();
  if (typed.size() == 1 && (first == "--help" || first == "-h" || first == "/?")) {
    words.ask = WordsAsk::kHelp;
    return words;
  }
  if (typed.size() == 1 && first == "--version") {
    words.ask = WordsAsk::kVersion;
    return words;
  }
  std::size_t from = 0;
  WordsAsk ask = WordsAsk::kRun;
  if (first == "-n" || first == "--dry-run") {
    from = 1;
    ask = WordsAsk::kDryRun;
  }
  if (!readOptions(typed, from, words)) return words;
  const std::size_t count = typed.size() - from;
  if (!words.areasFile.empty()) {
    if (count == 0) words.ask = ask;
    return words;
  }
  if (count < 2 || count > kMaxRunWords) return words;
  // An option unknown, or one in the place of the inbound directory.
  if (typed[from].starts_with('-')) return words;
  if (std::any_of(typed.begin() + static_cast<std::ptrdiff_t>(from), typed.end(),
                  [](const std::string& word) { return blankOnly(word); }))
    return words;
  // An extension no name can take would be put on every entry.
  const std::optional<std::string> ext =
      archiveExtOf(count == kMaxRunWords ? capitals(typed.back()) : std::string());
  if (!ext) return words;
  words.ask = ask;
  words.inputDir = typed[from];
  words.outputDir = typed[from + 1];
  words.archiveExt = *ext;
  return words;
}

std::optional<std::string> archiveExtOf(std::string_view word) {
  if (word.empty()) return std::string();
  if (word.front() == '.') word.remove_prefix(1);
  const auto allowed = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           static_cast<unsigned char>(c) >= 128 ||
           std::string_view("_$#!&@^~(){}'%-`").find(c) != std::string_view::npos;
  };
  if (word.empty() || word.size() > 3 || word.front() == '-' ||
      !std::all_of(word.begin(), word.end(), allowed))
    return std::nullopt;
  return std::string(word);
}

std::optional<std::vector<std::string>> onlyExtensionsOf(std::string_view value) {
  std::vector<std::string> extensions;
  while (true) {
    const std::size_t comma = value.find(',');
    const std::string_view each = value.substr(0, comma);
    const std::optional<std::string> ext = archiveExtOf(capitals(each));
    if (each.empty() || !ext) return std::nullopt;
    extensions.push_back(*ext);
    if (comma == std::string_view::npos) return extensions;
    value.remove_prefix(comma + 1);
  }
}

std::string makeListName(const std::string& directory) {
  const char separator = isHostPath(directory) ? '/' : '\\';
  std::string name = directory;
  if (name.empty() || name.back() != separator) name += separator;
  name += "FILES.BBS";
  checkStringLength(name.size(), kListNameTooLong);
  return name;
}

std::string screenName(std::string_view listName) { return capitals(listName); }

}  // namespace tamrik
