// Runs a command in a detached tmux window of 80 by 25 and reads back its
// screen cell by cell, colours included.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <string>
#include <vector>

namespace tamrik::testing {

struct ScreenCell {
  std::string glyph = " ";  // UTF-8
  int foreground = 39;      // SGR code: 30..37, 90..97, or 39 for default
  int background = 49;      // SGR code: 40..47, or 49 for default
  bool blink = false;
};

struct Screen {
  std::vector<std::vector<ScreenCell>> rows;  // [row-1][column-1]
  int cursorRow = 0;                          // from 1
  int cursorColumn = 0;
  bool cursorVisible = false;

  const ScreenCell& at(int row, int column) const {
    return rows[static_cast<std::size_t>(row - 1)]
               [static_cast<std::size_t>(column - 1)];
  }
  std::string text(int row) const;  // the row's glyphs, trailing blanks cut
};

// Parses what `capture-pane -p -e -N` prints.
Screen parseCapture(const std::string& captured, int width, int height);

// Output of a shell command, or the empty string.
std::string runCommand(const std::string& command);

// Single-quotes a word for sh.
std::string shellQuote(const std::string& word);

// The program under test, quoted for sh.
inline const std::string kProgram = shellQuote(TAMRIK_BINARY);

// The number on the error screen in a run's output, or 0 when it shows none.
inline int errorShown(const std::string& screen) {
  const std::size_t at = screen.find("Error #");
  return at == std::string::npos ? 0 : std::atoi(screen.c_str() + at + 7);
}

class TmuxWindow {
 public:
  // Starts `shellScript` under sh in a fresh 80x25 window, in `directory`;
  // when the script is done the window stays as the script left it.
  explicit TmuxWindow(const std::string& shellScript,
                      const std::string& directory = ".", int rows = 25);
  ~TmuxWindow();
  TmuxWindow(const TmuxWindow&) = delete;
  TmuxWindow& operator=(const TmuxWindow&) = delete;

  // Waits until the script is done; false after `seconds`.
  bool waitDone(int seconds = 20);
  Screen screen();
  // Types keys into the window, as tmux's send-keys names them.
  void sendKeys(const std::string& keys);

 private:
  std::string tmux(const std::string& arguments) const;
  std::string socket_;
  int rows_;
};

}  // namespace tamrik::testing
