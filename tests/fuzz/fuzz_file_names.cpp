// The name rules on arbitrary names: they normalise or refuse, never more;
// a host path comes out absolute with no `.`, `..` or empty part, and a
// drive map read from the same bytes is refused whole or holds clean roots.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "errors/run_error.h"
#include "host/drive_map.h"
#include "host/file_names.h"

namespace {

bool cleanAbsolute(std::string_view path) {
  if (!path.starts_with('/')) return false;
  if (path == "/") return true;
  if (path.ends_with('/')) return false;
  for (std::string_view part : {"//", "/./", "/../"})
    if ((std::string(path) + "/").find(part) != std::string::npos) return false;
  return true;
}

void normalise(std::string_view name, const tamrik::DriveMap& drives) {
  try {
    const tamrik::NormalisedName normal = tamrik::normaliseFileName(
        name, [] { return std::optional<std::string>("/srv/bbs/in"); }, drives);
    if (normal.device != tamrik::DeviceWord::kNone) return;
    if (normal.hostPath != tamrik::isHostPath(name)) std::abort();
    if (normal.hostPath ? !cleanAbsolute(normal.text) : normal.text.size() > 129) std::abort();
  } catch (const tamrik::RunError& error) {
    if (error.code() != 52 && error.code() != 64 && error.code() != 68) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view name(reinterpret_cast<const char*>(data), size);
  normalise(name, tamrik::DriveMap());
  try {
    const tamrik::DriveMap drives = tamrik::DriveMap::parse(name);
    for (char drive = 'A'; drive <= 'Z'; ++drive)
      if (const auto& root = drives.rootOf(drive); root && !cleanAbsolute(*root)) std::abort();
    normalise("IN\\FILES.BBS", drives);
  } catch (const tamrik::RunError& error) {
    if (error.code() != 68) std::abort();
  }
  (void)tamrik::shortNameOf(name);
  return 0;
}
