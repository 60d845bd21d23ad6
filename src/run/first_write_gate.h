// The host's file calls as a run makes them, with the moment it first
// changes something on disk marked: every call goes to the file system
// given, and until that moment each one may first end the run. The run
// driver uses it to let stop signals end a run at once before anything
// changed, and to hold them from then on (stop_signals.h).
//
// A change is a call that can alter what is on disk: a write, a truncation,
// a rename, a removal, a new mode, owner or attribute, and an open that
// creates or cuts a file. An open for writing alone changes nothing until
// it is written to; a sync only makes durable what was changed already.
// A call added to FileSystem has to be added here too, or it reaches the
// interface's own default instead of the host.
#pragma once

#include <fcntl.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/file_system.h"

namespace tamrik {

class FirstWriteGate final : public FileSystem {
 public:
  // `untilThen` is called before every call that comes before the first
  // change (closes and the process's own questions aside) and after every
  // pause until then; it may throw to end the run. `atFirstChange` is
  // called once, right before the first change reaches `real`.
  FirstWriteGate(FileSystem& real, std::function<void()> untilThen,
                 std::function<void()> atFirstChange)
      : real_(real), untilThen_(std::move(untilThen)), atFirstChange_(std::move(atFirstChange)) {}

  // Whether a change has been let through.
  bool changed() const { return changed_; }

  // An open that creates (kCreateNew: the system's file calls refuse any
  // other create; any part of it counts) or cuts; O_TMPFILE makes a file,
  // if a nameless one.
  static bool changes(int openFlags) {
    return (openFlags & (kCreateNew | O_TRUNC)) != 0 || (openFlags & O_TMPFILE) == O_TMPFILE;
  }

  int open(const std::string& path, int flags, mode_t mode) override {
    changes(flags) ? change() : look();
    return real_.open(path, flags, mode);
  }
  long read(int fd, void* data, std::size_t size) override {
    look();
    return real_.read(fd, data, size);
  }
  long pread(int fd, void* data, std::size_t size, off_t offset) override {
    look();
    return real_.pread(fd, data, size, offset);
  }
  long write(int fd, const void* data, std::size_t size) override {
    change();
    return real_.write(fd, data, size);
  }
  long pwrite(int fd, const void* data, std::size_t size, off_t offset) override {
    change();
    return real_.pwrite(fd, data, size, offset);
  }
  off_t seek(int fd, off_t offset, int whence) override {
    look();
    return real_.seek(fd, offset, whence);
  }
  int truncate(int fd, off_t length) override {
    change();
    return real_.truncate(fd, length);
  }
  int sync(int fd) override {
    look();
    return real_.sync(fd);
  }
  // Closes come on the way out as well, where nothing may throw.
  int close(int fd) override { return real_.close(fd); }
  int status(int fd, FileStatus& out) override {
    look();
    return real_.status(fd, out);
  }
  int statusOf(const std::string& path, FileStatus& out) override {
    look();
    return real_.statusOf(path, out);
  }
  int statusOfName(const std::string& path, FileStatus& out) override {
    look();
    return real_.statusOfName(path, out);
  }
  int changeMode(int fd, mode_t mode) override {
    change();
    return real_.changeMode(fd, mode);
  }
  int changeOwner(int fd, uid_t owner, gid_t group) override {
    change();
    return real_.changeOwner(fd, owner, group);
  }
  int tryLock(int fd) override {
    look();
    return real_.tryLock(fd);
  }
  int trySharedLock(int fd) override {
    look();
    return real_.trySharedLock(fd);
  }
  int tryFlock(int fd, bool shared) override {
    look();
    return real_.tryFlock(fd, shared);
  }
  int unlock(int fd) override {
    look();
    return real_.unlock(fd);
  }
  int lease(int fd, bool held) override {
    look();
    return real_.lease(fd, held);
  }
  int rename(const std::string& from, const std::string& to) override {
    change();
    return real_.rename(from, to);
  }
  int exchange(const std::string& a, const std::string& b) override {
    change();
    return real_.exchange(a, b);
  }
  int remove(const std::string& path) override {
    change();
    return real_.remove(path);
  }
  int listDirectory(const std::string& path, std::vector<std::string>& names) override {
    look();
    return real_.listDirectory(path, names);
  }
  int forEachName(const std::string& path,
                  const std::function<void(std::string_view)>& each) override {
    look();
    return real_.forEachName(path, each);
  }
  std::optional<std::string> currentDirectory() override {
    look();
    return real_.currentDirectory();
  }
  uid_t effectiveUser() override { return real_.effectiveUser(); }
  // The lock wait sleeps here: what came meanwhile is seen as it wakes.
  void pause(int milliseconds) override {
    look();
    real_.pause(milliseconds);
    look();
  }
  int listAttributes(int fd, std::vector<std::string>& names) override {
    look();
    return real_.listAttributes(fd, names);
  }
  int getAttribute(int fd, const std::string& name, std::string& value) override {
    look();
    return real_.getAttribute(fd, name, value);
  }
  int setAttribute(int fd, const std::string& name, const std::string& value) override {
    change();
    return real_.setAttribute(fd, name, value);
  }
  int removeAttribute(int fd, const std::string& name) override {
    change();
    return real_.removeAttribute(fd, name);
  }
  mode_t creationMask() override { return real_.creationMask(); }
  int mayCreateIn(const std::string& path) override { return real_.mayCreateIn(path); }
  bool userMayRead(uid_t uid, const FileStatus& file) override {
    return real_.userMayRead(uid, file);
  }
  // The process's own setting: nothing on disk changes.
  int boundLinksWithin(const std::string& root) override {
    return real_.boundLinksWithin(root);
  }

 private:
  void look() {
    if (!changed_ && untilThen_) untilThen_();
  }
  void change() {
    if (changed_) return;
    changed_ = true;
    if (atFirstChange_) atFirstChange_();
  }

  FileSystem& real_;
  std::function<void()> untilThen_;
  std::function<void()> atFirstChange_;
  bool changed_ = false;
};

}  // namespace tamrik
