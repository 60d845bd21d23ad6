#include "console/terminal_display.h"

#include <gtest/gtest.h>

#include "console/fake_terminal_io.h"

namespace tamrik {
namespace {

using testing::FakeTerminalIo;

TEST(CursorReport, ParsesTheLastCompleteReport) {
  EXPECT_EQ(parseCursorReport("\033[12;5R"), (std::pair{12, 5}));
  EXPECT_EQ(parseCursorReport("typed\033[3;1R"), (std::pair{3, 1}));
  EXPECT_EQ(parseCursorReport("\033[1;1R\033[25;80R"), (std::pair{25, 80}));
  EXPECT_FALSE(parseCursorReport("\033[12;R"));
  EXPECT_FALSE(parseCursorReport("\033[;5R"));
  EXPECT_FALSE(parseCursorReport("\033[0;5R"));
  EXPECT_FALSE(parseCursorReport("\033[12;5"));
  EXPECT_FALSE(parseCursorReport(""));
}

TEST(Sgr, PcColoursMapOntoAnsiOrder) {
  // PC 1 blue, 3 cyan, 4 red, 6 brown; 8..15 bright; bit 7 blinks.
  EXPECT_EQ(sgrFor(0x07), "\033[0;37;40m");
  EXPECT_EQ(sgrFor(0x01), "\033[0;34;40m");
  EXPECT_EQ(sgrFor(0x03), "\033[0;36;40m");
  EXPECT_EQ(sgrFor(0x04), "\033[0;31;40m");
  EXPECT_EQ(sgrFor(0x06), "\033[0;33;40m");
  EXPECT_EQ(sgrFor(0x0C), "\033[0;91;40m");
  EXPECT_EQ(sgrFor(0x0E), "\033[0;93;40m");
  EXPECT_EQ(sgrFor(0x8F), "\033[0;97;40;5m");
  EXPECT_EQ(sgrFor(0x1E), "\033[0;93;44m");
  EXPECT_EQ(sgrFor(0x60), "\033[0;30;43m");
}

TEST(TerminalDisplayOpen, SizeAndCursorFromTheTerminal) {
  FakeTerminalIo io;
  io.size = WindowSize{40, 132};
  io.cursorReport = "\033[17;90R";
  TerminalDisplay display(io);
  const ConsoleStart at = display.open();
  EXPECT_EQ(at.width, 80) << "capped at 80";
  EXPECT_EQ(at.height, 40);
  EXPECT_EQ(at.cursorRow, 17);
  EXPECT_EQ(at.cursorColumn, 80);
  EXPECT_FALSE(at.redirected);
  EXPECT_EQ(io.written[1], "\033[6n");
  ASSERT_FALSE(io.settingsHistory.empty());
  EXPECT_EQ(io.settingsHistory.front() & (ECHO | ICANON), 0u)
      << "the report is read without echo";
  EXPECT_EQ(io.settings->c_lflag, termios{}.c_lflag) << "settings restored";
}

TEST(TerminalDisplayOpen, NoAnswerMeansLastRowAndNoSizeMeans80By25) {
  FakeTerminalIo io;
  io.size.reset();
  io.cursorReport.clear();
  TerminalDisplay display(io);
  const ConsoleStart at = display.open();
  EXPECT_EQ(at.width, 80);
  EXPECT_EQ(at.height, 25);
  EXPECT_EQ(at.cursorRow, 25);
  EXPECT_EQ(at.cursorColumn, 1);
}

TEST(TerminalDisplayOpen, BackgroundJobAsksNothing) {
  FakeTerminalIo io;
  io.foreground = false;
  TerminalDisplay display(io);
  display.open();
  EXPECT_TRUE(io.written[1].empty());
  EXPECT_TRUE(io.settingsHistory.empty());
}

TEST(TerminalDisplayOpen, RedirectedUsesTheControllingTerminalOrNothing) {
  FakeTerminalIo io;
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
  EXPECT_EQ(none.written.size(), 1u);
  EXPECT_EQ(none.written[1], "plain\r\n");
}

TEST(TerminalDisplay, SequencesForCellsScrollAndHandBack) {
  FakeTerminalIo io;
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
  EXPECT_EQ(io.written[1], "\033[24;1H\033[0;91;40m\u2261\u263A\u2302");
  io.written[1].clear();

  console.print("\a");
  EXPECT_EQ(io.written[1], "\a");
  io.written[1].clear();

  console.finish();
  EXPECT_EQ(io.written[1], "\033[r\033[0m\033[24;4H\033[?25h")
      << "margins reset before the cursor is placed, then shown";
}

TEST(TerminalDisplay, HandedBackBelowASmallDisplayOnAFreshLastRow) {
  FakeTerminalIo io;
  io.size = WindowSize{10, 80};
  TerminalDisplay display(io);
  Console console(display);
  console.start(display.open());
  console.locate(16, 3);
  console.printLine("below the tenth row");
  io.written[1].clear();
  console.finish();
  EXPECT_EQ(io.written[1], "\033[r\033[0m\033[10;1H\n\033[?25h");
}

TEST(TerminalDisplay, WithoutUtf8NoPrintedByteIsAControlCode) {
  FakeTerminalIo io;
  io.charset = LocaleCharset::kOther;
  TerminalDisplay display(io);
  Console console(display);
  console.start(display.open());
  io.written[1].clear();
  console.print(std::string("\x00\x01\x1B\x7F\x9B\xF0", 6));
  const std::string& out = io.written[1];
  EXPECT_EQ(out.substr(out.size() - 6), std::string(" ???\?\xF0"));
}

// Redirected, the mark and the rule reach a mail as the locale reads them:
// glyphs in UTF-8, code page 437's bytes where that is the locale's, and
// ASCII signs in any other; every other byte as it is.
TEST(TerminalDisplay, RedirectedMarksAsTheLocaleReadsThem) {
  const std::pair<LocaleCharset, std::string> cases[] = {
      {LocaleCharset::kUtf8, "\xE2\x89\xA1\xE2\x94\x80\xC3\xA9 a\\b"},
      {LocaleCharset::kCodePage437, "\xF0\xC4\x82 a\\b"},
      {LocaleCharset::kOther, "=-\x82 a\\b"},
  };
  for (const auto& [charset, bytes] : cases) {
    FakeTerminalIo io;
    io.terminals = {0};
    io.charset = charset;
    TerminalDisplay display(io);
    Console console(display);
    console.start(display.open());
    console.print("\xF0\xC4\x82 a\\b");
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
  EXPECT_EQ(console.row(), 8);
}

TEST(TerminalDisplay, NoColorSendsNoColourButTheSameLayout) {
  FakeTerminalIo io;
  io.env["NO_COLOR"] = "1";
  TerminalDisplay display(io);
  Console console(display);
  console.start(display.open());
  io.written[1].clear();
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
  EXPECT_EQ(io.written.count(FakeTerminalIo::kTty), 0u);
}

}  // namespace
}  // namespace tamrik
