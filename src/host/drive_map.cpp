/*
 * Parses a drive setting, entries such as C=/srv/bbs parted by semicolons, into an optional host
 * directory per letter, and answers which directory a drive has and what lies below it.
 * Directories are stored in one plain form, without doubled or trailing slashes or . parts. A
 * malformed entry raises error 68 with the reason in its detail.
 */
#include "host/drive_map.h"

#include <algorithm>
#include <cstddef>

#include "errors/run_error.h"

namespace tamrik {
namespace {

constexpr FailureLocation kBadDriveMap{Subsystem::kTextFile, 4};

[[noreturn]] void refuse(std::string_view entry, const char* why) {
  throw RunError(kDeviceUnavailable, kBadDriveMap,
                 "TAMRIK_DRIVES: " + std::string(why) + " in \"" + std::string(entry) + "\"");
}

std::optional<std::size_t> driveIndex(char drive) {
  if (drive >= 'A' && drive <= 'Z') return static_cast<std::size_t>(drive - 'A');
  if (drive >= 'a' && drive <= 'z') return static_cast<std::size_t>(drive - 'a');
  return std::nullopt;
}

}  // namespace

std::vector<std::string> hostPathParts(std::string_view path) {
  std::vector<std::string> parts;
  std::size_t at = 0;
  while (at <= path.size()) {
    std::size_t slash = path.find('/', at);
    if (slash == std::string_view::npos) slash = path.size();
    // Empty parts are skipped, so /srv//bbs/ gives srv and bbs, and / gives none.
    if (slash > at) parts.emplace_back(path.substr(at, slash - at));
    at = slash + 1;
  }
  return parts;
}


// Index 2 is drive C, as driveIndex counts from A as 0.
DriveMap::DriveMap() { roots_[2] = "/"; }

DriveMap DriveMap::parse(std::string_view setting) {
  DriveMap map;
  if (setting.empty()) return map;
  // A setting replaces the default whole: C has a directory only if an entry names it.
  map.roots_[2].reset();
  std::size_t at = 0;
  while (at <= setting.size()) {
    std::size_t end = setting.find(';', at);
    if (end == std::string_view::npos) end = setting.size();
    const std::string_view entry = setting.substr(at, end - at);
    at = end + 1;
    // A `;` may end the value, as it ends each entry.
    if (entry.empty() && end == setting.size()) break;
    if (entry.size() < 2 || entry[1] != '=') refuse(entry, "not a drive letter and =");
    const std::optional<std::size_t> index = driveIndex(entry[0]);
    if (!index) refuse(entry, "not a drive letter A to Z");
    if (map.roots_[*index]) refuse(entry, "a second directory for one drive");
    const std::string_view directory = entry.substr(2);
    if (directory.empty()) refuse(entry, "no directory");
    if (directory[0] != '/') refuse(entry, "a directory not from the host's root");
    std::string root;
    for (const std::string& part : hostPathParts(directory)) {
      if (part == "..") refuse(entry, "a .. part");
      if (part != ".") root += "/" + part;
    }
    // /srv/./bbs/ is stored as /srv/bbs; a directory of / or /. leaves no parts and is stored as
    // /.
    map.roots_[*index] = root.empty() ? "/" : root;
  }
  return map;
}

const std::optional<std::string>& DriveMap::rootOf(char drive) const {
  // Static because the function returns a reference, which must outlive the call.
  static const std::optional<std::string> none;
  const std::optional<std::size_t> index = driveIndex(drive);
  return index ? roots_[*index] : none;
}

std::optional<std::vector<std::string>> DriveMap::partsBelow(
    char drive, const std::string& hostPath) const {
  const std::optional<std::string>& root = rootOf(drive);
  if (!root) return std::nullopt;
  std::vector<std::string> parts = hostPathParts(hostPath);
  const std::vector<std::string> rootParts = hostPathParts(*root);
  // Whole parts are compared, so under the root /srv/bbs the path /srv/bbs/up/a gives up and a,
  // while /srv/bbs2/a is not below it. The size check comes first because std::equal reads as many
  // parts as the root has.
  if (parts.size() < rootParts.size() ||
      !std::equal(rootParts.begin(), rootParts.end(), parts.begin()))
    return std::nullopt;
  parts.erase(parts.begin(), parts.begin() + static_cast<std::ptrdiff_t>(rootParts.size()));
  return parts;
}

std::vector<std::string> DriveMap::boundedRoots() const {
  std::vector<std::string> roots;
  // A root of / sets no bound and is left out; two drives on one directory list it twice.
  for (const auto& root : roots_)
    if (root && *root != "/") roots.push_back(*root);
  return roots;
}

}  // namespace tamrik
