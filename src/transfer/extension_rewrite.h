#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>


namespace tamrik {

// A line that holds an entry: its first byte can start a DOS file name (a
// letter, a digit, one of _ $ # ! & @ ^ ~ ( { ' %, code page 437's accented
// letters) or is the quote of a quoted name. Comments, continuation lines,
// headers and rules begin otherwise.
bool holdsEntry(std::string_view line);

// The file name of a line that holds an entry: its first word, or the text
// between the quotes of a quoted one. Nothing for a line that holds none,
// or whose quote is left open.
std::optional<std::string_view> entryName(std::string_view line);

// A line the rewrite changed, and the name its entry had before.
struct RenamedEntry {
  std::size_t line = 0;
  std::string oldName;
};

// The line with its name's extension replaced whole by `archiveExt`. The
// name is the first word, or the text between the quotes of a quoted one;
// its extension is what follows the last dot of its last path part. A
// longer extension takes blanks from the padding after the name, leaving at
// least one before a description, and the line grows only by what is left;
// a shorter one adds blanks after the name, so that the description keeps
// its column. An all lower-case extension is replaced in lower case.
// Lines that hold no entry, names without a dot in their last part, an
// unclosed quote, an empty `archiveExt`, a line that would grow past the
// longest one read, and, where `only` names extensions (in capitals), a
// name whose old extension is none of them in any case stay as they are.
std::string rewrittenEntry(std::string_view line, std::string_view archiveExt,
                           std::span<const std::string> only = {});

// A line rewritten as rewrittenEntry makes it: the bytes before the new
// extension and those after it as they lie in the line, the new ones
// between them.
struct RewrittenLine {
  std::string_view before;
  std::string_view middle;
  std::string_view after;
};

// The rewrite applied to lines as they stream past, each held no longer
// than the line is.
class EntryRewrite {
 public:
  EntryRewrite(std::string_view archiveExt, std::span<const std::string> only = {})
      : archiveExt_(archiveExt), only_(only) {}
  // Whether any line may change: not without an extension.
  bool active() const { return !archiveExt_.empty(); }
  // The line as rewrittenEntry makes it, or nothing where it stays as it
  // is. The new bytes are valid until the next call.
  std::optional<RewrittenLine> rewrite(std::string_view line);
  // The line as rewrittenEntry makes it, given to `part` in its parts.
  template <typename Part>
  void write(std::string_view line, const Part& part) {
    const std::optional<RewrittenLine> out = active() ? rewrite(line) : std::nullopt;
    if (!out) return part(line);
    part(out->before);
    part(out->middle);
    part(out->after);
  }

 private:
  std::string_view archiveExt_;
  std::span<const std::string> only_;
  std::string middle_;
};

}  // namespace tamrik
