// Stand-ins for the walk's host calls (host/path_walk.h): the table as
// it was is put back when the scope ends, and the descriptors a process
// holds are counted, to show a walk lets go of all it took.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "host/path_walk.h"

namespace tamrik::testing {

class WalkCallsKept {
 public:
  WalkCallsKept() : saved_(walkCalls()) {}
  ~WalkCallsKept() { walkCalls() = saved_; }
  WalkCallsKept(const WalkCallsKept&) = delete;
  WalkCallsKept& operator=(const WalkCallsKept&) = delete;
  // The host's own calls, as they were when the scope began.
  const WalkCalls& host() const { return saved_; }

 private:
  WalkCalls saved_;
};

// The kinds of call a walk makes.
enum class WalkCall { kOpen, kStatus, kReadLink, kDuplicate };
inline constexpr WalkCall kWalkCalls[] = {WalkCall::kOpen, WalkCall::kStatus, WalkCall::kReadLink,
                                          WalkCall::kDuplicate};
inline const char* nameOf(WalkCall call) {
  switch (call) {
    case WalkCall::kOpen: return "open";
    case WalkCall::kStatus: return "status";
    case WalkCall::kReadLink: return "readLink";
    case WalkCall::kDuplicate: return "duplicate";
  }
  return "?";
}

// Makes the `nth` call of `kind` from here on fail with `error`, the rest
// go to the host; `made` counts the calls of that kind.
inline void failNth(const WalkCallsKept& kept, WalkCall kind, int nth, int error, int& made) {
  const auto fails = [&made, nth, error] {
    if (++made != nth) return false;
    errno = error;
    return true;
  };
  const WalkCalls& host = kept.host();
  WalkCalls& calls = walkCalls();
  switch (kind) {
    case WalkCall::kOpen:
      calls.open = [fails, host](int d, const char* name, int flags) {
        return fails() ? -1 : host.open(d, name, flags);
      };
      break;
    case WalkCall::kStatus:
      calls.status = [fails, host](int fd, struct stat& out) {
        return fails() ? -1 : host.status(fd, out);
      };
      break;
    case WalkCall::kReadLink:
      calls.readLink = [fails, host](int link, char* text, std::size_t size) {
        return fails() ? ssize_t{-1} : host.readLink(link, text, size);
      };
      break;
    case WalkCall::kDuplicate:
      calls.duplicate = [fails, host](int fd) { return fails() ? -1 : host.duplicate(fd); };
      break;
  }
}

// Where the walk's descriptors fall: with `lowAt` 0, as the host gives them
// (the lowest free, 0 with standard input closed, then the next after each
// it lets go); else each open's and dup's moved up out of the way but the
// `lowAt`th's, so that 0 falls to that one call. `made` counts the calls.
inline void placeDescriptors(const WalkCallsKept& kept, int lowAt, int& made) {
  if (lowAt == 0) return;
  const WalkCalls& host = kept.host();
  const auto placed = [&made, lowAt](int fd) {
    if (fd < 0 || ++made == lowAt) return fd;
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 100);
    ::close(fd);
    return moved;
  };
  walkCalls().open = [host, placed](int d, const char* name, int flags) {
    return placed(host.open(d, name, flags));
  };
  walkCalls().duplicate = [host, placed](int fd) { return placed(host.duplicate(fd)); };
}

// Runs `call` with descriptor 0 closed, as a closed standard input leaves
// it, and puts standard input back after; true when the call left 0 open.
template <typename Call>
bool leavesDescriptorZeroOpen(Call&& call) {
  const int saved = ::fcntl(0, F_DUPFD_CLOEXEC, 3);
  ::close(0);
  call();
  const bool left = ::fcntl(0, F_GETFD) != -1;
  if (saved >= 0) {
    ::dup2(saved, 0);
    ::close(saved);
  }
  return left;
}

// The descriptors the process holds.
inline int openDescriptors() {
  int count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
    ++count;
  return count;
}

}  // namespace tamrik::testing
