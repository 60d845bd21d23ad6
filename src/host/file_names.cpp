#include "host/file_names.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <iterator>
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

// A table: a name is judged a byte at a time, a list's names by the
// million.
constexpr auto kRefused = [] {
  std::array<bool, 256> refused{};
  for (std::size_t b = 0; b < 32; ++b) refused[b] = true;
  for (char c : std::string_view("\"+,:;<=>[]|")) refused[static_cast<unsigned char>(c)] = true;
  return refused;
}();

bool isRefused(char c) { return kRefused[static_cast<unsigned char>(c)]; }

// Shapes one component (already in capitals and free of refused
// characters) into eight-plus-three form. Nothing for a wrong "." use.
std::optional<std::string> shapeComponent(std::string_view raw) {
  if (raw.rfind("...", 0) == 0) return std::nullopt;
  if (raw[0] == '.') return std::nullopt;  // ".x", "..x"; "." and ".." are handled by the caller
  std::string out;
  bool inExtension = false;
  std::size_t extension = 0;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    if (c == '.') {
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
      out += c;
      ++extension;
    }
  }
  return out;
}

std::optional<DeviceWord> deviceWordOf(std::string_view name) {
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

// A name the DOS rules refuse, with what is wrong in it.
[[noreturn]] void refuseDosName(const std::string& what) {
  throw RunError(kBadFileName, kBadName,
                 "the DOS name " + what + " (a host path is typed with a \"/\", as ./name)");
}

bool equalIgnoringAsciiCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(),
                    [](char x, char y) { return upper(x) == upper(y); });
}

}  // namespace

std::string joinPath(const std::string& directory, const std::string& name) {
  return directory == "/" ? "/" + name : directory + "/" + name;
}

std::string asciiCapitals(std::string_view text) {
  std::string capitals(text);
  for (char& c : capitals) c = upper(c);
  return capitals;
}

std::optional<std::string> shortNameOf(std::string_view hostName) {
  if (hostName.empty() || hostName == "." || hostName == "..") return std::nullopt;
  std::string capitals;
  for (char c : hostName) {
    if (isRefused(c) || isSeparator(c)) return std::nullopt;
    capitals += upper(c);
  }
  return shapeComponent(capitals);
}

bool isHostPath(std::string_view name) {
  const bool drive = name.size() >= 2 && name[1] == ':' && upper(name[0]) >= 'A' &&
                     upper(name[0]) <= 'Z';
  return !drive && name.find('/') != std::string_view::npos &&
         name.find('\\') == std::string_view::npos;
}

namespace {

NormalisedName normaliseHostPath(std::string_view name,
                                 const CurrentDirectory& currentDirectory) {
  NormalisedName result;
  result.hostPath = true;
  if (!name.starts_with('/')) {
    const std::optional<std::string> cwd = currentDirectory();
    if (!cwd) throw RunError(kDeviceUnavailable, kNoCurrentDirectory);
    for (const std::string& part : hostPathParts(*cwd))
      result.components.push_back({part, part, part, part});
  }
  for (const std::string& part : hostPathParts(name)) {
    if (part == ".") continue;
    if (part == "..") {
      // As the host has it: above the root is the root.
      if (!result.components.empty()) result.components.pop_back();
      continue;
    }
    result.components.push_back({part, "", part, part});
  }
  for (const NameComponent& component : result.components) {
    result.text += '/';
    result.text += component.exact;
  }
  if (result.text.empty()) result.text.push_back('/');
  return result;
}

}  // namespace

NormalisedName normaliseFileName(std::string_view name,
                                 const CurrentDirectory& currentDirectory,
                                 const DriveMap& drives) {
  NormalisedName result;
  if (const auto device = deviceWordOf(name)) {
    result.device = *device;
    result.text = std::string(name);
    return result;
  }
  if (name.empty()) throw RunError(kBadFileNameOrNumber, kEmptyName);
  if (isHostPath(name)) return normaliseHostPath(name, currentDirectory);

  std::string_view rest = name;
  if (name.size() >= 2 && name[1] == ':') {
    result.drive = upper(name[0]);
    rest = name.substr(2);
  }
  std::vector<char> separators;  // the separator typed before each component
  if (rest.empty() || !isSeparator(rest[0])) {
    // Relative: the drive's current directory goes in front.
    if (!drives.rootOf(result.drive)) throw RunError(kDeviceUnavailable, kNoCurrentDirectory);
    std::vector<std::string> below;  // other drives are at their roots
    if (result.drive == 'C') {
      const std::optional<std::string> cwd = currentDirectory();
      if (!cwd) throw RunError(kDeviceUnavailable, kNoCurrentDirectory);
      below = drives.partsBelow('C', *cwd).value_or(std::vector<std::string>{});
    }
    for (const std::string& host : below) {
      std::string dos = shortNameOf(host).value_or(host);
      std::transform(dos.begin(), dos.end(), dos.begin(), upper);
      result.components.push_back({dos, host, "", host});
      separators.push_back('\\');
    }
  }

  // Split what was typed into components, each after its separator.
  struct Typed {
    char separator;
    std::string capitals;
    std::string exact;
  };
  std::vector<Typed> typed;
  char separator = '\\';
  std::string current, currentExact;
  bool first = true;
  for (char c : rest) {
    if (isSeparator(c)) {
      if (!first || !current.empty()) typed.push_back({separator, current, currentExact});
      separator = c;
      current.clear();
      currentExact.clear();
      first = false;
      continue;
    }
    if (isRefused(c)) refuseDosName("holds \"" + std::string(1, c) + "\", which it may not");
    current += upper(c);
    currentExact += c;
  }
  typed.push_back({separator, current, currentExact});

  for (std::size_t i = 0; i < typed.size(); ++i) {
    const auto& [sep, component, exact] = typed[i];
    if (component.empty() || component == ".") continue;
    if (component == "..") {
      if (result.components.empty())
        refuseDosName(std::string("goes above the root of drive ") + result.drive + ":");
      result.components.pop_back();
      separators.pop_back();
      continue;
    }
    const bool last = i + 1 == typed.size();
    if (last && component.find_first_of("*?") != std::string::npos)
      refuseDosName("holds a wildcard in its last part");
    const std::optional<std::string> shaped = shapeComponent(component);
    if (!shaped) refuseDosName("part \"" + exact + "\" has a \".\" where no DOS name may");
    result.components.push_back({*shaped, "", component, exact});
    separators.push_back(sep);
  }

  result.text = std::string{result.drive, ':'};
  for (std::size_t i = 0; i < result.components.size(); ++i)
    result.text += separators[i] + result.components[i].dos;
  if (result.components.empty()) result.text += '\\';
  if (result.text.size() > kMaxNormalisedLength)
    refuseDosName("is longer than 129 characters");
  return result;
}

std::optional<std::string> abbreviationKey(std::string_view dos) {
  const std::size_t dot = dos.find('.');
  const std::string_view part = dos.substr(0, dot);
  const std::string_view extension = dot == std::string_view::npos ? "" : dos.substr(dot);
  const std::size_t tilde = part.rfind('~');
  if (tilde == std::string_view::npos || tilde == 0 || tilde > 6 || tilde + 1 == part.size() ||
      part[tilde + 1] == '0' ||
      part.find_first_not_of("0123456789", tilde + 1) != std::string_view::npos)
    return std::nullopt;
  return std::string(part.substr(0, tilde)) + std::string(extension);
}

std::vector<std::string> abbreviationKeysOf(std::string_view hostName) {
  std::vector<std::string> keys;
  const std::optional<std::string> own = shortNameOf(hostName);
  if (!own) return keys;
  const std::size_t ownDot = own->find('.');
  const std::string_view ownPart = std::string_view(*own).substr(0, ownDot);
  const std::string_view ownExtension =
      ownDot == std::string::npos ? "" : std::string_view(*own).substr(ownDot);
  for (std::size_t length = 1; length <= std::min<std::size_t>(6, ownPart.size()); ++length)
    keys.push_back(std::string(ownPart.substr(0, length)) + std::string(ownExtension));
  return keys;
}

namespace {

// Whether `dos` is a short name of the form BASE~N for the entry
// `hostName` (abbreviationKey). The number picks nothing: where two entries
// answer, the name is refused as any other that more than one answers to,
// so a planted entry cannot move the name to itself.
bool abbreviates(std::string_view dos, std::string_view hostName) {
  const std::optional<std::string> key = abbreviationKey(dos);
  if (!key) return false;
  const std::vector<std::string> keys = abbreviationKeysOf(hostName);
  return std::find(keys.begin(), keys.end(), *key) != keys.end();
}

// The entries of a directory that answer to a component besides the one
// of the very bytes typed: for a host path, those that differ from them
// only in case; for a DOS name typed longer than eight-plus-three, those of
// its whole name in any case, if there are any; else those of the same
// capitals, another case, or whose own eight-plus-three form it is. In
// byte order.
std::vector<std::string> otherAnswers(const NameComponent& component, bool hostPath,
                                      std::vector<std::string> entries) {
  std::erase(entries, component.exact);
  std::sort(entries.begin(), entries.end());
  std::vector<std::string> answers;
  if (hostPath || component.typed != component.dos)
    std::copy_if(entries.begin(), entries.end(), std::back_inserter(answers),
                 [&](const std::string& e) { return equalIgnoringAsciiCase(e, component.typed); });
  if (answers.empty() && !hostPath)
    std::copy_if(entries.begin(), entries.end(), std::back_inserter(answers),
                 [&](const std::string& e) {
                   return equalIgnoringAsciiCase(e, component.dos) ||
                          shortNameOf(e) == component.dos || abbreviates(component.dos, e);
                 });
  return answers;
}

// Whether no one but a directory's owner can add a name to it.
bool closedDirectory(FileSystem& fs, const std::string& path) {
  FileStatus status;
  return fs.statusOf(path, status) == 0 && (status.mode & (S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace

HostPath findOnHost(const NormalisedName& name, FileSystem& fs, const DriveMap& drives) {
  std::string path = "/";
  if (!name.hostPath) {
    const std::optional<std::string>& root = drives.rootOf(name.drive);
    if (!root) return {"", HostFailure::kPathNotFound, {}};
    path = *root;
  }
  std::vector<std::string> entries;
  for (std::size_t i = 0; i < name.components.size(); ++i) {
    const NameComponent& component = name.components[i];
    const bool last = i + 1 == name.components.size();
    // What a last component that matches nothing is created as.
    const std::string& made = name.hostPath ? component.exact : component.dos;
    if (!component.host.empty()) {
      path = joinPath(path, component.host);
      continue;
    }
    if (const int listed = fs.listDirectory(path, entries); listed < 0) {
      // A directory we may search but not list: only the name as typed, or
      // in its capitals.
      FileStatus status;
      if (fs.statusOf(joinPath(path, component.exact), status) == 0) {
        path = joinPath(path, component.exact);
      } else if (last ||
                 (made != component.exact && fs.statusOf(joinPath(path, made), status) == 0)) {
        path = joinPath(path, made);
      } else {
        return {"", classifyErrno(-listed, false), {}};
      }
      continue;
    }
    std::vector<std::string> answers = otherAnswers(component, name.hostPath, entries);
    // The bytes typed are what was meant, unless someone else could have
    // planted them beside the one that answers in another case.
    if (std::find(entries.begin(), entries.end(), component.exact) != entries.end()) {
      if (answers.empty() || closedDirectory(fs, path)) answers = {component.exact};
      else answers.insert(std::upper_bound(answers.begin(), answers.end(), component.exact),
                          component.exact);
    }
    if (answers.size() > 1) {
      // Nothing says which one was meant: a planted twin may stop a run,
      // never redirect it.
      std::string twins;
      for (const std::string& answer : answers) twins += (twins.empty() ? "" : ", ") + answer;
      const std::string& asked = name.hostPath ? component.exact : component.dos;
      return {"", HostFailure::kAccessDenied,
              "more than one entry answers to " + asked + " in " + path + ": " + twins};
    }
    if (!answers.empty()) {
      path = joinPath(path, answers.front());
    } else if (last) {
      path = joinPath(path, made);
    } else {
      return {"", HostFailure::kPathNotFound, {}};
    }
  }
  return {path, std::nullopt, {}};
}

}  // namespace tamrik
