/*
 * Drives a Console against a RecordingSink and checks what it shows, where its cursor ends up and
 * which calls reach the sink. Each test starts a console with a display size, a cursor and a
 * redirected flag, prints or moves, then reads cells and cursor back from the console or events
 * and bytes from the sink. Printing to the display goes through the fit rule, and line ends
 * through the scrolling of rows 1 to 24, so many expected positions follow from those two.
 * Redirected output keeps a column of its own, apart from the display cursor.
 */
#include "console/console.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>

#include "console/recording_sink.h"
#include "errors/run_error.h"

namespace tamrik {
namespace {

using testing::RecordingSink;
using testing::rowText;

struct ConsoleAt {
  explicit ConsoleAt(int row, int column = 1, bool redirected = false) {
    console.start(ConsoleStart{80, 25, row, column, redirected});
  }
  // Declared before the console because members are built in this order and the console is
  // constructed on the sink.
  RecordingSink sink;
  Console console{sink};
};

// Parentheses pick the count-and-character constructor; braces would make a string of two
// characters. A count of 0 gives an empty string, which the fit cases use for an untouched row.
std::string repeat(char c, std::size_t n) { return std::string(n, c); }

// Where the fit rule puts a piece printed after `before` on an empty row.
struct FitCase {
  std::size_t before;  // columns already used
  std::size_t length;  // the piece
  int row;             // where the piece starts
  int column;
};

// A piece fits when the columns used plus its length are at most 80: 12+68 stays on row 1, 12+69
// moves to row 2. On an empty row even 81 or 255 characters start at once, since a new row would
// offer no more room.
TEST(ConsoleFitRule, PieceStartsOnNextRowOnlyWhenItDoesNotFit) {
  // An empty piece leaves the cursor where it was: row 1, column before+1.
  const FitCase cases[] = {
      {0, 80, 1, 1},   {0, 0, 1, 1},    {12, 68, 1, 13}, {12, 69, 2, 1},
      {12, 80, 2, 1},  {79, 1, 1, 80},  {79, 2, 2, 1},   {80, 0, 1, 81},
      {80, 1, 2, 1},   {0, 255, 1, 1},  {5, 255, 2, 1},  {0, 81, 1, 1},
  };
  for (const FitCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.before << "+" << c.length);
    ConsoleAt at(1);
    at.console.print(repeat('a', c.before));
    if (c.length == 0) {
      at.console.print("");
      EXPECT_EQ(at.console.row(), c.row);
      EXPECT_EQ(at.console.column(), c.column);
      continue;
    }
    at.console.print(repeat('b', c.length));
    EXPECT_EQ(at.console.cell(c.row, c.column).character, 'b');
    // The cell to the left must still hold the earlier text, which shows that the piece follows on
    // without a gap.
    if (c.column > 1) {
      EXPECT_EQ(at.console.cell(c.row, c.column - 1).character, 'a');
    } else if (c.row > 1 && c.before < 80) {
      // With 80 columns used there is no unused cell to look at, hence the bound on `before`
      // above.
      EXPECT_EQ(at.console.cell(c.row - 1, int(c.before) + 1).character, ' ')
          << "the rest of the row it did not fit in stays as it was";
    }
  }
}

TEST(ConsoleFitRule, LongPieceBreaksAtTheRightEdge) {
  // "Processing: " and a name of 150 characters: the name starts on the
  // next row and runs on to a third.
  ConsoleAt at(1);
  at.console.print("Processing: ");
  at.console.print(repeat('n', 150));
  EXPECT_EQ(rowText(at.console, 1), "Processing: " + repeat(' ', 68));
  EXPECT_EQ(rowText(at.console, 2), repeat('n', 80));
  EXPECT_EQ(rowText(at.console, 3), repeat('n', 70) + repeat(' ', 10));
  EXPECT_EQ(at.console.row(), 3);
  // 80 of the 150 characters fill row 2 and 70 are left for row 3, so the cursor stands at column
  // 71.
  EXPECT_EQ(at.console.column(), 71);
}

TEST(ConsoleFitRule, ListNamesOf68And69Characters) {
  for (std::size_t length : {68u, 69u}) {
    ConsoleAt at(1);
    at.console.print("Processing: ");
    at.console.print(repeat('n', length));
    at.console.printLine(" ...");
    // At 68 the name fills row 1 exactly, and the four characters of " ..." go to row 2. At 69 the
    // name itself moves to row 2, where 69+4 leaves 7 blanks. Both ways the line end leads to row
    // 3.
    if (length == 68) {
      EXPECT_EQ(rowText(at.console, 1), "Processing: " + repeat('n', 68));
      EXPECT_EQ(rowText(at.console, 2).substr(0, 5), " ... ");
    } else {
      EXPECT_EQ(rowText(at.console, 2), repeat('n', 69) + " ..." +
                                            repeat(' ', 7));
    }
    EXPECT_EQ(at.console.row(), 3);
    EXPECT_EQ(at.console.column(), 1);
  }
}

TEST(ConsoleLineEnd, FullRowThenLineEndLeavesNoEmptyRow) {
  ConsoleAt at(1);
  // Filling column 80 leaves the cursor at 81 on the same row instead of wrapping. The line end
  // then makes the one move to row 2; an early wrap would have ended on row 3.
  at.console.printLine(repeat('x', 80));
  EXPECT_EQ(at.console.row(), 2);
  EXPECT_EQ(at.console.column(), 1);

  at.console.print(repeat('y', 80));
  EXPECT_EQ(at.console.column(), 81);
  at.console.print("z");
  EXPECT_EQ(at.console.cell(3, 1).character, 'z');
  EXPECT_EQ(at.console.row(), 3);
}

TEST(ConsoleLineEnd, EmptyLineAtColumnOneGivesAnEmptyRow) {
  ConsoleAt at(1);
  at.console.printLine("");
  EXPECT_EQ(at.console.row(), 2);
  at.console.print("ab");
  at.console.printLine("");
  EXPECT_EQ(at.console.row(), 3);
  EXPECT_EQ(at.console.column(), 1);
}

TEST(ConsoleScrolling, LineEndOnRow24ScrollsRowsOneTo24Only) {
  ConsoleAt at(1);
  at.console.locate(25, 1);
  at.console.print("last row");
  at.console.locate(1, 1);
  at.console.print("first row");
  at.console.locate(24, 1);
  at.console.setColor(14, 1);
  // The text is written on row 24 first and the line end then scrolls it up to row 23. The freed
  // row 24 takes the current attribute: background 1 times 16 plus foreground 14 is 0x1E, which
  // the sink's event shows in decimal as 30.
  at.console.printLine("row 24");
  EXPECT_EQ(rowText(at.console, 23).substr(0, 6), "row 24");
  EXPECT_EQ(rowText(at.console, 24), repeat(' ', 80));
  EXPECT_EQ(at.console.cell(24, 1).attribute, 0x1E);
  EXPECT_EQ(rowText(at.console, 25).substr(0, 8), "last row");
  EXPECT_EQ(rowText(at.console, 1), repeat(' ', 80)) << "row 1 scrolled off";
  EXPECT_EQ(at.console.row(), 24);
  EXPECT_EQ(at.sink.events.back(), "scroll @30");
}

TEST(ConsoleScrolling, LocateToLastRowThenLineEndContinuesOnRow24) {
  ConsoleAt at(1);
  at.console.locate(24, 1);
  at.console.print("above");
  at.console.locate(25, 1);
  // A line end on row 25 leaves that row's text in place but still scrolls the rows above it, so
  // "above" moves from 24 to 23 and the cursor lands on the blank row 24.
  at.console.printLine("bottom");
  EXPECT_EQ(rowText(at.console, 25).substr(0, 6), "bottom");
  EXPECT_EQ(rowText(at.console, 23).substr(0, 5), "above");
  EXPECT_EQ(at.console.row(), 24);
  EXPECT_EQ(at.console.column(), 1);
  at.console.print("next");
  EXPECT_EQ(rowText(at.console, 24).substr(0, 4), "next");
}

TEST(ConsoleScrolling, StartOnLastRowScrollsOnceAtFirstDisplayOperation) {
  ConsoleAt at(25, 1);
  EXPECT_EQ(at.console.row(), 24);
  EXPECT_TRUE(at.sink.events.empty()) << "nothing happens before the first operation";
  // The pending scroll runs before the new colour takes effect, so it blanks with attribute 7 and
  // not 12. The colour change adds no event of its own.
  at.console.setColor(12, 0);
  ASSERT_EQ(at.sink.events.size(), 2u);
  EXPECT_EQ(at.sink.events[0], "take 25");
  EXPECT_EQ(at.sink.events[1], "scroll @7");
  at.console.setColor(3, 0);
  EXPECT_EQ(at.sink.events.size(), 2u) << "only once";
}

TEST(ConsoleScrolling, LineEndOnRow24WhenStartedOnRow24) {
  ConsoleAt at(24, 1);
  at.console.printLine("x");
  EXPECT_EQ(at.sink.events.back(), "scroll @7");
  EXPECT_EQ(at.console.row(), 24);
}

// A blank stands in the sign's place for zero and positive values, and one more follows the
// digits. -32768 is the edge case, as its positive counterpart does not fit in 16 bits.
TEST(ConsoleNumber, NumberTextIsSignDigitsBlank) {
  const std::pair<std::int16_t, const char*> cases[] = {
      {0, " 0 "}, {53, " 53 "}, {-7, "-7 "}, {32767, " 32767 "},
      {-32768, "-32768 "}, {1, " 1 "}, {-1, "-1 "},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(numberText(value), text);

  ConsoleAt at(1);
  at.console.print(repeat('a', 77));
  // " 53 " is four characters and 77+4 is 81, so all of it moves down, leading blank included.
  // Printed in parts, the blank would have stayed on row 1.
  at.console.printNumber(53);
  EXPECT_EQ(rowText(at.console, 2).substr(0, 4), " 53 ")
      << "the whole number text is one piece";
}

// The low four bits are the foreground's, the next three the background's modulo 8, and a
// foreground of 16 or more sets the top bit. So 31 on 0 gives 0x80+0x0F = 0x8F, and 3 on 9 gives
// 0x13 because 9 modulo 8 is 1.
TEST(ConsoleColor, AttributeIsComposedFromTheColour) {
  struct {
    int foreground, background;
    std::uint8_t attribute;
  } cases[] = {{31, 0, 0x8F}, {12, 0, 0x0C}, {7, 0, 0x07},
               {14, 1, 0x1E}, {3, 9, 0x13},  {16, 15, 0xF0},
               {0, 7, 0x70}};
  for (const auto& c : cases) {
    ConsoleAt at(1);
    at.console.setColor(c.foreground, c.background);
    EXPECT_EQ(at.console.attribute(), c.attribute);
  }
  ConsoleAt at(1);
  at.console.setColor(12, 0);
  at.console.setColor(15);
  EXPECT_EQ(at.console.attribute(), 0x0F) << "background kept";
  at.console.print("A");
  EXPECT_EQ(at.console.cell(1, 1), (Cell{'A', 0x0F}));
}

TEST(ConsoleChecks, OutOfRangeRaisesFiveAndChangesNothing) {
  ConsoleAt at(5, 7);
  at.console.setColor(12, 1);
  // Checks the state after each refused call, so a call that applied one argument before refusing
  // the other would show up, as with the valid foreground 7 beside background 16.
  const auto expectFive = [&](auto call) {
    try {
      call();
      ADD_FAILURE() << "no error raised";
    } catch (const RunError& error) {
      EXPECT_EQ(error.code(), kIllegalFunctionCall);
    }
    EXPECT_EQ(at.console.attribute(), 0x1C);
    EXPECT_EQ(at.console.row(), 5);
    EXPECT_EQ(at.console.column(), 7);
  };
  expectFive([&] { at.console.setColor(32); });
  expectFive([&] { at.console.setColor(-1); });
  expectFive([&] { at.console.setColor(7, 16); });
  expectFive([&] { at.console.setColor(7, -1); });
  expectFive([&] { at.console.locate(0, 1); });
  expectFive([&] { at.console.locate(26, 1); });
  expectFive([&] { at.console.locate(1, 0); });
  expectFive([&] { at.console.locate(1, 81); });
  // The largest row and column are themselves allowed.
  at.console.locate(25, 80);
  EXPECT_EQ(at.console.row(), 25);
}

TEST(ConsoleSmallDisplay, APlaceOnThePcScreenBeyondItShowsNothing) {
  // A display of 10 rows by 40 columns takes a cursor anywhere on the PC's
  // 25 by 80; what is printed off the display is not drawn and scrolls
  // nothing, and a column beyond its last starts the next row.
  RecordingSink sink;
  // Built by hand because ConsoleAt fixes the display at 80 by 25; here the columns come first,
  // then the rows.
  Console console(sink);
  console.start(ConsoleStart{40, 10, 1, 1, false});
  console.locate(16, 3);
  console.printLine("below");
  console.print("and more");
  EXPECT_EQ(console.row(), 17);
  console.locate(25, 80);
  console.printLine("");
  EXPECT_EQ(console.row(), 25) << "the PC screen's last row is as far as it goes";
  // Runs before the prints further down, which do land on the display and would record events that
  // this loop rejects.
  for (const std::string& event : sink.events) {
    EXPECT_EQ(event.rfind("put", 0), std::string::npos) << event;
    EXPECT_EQ(event.rfind("scroll", 0), std::string::npos) << event;
  }
  // Column 60 is valid for locate but past the display's 40, so the piece starts on row 4.
  console.locate(3, 60);
  console.print("x");
  EXPECT_EQ(console.cell(4, 1).character, 'x');
  EXPECT_EQ(console.row(), 4);
  console.locate(5, 40);
  console.print("yz");
  EXPECT_EQ(rowText(console, 6).substr(0, 2), "yz") << "the fit rule, as on any row";
  console.locate(7, 41);
  console.print("\x1C");
  EXPECT_EQ(console.row(), 8) << "the fit rule, then the move right";
  EXPECT_EQ(console.column(), 2);
  try {
    console.locate(26, 1);
    ADD_FAILURE() << "row 26 is beyond the PC screen";
  } catch (const RunError& error) {
    EXPECT_EQ(error.code(), kIllegalFunctionCall);
  }
  EXPECT_THROW(console.locate(1, 81), RunError);
  // Row 12 is handed back as it is, not cut down to the display's 10 rows.
  console.locate(12, 1);
  console.finish();
  EXPECT_EQ(sink.events.back(), "hand back 12,1") << "below the display, for it to make room";
}

TEST(ConsoleClear, BlanksEveryRowInTheCurrentAttribute) {
  ConsoleAt at(10, 5);
  at.console.print("text");
  at.console.setColor(12, 0);
  // The cleared cells take the colour set just before, 0x0C, not the one "text" was printed in.
  at.console.clear();
  for (int row = 1; row <= 25; ++row)
    for (int column = 1; column <= 80; ++column)
      ASSERT_EQ(at.console.cell(row, column), (Cell{' ', 0x0C}));
  EXPECT_EQ(at.console.row(), 1);
  EXPECT_EQ(at.console.column(), 1);
}

// Control characters printed to the display, from the cursor at (row, col).
struct ControlCase {
  const char* text;
  int startRow, startColumn;
  int row, column;  // cursor afterwards
};

// Tab stops are 8 columns apart: 1 and 8 both go to 9, and 9 goes to 17. Moves left and right wrap
// between rows, but no move crosses between rows 24 and 25 or leaves the top of the screen. 0x08
// is no backspace here: it shows as a glyph and advances the cursor by one.
TEST(ConsoleControls, CursorMovesAndTabs) {
  const ControlCase cases[] = {
      {"\t", 3, 1, 3, 9},       {"\t", 3, 8, 3, 9},     {"\t", 3, 9, 3, 17},
      {"\t", 3, 80, 3, 81},     {"ab\r", 3, 1, 4, 1},   {"ab\n", 3, 1, 4, 1},
      {"\x0B", 9, 9, 1, 1},     {"\x1C", 3, 5, 3, 6},   {"\x1C", 3, 80, 4, 1},
      {"\x1C", 24, 80, 24, 80}, {"\x1C", 25, 80, 25, 80},
      {"\x1D", 3, 5, 3, 4},     {"\x1D", 3, 2, 3, 1},  {"\x1D", 3, 1, 2, 80},  {"\x1D", 1, 1, 1, 1},
      {"\x1D", 25, 1, 25, 1},   {"\x1E", 3, 5, 2, 5},   {"\x1E", 1, 5, 1, 5},
      {"\x1E", 25, 5, 25, 5},   {"\x1F", 3, 5, 4, 5},   {"\x1F", 24, 5, 24, 5},
      {"\x1F", 25, 5, 25, 5},   {"\x08", 3, 5, 3, 6},
  };
  for (const ControlCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << "text " << int(c.text[0]) << " at "
                                      << c.startRow << "," << c.startColumn);
    ConsoleAt at(1);
    at.console.locate(c.startRow, c.startColumn);
    at.console.print(c.text);
    EXPECT_EQ(at.console.row(), c.row);
    EXPECT_EQ(at.console.column(), c.column);
  }
}

TEST(ConsoleControls, BellFormFeedAndGlyphs) {
  ConsoleAt at(1);
  // The literal is split because "\x07b" would be read as the single hex escape 0x7B. The bell
  // takes up no cell, so "a" and "b" end up side by side.
  at.console.print("a\x07" "b");
  EXPECT_EQ(rowText(at.console, 1).substr(0, 2), "ab");
  EXPECT_NE(std::find(at.sink.events.begin(), at.sink.events.end(), "bell"),
            at.sink.events.end());
  at.console.print("\x01\x08\x0E\x1B\x7F\xF0\xC4");
  EXPECT_EQ(rowText(at.console, 1).substr(0, 9), "ab\x01\x08\x0E\x1B\x7F\xF0\xC4");
  at.console.setColor(14, 0);
  // The form feed clears the display after "z" is printed, so "z" is gone too and the blanks carry
  // the current colour.
  at.console.print("z\x0C");
  EXPECT_EQ(rowText(at.console, 1), repeat(' ', 80));
  EXPECT_EQ(at.console.cell(25, 80).attribute, 0x0E);
}

TEST(ConsoleDisplay, FittingPieceIsOneRunOfCells) {
  ConsoleAt at(3);
  at.console.setColor(11, 0);
  // Drops what the setup recorded, so that the count below covers the print alone.
  at.sink.events.clear();
  at.console.print("Processing: ");
  ASSERT_EQ(at.sink.events.size(), 1u);
  EXPECT_EQ(at.sink.events[0], "put 3,1 Processing:  @11");
}

TEST(ConsoleRedirected, PlainBytesWithCrLfAndTheFitRule) {
  ConsoleAt at(10, 1, /*redirected=*/true);
  at.console.setColor(11, 0);
  at.console.print("\xF0");
  // One byte plus 79 makes a full line of 80, ended by a single CR LF. Next, 75+6 is 81, so a CR
  // LF goes out ahead of the c's.
  at.console.printLine(repeat('a', 79));
  at.console.print(repeat('b', 75));
  at.console.print("cccccc");
  at.console.printLine("");
  at.console.print("t\tu\x07\x08");
  at.console.print("x\ny");
  at.console.printNumber(-7);
  EXPECT_EQ(at.sink.redirected,
            "\xF0" + repeat('a', 79) + "\r\n" + repeat('b', 75) +
                "\r\ncccccc\r\nt\tu\x07\x08x\r\ny-7 ");
  // After the line feed "y" takes column 1 and "-7 " columns 2 to 4, which leaves 5.
  EXPECT_EQ(at.console.outputColumn(), 5);
  EXPECT_EQ(at.console.row(), 10) << "the display cursor does not move";
}

TEST(ConsoleRedirected, OverlongLineMakesEvenAnEmptyPieceStartANewLine) {
  ConsoleAt at(1, 1, /*redirected=*/true);
  // Unlike on the display, a long piece is not broken at 80 and the column runs on past it. Even
  // 300+0 then exceeds 80, so the empty piece brings a line end; the tab after it starts from
  // column 1 and reaches 9.
  at.console.print(repeat('a', 300));
  at.console.print("");
  EXPECT_EQ(at.sink.redirected, repeat('a', 300) + "\r\n");
  at.console.print("\t");
  EXPECT_EQ(at.console.outputColumn(), 9);
}

TEST(ConsoleRedirected, ClearAndLocateStillActOnTheDisplay) {
  ConsoleAt at(5, 1, /*redirected=*/true);
  at.console.clear();
  at.console.locate(8, 3);
  at.console.print("x");
  EXPECT_EQ(at.sink.redirected, "x");
  EXPECT_EQ(at.console.row(), 8);
  EXPECT_EQ(at.console.column(), 3);
  // The clear is still the last event, so the redirected print after it put nothing on the
  // display.
  EXPECT_EQ(at.sink.events.back(), "clear @7");
}

TEST(ConsoleFinish, HandsBackTheCursor) {
  ConsoleAt at(3);
  at.console.print("abc");
  at.console.finish();
  EXPECT_EQ(at.sink.events.back(), "hand back 3,4");
}

}  // namespace
}  // namespace tamrik
