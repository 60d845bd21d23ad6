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
  const std::size_t count = typed.size() - from;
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
