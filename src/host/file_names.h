// File names: device words, host paths, and disk names normalised to the
// DOS form (drive, colon, components in capitals in the eight-plus-three
// form), and how a normalised name is found on the host.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "errors/host_errors.h"
#include "host/drive_map.h"
#include "host/file_system.h"

namespace tamrik {

enum class DeviceWord { kNone, kKeyboard, kScreen, kConsole, kSerial, kPrinter, kPipe };

struct NameComponent {
  std::string dos;    // as normalised
  std::string host;   // the host's own name when already known, else empty
  std::string typed;  // as typed, in capitals, before the eight-plus-three form
  std::string exact;  // the bytes typed, in the case typed
};

struct NormalisedName {
  DeviceWord device = DeviceWord::kNone;
  // "C:\BBS\IN\FILES.BBS", the host path ("/srv/bbs/in/FILES.BBS"), or the
  // device name as typed.
  std::string text;
  bool hostPath = false;
  char drive = 'C';
  std::vector<NameComponent> components;
};

// The current directory of drive C: as a host path, if it can be read.
using CurrentDirectory = std::function<std::optional<std::string>()>;

// A host path: a `/` in it, no `\`, and no drive letter and colon in
// front. It is taken as the host's own path, absolute from its root or
// relative to the working directory, its parts in the case typed and free
// of the DOS rules; `.` and `..` parts are taken out before anything is
// looked up (`a/b/..` is `a`, whatever `b` is; `..` above the root stays
// at the root), so a `..` never goes through a link.
bool isHostPath(std::string_view name);

// Applies the name rules; raises 52, 64 or 68 for the names they refuse.
// A relative DOS name starts in the current directory of its drive: for
// drive C:, the working directory where it lies under the drive's root,
// else the root; for another drive, its root.
NormalisedName normaliseFileName(std::string_view name,
                                 const CurrentDirectory& currentDirectory,
                                 const DriveMap& drives = DriveMap());

// `text` with ASCII letters in capitals, as the name rules compare names.
std::string asciiCapitals(std::string_view text);

// A host file name's own eight-plus-three form, or nothing when the rules
// refuse it.
std::optional<std::string> shortNameOf(std::string_view hostName);

// A BASE~N short name (BASE one to six characters, N a number from 1) in
// the capitals of a DOS name answers to an entry whose own
// eight-plus-three form begins with BASE and has the same extension. Its
// key, BASE and the extension with its dot; nothing for any other name.
std::optional<std::string> abbreviationKey(std::string_view dos);
// The keys of the short names that answer to the host entry `hostName`:
// each start of one to six characters of its own eight-plus-three form's
// part before the dot, with its extension. A name answers to the entry when
// its abbreviationKey is one of them.
std::vector<std::string> abbreviationKeysOf(std::string_view hostName);

// `name` in the host directory `directory`.
std::string joinPath(const std::string& directory, const std::string& name);

// Where a normalised disk name is on the host: a DOS name from its drive's
// root in `drives` (a drive without one is path not found). Each component
// is the entry of the very bytes typed, where there is one and either
// nothing else answers or the directory is writable by its owner alone (so
// no one else could have planted either name). Else, for a
// host path, the one entry that differs from them only in ASCII case; for
// a DOS name, the one entry of the same capitals, of another ASCII case,
// or whose own short name it is; a DOS component typed longer than
// eight-plus-three is the entry of its full name in any case, where there
// is one, so that /tmp/tmp.AbCdEfGhIj is not taken for another directory
// of the same short name. When more than one entry answers, nothing says
// which was meant: the name is refused as access denied (75), with the
// entries in `detail`. A last component that matches nothing keeps its
// normalised name (a host path's as typed), for a file to be created.
struct HostPath {
  std::string path;
  std::optional<HostFailure> failure;  // the path cannot be reached
  std::string detail;                  // what a sysop needs to mend it
};
HostPath findOnHost(const NormalisedName& name, FileSystem& fs,
                    const DriveMap& drives = DriveMap());

}  // namespace tamrik
