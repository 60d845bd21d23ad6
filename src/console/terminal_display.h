// Mirrors the console onto a real terminal with ANSI/VT sequences, and finds
// the terminal's size and cursor when the run starts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "console/console.h"
#include "console/terminal_io.h"

namespace tamrik {

// Parses a cursor-position report (ESC [ row ; column R) out of whatever
// the terminal sent; the last complete report wins.
std::optional<std::pair<int, int>> parseCursorReport(std::string_view bytes);

// The SGR sequence that shows a PC attribute byte.
std::string sgrFor(std::uint8_t attribute);

class TerminalDisplay final : public ConsoleSink {
 public:
  // How long to wait for the terminal to report its cursor.
  static constexpr int kCursorReportTimeoutMs = 500;

  explicit TerminalDisplay(TerminalIo& io, int stdoutFd = 1);
  ~TerminalDisplay() override;
  TerminalDisplay(const TerminalDisplay&) = delete;
  TerminalDisplay& operator=(const TerminalDisplay&) = delete;

  // Examines standard output and the terminal: what Console::start needs.
  ConsoleStart open();

  // The controlling terminal, for the break keys; -1 when there is none.
  int terminalFd() const { return terminalFd_; }

  void takeDisplay(int height) override;
  void putCells(int row, int column, std::string_view characters,
                std::uint8_t attribute) override;
  void scrollUp(std::uint8_t attribute) override;
  void clearAll(std::uint8_t attribute) override;
  void ringBell() override;
  void writeRedirected(std::string_view bytes) override;
  void flush() override;
  void handBack(int row, int column) override;

 private:
  std::optional<std::pair<int, int>> askCursorPosition();
  void moveTo(int row, int column);
  void useAttribute(std::uint8_t attribute);
  void appendGlyphs(std::string_view characters);

  TerminalIo& io_;
  int stdoutFd_;
  int terminalFd_ = -1;  // the controlling terminal, when it could be opened
  int displayFd_ = -1;   // where display sequences go, or -1 for nowhere
  LocaleCharset charset_ = LocaleCharset::kOther;
  bool colour_ = true;   // NO_COLOR asks for none
  int width_ = 80;
  int height_ = 25;
  int terminalColumns_ = 80;
  bool taken_ = false;
  std::optional<std::uint8_t> sentAttribute_;
  std::string pending_;
};

}  // namespace tamrik
