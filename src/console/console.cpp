/*
 * Places printed pieces on a cell grid, or in a redirected byte stream, and passes the output to a
 * sink. A piece first meets the fit rule, which may end the line, and then goes to one of two
 * writers. On the display, characters gather in `run_`, which has to be flushed before a control
 * acts, a line ends or the piece is done. The first display operation takes the display and
 * performs the scroll that start left pending. start has to come first, as it sizes the grid.
 */
#include "console/console.h"

#include <algorithm>

#include "errors/run_error.h"

namespace tamrik {
namespace {

constexpr FailureLocation kBadColor{Subsystem::kConsole, 1};
constexpr FailureLocation kBadPosition{Subsystem::kConsole, 2};

// The PC screen the screens are laid out for; a smaller display shows the
// part of it that fits.
constexpr int kScreenRows = 25;
constexpr int kScreenColumns = 80;

// The PC display acts on these when printed; every other byte is a glyph.
bool isControl(std::uint8_t b) {
  return b == 7 || (b >= 9 && b <= 13) || (b >= 28 && b <= 31);
}

// Blink goes into bit 7, the background into bits 4 to 6, the foreground into bits 0 to 3.
// Foreground 20 on background 1 gives 0x80 | 0x10 | 0x04 = 0x94.
std::uint8_t composeAttribute(int foreground, int background) {
  return static_cast<std::uint8_t>((foreground >= 16 ? 0x80 : 0) |
                                   ((background % 8) << 4) |
                                   (foreground % 16));
}

}  // namespace

std::string numberText(std::int16_t value) {
  // Widened first, so that negating -32768 stays in range.
  const int v = value;
  std::string text(1, v < 0 ? '-' : ' ');
  text += std::to_string(v < 0 ? -v : v);
  text += ' ';
  return text;
}

void Console::start(const ConsoleStart& at) {
  width_ = std::clamp(at.width, 1, 80);
  // At least two rows, because scrolling and line ends work on row height_ - 1.
  height_ = std::max(at.height, 2);
  row_ = std::clamp(at.cursorRow, 1, height_);
  column_ = std::clamp(at.cursorColumn, 1, width_);
  redirected_ = at.redirected;
  outputColumn_ = 1;
  foreground_ = 7;
  background_ = 0;
  attribute_ = 0x07;
  displayTaken_ = false;
  cells_.assign(static_cast<std::size_t>(width_ * height_), Cell{});
  // Output never starts on the last row: it begins just above it, on a
  // row that the first display operation scrolls free.
  scrollPending_ = row_ == height_;
  if (scrollPending_) row_ = height_ - 1;
}

void Console::finish() {
  flushRun();
  sink_.handBack(row_, column_);
}

void Console::setColor(int foreground) { setColor(foreground, background_); }

void Console::setColor(int foreground, int background) {
  if (foreground < 0 || foreground > 31 || background < 0 || background > 15)
    throw RunError(kIllegalFunctionCall, kBadColor);
  touchDisplay();
  foreground_ = foreground;
  background_ = background;
  attribute_ = composeAttribute(foreground, background);
  sink_.flush();
}

void Console::locate(int row, int column) {
  if (row < 1 || row > std::max(height_, kScreenRows) || column < 1 || column > kScreenColumns)
    throw RunError(kIllegalFunctionCall, kBadPosition);
  touchDisplay();
  row_ = row;
  column_ = column;
  sink_.flush();
}

void Console::clear() {
  touchDisplay();
  clearGrid();
  sink_.flush();
}

void Console::print(std::string_view text) {
  placePiece(text);
  sink_.flush();
}

void Console::printLine(std::string_view text) {
  placePiece(text);
  // A piece that exactly filled the row leaves the cursor just past it, so this moves down once
  // and leaves no blank row.
  lineEnd();
  sink_.flush();
}

void Console::printNumber(std::int16_t value) {
  placePiece(numberText(value));
  sink_.flush();
}

const Cell& Console::cell(int row, int column) const {
  return cells_[static_cast<std::size_t>((row - 1) * width_ + (column - 1))];
}

void Console::touchDisplay() {
  if (displayTaken_) return;
  displayTaken_ = true;
  sink_.takeDisplay(height_);
  // The sink has to take the display before it scrolls: TerminalDisplay sets its scroll region in
  // takeDisplay.
  if (scrollPending_) {
    scrollPending_ = false;
    scrollArea(0x07);
  }
}

int Console::usedColumns() const {
  return (redirected_ ? outputColumn_ : column_) - 1;
}

bool Console::fits(std::size_t length) const {
  const int used = usedColumns();
  // At width 80 with the cursor in column 71, 70 columns are used and a piece of 10 fits. `used`
  // is tested first, since a cursor past the width would make the difference negative before the
  // unsigned cast.
  return length < 256 && used <= width_ &&
         length <= static_cast<std::size_t>(width_ - used);
}

void Console::placePiece(std::string_view text) {
  // At the start of a line an overlong piece is placed anyway; on the display storeCharacter wraps
  // it.
  if (!fits(text.size()) && usedColumns() != 0) lineEnd();
  if (redirected_)
    writeRedirected(text);
  else
    writeToDisplay(text);
}

void Console::lineEnd() {
  if (redirected_) {
    sink_.writeRedirected("\r\n");
    outputColumn_ = 1;
    return;
  }
  flushRun();
  touchDisplay();
  if (row_ > height_) {
    // Below the display nothing shows and nothing scrolls.
    row_ = std::min(row_ + 1, kScreenRows);
  } else if (row_ >= height_ - 1) {
    // From either of the last two rows the cursor ends on row height_ - 1, so text put on the last
    // row stays there unscrolled.
    scrollArea(attribute_);
    row_ = height_ - 1;
  } else {
    ++row_;
  }
  column_ = 1;
}

void Console::writeToDisplay(std::string_view text) {
  touchDisplay();
  for (char c : text) {
    const auto b = static_cast<std::uint8_t>(c);
    if (isControl(b)) {
      flushRun();
      actOnControl(b);
    } else {
      storeCharacter(b);
    }
  }
  flushRun();
}

void Console::storeCharacter(std::uint8_t character) {
  // A cursor put beyond a narrow display's last column is beyond its row.
  if (column_ > width_) lineEnd();
  if (row_ <= height_) {
    cells_[static_cast<std::size_t>((row_ - 1) * width_ + (column_ - 1))] =
        Cell{character, attribute_};
    if (run_.empty()) {
      runRow_ = row_;
      runColumn_ = column_;
    }
    run_ += static_cast<char>(character);
  }
  // May reach width_ + 1: the wrap waits for the next character, so filling a row does not scroll
  // by itself.
  ++column_;
}

void Console::flushRun() {
  if (run_.empty()) return;
  sink_.putCells(runRow_, runColumn_, run_, attribute_);
  run_.clear();
}

void Console::actOnControl(std::uint8_t control) {
  const int lastScrollRow = height_ - 1;
  switch (control) {
    case 7:
      sink_.ringBell();
      break;
    case 9:
      // Writes at least one blank. From column 5 it fills 5 to 8 and stops at 9; near the right
      // edge it stops once the row is full.
      do {
        storeCharacter(' ');
      } while (column_ != width_ + 1 && (column_ - 1) % 8 != 0);
      flushRun();
      break;
    case 10:
    case 13:
      lineEnd();
      break;
    case 11:
      row_ = 1;
      column_ = 1;
      break;
    case 12:
      clearGrid();
      break;
    case 28:
      if (column_ < width_)
        ++column_;
      else if (row_ < lastScrollRow) {
        ++row_;
        column_ = 1;
      }
      break;
    case 29:
      if (column_ > 1)
        column_ = std::min(column_ - 1, width_);
      else if (row_ != 1 && row_ != height_) {
        --row_;
        column_ = width_;
      }
      break;
    case 30:
      if (row_ != 1 && row_ != height_) --row_;
      break;
    case 31:
      if (row_ < lastScrollRow) ++row_;
      break;
  }
}

void Console::scrollArea(std::uint8_t blankAttribute) {
  const auto rowCells = static_cast<std::ptrdiff_t>(width_);
  const auto areaEnd = cells_.begin() + (height_ - 1) * rowCells;
  // The ranges overlap, which a forward copy allows as the target starts before the source. With
  // two rows nothing is copied and row 1 is just blanked.
  std::copy(cells_.begin() + rowCells, areaEnd, cells_.begin());
  std::fill(areaEnd - rowCells, areaEnd, Cell{' ', blankAttribute});
  sink_.scrollUp(blankAttribute);
}

void Console::clearGrid() {
  std::fill(cells_.begin(), cells_.end(), Cell{' ', attribute_});
  sink_.clearAll(attribute_);
  row_ = 1;
  column_ = 1;
}

void Console::writeRedirected(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  for (char c : text) {
    switch (static_cast<std::uint8_t>(c)) {
      case 10:
      case 13:
        // CR and LF each give a full line end, so a CR LF pair in the text yields two.
        out += "\r\n";
        outputColumn_ = 1;
        break;
      case 11:
      case 12:
        out += c;
        outputColumn_ = 1;
        break;
      case 9:
        out += c;
        // On to the next stop: column 10 gives (9 / 8 + 1) * 8 + 1 = 17.
        outputColumn_ = ((outputColumn_ - 1) / 8 + 1) * 8 + 1;
        break;
      default:
        out += c;
        ++outputColumn_;
    }
  }
  if (!out.empty()) sink_.writeRedirected(out);
}

}  // namespace tamrik
