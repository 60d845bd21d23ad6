/*
 * Carries out the TerminalIo interface with POSIX calls on descriptors the caller passes in; the
 * class holds no state, so one shared object serves the whole process. A failed open, query or
 * transfer comes back as -1, false or an empty optional. The controlling terminal is opened
 * non-blocking, which is why the write and read loops both handle EAGAIN.
 */
#include "console/terminal_io.h"

#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <clocale>
#include <cstdlib>
#include <cstring>

namespace tamrik {
namespace {

class SystemTerminalIo final : public TerminalIo {
 public:
  bool isTerminal(int fd) override { return ::isatty(fd) == 1; }

  int openControllingTerminal() override {
    int fd;
    do {
      fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    return fd;
  }

  // close() is not retried: on Linux the descriptor is gone after EINTR.
  void close(int fd) override { ::close(fd); }

  bool isForeground(int fd) override {
    const pid_t group = ::tcgetpgrp(fd);
    // tcgetpgrp gives -1 when `fd` is not the controlling terminal, so a negative group means not
    // in the foreground.
    return group >= 0 && group == ::getpgrp();
  }

  std::optional<WindowSize> windowSize(int fd) override {
    winsize ws{};
    if (::ioctl(fd, TIOCGWINSZ, &ws) != 0) return std::nullopt;
    return WindowSize{ws.ws_row, ws.ws_col};
  }

  std::optional<termios> getSettings(int fd) override {
    termios t{};
    if (::tcgetattr(fd, &t) != 0) return std::nullopt;
    return t;
  }

  bool setSettings(int fd, const termios& settings) override {
    int rc;
    do {
      rc = ::tcsetattr(fd, TCSANOW, &settings);
    } while (rc != 0 && errno == EINTR);
    return rc == 0;
  }

  bool writeAll(int fd, const char* data, std::size_t size) override {
    while (size > 0) {
      const ssize_t n = ::write(fd, data, size);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) {
        // The terminal may be opened non-blocking; wait until it drains.
        pollfd p{fd, POLLOUT, 0};
        // The 1000 ms limit holds for each wait, not for the whole call.
        if (::poll(&p, 1, 1000) <= 0) return false;
        continue;
      }
      if (n <= 0) return false;
      // A write may take only part: of 100 bytes with 60 taken, the next round starts 60 further
      // on with 40 left.
      data += n;
      size -= static_cast<std::size_t>(n);
    }
    return true;
  }

  long readWithin(int fd, char* data, std::size_t size,
                  int timeoutMs) override {
    pollfd p{fd, POLLIN, 0};
    int ready;
    do {
      ready = ::poll(&p, 1, timeoutMs);
    } while (ready < 0 && errno == EINTR);
    if (ready <= 0) return ready;
    ssize_t n;
    do {
      n = ::read(fd, data, size);
    } while (n < 0 && errno == EINTR);
    // The byte poll announced can be gone by the time of the read, say to another reader; that
    // counts as a time-out.
    if (n < 0 && errno == EAGAIN) return 0;
    return n;
  }

  void discardInput(int fd) override { ::tcflush(fd, TCIFLUSH); }

  void pause(int milliseconds) override {
    // nanosleep stores the unslept rest in `left`, so a signal does not cut the pause short. 1500
    // ms starts as 1 s and 500000000 ns.
    timespec left{milliseconds / 1000, (milliseconds % 1000) * 1000000L};
    while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
  }

  std::optional<std::string> environment(const char* name) override {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  }

  LocaleCharset localeCharset() override {
    // A program starts in the "C" locale, and nl_langinfo would describe that one unless LC_CTYPE
    // is first taken from the environment.
    std::setlocale(LC_CTYPE, "");
    const char* codeset = ::nl_langinfo(CODESET);
    if (std::strcmp(codeset, "UTF-8") == 0) return LocaleCharset::kUtf8;
    if (std::strcmp(codeset, "IBM437") == 0 || std::strcmp(codeset, "CP437") == 0)
      return LocaleCharset::kCodePage437;
    return LocaleCharset::kOther;
  }
};

}  // namespace

TerminalIo& systemTerminalIo() {
  static SystemTerminalIo io;
  return io;
}

}  // namespace tamrik
