#include "console/terminal_display.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>

#include "console/cp437.h"

namespace tamrik {
namespace {

// Code page 437's mark (≡) and rule character (─), the only bytes from 128
// on that the screens' own texts hold.
constexpr std::uint8_t kMarkByte = 0xF0;
constexpr std::uint8_t kRuleByte = 0xC4;

// The PC numbers its eight base colours blue-first; ANSI red-first.
constexpr std::array<int, 8> kPcToAnsi = {0, 4, 2, 6, 1, 5, 3, 7};

// Bytes that a terminal might take as a control code when sent unchanged.
bool isTerminalControl(std::uint8_t b) {
  return b < 32 || b == 127 || (b >= 128 && b < 160);
}

}  // namespace

std::optional<std::pair<int, int>> parseCursorReport(std::string_view bytes) {
  std::optional<std::pair<int, int>> found;
  for (std::size_t start = bytes.find("\033["); start != std::string_view::npos;
       start = bytes.find("\033[", start + 1)) {
    int numbers[2] = {0, 0};
    int which = 0;
    bool digits = false;
    std::size_t i = start + 2;
    for (; i < bytes.size(); ++i) {
      const char c = bytes[i];
      if (c >= '0' && c <= '9' && numbers[which] < 10000) {
        numbers[which] = numbers[which] * 10 + (c - '0');
        digits = true;
      } else if (c == ';' && which == 0 && digits) {
        which = 1;
        digits = false;
      } else {
        break;
      }
    }
    if (i < bytes.size() && bytes[i] == 'R' && which == 1 && digits &&
        numbers[0] > 0 && numbers[1] > 0)
      found = std::pair{numbers[0], numbers[1]};
  }
  return found;
}

std::string sgrFor(std::uint8_t attribute) {
  const int foreground = attribute & 0x0F;
  const int background = (attribute >> 4) & 0x07;
  std::string sgr = "\033[0;";
  sgr += std::to_string(foreground < 8 ? 30 + kPcToAnsi[foreground]
                                       : 90 + kPcToAnsi[foreground - 8]);
  sgr += ';';
  sgr += std::to_string(40 + kPcToAnsi[background]);
  if (attribute & 0x80) sgr += ";5";
  sgr += 'm';
  return sgr;
}

TerminalDisplay::TerminalDisplay(TerminalIo& io, int stdoutFd)
    : io_(io), stdoutFd_(stdoutFd) {}

TerminalDisplay::~TerminalDisplay() {
  if (terminalFd_ >= 0) io_.close(terminalFd_);
}

ConsoleStart TerminalDisplay::open() {
  ConsoleStart at;
  terminalFd_ = io_.openControllingTerminal();
  charset_ = io_.localeCharset();
  // A dumb terminal gets no sequence at all: plain lines, as a file would.
  if (io_.environment("TERM") == "dumb") {
    at.redirected = true;
    return at;
  }
  at.redirected = !io_.isTerminal(stdoutFd_);
  displayFd_ = at.redirected ? terminalFd_ : stdoutFd_;
  if (displayFd_ < 0) return at;
  const std::optional<std::string> noColor = io_.environment("NO_COLOR");
  colour_ = !noColor || noColor->empty();

  if (auto size = io_.windowSize(displayFd_);
      size && size->rows >= 2 && size->columns >= 1) {
    terminalColumns_ = size->columns;
    width_ = std::min(size->columns, 80);
    height_ = size->rows;
  }
  at.width = width_;
  at.height = height_;
  at.cursorRow = height_;
  at.cursorColumn = 1;
  if (auto position = askCursorPosition()) {
    at.cursorRow = std::min(position->first, height_);
    at.cursorColumn = std::min(position->second, width_);
  }
  return at;
}

std::optional<std::pair<int, int>> TerminalDisplay::askCursorPosition() {
  // The answer comes on the terminal's input: read it there, without echo,
  // and only from the foreground, where reading cannot stop the process.
  const int inputFd = terminalFd_ >= 0 ? terminalFd_ : displayFd_;
  if (!io_.isForeground(inputFd)) return std::nullopt;
  const std::optional<termios> found = io_.getSettings(inputFd);
  if (!found) return std::nullopt;
  termios quiet = *found;
  quiet.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
  quiet.c_cc[VMIN] = 0;
  quiet.c_cc[VTIME] = 0;
  if (!io_.setSettings(inputFd, quiet)) return std::nullopt;

  std::optional<std::pair<int, int>> position;
  if (io_.writeAll(displayFd_, "\033[6n", 4)) {
    using Clock = std::chrono::steady_clock;
    const auto deadline =
        Clock::now() + std::chrono::milliseconds(kCursorReportTimeoutMs);
    std::string answer;
    char chunk[64];
    while (!position) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - Clock::now());
      if (left.count() <= 0) break;
      const long n = io_.readWithin(inputFd, chunk, sizeof chunk,
                                    static_cast<int>(left.count()));
      if (n <= 0) break;
      answer.append(chunk, static_cast<std::size_t>(n));
      if (answer.find('R') != std::string::npos)
        position = parseCursorReport(answer);
    }
  }
  io_.setSettings(inputFd, *found);
  return position;
}

void TerminalDisplay::takeDisplay(int height) {
  if (displayFd_ < 0) return;
  taken_ = true;
  height_ = height;
  // Hide the cursor and fence the scroll to rows 1..H-1, so that no scroll
  // ever moves or blanks the last row.
  pending_ += "\033[?25l\033[1;" + std::to_string(height - 1) + "r";
}

void TerminalDisplay::moveTo(int row, int column) {
  pending_ += "\033[" + std::to_string(row) + ';' + std::to_string(column) + 'H';
}

void TerminalDisplay::useAttribute(std::uint8_t attribute) {
  if (!colour_) return;
  if (sentAttribute_ == attribute) return;
  pending_ += sgrFor(attribute);
  sentAttribute_ = attribute;
}

void TerminalDisplay::appendGlyphs(std::string_view characters) {
  for (char c : characters) {
    const auto b = static_cast<std::uint8_t>(c);
    if (charset_ == LocaleCharset::kUtf8)
      pending_ += cp437Utf8(b);
    else
      pending_ += b == 0 ? ' ' : isTerminalControl(b) ? '?' : c;
  }
}

void TerminalDisplay::putCells(int row, int column, std::string_view characters,
                               std::uint8_t attribute) {
  if (displayFd_ < 0) return;
  moveTo(row, column);
  useAttribute(attribute);
  appendGlyphs(characters);
}

void TerminalDisplay::scrollUp(std::uint8_t attribute) {
  if (displayFd_ < 0) return;
  // Scroll Up acts inside the scroll region; the blanks of the new row are
  // then written out so they carry the attribute on any terminal.
  useAttribute(attribute);
  moveTo(height_ - 1, 1);
  pending_ += "\033[S";
  moveTo(height_ - 1, 1);
  pending_.append(static_cast<std::size_t>(width_), ' ');
}

void TerminalDisplay::clearAll(std::uint8_t attribute) {
  if (displayFd_ < 0) return;
  useAttribute(attribute);
  pending_ += "\033[2J";
  for (int row = 1; row <= height_; ++row) {
    moveTo(row, 1);
    pending_.append(static_cast<std::size_t>(width_), ' ');
  }
}

void TerminalDisplay::ringBell() {
  if (displayFd_ < 0) return;
  pending_ += '\a';
}

void TerminalDisplay::writeRedirected(std::string_view bytes) {
  // In a UTF-8 locale the marks and rules reach a mail or a pager as the
  // glyphs they are; in a code page 437 one as its bytes; in any other
  // (none set, say) as the ASCII signs nearest them. The plain ASCII bytes,
  // line ends among them, stay.
  std::string glyphs;
  if (charset_ != LocaleCharset::kCodePage437) {
    for (char c : bytes) {
      const auto b = static_cast<std::uint8_t>(c);
      if (b < 0x7F)
        glyphs += c;
      else if (charset_ == LocaleCharset::kUtf8)
        glyphs += cp437Utf8(b);
      else
        glyphs += b == kMarkByte ? '=' : b == kRuleByte ? '-' : c;
    }
    bytes = glyphs;
  }
  // A full disk or a reader that went away loses these bytes, nothing more.
  io_.writeAll(stdoutFd_, bytes.data(), bytes.size());
}

void TerminalDisplay::flush() {
  if (pending_.empty()) return;
  // A terminal that went away loses the output and nothing else.
  io_.writeAll(displayFd_, pending_.data(), pending_.size());
  pending_.clear();
}

void TerminalDisplay::handBack(int row, int column) {
  if (!taken_) return;
  pending_ += "\033[r\033[0m";
  if (row > height_) {
    // Below what the display shows: the whole screen moves up a row, so
    // that what follows does not write over its last one.
    moveTo(height_, 1);
    pending_ += '\n';
  } else {
    moveTo(row, std::min(column, terminalColumns_));
  }
  pending_ += "\033[?25h";
  flush();
  taken_ = false;
}

}  // namespace tamrik
