// How a host path is walked when someone we do not trust may write a
// directory on it. Every component is opened on its own, without following
// links, from the directory before it; a link is followed only where the
// link rule allows it, and everything after the walk is done relative to
// the directory it ends in. The rule is judged on what the walk holds: a
// link's text is walked the same way to what it leads to, that object's
// owner is read from the descriptor the walk reached, and the walk goes on
// from that descriptor, so no name is looked up twice. A link swapped in
// after it was looked at is never followed: the next open refuses it.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tamrik {

// What the link rule looks at: the directory the link sits in, the link
// itself, and what it points to, if anything.
struct LinkSighting {
  uid_t directoryOwner = 0;
  mode_t directoryMode = 0;
  uid_t linkOwner = 0;
  std::optional<uid_t> targetOwner;
};

// A link is followed when no one but root and the running user can write
// the directory it sits in, when it is root's or the running user's own,
// or when its owner owns what it points to. Anyone else's link could lead
// the running user to a file its owner may not reach.
bool linkMayBeFollowed(const LinkSighting& link, uid_t runningUser);

// Directories that no link at or below them may lead out of: a mapped
// drive's root. Whether a place lies below one is told by going up from
// its descriptor through ".." to the host's root, never by its name.
struct DirectoryId {
  dev_t device = 0;
  ino_t inode = 0;
};
using LinkBounds = std::vector<DirectoryId>;

// The directory a walk ended in, open, and the last component's name in it
// ("." for the directory itself).
class WalkedPath {
 public:
  WalkedPath() = default;
  ~WalkedPath();
  WalkedPath(const WalkedPath&) = delete;
  WalkedPath& operator=(const WalkedPath&) = delete;

  int directory() const { return directory_; }
  const std::string& name() const { return name_; }
  // The last component as the walk reached it (an O_PATH descriptor), or
  // -1 when there is none yet. An open of name() must reach this object.
  int object() const { return object_; }

 private:
  friend class PathWalker;
  friend int walkPathFrom(int, const std::string&, bool, WalkedPath&, const LinkBounds&);
  void enter(int directory);
  void reach(int object);

  int directory_ = -1;
  int object_ = -1;
  std::string name_;
};

// The host calls a walk makes, and those the system's file calls make on
// what a walk reached (host/file_system.h): one table for the process,
// each entry the host's own call until a test puts another in its place, to
// fail it as a refusing filter, a failing disk or a full descriptor table
// would, or to give what the host seldom gives. Each answers as the host
// does: -1 and errno on failure.
struct WalkCalls {
  std::function<int(int directory, const char* name, int flags)> open;  // openat
  std::function<int(int fd, struct stat& out)> status;                  // fstat
  // readlinkat(link, "", ...) of the link open (O_PATH) at `link`
  std::function<ssize_t(int link, char* text, std::size_t size)> readLink;
  std::function<int(int fd)> duplicate;  // fcntl(F_DUPFD_CLOEXEC, 0)
  // flistxattr and fgetxattr of an open file
  std::function<ssize_t(int fd, char* names, std::size_t size)> listAttributes;
  std::function<ssize_t(int fd, const char* name, char* value, std::size_t size)> getAttribute;
};
WalkCalls& walkCalls();
// The table's status and close-on-exec dup of the file open at `fd`, each
// asked again when interrupted: 0 or the new descriptor, or the negated
// errno.
int statusOfOpen(int fd, struct stat& out);
int duplicateOpen(int fd);

// Walks `path` up to its last component, which is itself followed when it
// is a link and `followLast` is set. 0, or the negated errno: -EACCES for a
// link the rule refuses or one at or below one of `bounds` that leads out
// of it, -ELOOP for too many links.
int walkPath(const std::string& path, bool followLast, WalkedPath& out,
             const LinkBounds& bounds = {});
// As walkPath, for a relative `path` walked from the directory open at
// `directory`, which stays the caller's.
int walkPathFrom(int directory, const std::string& path, bool followLast, WalkedPath& out,
                 const LinkBounds& bounds = {});

}  // namespace tamrik
