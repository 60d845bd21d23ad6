/*
 * Resolves a path one component at a time through O_PATH descriptors, so that each symbolic link
 * is judged before it is followed. walkPath holds the directory reached so far and a queue of
 * components still to walk: a directory replaces the held one, while a link's target goes to the
 * front of the queue. The result is a held directory plus a last name in it, or a negated errno.
 */
#include "textfile/path_walk.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <deque>

#include "textfile/host_call.h"

namespace tamrik {
namespace {

// As many links as the kernel follows in one lookup.
constexpr int kMaxLinks = 40;

int openPath(int directory, const char* name) {
  return retryInterrupted(
      [&] { return ::openat(directory, name, O_PATH | O_NOFOLLOW | O_CLOEXEC); });
}

// Puts the components of `path` in front of those still to walk.
void queueComponents(const std::string& path, std::deque<std::string>& left) {
  std::deque<std::string> components;
  std::size_t at = 0;
  while (at <= path.size()) {
    std::size_t slash = path.find('/', at);
    if (slash == std::string::npos) slash = path.size();
    // Empty pieces are dropped, so "/a//b/" queues just a and b.
    if (slash > at) components.push_back(path.substr(at, slash - at));
    at = slash + 1;
  }
  left.insert(left.begin(), components.begin(), components.end());
}

// Whether the link open at `link`, named `name` in `directory`, may be
// followed by this process.
bool mayFollow(int directory, int link, const char* name) {
  struct stat dir {}, self {}, target {};
  if (::fstat(directory, &dir) != 0 || ::fstat(link, &self) != 0) return false;
  LinkSighting sighting{dir.st_uid, dir.st_mode, self.st_uid, std::nullopt};
  // A target that cannot be examined leaves targetOwner empty, which equals no link owner.
  if (::fstatat(directory, name, &target, 0) == 0) sighting.targetOwner = target.st_uid;
  return linkMayBeFollowed(sighting, ::geteuid());
}

}  // namespace

bool linkMayBeFollowed(const LinkSighting& link, uid_t runningUser) {
  if (link.linkOwner == 0 || link.linkOwner == runningUser) return true;
  if (link.targetOwner == link.linkOwner) return true;
  const bool trustedOwner = link.directoryOwner == 0 || link.directoryOwner == runningUser;
  // Another user's link to a target of different ownership passes only where nobody else could
  // have planted it: a root-owned directory of mode 0755 qualifies, one of mode 01777 does not.
  return trustedOwner && (link.directoryMode & (S_IWGRP | S_IWOTH)) == 0;
}

WalkedPath::~WalkedPath() {
  if (directory_ >= 0) ::close(directory_);
}

// Takes ownership of the descriptor. A negated errno may be stored too, so walkPath tests
// directory_ after opening a start directory.
void WalkedPath::enter(int directory) {
  if (directory_ >= 0) ::close(directory_);
  directory_ = directory;
}

int walkPath(const std::string& path, bool followLast, WalkedPath& out) {
  std::deque<std::string> left;
  queueComponents(path, left);
  out.enter(openPath(AT_FDCWD, path.starts_with('/') ? "/" : "."));
  if (out.directory_ < 0) return out.directory_;
  int links = 0;
  while (!left.empty()) {
    const std::string name = std::move(left.front());
    left.pop_front();
    const bool last = left.empty();
    if (name == ".") {
      if (last) break;
      continue;
    }
    if (last && !followLast) {
      out.name_ = name;
      return 0;
    }
    const int next = openPath(out.directory_, name.c_str());
    // A missing last component is left for the caller: it may create it.
    if (next == -ENOENT && last) {
      out.name_ = name;
      return 0;
    }
    if (next < 0) return next;
    struct stat status {};
    if (const int rc = retryInterrupted([&] { return ::fstat(next, &status); }); rc < 0) {
      ::close(next);
      return rc;
    }
    if (S_ISLNK(status.st_mode)) {
      char target[PATH_MAX];
      // The empty name reads the link already open at `next`, even if its name has since been
      // given to another file.
      const ssize_t length =
          retryInterrupted([&] { return ::readlinkat(next, "", target, sizeof target); });
      const bool allowed = length > 0 && mayFollow(out.directory_, next, name.c_str());
      ::close(next);
      if (length < 0) return static_cast<int>(length);
      if (!allowed) return -EACCES;
      if (++links > kMaxLinks) return -ELOOP;
      const std::string text(target, static_cast<std::size_t>(length));
      if (text.starts_with('/')) {
        out.enter(openPath(AT_FDCWD, "/"));
        if (out.directory_ < 0) return out.directory_;
      }
      // With c still queued, a link to x/y leaves x, y, c; a relative target continues from the
      // link's own directory.
      queueComponents(text, left);
      if (left.empty()) break;  // a link to "/" itself
      continue;
    }
    if (last) {
      ::close(next);
      out.name_ = name;
      return 0;
    }
    if (!S_ISDIR(status.st_mode)) {
      ::close(next);
      return -ENOTDIR;
    }
    out.enter(next);
  }
  // Reached when the path ends at the held directory itself, as "/" or "a/." does.
  out.name_.assign(1, '.');
  return 0;
}

}  // namespace tamrik
