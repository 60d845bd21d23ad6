#include "transfer/extension_rewrite.h"

#include <algorithm>
#include <cstddef>
#include <optional>

#include "errors/run_error.h"

namespace tamrik {
namespace {

// How a line changes: its bytes up to `from` stay, then come the new
// extension, the name's closing quote when it has one and `blanks` blanks,
// then its bytes from `to` on.
struct Edit {
  std::size_t from = 0;
  std::size_t to = 0;
  std::size_t blanks = 0;
  bool quoted = false;
  bool lowerCase = false;
  std::size_t length = 0;  // the line's, afterwards
};

bool isUpper(char c) { return c >= 'A' && c <= 'Z'; }
bool isLower(char c) { return c >= 'a' && c <= 'z'; }

char cased(char c, bool lowerCase) {
  return lowerCase && isUpper(c) ? static_cast<char>(c - 'A' + 'a') : c;
}

// Digits and signs have no case: "7z" is lower case, "7" is neither.
bool allLowerCase(std::string_view extension) {
  bool lower = false;
  for (char c : extension) {
    if (isUpper(c)) return false;
    lower = lower || isLower(c);
  }
  return lower;
}

std::size_t middleSize(const Edit& edit, std::string_view archiveExt) {
  return archiveExt.size() + (edit.quoted ? 1 : 0) + edit.blanks;
}

// `old` is one of `only`, a to z in any case; any is when `only` is empty.
bool chosen(std::string_view old, std::span<const std::string> only) {
  if (only.empty()) return true;
  return std::any_of(only.begin(), only.end(), [old](const std::string& ext) {
    return std::equal(old.begin(), old.end(), ext.begin(), ext.end(), [](char o, char e) {
      return (isLower(o) ? static_cast<char>(o - 'a' + 'A') : o) == e;
    });
  });
}

std::optional<Edit> editOf(std::string_view line, std::string_view archiveExt,
                           std::span<const std::string> only) {
  if (archiveExt.empty() || !holdsEntry(line)) return std::nullopt;
  Edit edit;
  edit.quoted = line[0] == '"';
  // The last dot counts only after the last path separator. A name ending
  // in a dot has an empty extension, and gets the new one like any other.
  std::size_t extEnd = edit.quoted ? 1 : 0;
  std::size_t dot = std::string_view::npos;
  for (; extEnd < line.size(); ++extEnd) {
    const char c = line[extEnd];
    // Letters and digits, most of any name, stop nothing.
    if (static_cast<unsigned char>(c) > '/' && c != '\\') continue;
    if (edit.quoted ? c == '"' : c == ' ' || c == '\t') break;
    if (c == '.') dot = extEnd;
    else if (c == '\\' || c == '/') dot = std::string_view::npos;
  }
  // Where a name with an unclosed quote ends is anyone's guess.
  if (dot == std::string_view::npos || (edit.quoted && extEnd == line.size()))
    return std::nullopt;
  const std::size_t nameEnd = extEnd + (edit.quoted ? 1 : 0);
  edit.from = dot + 1;
  const std::string_view old = line.substr(edit.from, extEnd - edit.from);
  if (!chosen(old, only)) return std::nullopt;
  edit.lowerCase = allLowerCase(old);
  if (old.size() == archiveExt.size() &&
      std::equal(old.begin(), old.end(), archiveExt.begin(),
                 [&](char o, char n) { return o == cased(n, edit.lowerCase); }))
    return std::nullopt;

  // A tab is not padding: what it lines up stays where it is anyway.
  const std::size_t padding =
      std::min(line.find_first_not_of(' ', nameEnd), line.size()) - nameEnd;
  const bool described = nameEnd + padding < line.size();
  edit.to = nameEnd;
  if (archiveExt.size() > old.size()) {
    const std::size_t spare = !described ? padding : padding > 0 ? padding - 1 : 0;
    edit.to += std::min(archiveExt.size() - old.size(), spare);
  } else if (nameEnd < line.size() && line[nameEnd] == ' ') {
    // Blanks keep the description where it stood; a tab keeps it anyway.
    edit.blanks = old.size() - archiveExt.size();
  }
  edit.length = edit.from + middleSize(edit, archiveExt) + (line.size() - edit.to);
  // Longer, the line could not be read back.
  if (edit.length >= kMaxStringLength) return std::nullopt;
  return edit;
}

// The bytes an edit puts between `from` and `to`; none of them is read from
// the line, so they may be written over it.
void writeMiddle(char* at, const Edit& edit, std::string_view archiveExt) {
  for (char c : archiveExt) *at++ = cased(c, edit.lowerCase);
  if (edit.quoted) *at++ = '"';
  std::fill_n(at, edit.blanks, ' ');
}

void appendEdited(std::string_view line, const Edit& edit, std::string_view archiveExt,
                  std::string& out) {
  out.append(line.substr(0, edit.from));
  const std::size_t at = out.size();
  out.resize(at + middleSize(edit, archiveExt));
  writeMiddle(out.data() + at, edit, archiveExt);
  out.append(line.substr(edit.to));
}

}  // namespace

bool holdsEntry(std::string_view line) {
  if (line.empty()) return false;
  const char c = line[0];
  const auto byte = static_cast<unsigned char>(c);
  return isUpper(c) || isLower(c) || (c >= '0' && c <= '9') || (byte >= 128 && byte <= 165) ||
         std::string_view("_$#!&@^~({'%\"").find(c) != std::string_view::npos;
}

std::optional<std::string_view> entryName(std::string_view line) {
  if (!holdsEntry(line)) return std::nullopt;
  if (line[0] == '"') {
    const std::size_t close = line.find('"', 1);
    if (close == std::string_view::npos) return std::nullopt;
    return line.substr(1, close - 1);
  }
  return line.substr(0, line.find_first_of(" \t"));
}

std::string rewrittenEntry(std::string_view line, std::string_view archiveExt,
                           std::span<const std::string> only) {
  const std::optional<Edit> edit = editOf(line, archiveExt, only);
  if (!edit) return std::string(line);
  std::string out;
  out.reserve(edit->length);
  appendEdited(line, *edit, archiveExt, out);
  return out;
}

std::optional<RewrittenLine> EntryRewrite::rewrite(std::string_view line) {
  const std::optional<Edit> edit = editOf(line, archiveExt_, only_);
  if (!edit) return std::nullopt;
  middle_.resize(middleSize(*edit, archiveExt_));
  writeMiddle(middle_.data(), *edit, archiveExt_);
  return RewrittenLine{line.substr(0, edit->from), middle_, line.substr(edit->to)};
}

}  // namespace tamrik
