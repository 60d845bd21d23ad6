// The system calls the console and the break keys make on terminals, behind
// one interface so that tests can stand in a fake terminal.
#pragma once

#include <termios.h>

#include <cstddef>
#include <optional>
#include <string>

namespace tamrik {

struct WindowSize {
  int rows = 0;
  int columns = 0;
};

// The character set of the locale (LC_CTYPE) the program was started in.
enum class LocaleCharset { kUtf8, kCodePage437, kOther };

class TerminalIo {
 public:
  virtual ~TerminalIo() = default;
  virtual bool isTerminal(int fd) = 0;
  // The controlling terminal opened for reading and writing, or -1.
  virtual int openControllingTerminal() = 0;
  virtual void close(int fd) = 0;
  // True when this process is in the terminal's foreground process group,
  // so that reading it or changing its settings cannot stop the process.
  virtual bool isForeground(int fd) = 0;
  virtual std::optional<WindowSize> windowSize(int fd) = 0;
  virtual std::optional<termios> getSettings(int fd) = 0;
  virtual bool setSettings(int fd, const termios& settings) = 0;
  // Writes all bytes or gives up; failures are the caller's to ignore.
  virtual bool writeAll(int fd, const char* data, std::size_t size) = 0;
  // Reads what is there, waiting at most `timeoutMs` (-1: for ever) for the
  // first byte. Returns the count, 0 on time-out or end, -1 on error.
  virtual long readWithin(int fd, char* data, std::size_t size,
                          int timeoutMs) = 0;
  // Drops every key typed and not yet read.
  virtual void discardInput(int fd) = 0;
  virtual void pause(int milliseconds) = 0;
  virtual LocaleCharset localeCharset() = 0;
  // An environment variable's value, or nothing when it is not set.
  virtual std::optional<std::string> environment(const char* name) = 0;
};

// The real calls, with EINTR retried and descriptors opened close-on-exec.
TerminalIo& systemTerminalIo();

}  // namespace tamrik
