// A file system of one file, /F, held in memory: for fuzzing the text file
// layer without touching a disk.
#pragma once

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "textfile/file_system.h"

namespace tamrik::testing {

class MemoryFileSystem : public FileSystem {
 public:
  static constexpr int kFd = 3;
  explicit MemoryFileSystem(std::string content) : bytes(std::move(content)) {}

  int open(const std::string& path, int flags, mode_t) override {
    if (path == "/F") return kFd;
    if (path == "/" && (flags & O_DIRECTORY)) return kFd + 1;
    return (flags & O_CREAT) ? kFd + 2 : -ENOENT;  // the undo journal
  }
  long read(int fd, void* data, std::size_t size) override {
    const long n = pread(fd, data, size, at);
    if (n > 0) at += n;
    return n;
  }
  long pread(int fd, void* data, std::size_t size, off_t offset) override {
    if (fd != kFd) return 0;
    if (offset >= static_cast<off_t>(bytes.size())) return 0;
    const std::size_t n = std::min(size, bytes.size() - static_cast<std::size_t>(offset));
    std::memcpy(data, bytes.data() + offset, n);
    return static_cast<long>(n);
  }
  long write(int fd, const void* data, std::size_t size) override {
    const long n = pwrite(fd, data, size, at);
    if (fd == kFd) at += n;
    return n;
  }
  long pwrite(int fd, const void* data, std::size_t size, off_t offset) override {
    if (fd != kFd) return static_cast<long>(size);
    const auto end = static_cast<std::size_t>(offset) + size;
    if (bytes.size() < end) bytes.resize(end);
    std::memcpy(bytes.data() + offset, data, size);
    return static_cast<long>(size);
  }
  off_t seek(int, off_t offset, int whence) override {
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

  std::string bytes;
  off_t at = 0;
};

}  // namespace tamrik::testing
