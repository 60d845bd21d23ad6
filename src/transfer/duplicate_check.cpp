#include "transfer/duplicate_check.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "errors/host_errors.h"
#include "errors/run_error.h"
#include "host/file_names.h"
#include "transfer/extension_rewrite.h"

namespace tamrik {
namespace {

constexpr std::uint16_t kStepReadOutbound = 40;
constexpr std::size_t kLongestName = 255;
constexpr std::size_t kBlockSize = 64 * 1024;
constexpr char kCtrlZ = 26;

// A name as it is compared: its capitals, and its eight-plus-three form
// where it has one.
struct Forms {
  std::string capitals;
  std::optional<std::string> shortForm;
  bool isShort() const { return shortForm && *shortForm == capitals; }
};

std::optional<Forms> formsOf(std::string_view name, DuplicateRule rule) {
  if (name.empty() || name.size() > kLongestName) return std::nullopt;
  Forms forms{asciiCapitals(name), shortNameOf(name)};
  if (rule == DuplicateRule::kBase) {
    const std::size_t dot = forms.capitals.rfind('.');
    if (dot != std::string::npos) forms.capitals.erase(dot);
    if (forms.shortForm)
      forms.shortForm->erase(std::min(forms.shortForm->find('.'), forms.shortForm->size()));
    if (forms.capitals.empty()) return std::nullopt;
  }
  return forms;
}

using Entries = std::unordered_map<std::string, std::vector<std::size_t>>;

// The moved entries' names, by the forms another name may meet them in.
class MovedNames {
 public:
  explicit MovedNames(std::size_t lines) : duplicate_(lines, false) {}

  // Whether an entry met so far is one with `forms`.
  bool met(const Forms& forms) const {
    if (all_.contains(forms.capitals)) return true;
    if (forms.isShort()) return longByShort_.contains(forms.capitals);
    return forms.shortForm && shortOnes_.contains(*forms.shortForm);
  }
  void add(std::size_t line, const Forms& forms) {
    all_[forms.capitals].push_back(line);
    if (forms.isShort()) shortOnes_[forms.capitals].push_back(line);
    else if (forms.shortForm) longByShort_[*forms.shortForm].push_back(line);
  }
  void markDuplicate(std::size_t line) { duplicate_[line] = true; }
  // Marks every entry that is one with a name of the outbound list. An
  // entry is marked by each of its forms at most once: those met go.
  void markMet(const Forms& forms) {
    mark(all_, forms.capitals);
    if (forms.isShort()) mark(longByShort_, forms.capitals);
    else if (forms.shortForm) mark(shortOnes_, *forms.shortForm);
  }
  bool isDuplicate(std::size_t line) const { return duplicate_[line]; }

 private:
  void mark(Entries& entries, const std::string& key) {
    const auto it = entries.find(key);
    if (it == entries.end()) return;
    for (std::size_t line : it->second) duplicate_[line] = true;
    entries.erase(it);
  }

  Entries all_;          // every name, by its capitals
  Entries shortOnes_;    // the names in eight-plus-three form
  Entries longByShort_;  // the longer names, by their eight-plus-three form
  std::vector<bool> duplicate_;
};

// The names of a list's lines as entryName gives them, its lines ended as
// the line reader ends them (a LF, in DOS form a CR, a Ctrl-Z; a NUL is
// dropped): each name is kept only up to kLongestName bytes, and the rest
// of its line is stepped over unread.
template <typename EachName>
class NameScanner {
 public:
  NameScanner(LineForm form, EachName eachName) : eachName_(std::move(eachName)) {
    lineEnd_['\n'] = lineEnd_[static_cast<unsigned char>(kCtrlZ)] = true;
    lineEnd_['\r'] = form == LineForm::kDos;
    name_.reserve(kLongestName + 1);
  }
  void feed(std::string_view bytes) {
    const char* at = bytes.data();
    const char* const end = at + bytes.size();
    while (at < end) {
      if (state_ == State::kPast) {
        while (at < end && !lineEnd_[static_cast<unsigned char>(*at)]) ++at;
        if (at == end) return;
      }
      const char c = *at++;
      if (lineEnd_[static_cast<unsigned char>(c)]) {
        endLine();
      } else if (c != '\0') {
        take(c);
      }
    }
  }
  void endLine() {
    if (state_ == State::kName) named();
    state_ = State::kStart;
  }

 private:
  enum class State { kStart, kName, kQuoted, kPast };

  void take(char c) {
    switch (state_) {
      case State::kStart:
        name_.clear();
        if (!holdsEntry(std::string_view(&c, 1))) {
          state_ = State::kPast;
        } else if (c == '"') {
          state_ = State::kQuoted;
        } else {
          state_ = State::kName;
          name_ += c;
        }
        return;
      case State::kName:
        if (c == ' ' || c == '\t') return named();
        break;
      case State::kQuoted:
        if (c == '"') return named();
        break;
      case State::kPast:
        return;
    }
    // One byte past the longest name: formsOf compares it with none.
    if (name_.size() <= kLongestName) name_ += c;
  }
  void named() {
    eachName_(std::string_view(name_));
    state_ = State::kPast;
  }

  EachName eachName_;
  std::array<bool, 256> lineEnd_{};
  State state_ = State::kStart;
  std::string name_;
};

[[noreturn]] void raiseRead(long rc) {
  raiseHostFailure(FileStep::kReadWrite, static_cast<int>(rc),
                   {Subsystem::kTransfer, kStepReadOutbound});
}

// Bytes [0, end) of the list at `fd` to the scanner, by position, past
// the holes the file system tells.
template <typename Scanner>
void scanList(FileSystem& fs, int fd, off_t end, Scanner& scanner) {
  std::string block(kBlockSize, '\0');
  off_t at = 0;
  off_t dataEnd = 0;
  bool holesTold = true;
  while (at < end) {
    if (holesTold && at >= dataEnd) {
      const off_t data = fs.seek(fd, at, SEEK_DATA);
      if (data == -ENXIO) return;  // a hole to the end: NUL bytes alone
      if (data == -EINVAL) {
        holesTold = false;
        dataEnd = end;
      } else {
        if (data < 0) raiseRead(data);
        const off_t hole = fs.seek(fd, data, SEEK_HOLE);
        if (hole == -ENXIO) return;
        if (hole < 0) raiseRead(hole);
        at = data;
        dataEnd = hole;
        if (at >= end) return;
      }
    }
    const auto wanted = static_cast<std::size_t>(
        std::min<off_t>({static_cast<off_t>(kBlockSize), dataEnd - at, end - at}));
    const long n = fs.pread(fd, block.data(), wanted, at);
    if (n < 0) raiseRead(n);
    if (n == 0) return;  // cut short since
    scanner.feed(std::string_view(block.data(), static_cast<std::size_t>(n)));
    at += n;
  }
}

}  // namespace

EntryReport findDuplicates(FileSystem& fs, const LineTable& table, const OutboundText& outbound,
                           DuplicateRule rule) {
  MovedNames moved(table.count());
  for (std::size_t i = 0; i < table.count(); ++i) {
    const std::optional<std::string_view> name = entryName(table.line(i));
    if (!name) continue;
    const std::optional<Forms> forms = formsOf(*name, rule);
    if (!forms) continue;
    if (moved.met(*forms)) moved.markDuplicate(i);
    moved.add(i, *forms);
  }
  NameScanner scanner(outbound.form, [&](std::string_view name) {
    if (const std::optional<Forms> forms = formsOf(name, rule)) moved.markMet(*forms);
  });
  if (outbound.fd >= 0) scanList(fs, outbound.fd, outbound.end, scanner);
  // The text may end mid-line, its last line ending there; what comes
  // back behind the lines begins with a Ctrl-Z.
  scanner.endLine();
  scanner.feed(outbound.behind);
  scanner.endLine();

  EntryReport report;
  for (std::size_t i = 0; i < table.count(); ++i)
    if (moved.isDuplicate(i)) report.add(*entryName(table.line(i)));
  return report;
}

}  // namespace tamrik
