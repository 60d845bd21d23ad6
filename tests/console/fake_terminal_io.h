// A terminal that exists only in memory: what was written to each
// descriptor, the settings it was given, and a canned cursor report.
#pragma once

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "console/terminal_io.h"

namespace tamrik::testing {

class FakeTerminalIo : public TerminalIo {
 public:
  static constexpr int kTty = 9;

  bool isTerminal(int fd) override { return terminals.count(fd) > 0; }
  int openControllingTerminal() override { return hasTty ? ttyFd : -1; }
  void close(int fd) override { closed.push_back(fd); }
  bool isForeground(int) override { return foreground; }
  std::optional<WindowSize> windowSize(int) override { return size; }
  std::optional<termios> getSettings(int) override { return settings; }
  bool setSettings(int, const termios& t) override {
    if (refuseSettings) return false;
    settings = t;
    settingsHistory.push_back(t.c_lflag);
    return true;
  }
  bool writeAll(int fd, const char* data, std::size_t n) override {
    written[fd].append(data, n);
    if (fd == ttyFd || fd == 1) {
      // The terminal answers a cursor-position request on its input.
      if (std::string(data, n).find("\033[6n") != std::string::npos)
        input += cursorReport;
    }
    return !failWrites;
  }
  long readWithin(int fd, char* data, std::size_t n, int timeoutMs) override {
    ++reads;
    readFrom.insert(fd);
    shortestWait = std::min(shortestWait, timeoutMs);
    if (typingForEver) {
      // A key now and then, never a report; with no time to wait, nothing.
      if (timeoutMs <= 0) return 0;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
      data[0] = 'x';
      return 1;
    }
    const std::size_t count = std::min({n, input.size(), readPiece});
    input.copy(data, count);
    input.erase(0, count);
    return static_cast<long>(count);
  }
  void discardInput(int) override { input.clear(); }
  void pause(int) override {}
  LocaleCharset localeCharset() override { return charset; }
  std::optional<std::string> environment(const char* name) override {
    const auto found = env.find(name);
    if (found == env.end()) return std::nullopt;
    return found->second;
  }

  std::set<int> terminals{0, 1};
  bool hasTty = true;
  int ttyFd = kTty;  // what opening the controlling terminal gives
  bool foreground = true;
  LocaleCharset charset = LocaleCharset::kUtf8;
  bool failWrites = false;
  std::optional<WindowSize> size = WindowSize{25, 80};
  std::optional<termios> settings = termios{};
  bool refuseSettings = false;
  std::vector<tcflag_t> settingsHistory;
  std::string cursorReport = "\033[7;1R";
  std::string input;
  std::size_t readPiece = SIZE_MAX;  // the most one read gives
  bool typingForEver = false;
  int reads = 0;
  std::set<int> readFrom;
  int shortestWait = INT_MAX;  // the least time-out a read was given
  std::map<int, std::string> written;
  std::map<std::string, std::string> env;
  std::vector<int> closed;
};

}  // namespace tamrik::testing
