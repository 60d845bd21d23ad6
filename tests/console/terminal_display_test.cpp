/*
 * Drives a TerminalDisplay over a FakeTerminalIo and compares the bytes left in io.written with
 * the expected escape sequences. Size, cursor report and environment are set on the fake before
 * open(), because that call reads them. Tests then look at the returned ConsoleStart, or hand it
 * to Console::start and let the console's calls reach the display. The fake queues its cursor
 * report as input when the request ESC[6n is written to descriptor 1 or the controlling terminal.
 * Clearing io.written[1] between steps leaves the bytes of the next step alone.
 */
#include "console/terminal_display.h"

#include <gtest/gtest.h>

#include <chrono>

#include "console/fake_terminal_io.h"

namespace tamrik {
namespace {

using testing::FakeTerminalIo;

TEST(CursorReport, ParsesTheLastCompleteReport) {
  EXPECT_EQ(parseCursorReport("\033[12;5R"), (std::pair{12, 5}));
  // Keys typed ahead of the report share the same input, so leading text is skipped.
  EXPECT_EQ(parseCursorReport("typed\033[3;1R"), (std::pair{3, 1}));
  EXPECT_EQ(parseCursorReport("\033[1;1R\033[25;80R"), (std::pair{25, 80}));
  EXPECT_FALSE(parseCursorReport("\033[12;R"));
  EXPECT_FALSE(parseCursorReport("\033[;5R"));
  // Rows and columns count from 1, so a zero in either place makes the report invalid.
  EXPECT_FALSE(parseCursorReport("\033[0;5R"));
  EXPECT_FALSE(parseCursorReport("\033[12;0R"));
  // '/' and ':' are the ASCII neighbours of '0' and '9': a digit range one too wide at either end
  // would accept these two.
  EXPECT_FALSE(parseCursorReport("\033[1/;5R"));
  EXPECT_FALSE(parseCursorReport("\033[12;5:R"));
  EXPECT_FALSE(parseCursorReport("\033[12;;5R"));
  EXPECT_EQ(parseCursorReport("\033[99999;5R"), (std::pair{99999, 5}));
  EXPECT_FALSE(parseCursorReport("\033[100000;5R")) << "five digits at most";
  // Without the final R the report is still arriving, and taking 12;5 now could cut a longer
  // column short.
  EXPECT_FALSE(parseCursorReport("\033[12;5"));
  EXPECT_FALSE(parseCursorReport(""));
}

TEST(Sgr, PcColoursMapOntoAnsiOrder) {
  // PC 1 blue, 3 cyan, 4 red, 6 brown; 8..15 bright; bit 7 blinks.
  EXPECT_EQ(sgrFor(0x07), "\033[0;37;40m");
  // The PC order has blue in bit 0 and red in bit 2, ANSI the reverse, so the two bits swap: 1
  // becomes 4 (34), and 6 becomes 3 (33). Foregrounds 8 to 15 go to 90 to 97 in the same way.
  EXPECT_EQ(sgrFor(0x01), "\033[0;34;40m");
  EXPECT_EQ(sgrFor(0x03), "\033[0;36;40m");
  EXPECT_EQ(sgrFor(0x04), "\033[0;31;40m");
  EXPECT_EQ(sgrFor(0x06), "\033[0;33;40m");
  EXPECT_EQ(sgrFor(0x08), "\033[0;90;40m");
  EXPECT_EQ(sgrFor(0x0C), "\033[0;91;40m");
  EXPECT_EQ(sgrFor(0x0E), "\033[0;93;40m");
  // 0x8F splits into foreground 15 (97), background 0 (40) and the blink bit (5). The leading 0
  // resets what went before, so an earlier blink does not carry over.
  EXPECT_EQ(sgrFor(0x8F), "\033[0;97;40;5m");
  // Foreground 14 is bright 6, giving 93; background 1 is blue, giving 44.
  EXPECT_EQ(sgrFor(0x1E), "\033[0;93;44m");
  EXPECT_EQ(sgrFor(0x60), "\033[0;30;43m");
}

TEST(TerminalDisplayOpen, SizeAndCursorFromTheTerminal) {
  FakeTerminalIo io;
  io.size = WindowSize{40, 132};
  io.cursorReport = "\033[17;90R";
  io.readPiece = 1;  // the report may come a byte at a time
  TerminalDisplay display(io);
  const ConsoleStart at = display.open();
  EXPECT_EQ(at.width, 80) << "capped at 80";
  EXPECT_EQ(at.height, 40);
  EXPECT_EQ(at.cursorRow, 17);
  // The report says column 90, which lies beyond the capped width, so it is brought back to 80.
  EXPECT_EQ(at.cursorColumn, 80);
  EXPECT_FALSE(at.redirected);
  EXPECT_EQ(io.written[1], "\033[6n");
  ASSERT_FALSE(io.settingsHistory.empty());
  // ICANON matters as much as ECHO: in canonical mode a terminal holds input back until a line
  // ends, and a cursor report has no newline.
  EXPECT_EQ(io.settingsHistory.front() & (ECHO | ICANON), 0u)
      << "the report is read without echo";
  EXPECT_EQ(io.settings->c_lflag, termios{}.c_lflag) << "settings restored";
}

// A size of fewer than two rows or no column is no size.
TEST(TerminalDisplayOpen, NoAnswerMeansLastRowAndNoSizeMeans80By25) {
  // A bad size is dropped whole: 5 rows by 0 columns gives 25 rows, not 5. Two rows by one column
  // is the smallest size kept.
  const struct {
    std::optional<WindowSize> size;
    int width, height;
  } cases[] = {{std::nullopt, 80, 25},
               {WindowSize{1, 80}, 80, 25},
               {WindowSize{5, 0}, 80, 25},
               {WindowSize{2, 1}, 1, 2}};
  for (const auto& c : cases) {
    FakeTerminalIo io;
    io.size = c.size;
    io.cursorReport.clear();
    TerminalDisplay display(io);
    const ConsoleStart at = display.open();
    EXPECT_EQ(at.width, c.width);
    EXPECT_EQ(at.height, c.height);
    EXPECT_EQ(at.cursorRow, c.height);
    EXPECT_EQ(at.cursorColumn, 1);
    EXPECT_EQ(io.reads, 1) << "a read that finds nothing ends the wait";
  }
}

TEST(TerminalDisplayOpen, KeysTypedWithoutEndGiveUpAtTheTimeOut) {
  FakeTerminalIo io;
  // Each read succeeds with one 'x' after a short sleep, so a time-out counted afresh for each
  // read would never run out; the limit has to cover the whole wait.
  io.typingForEver = true;
  TerminalDisplay display(io);
  const auto began = std::chrono::steady_clock::now();
  EXPECT_EQ(display.open().cursorRow, 25);
  // It ends only once less than a millisecond of the wait is left.
  EXPECT_GT(std::chrono::steady_clock::now() - began,
            std::chrono::milliseconds(TerminalDisplay::kCursorReportTimeoutMs - 1));
  EXPECT_GT(io.shortestWait, 0) << "no read once the time is up (-1 waits for ever)";
}

// Where the terminal cannot be read quietly from the foreground, the cursor
// is not asked for: the answer would stop the process or echo.
TEST(TerminalDisplayOpen, BackgroundJobAsksNothing) {
  const auto background = [](FakeTerminalIo& io) { io.foreground = false; };
  const auto noSettings = [](FakeTerminalIo& io) { io.settings.reset(); };
  const auto refused = [](FakeTerminalIo& io) { io.refuseSettings = true; };
  // The unary plus turns each captureless lambda into a plain function pointer, giving the list
  // one element type.
  for (const auto& make : {+background, +noSettings, +refused}) {
    FakeTerminalIo io;
    make(io);
    TerminalDisplay display(io);
    EXPECT_EQ(display.open().cursorRow, 25);
    EXPECT_TRUE(io.written[1].empty());
    // In the refused case the fake returns before recording anything, so an empty history holds
    // there too.
    EXPECT_TRUE(io.settingsHistory.empty());
  }
}

// With standard input closed, the controlling terminal opens as descriptor
// 0, and is the display's and the cursor report's like any other; without
// one the display goes nowhere.
TEST(TerminalDisplayOpen, TheControllingTerminalOnDescriptorZero) {
  // Row by row: output on 1 with the report read from 0; both on 0; no controlling terminal, so
  // both on 1; and nothing at all.
  const struct {
    bool tty;
    std::set<int> terminals;
    int display, input;  // -1: none
  } cases[] = {{true, {1}, 1, 0}, {true, {}, 0, 0}, {false, {1}, 1, 1}, {false, {}, -1, -1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "display " << c.display << " input " << c.input);
    FakeTerminalIo io;
    io.hasTty = c.tty;
    io.ttyFd = 0;
    io.terminals = c.terminals;
    // 30 rows differ from the fallback of 25, so the height shows whether the size was really
    // asked for.
    io.size = WindowSize{30, 100};
    {
      // The inner scope destroys the display before io.closed is checked, so a close made by its
      // destructor is counted.
      TerminalDisplay display(io);
      const ConsoleStart at = display.open();
      EXPECT_EQ(at.height, c.display < 0 ? 25 : 30);
      EXPECT_EQ(at.cursorRow, c.display < 0 ? 25 : 7);
      EXPECT_EQ(io.readFrom, c.input < 0 ? std::set<int>{} : std::set<int>{c.input});
      display.takeDisplay(30);
      display.putCells(2, 3, "ab", 0x07);
      display.scrollUp(0x07);
      display.clearAll(0x07);
      display.ringBell();
      display.flush();
    }
    if (c.display < 0) {
      EXPECT_TRUE(io.written.empty());
    } else {
      const std::string& out = io.written[c.display];
      // Taking 30 rows sets the scroll margins to 1 through 29, which leaves the last row out of
      // scrolling.
      for (const char* sent : {"\033[6n", "\033[1;29r", "\033[2;3H", "ab", "\033[S", "\033[2J", "\a"})
        EXPECT_NE(out.find(sent), std::string::npos) << sent;
    }
    // The descriptor that was opened is closed exactly once, even where the display itself is on
    // descriptor 1.
    EXPECT_EQ(io.closed, c.tty ? std::vector<int>{0} : std::vector<int>{});
  }
}

TEST(TerminalDisplayOpen, RedirectedUsesTheControllingTerminalOrNothing) {
  FakeTerminalIo io;
  // Descriptor 1 is not a terminal here, so output counts as redirected, yet the cursor request
  // still goes to the controlling terminal.
  io.terminals = {0};
  TerminalDisplay display(io);
  EXPECT_TRUE(display.open().redirected);
  EXPECT_EQ(io.written[FakeTerminalIo::kTty], "\033[6n");

  FakeTerminalIo none;
  none.terminals = {};
  none.hasTty = false;
  TerminalDisplay nowhere(none);
  Console console(nowhere);
  console.start(nowhere.open());
  console.setColor(12, 0);
  console.clear();
  console.printLine("plain");
  console.finish();
  // The count comes before written[1] is looked up, since operator[] would add a missing entry.
  // One entry means that colour and clear sent nothing elsewhere.
  EXPECT_EQ(none.written.size(), 1u);
  EXPECT_EQ(none.written[1], "plain\r\n");
}

TEST(TerminalDisplay, SequencesForCellsScrollAndHandBack) {
  FakeTerminalIo io;
  // The cursor starts on row 25, below the scrolling rows, so taking the display has to scroll and
  // move it to row 24.
  io.cursorReport = "\033[25;1R";
  TerminalDisplay display(io);
  Console console(display);
  console.start(display.open());
  io.written[1].clear();

  console.setColor(12, 0);
  // Hidden cursor, the scroll fence, then the scroll of rows 1 to 24 with
  // its new row written out in 7 on 0.
  EXPECT_EQ(io.written[1],
            "\033[?25l\033[1;24r\033[0;37;40m\033[24;1H\033[S\033[24;1H" +
                std::string(80, ' '));
  io.written[1].clear();

  console.print("\xF0\x01\x7F");
  // Codes 0x01 and 0x7F come out as their code page 437 glyphs, not as control codes. Colour 12 is
  // bright red, 91.
  EXPECT_EQ(io.written[1], "\033[24;1H\033[0;91;40m\u2261\u263A\u2302");
  io.written[1].clear();

  console.print("\a");
  EXPECT_EQ(io.written[1], "\a");
  io.written[1].clear();

  console.finish();
  // Three characters printed from column 1 leave the cursor at column 4. Resetting the margins
  // sends the cursor home, so placing it first would be undone.
  EXPECT_EQ(io.written[1], "\033[r\033[0m\033[24;4H\033[?25h")
      << "margins reset before the cursor is placed, then shown";
}

// Below the display the cursor is handed back on a fresh last row; on the
// last row itself, where it is.
TEST(TerminalDisplay, HandedBackBelowASmallDisplayOnAFreshLastRow) {
  const struct {
    int row;
    const char* text;
    const char* placed;
  } cases[] = {{16, "below the tenth row\n", "\033[10;1H\n"}, {10, "ab", "\033[10;5H"}};
  for (const auto& c : cases) {
    FakeTerminalIo io;
    io.size = WindowSize{10, 80};
    TerminalDisplay display(io);
    Console console(display);
    console.start(display.open());
    console.locate(c.row, 3);
    console.print(c.text);
    io.written[1].clear();
    console.finish();
    EXPECT_EQ(io.written[1], std::string("\033[r\033[0m") + c.placed + "\033[?25h");
  }
}

TEST(TerminalDisplay, WithoutUtf8NoPrintedByteIsAControlCode) {
  FakeTerminalIo io;
  io.charset = LocaleCharset::kOther;
  TerminalDisplay display(io);
  Console console(display);
  console.start(display.open());
  io.written[1].clear();
  // The explicit length keeps the leading NUL, which would otherwise end the string at once. 0x9B
  // is the one-byte form of ESC[, so it must not get through.
  console.print(std::string("\x00\x01\x1B\x7F\x9B\xF0", 6));
  const std::string& out = io.written[1];
  EXPECT_EQ(out.substr(out.size() - 6), std::string(" ???\?\xF0"));
  // Each edge of the control ranges, given to the display as cells.
  io.written[1].clear();
  // NUL becomes a space; 0x1F, 0x7F, 0x80 and 0x9F become '?'; 0x20, 0x7E and 0xA0 pass. No colour
  // sequence follows the position, as 0x07 is already in force from the print above.
  display.putCells(1, 1, std::string("\x00\x1F\x20\x7E\x7F\x80\x9F\xA0", 8), 0x07);
  display.flush();
  EXPECT_EQ(io.written[1], "\033[1;1H ? ~???\xA0");
}

// Redirected, the mark and the rule reach a mail as the locale reads them:
// glyphs in UTF-8, code page 437's bytes where that is the locale's, and
// ASCII signs in any other; every other byte as it is.
TEST(TerminalDisplay, RedirectedMarksAsTheLocaleReadsThem) {
  // The same nine bytes are printed in each case. Unlike cells on a display, a redirected 0x7F
  // stays as it is in the kOther case.
  const std::pair<LocaleCharset, std::string> cases[] = {
      {LocaleCharset::kUtf8, "\xE2\x89\xA1\xE2\x94\x80\xC3\xA9 a\\b~\xE2\x8C\x82"},
      {LocaleCharset::kCodePage437, "\xF0\xC4\x82 a\\b~\x7F"},
      {LocaleCharset::kOther, "=-\x82 a\\b~\x7F"},
  };
  for (const auto& [charset, bytes] : cases) {
    FakeTerminalIo io;
    io.terminals = {0};
    io.charset = charset;
    TerminalDisplay display(io);
    Console console(display);
    console.start(display.open());
    console.print("\xF0\xC4\x82 a\\b~\x7F");
    EXPECT_EQ(io.written[1], bytes) << static_cast<int>(charset);
  }
}

TEST(TerminalDisplay, ClearWritesEveryCellInTheAttribute) {
  FakeTerminalIo io;
  TerminalDisplay display(io);
  Console console(display);
  console.start(display.open());
  console.setColor(12, 0);
  io.written[1].clear();
  console.clear();
  const std::string& out = io.written[1];
  // rfind with position 0 matches only at the start, so the colour must come first, ahead of the
  // erase.
  EXPECT_EQ(out.rfind("\033[0;91;40m\033[2J\033[1;1H", 0), 0u);
  EXPECT_NE(out.find("\033[25;1H" + std::string(80, ' ')), std::string::npos);
}

TEST(TerminalDisplay, ClosedTerminalLosesOnlyTheOutput) {
  FakeTerminalIo io;
  TerminalDisplay display(io);
  Console console(display);
  console.start(display.open());
  io.failWrites = true;
  console.printLine("gone");
  console.finish();
  // The fake's report puts the cursor on row 7; the line still moves the console to row 8 though
  // its write failed.
  EXPECT_EQ(console.row(), 8);
}

TEST(TerminalDisplay, NoColorSendsNoColourButTheSameLayout) {
  FakeTerminalIo io;
  io.env["NO_COLOR"] = "1";
  TerminalDisplay display(io);
  Console console(display);
  console.start(display.open());
  io.written[1].clear();
  // 31 asks for blink on top of a colour, and neither may appear; hiding the cursor, the margins
  // and the placing at row 7 remain.
  console.setColor(31, 0);
  console.print("blink");
  EXPECT_EQ(io.written[1], "\033[?25l\033[1;24r\033[7;1Hblink");

  FakeTerminalIo empty;
  empty.env["NO_COLOR"] = "";
  TerminalDisplay coloured(empty);
  Console other(coloured);
  other.start(coloured.open());
  other.print("x");
  EXPECT_NE(empty.written[1].find("\033[0;37;40m"), std::string::npos)
      << "an empty NO_COLOR asks for nothing";
}

TEST(TerminalDisplay, DumbTerminalGetsPlainLines) {
  FakeTerminalIo io;
  // Descriptors 0 and 1 are still terminals here; TERM alone makes open() report redirected
  // output.
  io.env["TERM"] = "dumb";
  TerminalDisplay display(io);
  Console console(display);
  const ConsoleStart at = display.open();
  EXPECT_TRUE(at.redirected);
  console.start(at);
  console.setColor(12, 0);
  console.clear();
  console.printLine("plain \xF0");
  console.finish();
  EXPECT_EQ(io.written[1], "plain \u2261\r\n") << "no cursor report asked, no sequence sent";
  // count() looks without adding an entry, and shows that the controlling terminal was sent
  // nothing either.
  EXPECT_EQ(io.written.count(FakeTerminalIo::kTty), 0u);
}

}  // namespace
}  // namespace tamrik
