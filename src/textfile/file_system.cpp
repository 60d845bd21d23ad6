/*
 * Carries out the FileSystem operations with POSIX calls and reports failure as a negated errno.
 * Operations on a path first go through walkPath, then make their system call relative to the
 * directory it reached, so that the full path is not looked up again. Operations on a descriptor
 * go straight to the system call. Descriptors from open belong to the caller, and the object
 * itself keeps no state between calls.
 */
#include "textfile/file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <ctime>
#include <memory>

#include "textfile/host_call.h"
#include "textfile/path_walk.h"

namespace tamrik {
namespace {

void fill(const struct stat& st, FileStatus& out) {
  out.regular = S_ISREG(st.st_mode);
  out.directory = S_ISDIR(st.st_mode);
  out.link = S_ISLNK(st.st_mode);
  out.owner = st.st_uid;
  out.group = st.st_gid;
  out.device = st.st_dev;
  out.inode = st.st_ino;
  out.size = st.st_size;
  // Keeps the permission, set-ID and sticky bits and drops the file type, so the value can be
  // handed back to changeMode.
  out.mode = st.st_mode & 07777;
  // Seconds and nanoseconds become one number: 12 s and 5 ns give 12000000005.
  out.modifiedNs = st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec;
  out.changedNs = st.st_ctim.tv_sec * 1000000000LL + st.st_ctim.tv_nsec;
}

class SystemFileSystem final : public FileSystem {
 public:
  int open(const std::string& path, int flags, mode_t mode) override {
    // O_CREAT with O_EXCL must not follow a link in the last place: POSIX has the open fail with
    // EEXIST there, and replaceFile acts on that error. O_CREAT alone still follows.
    const bool followLast =
        (flags & O_NOFOLLOW) == 0 && (flags & (O_CREAT | O_EXCL)) != (O_CREAT | O_EXCL);
    WalkedPath walked;
    if (const int rc = walkPath(path, followLast, walked); rc < 0) return rc;
    const int fd = retryInterrupted([&] {
      // O_NOFOLLOW is set even when links are followed, since the walk has by then resolved the
      // last one. O_NONBLOCK keeps the open of a FIFO from waiting for its other end.
      return ::openat(walked.directory(), walked.name().c_str(),
                      flags | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, mode);
    });
    // The walk found no link there: one now was swapped in since.
    return fd == -ELOOP && followLast ? -EACCES : fd;
  }
  long read(int fd, void* data, std::size_t size) override {
    return retryInterrupted([&] { return ::read(fd, data, size); });
  }
  long pread(int fd, void* data, std::size_t size, off_t offset) override {
    return retryInterrupted([&] { return ::pread(fd, data, size, offset); });
  }
  // May write fewer bytes than asked; the caller has to loop, as replaceFile does.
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
  // On failure `out` is left as it was.
  int status(int fd, FileStatus& out) override {
    struct stat st {};
    const int rc = retryInterrupted([&] { return ::fstat(fd, &st); });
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
  // Unlike the mode given to open, this one is not cut by the umask.
  int changeMode(int fd, mode_t mode) override {
    return retryInterrupted([&] { return ::fchmod(fd, mode); });
  }
  // An owner or group of -1 leaves that one unchanged. A change of owner can clear the set-ID
  // bits, so changeMode belongs after it.
  int changeOwner(int fd, uid_t owner, gid_t group) override {
    return retryInterrupted([&] { return ::fchown(fd, owner, group); });
  }
  int tryLock(int fd) override {
    // Zeroed fields matter: a start and length of 0 cover the whole file however it grows, and an
    // open file description lock requires l_pid to be 0. Such a lock does not wait, and it
    // outlives the closing of other descriptors this process opened on the same file.
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    return retryInterrupted([&] { return ::fcntl(fd, F_OFD_SETLK, &lock); });
  }
  // Neither last name is followed, so a link is itself renamed or replaced. Both walks stay alive
  // until the call, which uses their directories.
  int rename(const std::string& from, const std::string& to) override {
    WalkedPath source, target;
    if (const int rc = walkPath(from, false, source); rc < 0) return rc;
    if (const int rc = walkPath(to, false, target); rc < 0) return rc;
    return retryInterrupted([&] {
      return ::renameat(source.directory(), source.name().c_str(), target.directory(),
                        target.name().c_str());
    });
  }
  int remove(const std::string& path) override {
    WalkedPath walked;
    if (const int rc = walkPath(path, false, walked); rc < 0) return rc;
    // With flags of 0 a directory is not removed, and a link goes without its target.
    return retryInterrupted(
        [&] { return ::unlinkat(walked.directory(), walked.name().c_str(), 0); });
  }
  int listDirectory(const std::string& path,
                    std::vector<std::string>& names) override {
    const int fd = open(path, O_RDONLY | O_DIRECTORY, 0);
    if (fd < 0) return fd;
    // On success the stream owns the descriptor and closedir closes it; on failure it is still
    // ours to close, with errno saved before that call can change it.
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::fdopendir(fd), ::closedir);
    if (!dir) {
      const int error = errno;
      ::close(fd);
      return -error;
    }
    names.clear();
    // readdir returns null both at the end and on an error, and only errno tells the two apart.
    errno = 0;
    while (const dirent* entry = ::readdir(dir.get())) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    return errno != 0 ? -errno : 0;
  }
  std::optional<std::string> currentDirectory() override {
    char buffer[PATH_MAX];
    if (::getcwd(buffer, sizeof buffer) == nullptr) return std::nullopt;
    return std::string(buffer);
  }
  uid_t effectiveUser() override { return ::geteuid(); }
  void pause(int milliseconds) override {
    // 1500 ms become 1 s and 500000000 ns. An interrupted sleep writes the time remaining into
    // `left`, so a signal neither shortens the pause nor starts it again.
    timespec left{milliseconds / 1000, (milliseconds % 1000) * 1000000L};
    while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
  }

 private:
  int statusAt(const std::string& path, bool followLast, FileStatus& out) {
    WalkedPath walked;
    if (const int rc = walkPath(path, followLast, walked); rc < 0) return rc;
    struct stat st {};
    const int rc = retryInterrupted([&] {
      return ::fstatat(walked.directory(), walked.name().c_str(), &st, AT_SYMLINK_NOFOLLOW);
    });
    if (rc == 0) fill(st, out);
    return rc;
  }
};

}  // namespace

// "/srv/a" gives "/srv" and "/a" gives "/". A path without a slash gives "/" too, not the current
// directory, so this suits absolute paths.
std::string directoryOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

// Opening the directory needs read permission on it, so this can fail where a rename in the same
// directory succeeded.
int syncDirectoryOf(FileSystem& fs, const std::string& path) {
  const int fd = fs.open(directoryOf(path), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return fd;
  const int rc = fs.sync(fd);
  fs.close(fd);
  return rc;
}

FileSystem& systemFileSystem() {
  static SystemFileSystem fs;
  return fs;
}

}  // namespace tamrik
