// A file system of one file, /F, held in memory: for fuzzing the text file
// layer without touching a disk.
#pragma once

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/file_system.h"

namespace tamrik::testing {

// Descriptors are fixed numbers, not records of each open: `kFd` is /F, the next one the directory
// /, the one after that whatever else is created. All share the one position `at`, which `open`
// does not reset, so a second open of /F goes on where the first stood.
class MemoryFileSystem : public FileSystem {
 public:
  static constexpr int kFd = 3;
  explicit MemoryFileSystem(std::string content) : bytes(std::move(content)) {}

  int open(const std::string& path, int flags, mode_t) override {
    if (path == "/F") return kFd;
    if (path == "/" && (flags & O_DIRECTORY)) return kFd + 1;
    // What is created here keeps no content: `pwrite` takes its bytes and drops them, `pread`
    // finds it empty, and `statusOf` still says -ENOENT for its path.
    return (flags & O_CREAT) ? kFd + 2 : -ENOENT;  // the undo journal
  }
  long read(int fd, void* data, std::size_t size) override {
    const long n = pread(fd, data, size, at);
    if (n > 0) at += n;
    return n;
  }
  long pread(int fd, void* data, std::size_t size, off_t offset) override {
    if (fd != kFd) return 0;
    // Besides giving end of file, this keeps the subtraction below from wrapping when the offset
    // lies past the end.
    if (offset >= static_cast<off_t>(bytes.size())) return 0;
    const std::size_t n = std::min(size, bytes.size() - static_cast<std::size_t>(offset));
    std::memcpy(data, bytes.data() + offset, n);
    return static_cast<long>(n);
  }
  long write(int fd, const void* data, std::size_t size) override {
    const long n = pwrite(fd, data, size, at);
    // A write to another descriptor reports its full size too, but must not move the position in
    // /F.
    if (fd == kFd) at += n;
    return n;
  }
  long pwrite(int fd, const void* data, std::size_t size, off_t offset) override {
    if (fd != kFd) return static_cast<long>(size);
    const auto end = static_cast<std::size_t>(offset) + size;
    // Writing past the end fills the gap with zero bytes: two bytes at offset 5 of a three-byte
    // file make it seven long, with zeros at 3 and 4.
    if (bytes.size() < end) bytes.resize(end);
    std::memcpy(bytes.data() + offset, data, size);
    return static_cast<long>(size);
  }
  off_t seek(int, off_t offset, int whence) override {
    // No holes to tell.
    if (whence != SEEK_SET && whence != SEEK_CUR && whence != SEEK_END) return -EINVAL;
    at = whence == SEEK_SET ? offset
         : whence == SEEK_CUR ? at + offset
                              : static_cast<off_t>(bytes.size()) + offset;
    return at;
  }
  int truncate(int fd, off_t length) override {
    if (fd == kFd) bytes.resize(static_cast<std::size_t>(length));
    return 0;
  }
  int sync(int) override { return 0; }
  int close(int) override { return 0; }
  int status(int fd, FileStatus& out) override {
    out = FileStatus{};
    out.regular = fd == kFd;
    out.directory = fd != kFd;
    out.size = static_cast<off_t>(bytes.size());
    return 0;
  }
  int statusOf(const std::string& path, FileStatus& out) override {
    if (path != "/F" && path != "/") return -ENOENT;
    return status(path == "/F" ? kFd : kFd + 1, out);
  }
  int statusOfName(const std::string& path, FileStatus& out) override {
    return statusOf(path, out);
  }
  int changeMode(int, mode_t) override { return 0; }
  int changeOwner(int, uid_t, gid_t) override { return 0; }
  int tryLock(int) override { return 0; }
  int rename(const std::string&, const std::string&) override { return 0; }
  int remove(const std::string&) override { return 0; }
  int listDirectory(const std::string&, std::vector<std::string>& names) override {
    names = {"F"};
    return 0;
  }
  std::optional<std::string> currentDirectory() override { return "/"; }
  uid_t effectiveUser() override { return 0; }
  void pause(int) override {}

  // Open to the test, which compares it with the input after a rollback.
  std::string bytes;
  off_t at = 0;
};

// Files by absolute path in the one directory /, held in memory, each with
// an owner and permission bits: for the undo journal beside a list and the
// new file a rebuild renames over it. A descriptor keeps its file when the
// name goes to another, as on a disk.
class MemoryFiles : public FileSystem {
 public:
  // Held by shared pointer from its name and from each open descriptor, so it lives until the last
  // of them lets go.
  struct File {
    std::string bytes;
    uid_t owner = 0;
    mode_t mode = 0600;
    ino_t inode = 0;
  };

  // Puts a file of `bytes` at `path`.
  File& add(const std::string& path, std::string bytes, uid_t owner = 0, mode_t mode = 0600) {
    // An existing name gets a new file with a new inode rather than new bytes in the old one;
    // descriptors already open stay with the old file.
    auto file = std::make_shared<File>(File{std::move(bytes), owner, mode, nextInode_++});
    names_[path] = file;
    return *file;
  }
  // The bytes at `path`, or nothing.
  const std::string* bytesAt(const std::string& path) const {
    const auto it = names_.find(path);
    return it == names_.end() ? nullptr : &it->second->bytes;
  }

  int open(const std::string& path, int flags, mode_t mode) override {
    // Stays null for the directory; the other methods tell it by that and answer -EBADF where they
    // need bytes.
    std::shared_ptr<File> file;
    if (path == "/") {
      if (!(flags & O_DIRECTORY)) return -EISDIR;
    } else if (const auto it = names_.find(path); it != names_.end()) {
      // Without O_EXCL an existing file is opened as it stands, its bytes and mode untouched and
      // the `mode` argument unused.
      if ((flags & O_CREAT) && (flags & O_EXCL)) return -EEXIST;
      file = it->second;
    } else {
      if (!(flags & O_CREAT)) return -ENOENT;
      file = std::make_shared<File>(File{"", 0, mode & 07777, nextInode_++});
      names_[path] = file;
    }
    // Numbers only go up and are not given out again, so a descriptor used after its close gets
    // -EBADF, not another file.
    const int fd = nextFd_++;
    open_[fd] = {file, 0, (flags & O_APPEND) != 0};
    return fd;
  }
  long read(int fd, void* data, std::size_t size) override {
    Open* open = find(fd);
    if (open == nullptr || !open->file) return -EBADF;
    const long n = pread(fd, data, size, open->at);
    if (n > 0) open->at += n;
    return n;
  }
  long pread(int fd, void* data, std::size_t size, off_t offset) override {
    Open* open = find(fd);
    if (open == nullptr || !open->file) return -EBADF;
    const std::string& bytes = open->file->bytes;
    if (offset < 0) return -EINVAL;
    if (offset >= static_cast<off_t>(bytes.size())) return 0;
    const std::size_t n = std::min(size, bytes.size() - static_cast<std::size_t>(offset));
    std::memcpy(data, bytes.data() + offset, n);
    return static_cast<long>(n);
  }
  long write(int fd, const void* data, std::size_t size) override {
    Open* open = find(fd);
    if (open == nullptr || !open->file) return -EBADF;
    // The end is looked up at each write, since another descriptor may have grown the file. With
    // ten bytes held and the position at 0, three more land at 10 and leave the position at 13.
    if (open->append) open->at = static_cast<off_t>(open->file->bytes.size());
    const long n = pwrite(fd, data, size, open->at);
    if (n > 0) open->at += n;
    return n;
  }
  long pwrite(int fd, const void* data, std::size_t size, off_t offset) override {
    Open* open = find(fd);
    if (open == nullptr || !open->file) return -EBADF;
    // Compared by subtraction because `offset + size` could overflow. For ten bytes, the offset
    // `kLargest - 10` still passes and the next one is refused.
    if (offset < 0 || offset > kLargest - static_cast<off_t>(size)) return -EFBIG;
    std::string& bytes = open->file->bytes;
    const auto end = static_cast<std::size_t>(offset) + size;
    if (bytes.size() < end) bytes.resize(end);
    std::memcpy(bytes.data() + offset, data, size);
    return static_cast<long>(size);
  }
  off_t seek(int fd, off_t offset, int whence) override {
    Open* open = find(fd);
    if (open == nullptr || !open->file) return -EBADF;
    // An unknown `whence` becomes -1, so the test below refuses it together with a target before
    // the start. From the end of ten bytes, -12 gives -2: -EINVAL, and the position stays. A
    // target past the end is allowed.
    const off_t base = whence == SEEK_SET   ? 0
                       : whence == SEEK_CUR ? open->at
                       : whence == SEEK_END ? static_cast<off_t>(open->file->bytes.size())
                                            : -1;
    if (base < 0 || base + offset < 0) return -EINVAL;
    return open->at = base + offset;
  }
  int truncate(int fd, off_t length) override {
    Open* open = find(fd);
    if (open == nullptr || !open->file) return -EBADF;
    if (length < 0 || length > kLargest) return -EFBIG;
    // Works both ways: a greater length adds zero bytes. No descriptor's position moves.
    open->file->bytes.resize(static_cast<std::size_t>(length));
    return 0;
  }
  int sync(int fd) override { return find(fd) != nullptr ? 0 : -EBADF; }
  int close(int fd) override { return open_.erase(fd) == 1 ? 0 : -EBADF; }
  int status(int fd, FileStatus& out) override {
    Open* open = find(fd);
    if (open == nullptr) return -EBADF;
    describe(open->file.get(), out);
    return 0;
  }
  int statusOf(const std::string& path, FileStatus& out) override {
    if (path == "/") {
      describe(nullptr, out);
      return 0;
    }
    const auto it = names_.find(path);
    if (it == names_.end()) return -ENOENT;
    describe(it->second.get(), out);
    return 0;
  }
  // There are no links here, so a name and what it leads to are the same.
  int statusOfName(const std::string& path, FileStatus& out) override {
    return statusOf(path, out);
  }
  int changeMode(int fd, mode_t mode) override {
    Open* open = find(fd);
    if (open == nullptr || !open->file) return -EBADF;
    open->file->mode = mode & 07777;
    return 0;
  }
  int changeOwner(int fd, uid_t owner, gid_t) override {
    Open* open = find(fd);
    if (open == nullptr || !open->file) return -EBADF;
    // An owner of -1 means "leave it", as for chown; the group is not kept.
    if (owner != static_cast<uid_t>(-1)) open->file->owner = owner;
    return 0;
  }
  int tryLock(int) override { return 0; }
  int rename(const std::string& from, const std::string& to) override {
    const auto it = names_.find(from);
    if (it == names_.end()) return -ENOENT;
    // The pointer is taken out before `erase` destroys the entry, and the new name is set after
    // it, so renaming a file to its own name keeps it. A file that stood at `to` loses its name
    // but stays readable through open descriptors, and `statusOf` then shows another inode than
    // `status` on those.
    std::shared_ptr<File> file = it->second;
    names_.erase(it);
    names_[to] = std::move(file);
    return 0;
  }
  // Takes away the name only; open descriptors go on reading and writing the file.
  int remove(const std::string& path) override { return names_.erase(path) == 1 ? 0 : -ENOENT; }
  int listDirectory(const std::string& path, std::vector<std::string>& names) override {
    if (path != "/") return -ENOENT;
    names.clear();
    // Cuts the leading slash, so "/F" is listed as "F"; every path added must therefore begin with
    // one. The map gives the names in sorted order.
    for (const auto& [name, file] : names_) names.push_back(name.substr(1));
    return 0;
  }
  std::optional<std::string> currentDirectory() override { return "/"; }
  uid_t effectiveUser() override { return 0; }
  void pause(int) override {}

  static constexpr dev_t kDevice = 1;

 private:
  static constexpr off_t kLargest = std::numeric_limits<off_t>::max();
  // One for each `open`, so two descriptors on the same file share its bytes but move separately.
  struct Open {
    std::shared_ptr<File> file;  // none for the directory
    off_t at = 0;
    bool append = false;
  };
  // The pointer holds until that descriptor is closed: opening others does not move entries of a
  // std::map.
  Open* find(int fd) {
    const auto it = open_.find(fd);
    return it == open_.end() ? nullptr : &it->second;
  }
  // A null `file` describes the directory, which has inode 1, owner 0 and mode 0755.
  static void describe(const File* file, FileStatus& out) {
    out = FileStatus{};
    out.regular = file != nullptr;
    out.directory = file == nullptr;
    out.device = kDevice;
    out.inode = file != nullptr ? file->inode : 1;
    out.owner = file != nullptr ? file->owner : 0;
    out.mode = file != nullptr ? file->mode : 0755;
    out.size = file != nullptr ? static_cast<off_t>(file->bytes.size()) : 0;
  }

  std::map<std::string, std::shared_ptr<File>> names_;
  std::map<int, Open> open_;
  int nextFd_ = 3;
  // Starts after the directory's 1 and is not reused, so on the single device a different inode
  // means a different file.
  ino_t nextInode_ = 2;
};

}  // namespace tamrik::testing
