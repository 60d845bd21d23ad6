// The host's file calls, with one of them made to fail on purpose: the Nth
// call of a kind fails with a chosen errno, or, for writes, comes back
// short after writing half, or having written nothing.
#pragma once

#include <array>
#include <cerrno>
#include <cstddef>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "host/file_system.h"
#include "host/held_lock.h"

namespace tamrik::testing {

enum class Call {
  kOpen, kRead, kPread, kWrite, kPwrite, kSeek, kTruncate, kSync, kClose,
  kStatus, kStatusOf, kChangeMode, kTryLock, kRename, kRemove, kList,
  kStatusOfName, kChangeOwner, kTryFlock, kLease,
};
inline constexpr std::size_t kCallKinds = 20;
inline constexpr const char* kCallNames[] = {
    "open",   "read",     "pread",      "write",  "pwrite", "seek",
    "truncate", "sync",   "close",      "status", "statusOf", "changeMode",
    "tryLock", "rename",  "remove",     "listDirectory", "statusOfName", "changeOwner",
    "tryFlock", "lease"};
static_assert(std::size(kCallNames) == kCallKinds);
inline const char* nameOf(Call call) { return kCallNames[static_cast<std::size_t>(call)]; }

// A call of a kind failing with an errno (or a write coming back short).
struct Fault {
  Call call;
  int error;
};

// Every kind of call failing as a disk fails it: full, broken, refused,
// read-only, or not permitted (a file marked append-only or immutable;
// EPERM is also the one failure a test of -1 for -errno lets by). A
// stand-in that keeps no kind of call (no flock locks) never comes to
// fail it.
inline std::vector<Fault> everyCallFailing() {
  std::vector<Fault> all;
  for (std::size_t kind = 0; kind < kCallKinds; ++kind)
    for (int error : {ENOSPC, EIO, EACCES, EROFS, EPERM})
      all.push_back({static_cast<Call>(kind), error});
  return all;
}

class FaultyFileSystem : public FileSystem {
 public:
  static constexpr int kShortWrite = 0;
  static constexpr int kNothingWritten = -1;

  explicit FaultyFileSystem(FileSystem& real = systemFileSystem()) : real_(real) {}

  void failAt(Call call, int nth, int error) {
    failCall_ = call;
    failAt_ = nth;
    error_ = error;
  }
  bool injected() const { return injected_; }
  // Counts, for status, only the calls on the file now at `path`.
  void statusOnlyOf(const std::string& path) {
    FileStatus file;
    if (real_.statusOf(path, file) == 0) statusOnlyOf_ = file;
  }

  int open(const std::string& path, int flags, mode_t mode) override {
    return fails(Call::kOpen) ? -error_ : real_.open(path, flags, mode);
  }
  long read(int fd, void* data, std::size_t size) override {
    return fails(Call::kRead) ? -error_ : real_.read(fd, data, size);
  }
  long pread(int fd, void* data, std::size_t size, off_t offset) override {
    return fails(Call::kPread) ? -error_ : real_.pread(fd, data, size, offset);
  }
  long write(int fd, const void* data, std::size_t size) override {
    if (!fails(Call::kWrite)) return real_.write(fd, data, size);
    if (error_ == kNothingWritten) return 0;
    if (error_ != kShortWrite) return -error_;
    return real_.write(fd, data, size / 2);
  }
  long pwrite(int fd, const void* data, std::size_t size, off_t offset) override {
    if (!fails(Call::kPwrite)) return real_.pwrite(fd, data, size, offset);
    if (error_ == kNothingWritten) return 0;
    if (error_ != kShortWrite) return -error_;
    return real_.pwrite(fd, data, size / 2, offset);
  }
  off_t seek(int fd, off_t offset, int whence) override {
    return fails(Call::kSeek) ? -error_ : real_.seek(fd, offset, whence);
  }
  int truncate(int fd, off_t length) override {
    return fails(Call::kTruncate) ? -error_ : real_.truncate(fd, length);
  }
  int sync(int fd) override { return fails(Call::kSync) ? -error_ : real_.sync(fd); }
  int close(int fd) override {
    // The descriptor is gone either way, as on Linux.
    const int rc = real_.close(fd);
    return fails(Call::kClose) ? -error_ : rc;
  }
  int status(int fd, FileStatus& out) override {
    if (statusOnlyOf_) {
      const int rc = real_.status(fd, out);
      if (rc < 0 || !sameFile(out, *statusOnlyOf_)) return rc;
    }
    return fails(Call::kStatus) ? -error_ : real_.status(fd, out);
  }
  int statusOf(const std::string& path, FileStatus& out) override {
    return fails(Call::kStatusOf) ? -error_ : real_.statusOf(path, out);
  }
  int statusOfName(const std::string& path, FileStatus& out) override {
    return fails(Call::kStatusOfName) ? -error_ : real_.statusOfName(path, out);
  }
  int changeMode(int fd, mode_t mode) override {
    return fails(Call::kChangeMode) ? -error_ : real_.changeMode(fd, mode);
  }
  int changeOwner(int fd, uid_t owner, gid_t group) override {
    return fails(Call::kChangeOwner) ? -error_ : real_.changeOwner(fd, owner, group);
  }
  int tryLock(int fd) override { return fails(Call::kTryLock) ? -error_ : real_.tryLock(fd); }
  int tryFlock(int fd, bool shared) override {
    return fails(Call::kTryFlock) ? -error_ : real_.tryFlock(fd, shared);
  }
  int unlock(int fd) override { return real_.unlock(fd); }
  int lease(int fd, bool held) override {
    return fails(Call::kLease) ? -error_ : real_.lease(fd, held);
  }
  int trySharedLock(int fd) override {
    return fails(Call::kTryLock) ? -error_ : real_.trySharedLock(fd);
  }
  int rename(const std::string& from, const std::string& to) override {
    return fails(Call::kRename) ? -error_ : real_.rename(from, to);
  }
  int exchange(const std::string& a, const std::string& b) override {
    return fails(Call::kRename) ? -error_ : real_.exchange(a, b);
  }

  int remove(const std::string& path) override {
    return fails(Call::kRemove) ? -error_ : real_.remove(path);
  }
  int listDirectory(const std::string& path, std::vector<std::string>& names) override {
    return fails(Call::kList) ? -error_ : real_.listDirectory(path, names);
  }
  std::optional<std::string> currentDirectory() override { return real_.currentDirectory(); }
  uid_t effectiveUser() override { return real_.effectiveUser(); }
  void pause(int) override {}

 private:
  bool fails(Call call) {
    const int n = ++counts_[static_cast<std::size_t>(call)];
    if (call != failCall_ || n != failAt_) return false;
    injected_ = true;
    return true;
  }

  FileSystem& real_;
  std::array<int, kCallKinds> counts_{};
  Call failCall_ = Call::kOpen;
  int failAt_ = 0;
  int error_ = 0;
  bool injected_ = false;
  std::optional<FileStatus> statusOnlyOf_;
};

// The host's calls with a lock wait's sleeps counted (and not slept), and
// what a sleep should bring: the holder letting go at the nth.
class SleepsCounted : public FaultyFileSystem {
 public:
  void pause(int) override {
    if (++pauses == letGoAt && holder != nullptr) holder->letGo();
  }
  int pauses = 0;
  int letGoAt = 0;
  HeldLock* holder = nullptr;
};

}  // namespace tamrik::testing
