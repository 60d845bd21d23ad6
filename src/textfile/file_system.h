// The host's file calls, behind one interface so that tests can stand in a
// fake or make any call fail. Calls return a count or 0 on success and the
// negated errno on failure; EINTR is retried inside. The host's own calls
// walk every path one component at a time and follow only the links that
// the link rule allows (textfile/path_walk.h); a refused link is -EACCES.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>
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
  mode_t mode = 0;  // permission bits
  long long modifiedNs = 0;  // last change of the contents
  long long changedNs = 0;   // last change of the contents or the inode
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;
  // Opened close-on-exec, without becoming the controlling terminal and
  // without waiting on a FIFO or device. With O_CREAT|O_EXCL or O_NOFOLLOW
  // a link in the last place is not followed.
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
  virtual int rename(const std::string& from, const std::string& to) = 0;
  virtual int remove(const std::string& path) = 0;
  // The names in a directory, "." and ".." left out; or the negated errno.
  virtual int listDirectory(const std::string& path,
                            std::vector<std::string>& names) = 0;
  virtual std::optional<std::string> currentDirectory() = 0;
  virtual uid_t effectiveUser() = 0;
  virtual void pause(int milliseconds) = 0;
};

FileSystem& systemFileSystem();

// The directory a host path is in ("/" for the root's own entries).
std::string directoryOf(const std::string& path);

// Makes a name's creation or removal in `path`'s directory durable; the
// negated errno on failure.
int syncDirectoryOf(FileSystem& fs, const std::string& path);

}  // namespace tamrik
