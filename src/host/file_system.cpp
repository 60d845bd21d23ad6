#include "host/file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/limits.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <climits>
#include <ctime>
#include <map>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "errors/host_errors.h"
#include "host/host_call.h"
#include "host/path_walk.h"

namespace tamrik {
namespace {

// 1 when the files open at `a` and `b` are one, 0 when not, or the negated
// errno of a status that failed.
int sameObject(int a, int b) {
  struct stat first {}, second {};
  if (const int rc = statusOfOpen(a, first); rc < 0) return rc;
  if (const int rc = statusOfOpen(b, second); rc < 0) return rc;
  return first.st_dev == second.st_dev && first.st_ino == second.st_ino ? 1 : 0;
}

void fill(const struct stat& st, FileStatus& out) {
  out.regular = S_ISREG(st.st_mode);
  out.directory = S_ISDIR(st.st_mode);
  out.link = S_ISLNK(st.st_mode);
  out.owner = st.st_uid;
  out.group = st.st_gid;
  out.device = st.st_dev;
  out.inode = st.st_ino;
  out.size = st.st_size;
  out.allocated = static_cast<off_t>(st.st_blocks) * 512;
  out.links = st.st_nlink;
  out.mode = st.st_mode & 07777;
  out.modifiedNs = st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec;
  out.changedNs = st.st_ctim.tv_sec * 1000000000LL + st.st_ctim.tv_nsec;
}

// The directories a run has walked to, each held open from its first walk
// to the end of the process: a name in one is found from the descriptor,
// never by walking the directory's path again, so a directory swapped on
// the path after the first walk changes nothing.
class HeldDirectories {
 public:
  explicit HeldDirectories(const LinkBounds& bounds) : bounds_(bounds) {}
  ~HeldDirectories() {
    for (const auto& [path, fd] : held_) ::close(fd);
  }
  // The descriptor of the directory at `path` (absolute, as findOnHost
  // gives it), walked to the first time; or the negated errno.
  int directory(const std::string& path) {
    if (const auto it = held_.find(path); it != held_.end()) return it->second;
    WalkedPath walked;
    int rc;
    if (path == "/") {
      rc = walkPath("/", true, walked, bounds_);
    } else {
      const int parent = directory(directoryOf(path));
      if (parent < 0) return parent;
      rc = walkPathFrom(parent, path.substr(path.rfind('/') + 1), true, walked, bounds_);
    }
    if (rc < 0) return rc;
    struct stat status {};
    if (walked.object() < 0) return -ENOENT;
    if (const int failed = statusOfOpen(walked.object(), status); failed < 0) return failed;
    if (!S_ISDIR(status.st_mode)) return -ENOTDIR;
    const int fd = duplicateOpen(walked.object());
    if (fd >= 0) held_[path] = fd;
    return fd;
  }
  bool holds(const std::string& path) const { return held_.count(path) != 0; }

 private:
  const LinkBounds& bounds_;
  std::map<std::string, int> held_;
};

class SystemFileSystem final : public FileSystem {
 public:
  SystemFileSystem() = default;
  explicit SystemFileSystem(OpenNamed openNamed) : openNamed_(std::move(openNamed)) {}

  void holdDirectories() {
    if (!held_) held_.emplace(bounds_);
  }

  int open(const std::string& path, int flags, mode_t mode) override {
    // A file is only ever made new: a create without O_EXCL, which could
    // open what stands under the name already (a link someone planted
    // there), is refused before anything is looked up.
    const bool creates = (flags & O_CREAT) != 0;
    if (creates && (flags & O_EXCL) == 0) return -EINVAL;
    const bool followLast = !creates && (flags & O_NOFOLLOW) == 0;
    WalkedPath walked;
    if (const int rc = walk(path, followLast, walked); rc < 0) return rc;
    const int fd = retryInterrupted([&] {
      return openNamed_(walked.directory(), walked.name().c_str(),
                        flags | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, mode);
    });
    // The walk found no link there: one now was swapped in since.
    if (fd == -ELOOP && followLast) return -EACCES;
    // Nor another file: what is opened is what the walk judged.
    if (fd >= 0 && walked.object() >= 0) {
      if (const int same = sameObject(fd, walked.object()); same != 1) {
        ::close(fd);
        return same < 0 ? same : -EACCES;
      }
    }
    return fd;
  }
  long read(int fd, void* data, std::size_t size) override {
    return retryInterrupted([&] { return ::read(fd, data, size); });
  }
  long pread(int fd, void* data, std::size_t size, off_t offset) override {
    return retryInterrupted([&] { return ::pread(fd, data, size, offset); });
  }
  long write(int fd, const void* data, std::size_t size) override {
    return retryInterrupted([&] { return ::write(fd, data, size); });
  }
  long pwrite(int fd, const void* data, std::size_t size,
              off_t offset) override {
    return retryInterrupted([&] { return ::pwrite(fd, data, size, offset); });
  }
  off_t seek(int fd, off_t offset, int whence) override {
    return retryInterrupted([&] { return ::lseek(fd, offset, whence); });
  }
  int truncate(int fd, off_t length) override {
    return retryInterrupted([&] { return ::ftruncate(fd, length); });
  }
  int sync(int fd) override {
    return retryInterrupted([&] { return ::fsync(fd); });
  }
  // Not retried: on Linux the descriptor is released even on EINTR.
  int close(int fd) override { return ::close(fd) < 0 ? -errno : 0; }
  int status(int fd, FileStatus& out) override {
    struct stat st {};
    const int rc = statusOfOpen(fd, st);
    if (rc == 0) fill(st, out);
    return rc;
  }
  int statusOf(const std::string& path, FileStatus& out) override {
    const int rc = statusAt(path, true, out);
    // The walk found no link there: one now was swapped in since.
    return rc == 0 && out.link ? -EACCES : rc;
  }
  int statusOfName(const std::string& path, FileStatus& out) override {
    return statusAt(path, false, out);
  }

 private:
  // Walks `path`, from the directory it is in when that is held.
  int walk(const std::string& path, bool followLast, WalkedPath& out) {
    if (!held_ || !path.starts_with('/')) return walkPath(path, followLast, out, bounds_);
    if (held_->holds(path))
      return walkPathFrom(held_->directory(path), ".", followLast, out, bounds_);
    const int directory = held_->directory(directoryOf(path));
    if (directory < 0) return directory;
    return walkPathFrom(directory, path.substr(path.rfind('/') + 1), followLast, out, bounds_);
  }

  OpenNamed openNamed_ = [](int directory, const char* name, int flags, mode_t mode) {
    return ::openat(directory, name, flags, mode);
  };
  LinkBounds bounds_;
  std::optional<HeldDirectories> held_;

 public:
  // The root as the walk reaches it, so that what bounds the links is the
  // directory the names below it are found in.
  int boundLinksWithin(const std::string& root) override {
    FileStatus status;
    if (const int rc = statusOf(root, status); rc < 0) return rc;
    if (!status.directory) return -ENOTDIR;
    const bool known = std::any_of(bounds_.begin(), bounds_.end(), [&](const DirectoryId& id) {
      return id.device == status.device && id.inode == status.inode;
    });
    if (!known) bounds_.push_back({status.device, status.inode});
    return 0;
  }

 public:
  int changeMode(int fd, mode_t mode) override {
    return retryInterrupted([&] { return ::fchmod(fd, mode); });
  }
  int changeOwner(int fd, uid_t owner, gid_t group) override {
    return retryInterrupted([&] { return ::fchown(fd, owner, group); });
  }
  int tryLock(int fd) override { return lockWhole(fd, F_WRLCK); }
  int trySharedLock(int fd) override { return lockWhole(fd, F_RDLCK); }
  int tryFlock(int fd, bool shared) override {
    return retryInterrupted([&] { return ::flock(fd, (shared ? LOCK_SH : LOCK_EX) | LOCK_NB); });
  }
  int unlock(int fd) override { return lockWhole(fd, F_UNLCK); }
  int lease(int fd, bool held) override {
    // A break would end the process by SIGIO's default action; the lease
    // is let go by the run itself within microseconds, unprompted.
    [[maybe_unused]] static const bool signalIgnored = [] {
      ::signal(SIGIO, SIG_IGN);
      return true;
    }();
    return retryInterrupted([&] { return ::fcntl(fd, F_SETLEASE, held ? F_WRLCK : F_UNLCK); });
  }
  int rename(const std::string& from, const std::string& to) override {
    WalkedPath source, target;
    if (const int rc = walk(from, false, source); rc < 0) return rc;
    if (const int rc = walk(to, false, target); rc < 0) return rc;
    return retryInterrupted([&] {
      return ::renameat(source.directory(), source.name().c_str(), target.directory(),
                        target.name().c_str());
    });
  }
  int exchange(const std::string& a, const std::string& b) override {
    WalkedPath first, second;
    if (const int rc = walk(a, false, first); rc < 0) return rc;
    if (const int rc = walk(b, false, second); rc < 0) return rc;
    const int rc = retryInterrupted([&] {
      return ::renameat2(first.directory(), first.name().c_str(), second.directory(),
                         second.name().c_str(), RENAME_EXCHANGE);
    });
    return rc == -EINVAL || rc == -EOPNOTSUPP ? -ENOSYS : rc;
  }
  int remove(const std::string& path) override {
    WalkedPath walked;
    if (const int rc = walk(path, false, walked); rc < 0) return rc;
    return retryInterrupted(
        [&] { return ::unlinkat(walked.directory(), walked.name().c_str(), 0); });
  }
  int listDirectory(const std::string& path,
                    std::vector<std::string>& names) override {
    names.clear();
    return forEachName(path, [&names](std::string_view name) { names.emplace_back(name); });
  }
  // Opened as any path is: from the held directory, where it is held.
  int forEachName(const std::string& path,
                  const std::function<void(std::string_view)>& each) override {
    const int fd = open(path, O_RDONLY | O_DIRECTORY, 0);
    if (fd < 0) return fd;
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::fdopendir(fd), ::closedir);
    if (!dir) {
      const int error = errno;
      ::close(fd);
      return -error;
    }
    errno = 0;
    while (const dirent* entry = ::readdir(dir.get())) {
      const std::string_view name = entry->d_name;
      if (name != "." && name != "..") each(name);
      errno = 0;
    }
    // 0 at the end of the names, else what cut them off.
    return -errno;
  }
  std::optional<std::string> currentDirectory() override {
    char buffer[PATH_MAX];
    if (::getcwd(buffer, sizeof buffer) == nullptr) return std::nullopt;
    return std::string(buffer);
  }
  uid_t effectiveUser() override { return ::geteuid(); }
  void pause(int milliseconds) override {
    timespec left{milliseconds / 1000, (milliseconds % 1000) * 1000000L};
    while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
  }

  // Extended attributes and the creation mask. The kernel never gives
  // more than XATTR_LIST_MAX bytes of names or XATTR_SIZE_MAX of a value,
  // so one buffer of that size takes all of it in one call, with no race
  // against an attribute that grows between a size query and the read.
  int listAttributes(int fd, std::vector<std::string>& names) override {
    names.clear();
    std::string list(XATTR_LIST_MAX, '\0');
    const ssize_t n = retryInterrupted(
        [&] { return walkCalls().listAttributes(fd, list.data(), list.size()); });
    if (n < 0) return static_cast<int>(n);
    // Each name ends in a NUL.
    const std::string_view all(list.data(), static_cast<std::size_t>(n));
    for (std::size_t at = 0; at < all.size();) {
      const std::size_t end = std::min(all.find('\0', at), all.size());
      if (end > at) names.emplace_back(all.substr(at, end - at));
      at = end + 1;
    }
    return 0;
  }
  int getAttribute(int fd, const std::string& name, std::string& value) override {
    value.assign(XATTR_SIZE_MAX, '\0');
    const ssize_t n = retryInterrupted(
        [&] { return walkCalls().getAttribute(fd, name.c_str(), value.data(), value.size()); });
    value.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
    return n < 0 ? static_cast<int>(n) : 0;
  }
  int setAttribute(int fd, const std::string& name, const std::string& value) override {
    return retryInterrupted(
        [&] { return ::fsetxattr(fd, name.c_str(), value.data(), value.size(), 0); });
  }
  int removeAttribute(int fd, const std::string& name) override {
    return retryInterrupted([&] { return ::fremovexattr(fd, name.c_str()); });
  }
  mode_t creationMask() override { return creationMask_; }
  bool userMayRead(uid_t uid, const FileStatus& file) override {
    if (uid == 0) return true;
    if (uid == file.owner) return (file.mode & S_IRUSR) != 0;
    return (file.mode & (hostUserInGroup(uid, file.group) ? S_IRGRP : S_IROTH)) != 0;
  }
  int mayCreateIn(const std::string& path) override {
    return retryInterrupted(
        [&] { return ::faccessat(AT_FDCWD, path.c_str(), W_OK | X_OK, AT_EACCESS); });
  }

 private:
  // umask(2) is read only by setting it, so it is set to the tightest mask
  // and put back at once. This file system is made at the first call of
  // systemFileSystem(), which main makes before the run, while the program
  // has its one thread and has created nothing.
  static mode_t readCreationMask() {
    const mode_t mask = ::umask(0777);
    ::umask(mask);
    return mask;
  }
  const mode_t creationMask_ = readCreationMask();

 private:
  static int lockWhole(int fd, short type) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    return retryInterrupted([&] { return ::fcntl(fd, F_OFD_SETLK, &lock); });
  }
  // The status of what the walk reached, never of a name looked up again.
  int statusAt(const std::string& path, bool followLast, FileStatus& out) {
    WalkedPath walked;
    if (const int rc = walk(path, followLast, walked); rc < 0) return rc;
    if (walked.object() < 0) return -ENOENT;
    struct stat st {};
    const int rc = statusOfOpen(walked.object(), st);
    if (rc == 0) fill(st, out);
    return rc;
  }
};

}  // namespace

std::string directoryOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

int tryListLocks(FileSystem& fs, int fd, bool shared) {
  // F_OFD_SETLK answers EAGAIN or EACCES for another holder's lock.
  const int ofd = shared ? fs.trySharedLock(fd) : fs.tryLock(fd);
  if (ofd == -EAGAIN || ofd == -EACCES) return -EAGAIN;
  if (fs.tryFlock(fd, shared) != -EWOULDBLOCK) return 0;
  if (ofd == 0) fs.unlock(fd);
  return -EAGAIN;
}

int syncDirectoryOf(FileSystem& fs, const std::string& path) {
  const int fd = fs.open(directoryOf(path), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return fd;
  const int rc = fs.sync(fd);
  fs.close(fd);
  return rc;
}

namespace {
SystemFileSystem& theSystemFileSystem() {
  static SystemFileSystem fs;
  return fs;
}
}  // namespace

FileSystem& systemFileSystem() { return theSystemFileSystem(); }

std::unique_ptr<FileSystem> systemFileSystemOpeningBy(OpenNamed openNamed, bool holding) {
  auto fs = std::make_unique<SystemFileSystem>(std::move(openNamed));
  if (holding) fs->holdDirectories();
  return fs;
}

void holdWalkedDirectories() { theSystemFileSystem().holdDirectories(); }

}  // namespace tamrik
