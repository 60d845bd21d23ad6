#include "run/command_words.h"

#include <algorithm>
#include <cstddef>

#include "errors/run_error.h"

namespace tamrik {
namespace {

constexpr FailureLocation kTailTooLong{Subsystem::kRun, 1};
constexpr FailureLocation kListNameTooLong{Subsystem::kRun, 2};

void completeDirectory(std::string& directory) {
  if (directory.empty() || directory.back() != '\\') directory += '\\';
}

}  // namespace

std::string readCommandTail(const std::vector<std::string>& arguments) {
  std::string typed;
  for (const std::string& argument : arguments) {
    if (&argument != &arguments.front()) typed += ' ';
    typed += argument;
  }
  std::string tail;
  std::size_t i = typed.find_first_not_of(' ');
  for (; i < typed.size(); ++i) {
    char c = typed[i];
    if (c == '\r' || c == '\0') break;
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    tail += c;
  }
  checkStringLength(tail.size(), kTailTooLong);
  return tail;
}

CommandWords splitCommandWords(const std::string& tail) {
  CommandWords words;
  std::string* const fields[] = {&words.inputDir, &words.outputDir,
                                 &words.archiveExt};
  std::size_t word = 0;  // 0-based: fields[word], or dropped from 3 on
  bool inBlank = false;
  for (char c : tail) {
    if (c == ' ') {
      if (!inBlank) {
        ++word;
        inBlank = true;
      }
    } else if (word < 3) {
      *fields[word] += c;
      inBlank = false;
    }
  }
  completeDirectory(words.outputDir);
  completeDirectory(words.inputDir);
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
  std::string name = directory + "FILES.BBS";
  checkStringLength(name.size(), kListNameTooLong);
  return name;
}

}  // namespace tamrik
