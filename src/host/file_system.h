// The host's file calls, behind one interface so that tests can stand in a
// fake or make any call fail. Calls return a count or 0 on success and the
// negated errno on failure; EINTR is retried inside. The host's own calls
// walk every path one component at a time and follow only the links that
// the link rule allows (host/path_walk.h); a refused link is -EACCES.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tamrik {

struct FileStatus {
  bool regular = false;
  bool directory = false;
  bool link = false;  // only from statusOfName
  uid_t owner = 0;
  gid_t group = 0;
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  off_t allocated = -1;  // bytes it takes on the disk; -1 when not known
  nlink_t links = 1;     // names it has
  mode_t mode = 0;  // permission bits
  long long modifiedNs = 0;  // last change of the contents
  long long changedNs = 0;   // last change of the contents or the inode
};

// Whether two statuses are of one file, whatever its names.
inline bool sameFile(const FileStatus& a, const FileStatus& b) {
  return a.device == b.device && a.inode == b.inode;
}

// The only create the file calls allow: made new, or -EEXIST.
inline constexpr int kCreateNew = O_CREAT | O_EXCL;

class FileSystem {
 public:
  virtual ~FileSystem() = default;
  // Opened close-on-exec, without becoming the controlling terminal and
  // without waiting on a FIFO or device. A create is kCreateNew, or the
  // open is refused (-EINVAL): a file is only ever made new, never opened
  // through a link planted under its name. With a create or O_NOFOLLOW a
  // link in the last place is not followed.
  virtual int open(const std::string& path, int flags, mode_t mode = 0666) = 0;
  virtual long read(int fd, void* data, std::size_t size) = 0;
  virtual long pread(int fd, void* data, std::size_t size, off_t offset) = 0;
  virtual long write(int fd, const void* data, std::size_t size) = 0;
  virtual long pwrite(int fd, const void* data, std::size_t size,
                      off_t offset) = 0;
  virtual off_t seek(int fd, off_t offset, int whence) = 0;
  virtual int truncate(int fd, off_t length) = 0;
  virtual int sync(int fd) = 0;
  virtual int close(int fd) = 0;
  virtual int status(int fd, FileStatus& out) = 0;
  virtual int statusOf(const std::string& path, FileStatus& out) = 0;
  // The last component's own entry: a link there is not followed.
  virtual int statusOfName(const std::string& path, FileStatus& out) = 0;
  virtual int changeMode(int fd, mode_t mode) = 0;
  // -1 leaves the owner or the group as it is.
  virtual int changeOwner(int fd, uid_t owner, gid_t group) = 0;
  // One try at an exclusive open-file-description lock on the whole file;
  // -EAGAIN or -EACCES when another holder has it.
  virtual int tryLock(int fd) = 0;
  // The same with a shared lock, which a descriptor open for reading alone
  // can take: it waits out a writer's lock and keeps no other reader out.
  // A stand-in that keeps no locks may leave it to tryLock.
  virtual int trySharedLock(int fd) { return tryLock(fd); }
  // One try at a flock(2) lock on the whole file, the kind flock(1) takes
  // in scripts, exclusive or `shared`; -EWOULDBLOCK when another holder
  // has it. A stand-in that keeps no such locks grants it.
  virtual int tryFlock(int /*fd*/, bool /*shared*/) { return 0; }
  // Lets go of the lock tryLock took; a stand-in has none to let go.
  virtual int unlock(int /*fd*/) { return 0; }
  // Takes a write lease on the file open at `fd` (F_SETLEASE, F_WRLCK), or
  // lets it go: while held, another program's open of the file waits until
  // it is let go. -EAGAIN while another open file description of it exists
  // (a program has it open); -EINVAL where the host or file system keeps
  // no leases; -EACCES for a file neither the running user's nor root's to
  // lease. A lease break is signalled with SIGIO, which the host's call
  // sets ignored before the first lease. A stand-in that keeps no leases
  // grants it.
  virtual int lease(int /*fd*/, bool /*held*/) { return 0; }
  virtual int rename(const std::string& from, const std::string& to) = 0;
  // Exchanges two names in one step; -ENOSYS where the host or the file
  // system cannot, for the caller to rename instead.
  virtual int exchange(const std::string& /*a*/, const std::string& /*b*/) { return -ENOSYS; }
  virtual int remove(const std::string& path) = 0;
  // The names in a directory, "." and ".." left out; or the negated errno.
  virtual int listDirectory(const std::string& path,
                            std::vector<std::string>& names) = 0;
  // The same names given to `each` one at a time as they are read, so that
  // a directory of any size costs one name's memory; 0, or the negated
  // errno (names given before a failure stand). A stand-in lists them all.
  virtual int forEachName(const std::string& path,
                          const std::function<void(std::string_view)>& each) {
    std::vector<std::string> names;
    const int rc = listDirectory(path, names);
    for (const std::string& name : names) each(name);
    return rc;
  }
  virtual std::optional<std::string> currentDirectory() = 0;
  virtual uid_t effectiveUser() = 0;
  virtual void pause(int milliseconds) = 0;

  // Extended attributes of an open file, the access ACL
  // (system.posix_acl_access) among them, and the mask new files are made
  // under. A file system without attributes answers -ENOTSUP, as the
  // defaults here do for a stand-in that keeps none.
  // The attributes' names; those the running user may not see are left out.
  virtual int listAttributes(int /*fd*/, std::vector<std::string>& names) {
    names.clear();
    return -ENOTSUP;
  }
  virtual int getAttribute(int /*fd*/, const std::string& /*name*/, std::string& /*value*/) {
    return -ENOTSUP;
  }
  virtual int setAttribute(int /*fd*/, const std::string& /*name*/,
                           const std::string& /*value*/) {
    return -ENOTSUP;
  }
  // -ENODATA when the file has no such attribute.
  virtual int removeAttribute(int /*fd*/, const std::string& /*name*/) { return -ENOTSUP; }
  // The process's umask as it was at start-up; a stand-in masks nothing.
  virtual mode_t creationMask() { return 0; }
  // Whether the user `uid` may read the file whose status is `file` by its
  // permission bits (as its owner, as a member of its group, or as anyone
  // else; root always). An ACL that grants more is not counted. A stand-in
  // knows no groups.
  virtual bool userMayRead(uid_t uid, const FileStatus& file) {
    if (uid == 0) return true;
    if (uid == file.owner) return (file.mode & S_IRUSR) != 0;
    return (file.mode & S_IROTH) != 0;
  }
  // 0 where the running user may make files in the directory `path`, as
  // far as the host says (faccessat), or a negated errno. A dry run's word
  // alone: nothing is done on it. A stand-in allows everything.
  virtual int mayCreateIn(const std::string& /*path*/) { return 0; }

  // From here on, a link at or below the directory `root` is followed only
  // to `root` or below it, else refused (-EACCES). A stand-in without
  // links has nothing to bound.
  virtual int boundLinksWithin(const std::string& /*root*/) { return 0; }
};

FileSystem& systemFileSystem();

// A system file system of its own whose opens make their last step, the
// open of the name their walk ended at, through `openNamed` (openat's
// arguments; -1 and errno on failure) instead of the host's openat: a test
// acts there, between the walk and the open, at that one exact point.
// `holding`: it holds the directories it walks to, as holdWalkedDirectories
// makes the system's, for as long as it lives.
using OpenNamed = std::function<int(int directory, const char* name, int flags, mode_t mode)>;
std::unique_ptr<FileSystem> systemFileSystemOpeningBy(OpenNamed openNamed, bool holding = false);

// From here on, for the rest of the process, every directory the system's
// file calls walk to is held open from its first walk, and every later call
// on a name in it is made relative to that descriptor: the program's run
// resolves each list's path once. (Tests that remake a directory under the
// same path between calls leave it off.)
void holdWalkedDirectories();

// One try at both locks a list is held by, tryLock's and tryFlock's (or
// both `shared`), on the one descriptor: 0 with both, or -EAGAIN with
// neither when another holder has either, so that a run waiting for one
// never holds the other from whoever waits for it. A kind the file system
// does not keep is left out (the list is used without it, as on a host
// without locks).
int tryListLocks(FileSystem& fs, int fd, bool shared = false);

// The directory a host path is in ("/" for the root's own entries).
std::string directoryOf(const std::string& path);

// Makes a name's creation or removal in `path`'s directory durable; the
// negated errno on failure.
int syncDirectoryOf(FileSystem& fs, const std::string& path);

}  // namespace tamrik
