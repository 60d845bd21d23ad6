// The text console: a grid of character cells with a cursor and a current
// colour, and the rules by which printed pieces are placed. This core makes
// no system calls; every change it makes is reported to a ConsoleSink, which
// mirrors it onto a real display (or, in tests, records it).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tamrik {

struct Cell {
  std::uint8_t character = ' ';
  std::uint8_t attribute = 0x07;

  bool operator==(const Cell&) const = default;
};

// What the display looked like when the run started.
struct ConsoleStart {
  int width = 80;         // columns, 1..80
  int height = 25;        // rows, at least 2
  int cursorRow = 25;     // 1..height
  int cursorColumn = 1;   // 1..width
  bool redirected = false;  // standard output is not the display
};

// Receives every change the console makes. Rows and columns count from 1.
class ConsoleSink {
 public:
  virtual ~ConsoleSink() = default;
  // The console's first operation on the display: from now on the
  // display's own cursor stays hidden.
  virtual void takeDisplay(int height) = 0;
  // A run of cells on one row, all in one attribute.
  virtual void putCells(int row, int column, std::string_view characters,
                        std::uint8_t attribute) = 0;
  // Rows 1..height-1 move up by one; row height-1 becomes blank in
  // `attribute`. The last row does not move.
  virtual void scrollUp(std::uint8_t attribute) = 0;
  // Every cell becomes a blank in `attribute`.
  virtual void clearAll(std::uint8_t attribute) = 0;
  virtual void ringBell() = 0;
  // Printed bytes while standard output is not the display.
  virtual void writeRedirected(std::string_view bytes) = 0;
  // End of one console operation: a good moment to send what is pending.
  virtual void flush() = 0;
  // The run is over: put the display's cursor here and show it again. A
  // row below a small display stands for a fresh row under what it shows.
  virtual void handBack(int row, int column) = 0;
};

// The number text: a blank or a minus, the digits, one blank.
std::string numberText(std::int16_t value);

class Console {
 public:
  explicit Console(ConsoleSink& sink) : sink_(sink) {}

  void start(const ConsoleStart& at);
  void finish();

  // Raise error 5, changing nothing, when out of range: foreground 0..31,
  // background 0..15, row 1..25 (or the height, where it is more), column
  // 1..80. On a display smaller than the PC's 25 by 80, a cursor beyond it
  // prints nothing that shows: below the last row nothing is drawn and
  // nothing scrolls, and beyond the last column the fit rule starts the
  // next row. So a screen laid out for 80 by 25 shows as far as it fits.
  void setColor(int foreground);
  void setColor(int foreground, int background);
  void locate(int row, int column);

  void clear();
  void print(std::string_view text);
  void printLine(std::string_view text);
  void printNumber(std::int16_t value);

  int width() const { return width_; }
  int height() const { return height_; }
  // Beyond height() when the cursor was put below a small display.
  int row() const { return row_; }
  // Beyond width() when the row is full (a piece just filled its last
  // column) or the cursor was put past a narrow display's last column.
  int column() const { return column_; }
  int outputColumn() const { return outputColumn_; }
  std::uint8_t attribute() const { return attribute_; }
  bool redirected() const { return redirected_; }
  // A cell on the display.
  const Cell& cell(int row, int column) const;

 private:
  void touchDisplay();
  int usedColumns() const;
  bool fits(std::size_t length) const;
  void placePiece(std::string_view text);
  void lineEnd();

  void writeToDisplay(std::string_view text);
  void storeCharacter(std::uint8_t character);
  void flushRun();
  void actOnControl(std::uint8_t control);
  void scrollArea(std::uint8_t blankAttribute);
  void clearGrid();

  void writeRedirected(std::string_view text);

  ConsoleSink& sink_;
  int width_ = 80;
  int height_ = 25;
  int row_ = 1;
  int column_ = 1;
  int outputColumn_ = 1;
  int foreground_ = 7;
  int background_ = 0;
  std::uint8_t attribute_ = 0x07;
  bool redirected_ = false;
  bool displayTaken_ = false;
  bool scrollPending_ = false;
  std::vector<Cell> cells_;

  // Characters stored on the current row but not yet sent to the sink.
  std::string run_;
  int runRow_ = 0;
  int runColumn_ = 0;
};

}  // namespace tamrik
