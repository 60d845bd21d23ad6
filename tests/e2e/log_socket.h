// A datagram socket bound where syslog(3) would find a daemon's, for a run
// in a mount namespace of its own whose /dev/log is bound to it.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "tmux_screen.h"

namespace tamrik::testing {

class LogSocket {
 public:
  explicit LogSocket(const std::string& path) : fd_(::socket(AF_UNIX, SOCK_DGRAM, 0)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    bound_ = ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    // Any user the program runs as may send to it.
    ::chmod(path.c_str(), 0666);
  }
  ~LogSocket() { ::close(fd_); }
  LogSocket(const LogSocket&) = delete;
  LogSocket& operator=(const LogSocket&) = delete;
  bool bound() const { return bound_; }
  // The next datagram, or "" after five seconds.
  std::string next() const {
    pollfd ready{fd_, POLLIN, 0};
    if (::poll(&ready, 1, 5000) != 1) return "";
    char message[2048];
    const ssize_t n = ::recv(fd_, message, sizeof message, 0);
    return n > 0 ? std::string(message, static_cast<std::size_t>(n)) : "";
  }

 private:
  int fd_;
  bool bound_ = false;
};

// A shell command that runs `command` (which ends in exec) in a mount
// namespace of its own whose /dev/log is `socket`, after `setup` there.
inline std::string inLogNamespace(const std::string& socket, const std::string& setup,
                                  const std::string& command) {
  const std::string inside = (setup.empty() ? "" : setup + " && ") +
                             "mount -t tmpfs none /dev && : >/dev/log && mount --bind " +
                             shellQuote(socket) + " /dev/log && " + command;
  return "unshare --mount sh -c " + shellQuote(inside);
}

}  // namespace tamrik::testing
