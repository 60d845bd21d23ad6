// A terminal that exists only in memory: what was written to each
// descriptor, the settings it was given, and a canned cursor report.
#pragma once

#include <algorithm>
#include <cstddef>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "console/terminal_io.h"

namespace tamrik::testing {

class FakeTerminalIo : public TerminalIo {
 public:
  static constexpr int kTty = 9;

  bool isTerminal(int fd) override { return terminals.count(fd) > 0; }
  int openControllingTerminal() override { return hasTty ? kTty : -1; }
  void close(int fd) override { closed.push_back(fd); }
  bool isForeground(int) override { return foreground; }
  std::optional<WindowSize> windowSize(int) override { return size; }
  std::optional<termios> getSettings(int) override { return settings; }
  bool setSettings(int, const termios& t) override {
    settings = t;
    settingsHistory.push_back(t.c_lflag);
    return true;
  }
  bool writeAll(int fd, const char* data, std::size_t n) override {
    written[fd].append(data, n);
    if (fd == kTty || fd == 1) {
      // The terminal answers a cursor-position request on its input.
      if (std::string(data, n).find("\033[6n") != std::string::npos)
        input += cursorReport;
    }
    return !failWrites;
  }
  long readWithin(int, char* data, std::size_t n, int) override {
    const std::size_t count = std::min(n, input.size());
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
  bool foreground = true;
  LocaleCharset charset = LocaleCharset::kUtf8;
  bool failWrites = false;
  std::optional<WindowSize> size = WindowSize{25, 80};
  std::optional<termios> settings = termios{};
  std::vector<tcflag_t> settingsHistory;
  std::string cursorReport = "\033[7;1R";
  std::string input;
  std::map<int, std::string> written;
  std::map<std::string, std::string> env;
  std::vector<int> closed;
};

}  // namespace tamrik::testing
