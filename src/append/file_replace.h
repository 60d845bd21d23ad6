#pragma once

#include <sys/types.h>

#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "host/file_system.h"

namespace tamrik {

// Replaces the file at `hostPath` by `bytes` in one step: a new file beside
// it is written, synced and renamed over it, and the rename is synced with
// its directory, so that a failure at any point leaves the old file whole.
// The caller holds the file's lock. The file as it was (`file`, open at
// `oldFd`) keeps its owner, group and permission bits, its access ACL and
// its other extended attributes, as far as the running user may give them,
// and never gains a bit: a group the run may not give it takes no group
// bits. An attribute the running user may not set is left out, except
// the ACL, whose failure fails the replacement. Raises the error number
// of the host failure it meets; a name beside the file that it did not
// leave itself raises 75. Returns the new file's status. The new file is
// locked as the list is (tryListLocks) before it takes the name, until the
// rename is on the disk; 70 when another holds it.
FileStatus replaceFile(FileSystem& fs, const std::string& hostPath, int oldFd,
                       const FileStatus& file, std::string_view bytes);

// A part of a new file's text: the bytes `held`, or else `length` bytes of
// the file open at `fd` from `offset` on (fewer where that file ends).
struct TextPart {
  std::string_view held;
  int fd = -1;
  off_t offset = 0;
  off_t length = 0;
};

// As above, with the text given in parts, one after the other. A file's
// part is copied a MiB at a time, and a whole 4 KiB block of zeros is left
// a hole: a sparse file copied takes no more of the disk than it did.
FileStatus replaceFile(FileSystem& fs, const std::string& hostPath, int oldFd,
                       const FileStatus& file, std::span<const TextPart> parts);

// Where a feed puts a new file's text, a part at a time.
using TextSink = std::function<void(std::string_view)>;
// As above, with the text given to a sink by `feed`, a part at a time and
// gathered a MiB at a time. A failure `feed` raises removes the new file
// and is raised again, the old file left whole.
FileStatus replaceFile(FileSystem& fs, const std::string& hostPath, int oldFd,
                       const FileStatus& file,
                       const std::function<void(const TextSink&)>& feed);

// Empties the owning group's entry of an ACL in the kernel's form: a
// version 2 header, then entries of a 16-bit tag, 16-bit permissions and
// a 32-bit id, each little-endian. False, `acl` unchanged, for a form it
// does not know.
bool withoutOwningGroup(std::string& acl);

// Removes the new file that a replacement of the file at `hostPath`
// (`file`) cut off by a crash left beside it: only a regular file of one
// name, not a link, owned by the file's owner or the running user, which
// no one else makes under that name while the caller holds the file's
// lock. Anything else stays. Raises nothing.
void removeLeftReplacement(FileSystem& fs, const std::string& hostPath, const FileStatus& file);

}  // namespace tamrik
