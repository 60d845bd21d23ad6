// Where the DOS drives are on the host. Without a map, drive C: is the
// host's root directory and no other drive has one; TAMRIK_DRIVES gives
// each drive it names a host directory as its root instead, and leaves
// the drives it does not name without one.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tamrik {

// The parts of a host path between its slashes, empty ones left out.
std::vector<std::string> hostPathParts(std::string_view path);

class DriveMap {
 public:
  // C: at the host's root.
  DriveMap();

  // Reads a TAMRIK_DRIVES value: entries `L=/dir` separated by `;`, L a
  // drive letter in either case, /dir an absolute host directory up to the
  // next `;`, without a `..` part (doubled, trailing and `.` parts are
  // dropped). An empty value is the map without one. Raises 68 for any
  // other value, before a drive is used: with the map in doubt no drive is
  // where the sysop meant it, and `detail` says what is wrong.
  static DriveMap parse(std::string_view setting);

  // The drive's root as a clean absolute host path ("/" for the host's
  // root), or nothing when the drive has none.
  const std::optional<std::string>& rootOf(char drive) const;
  // The parts of the host path `hostPath` (absolute, as getcwd gives it)
  // below `drive`'s root, or nothing when it does not lie there.
  std::optional<std::vector<std::string>> partsBelow(char drive,
                                                     const std::string& hostPath) const;
  // Every mapped root but the host's own.
  std::vector<std::string> boundedRoots() const;

 private:
  std::array<std::optional<std::string>, 26> roots_;
};

}  // namespace tamrik
