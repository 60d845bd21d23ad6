// Another program's lock on a list, as an uploader or a script holds it:
// an fcntl lock of the open-file-description kind, or a flock(2) lock as
// flock(1) takes it. Either kind conflicts with a lock taken through
// another open of the file, in the same process too.
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <string>

namespace tamrik::testing {

enum class LockKind { kFcntl, kFlock };

inline const char* nameOf(LockKind kind) { return kind == LockKind::kFcntl ? "fcntl" : "flock"; }

class HeldLock {
 public:
  HeldLock(const std::string& path, LockKind kind)
      : fd_(::open(path.c_str(), O_RDWR | O_CLOEXEC)) {
    if (kind == LockKind::kFlock) {
      held_ = ::flock(fd_, LOCK_EX | LOCK_NB) == 0;
      return;
    }
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    held_ = ::fcntl(fd_, F_OFD_SETLK, &lock) == 0;
  }
  ~HeldLock() { letGo(); }
  HeldLock(const HeldLock&) = delete;
  HeldLock& operator=(const HeldLock&) = delete;

  bool held() const { return held_; }
  int fd() const { return fd_; }
  void letGo() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
  bool held_ = false;
};

}  // namespace tamrik::testing
