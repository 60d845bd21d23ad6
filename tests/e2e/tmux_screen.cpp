/*
 * Drives a tmux server through shell commands and turns its text output into cells that tests can
 * compare. The constructor starts a script in a detached window, waitDone blocks until the script
 * has signalled its end, and screen captures the pane and asks separately for the cursor. The
 * capture goes through parseCapture, which keeps one pen that applySgr updates and stamps that pen
 * on each glyph. All tmux calls of a window share its socket name, so windows do not disturb each
 * other.
 */
#include "tmux_screen.h"

#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <memory>
#include <sstream>

namespace tamrik::testing {

std::string Screen::text(int row) const {
  std::string out;
  for (const ScreenCell& cell : rows[static_cast<std::size_t>(row - 1)])
    out += cell.glyph;
  const std::size_t end = out.find_last_not_of(' ');
  return end == std::string::npos ? "" : out.substr(0, end + 1);
}

namespace {

// Applies the codes of one escape sequence in order to the pen. An empty parameter counts as 0, so
// "\033[m" resets it; codes not listed here leave it as it is.
void applySgr(const std::string& parameters, ScreenCell& pen) {
  std::vector<int> codes;
  std::stringstream in(parameters);
  for (std::string part; std::getline(in, part, ';');)
    codes.push_back(part.empty() ? 0 : std::stoi(part));
  if (codes.empty()) codes.push_back(0);
  for (std::size_t i = 0; i < codes.size(); ++i) {
    const int c = codes[i];
    if (c == 0) {
      pen = ScreenCell{};
    } else if (c == 5) {
      pen.blink = true;
    } else if (c == 25) {
      pen.blink = false;
    } else if ((c >= 30 && c <= 37) || c == 39 || (c >= 90 && c <= 97)) {
      pen.foreground = c;
    } else if ((c >= 40 && c <= 47) || c == 49) {
      pen.background = c;
    } else if ((c == 38 || c == 48) && i + 2 < codes.size() && codes[i + 1] == 5) {
      // 256-colour form: keep the 16 basic colours comparable.
      const int n = codes[i + 2];
      // 38;5;9 becomes 90 + 9 - 8 = 91, the same as a plain bright red. Colours from 16 up give
      // -1, or 9 as a background, which equal none of the basic codes.
      const int code = n < 8 ? 30 + n : n < 16 ? 90 + n - 8 : -1;
      if (c == 38) pen.foreground = code; else pen.background = code + 10;
      i += 2;
    }
  }
}

}  // namespace

Screen parseCapture(const std::string& captured, int width, int height) {
  Screen screen;
  std::stringstream lines(captured);
  // The pen is declared outside the loop, so a colour set on one line still holds on the next.
  ScreenCell pen;
  for (std::string line; std::getline(lines, line) &&
                         static_cast<int>(screen.rows.size()) < height;) {
    std::vector<ScreenCell> row;
    for (std::size_t i = 0; i < line.size();) {
      if (line[i] == '\033' && i + 1 < line.size() && line[i + 1] == '[') {
        const std::size_t end = line.find_first_of("m", i + 2);
        applySgr(line.substr(i + 2, end - i - 2), pen);
        i = end + 1;
        continue;
      }
      // The lead byte tells the length of the UTF-8 sequence: 0xE2 starts three bytes that make up
      // one cell.
      std::size_t length = 1;
      const auto lead = static_cast<unsigned char>(line[i]);
      if (lead >= 0xF0) length = 4;
      else if (lead >= 0xE0) length = 3;
      else if (lead >= 0xC0) length = 2;
      ScreenCell cell = pen;
      cell.glyph = line.substr(i, length);
      row.push_back(cell);
      i += length;
    }
    // Short lines are filled with default cells and missing rows are added below, so Screen::at
    // stays in bounds for the whole window.
    row.resize(static_cast<std::size_t>(width));
    screen.rows.push_back(row);
  }
  screen.rows.resize(static_cast<std::size_t>(height),
                     std::vector<ScreenCell>(static_cast<std::size_t>(width)));
  return screen;
}

std::string runCommand(const std::string& command) {
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) return "";
  std::string out;
  std::array<char, 4096> buffer;
  for (std::size_t n; (n = fread(buffer.data(), 1, buffer.size(), pipe.get())) > 0;)
    out.append(buffer.data(), n);
  return out;
}

// A single quote closes the quoting, is escaped and opens it again: it's becomes 'it'\''s'.
std::string shellQuote(const std::string& word) {
  std::string quoted = "'";
  for (char c : word) {
    if (c == '\'') quoted += "'\\''";
    else quoted += c;
  }
  return quoted + "'";
}

TmuxWindow::TmuxWindow(const std::string& shellScript, const std::string& directory,
                       int rows)
    : rows_(rows) {
  static std::atomic<int> counter{0};
  socket_ = "tamrik-test-" + std::to_string(getpid()) + "-" +
            std::to_string(counter++);
  // The sleep keeps the pane alive after the signal, so that the screen can still be read.
  const std::string script =
      shellScript + "\ntmux -L " + socket_ + " wait-for -S done; exec sleep 600";
  // The script is quoted twice because two shells read it, the one runCommand starts and the one
  // tmux starts. The status line is turned off to leave every row to the script.
  tmux("-f /dev/null new-session -d -x 80 -y " + std::to_string(rows) + " -c " +
       shellQuote(directory) +
       " -e LANG=C.UTF-8 -e LC_ALL=C.UTF-8 -e TERM=tmux-256color " +
       shellQuote("sh -c " + shellQuote(script)) +
       " \\; set -g status off");
}

TmuxWindow::~TmuxWindow() { tmux("kill-server"); }

bool TmuxWindow::waitDone(int seconds) {
  // "ok" is printed only when wait-for succeeds; a timeout leaves the output empty.
  return runCommand("timeout " + std::to_string(seconds) + " tmux -L " +
                    socket_ + " wait-for done && echo ok") == "ok\n";
}

Screen TmuxWindow::screen() {
  Screen screen = parseCapture(tmux("capture-pane -p -e -N"), 80, rows_);
  std::stringstream cursor(
      tmux("display -p '#{cursor_x} #{cursor_y} #{cursor_flag}'"));
  // tmux counts the cursor from 0, the Screen from 1.
  int x = 0, y = 0, flag = 0;
  cursor >> x >> y >> flag;
  screen.cursorColumn = x + 1;
  screen.cursorRow = y + 1;
  screen.cursorVisible = flag == 1;
  return screen;
}

void TmuxWindow::sendKeys(const std::string& keys) { tmux("send-keys " + keys); }

std::string TmuxWindow::tmux(const std::string& arguments) const {
  return runCommand("tmux -L " + socket_ + " " + arguments + " 2>/dev/null");
}

}  // namespace tamrik::testing
