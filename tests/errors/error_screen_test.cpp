/*
 * Checks the error screen and the fatal report in memory, without a real terminal. The screen
 * tests start a Console on a RecordingSink, call showErrorScreen and then read characters and
 * attributes back from the console's cells, while the sink's events tell whether anything
 * scrolled. The report tests compare the text made from a RunError and run the key prompt against
 * a fake terminal that records each change of its settings.
 */
#include "errors/error_screen.h"

#include <gtest/gtest.h>
#include <cstddef>

#include "console/fake_terminal_io.h"
#include "console/recording_sink.h"
#include "errors/error_messages.h"
#include "errors/fatal_report.h"
#include "errors/run_error.h"

namespace tamrik {
namespace {

using testing::RecordingSink;
using testing::rowText;

// One byte is one cell here, so lengths and columns agree, unlike in UTF-8.
std::string rule(int n) { return std::string(static_cast<std::size_t>(n), '\xC4'); }

TEST(ErrorScreen, DrawnCellByCell) {
  RecordingSink sink;
  Console console(sink);
  console.start(ConsoleStart{80, 25, 20, 1, false});
  // Colour 31 is 16 + 15: the 15 becomes the low digit of the attribute 0x8F checked below, and
  // the 16 its top bit 0x80.
  console.setColor(31, 0);
  console.print("earlier output");
  showErrorScreen(console, 53);

  for (int row : {1, 2, 3, 4, 5, 6, 7, 9, 11, 14, 15, 17, 25})
    EXPECT_EQ(rowText(console, row), std::string(80, ' ')) << row;
  EXPECT_EQ(console.cell(1, 1).attribute, 0x8F) << "cleared in the colour in force";
  EXPECT_EQ(rowText(console, 8), "  " + rule(72) + "      ");
  EXPECT_EQ(console.cell(8, 3).attribute, 0x0F);
  // Offset 14 is column 15, where the red field starts: eight blanks and 35 characters of text
  // reach column 57.
  EXPECT_EQ(rowText(console, 10).substr(14, 43),
            "        I'm sorry, Error # 53  has occured.");
  // These cells pin the blanks around the number: "#" is in column 40, 53 in 42 and 43, and "has"
  // starts in 46 after two blanks.
  EXPECT_EQ(console.cell(10, 23).character, 'I');
  EXPECT_EQ(console.cell(10, 41).character, ' ');
  EXPECT_EQ(console.cell(10, 45).character, ' ');
  EXPECT_EQ(console.cell(10, 46).character, 'h');
  EXPECT_EQ(console.cell(10, 57).character, '.');
  EXPECT_EQ(console.cell(10, 40).attribute, 0x0C);
  EXPECT_EQ(rowText(console, 12).substr(8, 59),
            "Please check your command line syntax, make sure your paths");
  EXPECT_EQ(rowText(console, 13).substr(8, 40),
            "are correct and the FILES.BBS are there.");
  EXPECT_EQ(console.cell(13, 9).attribute, 0x0F);
  EXPECT_EQ(rowText(console, 16),
            "  " + rule(30) + "\xF0Tamrik v1b\xF0" + rule(30) + "      ");
  EXPECT_EQ(console.cell(16, 32).attribute, 0x0F);
  EXPECT_EQ(console.cell(16, 33).attribute, 0x0B);
  EXPECT_EQ(console.cell(16, 34).attribute, 0x0E);
  EXPECT_EQ(console.cell(16, 44).attribute, 0x0B);
  EXPECT_EQ(console.cell(16, 45).attribute, 0x0F);
  // The cursor is left on the blank row below the lower rule, in plain grey, ready for whatever is
  // printed next.
  EXPECT_EQ(console.row(), 17);
  EXPECT_EQ(console.column(), 1);
  EXPECT_EQ(console.attribute(), 0x07);
}

TEST(ErrorScreen, ASmallDisplayShowsWhatFitsOfIt) {
  RecordingSink full;
  Console screen(full);
  screen.start(ConsoleStart{});
  // The full-size screen serves as the model that the shorter ones are compared with row by row.
  showErrorScreen(screen, 76);
  // Fewer rows: the same rows, as far as they go, and nothing scrolled.
  for (const int rows : {2, 15}) {
    SCOPED_TRACE(rows);
    RecordingSink sink;
    Console console(sink);
    console.start(ConsoleStart{80, rows, 1, 1, false});
    showErrorScreen(console, 76);
    for (int row = 1; row <= rows; ++row) EXPECT_EQ(rowText(console, row), rowText(screen, row));
    for (const std::string& event : sink.events)
      EXPECT_EQ(event.rfind("scroll", 0), std::string::npos) << event;
  }
  // Fewer columns: the fit rule breaks the rows, the number shows whole.
  RecordingSink sink;
  Console console(sink);
  console.start(ConsoleStart{40, 25, 1, 1, false});
  showErrorScreen(console, 76);
  // From column 15 a 40-column row has room for 26 cells, which end exactly at "#"; the number
  // then opens the next row unbroken.
  EXPECT_EQ(rowText(console, 10).substr(14), "        I'm sorry, Error #");
  EXPECT_EQ(rowText(console, 11).substr(0, 17), " 76  has occured.");
}

TEST(ErrorScreen, OneDigitNumberMovesTheTextLeft) {
  RecordingSink sink;
  Console console(sink);
  console.start(ConsoleStart{});
  showErrorScreen(console, 5);
  // With one digit fewer "has" starts in column 45 instead of 46, and column 57 is left blank.
  EXPECT_EQ(rowText(console, 10).substr(39, 18), "# 5  has occured. ");
  EXPECT_EQ(console.cell(10, 44).character, ' ');
  EXPECT_EQ(console.cell(10, 45).character, 'h');
}

TEST(RepeatChar, CountsAndLowByte) {
  EXPECT_EQ(repeatChar(0, 196), "");
  // Only the low byte of the code counts, so 0x1C4 gives 0xC4.
  EXPECT_EQ(repeatChar(3, 0x1C4), "\xC4\xC4\xC4");
  EXPECT_THROW(repeatChar(-1, 196), RunError);
}

TEST(FatalReport, TextWithModuleAndLocation) {
  const RunError error(kOutOfStringSpace, {Subsystem::kErrors, 0x1A});
  // The location's offset 0x1A is printed as four hex digits, 001A.
  EXPECT_EQ(fatalReportText(error),
            "\r\nOut of string space in line No line number in module "
            "TAMRIKRN at address 0005:001A\r\n");
  // Numbers without a message of their own share this one text.
  EXPECT_EQ(errorMessageText(3), "Unprintable error");
  EXPECT_EQ(errorMessageText(255), "Unprintable error");
  EXPECT_EQ(errorMessageText(75), "Path/File access error");
}

TEST(FatalReport, KeysTypedBeforeThePromptAreDropped) {
  testing::FakeTerminalIo io;
  io.input = "yn";
  // Line mode and echo are on at the start, so the test can tell that they are switched off and
  // put back.
  io.settings->c_lflag = ICANON | ECHO;
  StandardReportChannel channel(io);
  EXPECT_TRUE(channel.atTerminal());
  for (const int redirected : {0, 1}) {
    testing::FakeTerminalIo elsewhere;
    elsewhere.terminals.erase(redirected);
    EXPECT_FALSE(StandardReportChannel(elsewhere).atTerminal())
        << "no key awaited where descriptor " << redirected << " is no terminal";
  }
  channel.awaitKey();
  EXPECT_EQ(io.input, "") << "dropped after the pause, then one key read";
  // Exactly two changes are expected, and the count is checked fatally because the next lines
  // index into the history.
  ASSERT_EQ(io.settingsHistory.size(), 2u);
  EXPECT_EQ(io.settingsHistory[0] & (ICANON | ECHO), 0u) << "no echo while it waits";
  EXPECT_EQ(io.settingsHistory[1], static_cast<tcflag_t>(ICANON | ECHO)) << "then as found";
}

}  // namespace
}  // namespace tamrik
