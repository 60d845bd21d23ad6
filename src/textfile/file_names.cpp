/*
 * Turns a typed file name into its DOS form in capitals, then walks the host's directories to find
 * the entry it stands for. normaliseFileName sets device words aside, puts the current directory
 * before a relative name and resolves dots; findOnHost then follows the component list, reading
 * one directory listing for each component whose host name is not yet known. Both halves shape
 * names through shapeComponent, so that a typed name and a host entry can be compared. A refused
 * name throws a RunError, while a failed search comes back in HostPath.
 */
#include "textfile/file_names.h"

#include <algorithm>
#include <iterator>
#include <cstring>
#include <utility>

#include "errors/run_error.h"

namespace tamrik {
namespace {

constexpr FailureLocation kEmptyName{Subsystem::kTextFile, 1};
constexpr FailureLocation kBadName{Subsystem::kTextFile, 2};
constexpr FailureLocation kNoCurrentDirectory{Subsystem::kTextFile, 3};
constexpr std::size_t kMaxNormalisedLength = 129;

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

bool isSeparator(char c) { return c == '\\' || c == '/'; }

// Wildcards are not among these: normaliseFileName refuses them itself, and in the last component
// only.
bool isRefused(char c) {
  const auto b = static_cast<unsigned char>(c);
  return b < 32 || std::strchr("\"+,:;<=>[]|", c) != nullptr;
}

// Shapes one component (already in capitals and free of refused
// characters) into eight-plus-three form. Nothing for a wrong "." use.
std::optional<std::string> shapeComponent(std::string_view raw) {
  if (raw.rfind("...", 0) == 0) return std::nullopt;
  // Reading raw[0] needs a component that is not empty; both callers turn an empty one away first.
  if (raw[0] == '.') return std::nullopt;  // ".x", "..x"; "." and ".." are handled by the caller
  std::string out;
  bool inExtension = false;
  std::size_t extension = 0;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    if (c == '.') {
      // The first "." may have been put in below, not typed: in LONGNAMES.TXT the S has already
      // begun the extension, so the typed "." is refused.
      if (inExtension) return std::nullopt;  // a second "."
      inExtension = true;
      out += c;
      continue;
    }
    if (!inExtension && out.size() == 8) {
      inExtension = true;  // a ninth character starts the extension
      out += '.';
    }
    if (!inExtension) {
      out += c;
    } else if (extension < 3) {
      // Characters past the third are dropped without an error: READMEFIRST gives READMEFI.RST,
      // and INDEX.HTML gives INDEX.HTM.
      out += c;
      ++extension;
    }
  }
  return out;
}

std::optional<DeviceWord> deviceWordOf(std::string_view name) {
  // Only the first five characters decide; whatever follows the colon stays in the text of the
  // result.
  if (name.size() < 5 || name[4] != ':') return std::nullopt;
  std::string word;
  for (char c : name.substr(0, 4)) word += upper(c);
  if (word == "KYBD") return DeviceWord::kKeyboard;
  if (word == "SCRN") return DeviceWord::kScreen;
  if (word == "CONS") return DeviceWord::kConsole;
  if (word == "COM1" || word == "COM2") return DeviceWord::kSerial;
  if (word == "LPT1" || word == "LPT2" || word == "LPT3") return DeviceWord::kPrinter;
  if (word == "PIPE") return DeviceWord::kPipe;
  return std::nullopt;
}

bool equalIgnoringAsciiCase(std::string_view a, std::string_view b) {
  // The sizes are compared first because std::equal reads `b` for as long as `a` runs.
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(),
                    [](char x, char y) { return upper(x) == upper(y); });
}

std::string join(const std::string& directory, const std::string& name) {
  return directory == "/" ? "/" + name : directory + "/" + name;
}

}  // namespace

std::optional<std::string> shortNameOf(std::string_view hostName) {
  if (hostName.empty() || hostName == "." || hostName == "..") return std::nullopt;
  std::string capitals;
  for (char c : hostName) {
    if (isRefused(c) || isSeparator(c)) return std::nullopt;
    capitals += upper(c);
  }
  // A name that begins with "." gets nothing here, so .profile does not answer to a typed
  // component.
  return shapeComponent(capitals);
}

// The first refusal met is the one raised, in this order: empty name, no current directory,
// refused character, component shape or "..", total length. A device word skips them all and
// leaves `components` empty, which findOnHost would read as the root, so `device` has to be looked
// at first.
NormalisedName normaliseFileName(std::string_view name,
                                 const CurrentDirectory& currentDirectory) {
  NormalisedName result;
  if (const auto device = deviceWordOf(name)) {
    result.device = *device;
    result.text = std::string(name);
    return result;
  }
  if (name.empty()) throw RunError(kBadFileNameOrNumber, kEmptyName);

  std::string_view rest = name;
  if (name.size() >= 2 && name[1] == ':') {
    result.drive = upper(name[0]);
    rest = name.substr(2);
  }
  // Runs parallel to result.components: a push or pop on one needs the same on the other, since
  // the text is built from both by index.
  std::vector<char> separators;  // the separator typed before each component
  if (rest.empty() || !isSeparator(rest[0])) {
    // Relative: the drive's current directory goes in front.
    const std::optional<std::string> cwd =
        result.drive == 'C' ? currentDirectory() : std::nullopt;
    // A relative name on a drive other than C: ends here too, as only C: has a current directory
    // to ask for.
    if (!cwd) throw RunError(kDeviceUnavailable, kNoCurrentDirectory);
    std::size_t start = 0;
    while (start < cwd->size()) {
      std::size_t end = cwd->find('/', start);
      if (end == std::string::npos) end = cwd->size();
      if (end > start) {
        const std::string host = cwd->substr(start, end - start);
        // A directory with no short form, such as .cache, goes into the text under its own name in
        // capitals. The search is not affected, because it uses the host name stored beside it.
        std::string dos = shortNameOf(host).value_or(host);
        std::transform(dos.begin(), dos.end(), dos.begin(), upper);
        result.components.push_back({dos, host, ""});
        separators.push_back('\\');
      }
      start = end + 1;
    }
  }

  // Split what was typed into components, each after its separator.
  std::vector<std::pair<char, std::string>> typed;
  char separator = '\\';
  std::string current;
  bool first = true;
  for (char c : rest) {
    if (isSeparator(c)) {
      // A leading separator has nothing before it and adds no component. A doubled one adds an
      // empty component, which the loop below skips.
      if (!first || !current.empty()) typed.push_back({separator, current});
      separator = c;
      current.clear();
      first = false;
      continue;
    }
    if (isRefused(c)) throw RunError(kBadFileName, kBadName);
    current += upper(c);
  }
  // Added even when empty, as after a trailing separator or for a bare "C:", which thus means the
  // current directory.
  typed.push_back({separator, current});

  for (std::size_t i = 0; i < typed.size(); ++i) {
    const auto& [sep, component] = typed[i];
    if (component.empty() || component == ".") continue;
    if (component == "..") {
      if (result.components.empty()) throw RunError(kBadFileName, kBadName);
      // Works on the names alone: after a symbolic link, ".." leads back to the directory that
      // holds the link, not to the parent of its target. It can also take away components of the
      // current directory.
      result.components.pop_back();
      separators.pop_back();
      continue;
    }
    const bool last = i + 1 == typed.size();
    if (last && component.find_first_of("*?") != std::string::npos)
      throw RunError(kBadFileName, kBadName);
    const std::optional<std::string> shaped = shapeComponent(component);
    if (!shaped) throw RunError(kBadFileName, kBadName);
    result.components.push_back({*shaped, "", component});
    separators.push_back(sep);
  }

  // The braces matter: with parentheses this would be a run of colons, as many as the drive
  // letter's character code.
  result.text = std::string{result.drive, ':'};
  for (std::size_t i = 0; i < result.components.size(); ++i)
    result.text += separators[i] + result.components[i].dos;
  if (result.components.empty()) result.text += '\\';
  // The current directory counts towards the length, so a short relative name can be refused in a
  // deep directory.
  if (result.text.size() > kMaxNormalisedLength)
    throw RunError(kBadFileName, kBadName);
  return result;
}

namespace {

// The entries of a directory that answer to a component: for one typed
// longer than eight-plus-three, those of its whole name in any case, if
// there are any; else those of the same bytes, another case, or whose own
// eight-plus-three form it is. In byte order.
std::vector<std::string> answersTo(const NameComponent& component,
                                   std::vector<std::string> entries) {
  // Sorting makes the choice and the wording of `detail` independent of the order in which the
  // host lists entries.
  std::sort(entries.begin(), entries.end());
  std::vector<std::string> answers;
  // Typed readme.html has the short form README.HTM. If readme.html exists it alone answers, even
  // beside a README.HTM; if not, README.HTM may answer below.
  if (component.typed != component.dos)
    std::copy_if(entries.begin(), entries.end(), std::back_inserter(answers),
                 [&](const std::string& e) { return equalIgnoringAsciiCase(e, component.typed); });
  if (answers.empty())
    std::copy_if(entries.begin(), entries.end(), std::back_inserter(answers),
                 [&](const std::string& e) {
                   // An entry without a short form gives an empty optional, which equals no
                   // string.
                   return equalIgnoringAsciiCase(e, component.dos) ||
                          shortNameOf(e) == component.dos;
                 });
  return answers;
}

}  // namespace

HostPath findOnHost(const NormalisedName& name, FileSystem& fs) {
  if (name.drive != 'C') return {"", HostFailure::kPathNotFound, {}};
  std::string path = "/";
  std::vector<std::string> entries;
  for (std::size_t i = 0; i < name.components.size(); ++i) {
    const NameComponent& component = name.components[i];
    const bool last = i + 1 == name.components.size();
    if (!component.host.empty()) {
      path = join(path, component.host);
      continue;
    }
    if (const int listed = fs.listDirectory(path, entries); listed < 0) {
      // A directory we may search but not list: only the name as it is.
      FileStatus status;
      // A last component is taken unchecked, so a missing file shows only when the path is used.
      // An earlier one must exist, or the error from the listing is reported.
      if (last || fs.statusOf(join(path, component.dos), status) == 0) {
        path = join(path, component.dos);
        continue;
      }
      return {"", classifyErrno(-listed, false), {}};
    }
    const std::vector<std::string> answers = answersTo(component, entries);
    if (answers.size() > 1) {
      // Nothing says which one was meant: a planted twin may stop a run,
      // never redirect it.
      std::string twins;
      // With Files.bbs and FILES.BBS side by side, the detail ends in "FILES.BBS, Files.bbs".
      for (const std::string& answer : answers) twins += (twins.empty() ? "" : ", ") + answer;
      return {"", HostFailure::kAccessDenied, "more than one entry answers to " +
                                                   component.dos + " in " + path + ": " + twins};
    }
    if (!answers.empty()) {
      path = join(path, answers.front());
    } else if (last) {
      // The result does not tell a file that was found from one still to be created.
      path = join(path, component.dos);
    } else {
      return {"", HostFailure::kPathNotFound, {}};
    }
  }
  return {path, std::nullopt, {}};
}

}  // namespace tamrik
