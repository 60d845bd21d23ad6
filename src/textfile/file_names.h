// File names: device words, and disk names normalised to the DOS form
// (drive, colon, components in capitals in the eight-plus-three form), and
// how a normalised name is found on the host.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "errors/host_errors.h"
#include "textfile/file_system.h"

namespace tamrik {

enum class DeviceWord { kNone, kKeyboard, kScreen, kConsole, kSerial, kPrinter, kPipe };

struct NameComponent {
  std::string dos;    // as normalised
  std::string host;   // the host's own name when already known, else empty
  std::string typed;  // as typed, in capitals, before the eight-plus-three form
};

struct NormalisedName {
  DeviceWord device = DeviceWord::kNone;
  std::string text;  // "C:\BBS\IN\FILES.BBS", or the device name as typed
  char drive = 'C';
  std::vector<NameComponent> components;
};

// The current directory of drive C: as a host path, if it can be read.
using CurrentDirectory = std::function<std::optional<std::string>()>;

// Applies the name rules; raises 52, 64 or 68 for the names they refuse.
NormalisedName normaliseFileName(std::string_view name,
                                 const CurrentDirectory& currentDirectory);

// A host file name's own eight-plus-three form, or nothing when the rules
// refuse it.
std::optional<std::string> shortNameOf(std::string_view hostName);

// Where a normalised disk name is on the host. Drive C: is the host's root
// directory; other drives have none. Each component is the one directory
// entry of the same bytes, of another ASCII case, or whose own short name
// it is. A component that was typed longer than eight-plus-three is the
// entry of its full name in any case, where there is one, so that
// /tmp/tmp.AbCdEfGhIj is not taken for another directory of the same short
// name. When more than one entry answers, nothing says which was meant:
// the name is refused as access denied (75), with the entries in `detail`.
// A last component that matches nothing keeps its normalised name, for a
// file to be created.
struct HostPath {
  std::string path;
  std::optional<HostFailure> failure;  // the path cannot be reached
  std::string detail;                  // what a sysop needs to mend it
};
HostPath findOnHost(const NormalisedName& name, FileSystem& fs);

}  // namespace tamrik
