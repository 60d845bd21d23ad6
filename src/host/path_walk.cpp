#include "host/path_walk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstddef>
#include <deque>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "host/drive_map.h"
#include "host/host_call.h"

namespace tamrik {
namespace {

// As many links as the kernel follows in one lookup.
constexpr int kMaxLinks = 40;
// Deeper than any directory a path can name.
constexpr int kMaxDepth = PATH_MAX / 2;

int openPath(int directory, const char* name) {
  return retryInterrupted(
      [&] { return walkCalls().open(directory, name, O_PATH | O_NOFOLLOW | O_CLOEXEC); });
}

std::deque<std::string> componentsOf(const std::string& path) {
  std::vector<std::string> parts = hostPathParts(path);
  return std::deque<std::string>(std::make_move_iterator(parts.begin()),
                                 std::make_move_iterator(parts.end()));
}

// The index of the first of `bounds` met going up from the directory open
// at `directory` through "..", the directory itself first; bounds.size()
// when the host's root comes first, or the negated errno.
int boundAbove(int directory, const LinkBounds& bounds) {
  int at = duplicateOpen(directory);
  if (at < 0) return at;
  struct stat here {};
  if (const int rc = statusOfOpen(at, here); rc < 0) {
    ::close(at);
    return rc;
  }
  for (int depth = 0; depth < kMaxDepth; ++depth) {
    for (std::size_t i = 0; i < bounds.size(); ++i)
      if (bounds[i].device == here.st_dev && bounds[i].inode == here.st_ino) {
        ::close(at);
        return static_cast<int>(i);
      }
    const int parent = retryInterrupted([&] {
      return walkCalls().open(at, "..", O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    });
    ::close(at);
    if (parent < 0) return parent;
    struct stat up {};
    if (const int rc = statusOfOpen(parent, up); rc < 0) {
      ::close(parent);
      return rc;
    }
    // The root is its own parent.
    if (up.st_dev == here.st_dev && up.st_ino == here.st_ino) {
      ::close(parent);
      return static_cast<int>(bounds.size());
    }
    at = parent;
    here = up;
  }
  ::close(at);
  return -ELOOP;
}

}  // namespace

WalkCalls& walkCalls() {
  static WalkCalls calls{
      [](int directory, const char* name, int flags) { return ::openat(directory, name, flags); },
      [](int fd, struct stat& out) { return ::fstat(fd, &out); },
      [](int link, char* text, std::size_t size) { return ::readlinkat(link, "", text, size); },
      [](int fd) { return ::fcntl(fd, F_DUPFD_CLOEXEC, 0); },
      [](int fd, char* names, std::size_t size) { return ::flistxattr(fd, names, size); },
      [](int fd, const char* name, char* value, std::size_t size) {
        return ::fgetxattr(fd, name, value, size);
      },
  };
  return calls;
}

int statusOfOpen(int fd, struct stat& out) {
  return retryInterrupted([&] { return walkCalls().status(fd, out); });
}

int duplicateOpen(int fd) {
  return retryInterrupted([&] { return walkCalls().duplicate(fd); });
}

bool linkMayBeFollowed(const LinkSighting& link, uid_t runningUser) {
  if (link.linkOwner == 0 || link.linkOwner == runningUser) return true;
  if (link.targetOwner == link.linkOwner) return true;
  const bool trustedOwner = link.directoryOwner == 0 || link.directoryOwner == runningUser;
  return trustedOwner && (link.directoryMode & (S_IWGRP | S_IWOTH)) == 0;
}

WalkedPath::~WalkedPath() {
  if (directory_ >= 0) ::close(directory_);
  if (object_ >= 0) ::close(object_);
}

void WalkedPath::enter(int directory) {
  if (directory_ >= 0) ::close(directory_);
  directory_ = directory;
}

void WalkedPath::reach(int object) {
  if (object_ >= 0) ::close(object_);
  object_ = object;
}

// Walks one path, and each link's text on it with a walk of its own.
class PathWalker {
 public:
  explicit PathWalker(const LinkBounds& bounds) : bounds_(bounds) {}

  // Walks `path` from the directory `out` holds (or from the root, for an
  // absolute path), leaving in `out` where it ended.
  int walk(const std::string& path, bool followLast, WalkedPath& out) {
    if (path.starts_with('/') || out.directory_ < 0) {
      out.enter(openPath(AT_FDCWD, path.starts_with('/') ? "/" : "."));
      if (out.directory_ < 0) return out.directory_;
    }
    std::deque<std::string> left = componentsOf(path);
    while (!left.empty()) {
      const std::string name = std::move(left.front());
      left.pop_front();
      const bool last = left.empty();
      if (name == "." && !last) continue;
      if (last && !followLast && name != ".") {
        out.name_ = name;
        const int object = openPath(out.directory_, name.c_str());
        if (object < 0 && object != -ENOENT) return object;
        out.reach(object < 0 ? -1 : object);
        return 0;
      }
      const int next = openPath(out.directory_, name.c_str());
      // A missing last component is left for the caller: it may create it.
      if (next == -ENOENT && last) {
        out.name_ = name;
        out.reach(-1);
        return 0;
      }
      if (next < 0) return next;
      struct stat status {};
      if (const int rc = statusOfOpen(next, status); rc < 0) {
        ::close(next);
        return rc;
      }
      if (S_ISLNK(status.st_mode)) {
        const int followed = followLink(next, status, out);
        ::close(next);
        if (followed < 0) return followed;
        if (last) return 0;
        // Where the link led is the directory to go on from.
        if (out.object_ < 0) return -ENOENT;
        struct stat target {};
        if (const int rc = statusOfOpen(out.object_, target); rc < 0) return rc;
        if (!S_ISDIR(target.st_mode)) return -ENOTDIR;
        out.enter(out.object_);
        out.object_ = -1;
        continue;
      }
      if (last) {
        // "." names the directory itself: its entry is in its parent.
        if (name == ".") {
          out.name_ = ".";
          out.reach(next);
          return 0;
        }
        out.name_ = name;
        out.reach(next);
        return 0;
      }
      if (!S_ISDIR(status.st_mode)) {
        ::close(next);
        return -ENOTDIR;
      }
      out.enter(next);
    }
    // A path of nothing but "/" or ".": the directory itself.
    out.name_ = ".";
    out.reach(duplicateOpen(out.directory_));
    return out.object_ < 0 ? out.object_ : 0;
  }

 private:
  // The link open at `link`, named in the directory `out` holds, walked to
  // what it leads to; `out` then holds that. -EACCES when the rule refuses.
  int followLink(int link, const struct stat& linkStatus, WalkedPath& out) {
    char target[PATH_MAX];
    const ssize_t length =
        retryInterrupted([&] { return walkCalls().readLink(link, target, sizeof target); });
    if (length < 0) return static_cast<int>(length);
    if (length == 0) return -ENOENT;
    if (++links_ > kMaxLinks) return -ELOOP;
    struct stat directory {};
    if (const int rc = statusOfOpen(out.directory_, directory); rc < 0) return rc;
    // The link's text is walked from the directory it sits in.
    WalkedPath led;
    led.enter(duplicateOpen(out.directory_));
    if (led.directory_ < 0) return led.directory_;
    if (const int rc = walk(std::string(target, static_cast<std::size_t>(length)), true, led);
        rc < 0)
      return rc;
    LinkSighting sighting{directory.st_uid, directory.st_mode, linkStatus.st_uid, std::nullopt};
    struct stat reached {};
    const bool examined = led.object_ >= 0;
    if (examined) {
      if (const int rc = statusOfOpen(led.object_, reached); rc < 0) return rc;
      sighting.targetOwner = reached.st_uid;
    }
    if (!linkMayBeFollowed(sighting, ::geteuid())) return -EACCES;
    if (const int rc = keptWithinBound(out.directory_, led, examined && S_ISDIR(reached.st_mode));
        rc < 0)
      return rc;
    out.enter(led.directory_);
    out.name_ = led.name_;
    out.reach(led.object_);
    led.directory_ = led.object_ = -1;
    return 0;
  }

  // 0 when the link in `linkDirectory` is at or below none of the bounds,
  // or leads, as `led` holds it, to the same bound or below; -EACCES when
  // it leads out; the negated errno of a call that failed on the way up.
  // `directory`: what `led` reached is a directory.
  int keptWithinBound(int linkDirectory, const WalkedPath& led, bool directory) {
    if (bounds_.empty()) return 0;
    const int bound = boundAbove(linkDirectory, bounds_);
    if (bound < 0) return bound;
    if (static_cast<std::size_t>(bound) == bounds_.size()) return 0;
    // A directory is judged by itself, anything else by where it is.
    const LinkBounds one{bounds_[static_cast<std::size_t>(bound)]};
    // 0 at that bound or below it, or the failure of going up to see.
    const int within = boundAbove(directory ? led.object_ : led.directory_, one);
    return within <= 0 ? within : -EACCES;
  }

  const LinkBounds& bounds_;
  int links_ = 0;
};

int walkPath(const std::string& path, bool followLast, WalkedPath& out,
             const LinkBounds& bounds) {
  return PathWalker(bounds).walk(path, followLast, out);
}

int walkPathFrom(int directory, const std::string& path, bool followLast, WalkedPath& out,
                 const LinkBounds& bounds) {
  out.enter(duplicateOpen(directory));
  if (out.directory_ < 0) return out.directory_;
  return PathWalker(bounds).walk(path, followLast, out);
}

}  // namespace tamrik
