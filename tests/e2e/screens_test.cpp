// The program's screens as a real terminal shows them.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <initializer_list>
#include <string>
#include <utility>

#include "host/scratch_dir.h"
#include "tmux_screen.h"

namespace tamrik {
namespace {

using testing::kProgram;
using testing::ScratchDir;
using testing::shellQuote;
using testing::Screen;
using testing::ScreenCell;
using testing::TmuxWindow;
using testing::runCommand;

// SGR codes of the PC colours the screens use.
constexpr int kCyan = 36, kLightCyan = 96, kYellow = 93, kBrightWhite = 97,
              kLightMagenta = 95, kLightRed = 91, kBlack = 40;

// A stretch of cells on one row, both ends included and counted from 1 as Screen::at counts them:
// {3, 25, 28, kBrightWhite, true} stands for four blinking cells.
struct Span {
  int row, firstColumn, lastColumn;
  int foreground;
  bool blink = false;
};

// Checks colour and blink only; the glyphs are left to Screen::text. The background has to be an
// explicit black (40), so a cell still in the terminal's default (49) fails. Cells outside the
// spans are not looked at.
void expectSpans(const Screen& screen, std::initializer_list<Span> spans) {
  for (const Span& s : spans)
    for (int column = s.firstColumn; column <= s.lastColumn; ++column) {
      const ScreenCell& cell = screen.at(s.row, column);
      // The trace lasts for one turn of the loop, so each of the three checks below names its own
      // cell when it fails.
      SCOPED_TRACE(::testing::Message() << "row " << s.row << " column " << column);
      EXPECT_EQ(cell.foreground, s.foreground);
      EXPECT_EQ(cell.background, kBlack);
      EXPECT_EQ(cell.blink, s.blink);
    }
}

// After the run: the terminal's cursor is shown again, in column 1 of `row`.
void expectCursorShownAt(const Screen& screen, int row) {
  EXPECT_EQ(screen.cursorRow, row);
  EXPECT_EQ(screen.cursorColumn, 1);
  EXPECT_TRUE(screen.cursorVisible);
}

// Checks the six rows of the syntax screen wherever they start, as one test finds them from row 3
// and another from row 18. Screen::text cuts trailing blanks, so blanks the program prints at a
// row's end can only be seen through the spans.
void expectSyntaxScreenFrom(const Screen& screen, int first) {
  EXPECT_EQ(screen.text(first),
            "≡Tamrik v1 - moves every entry of an inbound FILES.BBS to a "
            "scanned area's list.");
  EXPECT_EQ(screen.text(first + 1), "");
  EXPECT_EQ(screen.text(first + 2),
            "Syntax: Tamrik [path to input list] [path to output list] "
            "[Default archive]");
  EXPECT_EQ(screen.text(first + 3), "");
  EXPECT_EQ(screen.text(first + 4),
            "Input list = Inbound Files.bbs  Output list = Scanned files.bbs");
  EXPECT_EQ(screen.text(first + 5),
            "Default archive (optional) extension ALL files have been "
            "converted to.");
  // The first row fills all 80 columns: the mark, ten cells of yellow and 69 of cyan. The text of
  // row first + 4 is 63 cells long but its span runs to 64, because the program prints one
  // coloured blank after it.
  expectSpans(screen, {{first, 1, 1, kLightCyan},
                       {first, 2, 11, kYellow},
                       {first, 12, 80, kCyan},
                       {first + 2, 1, 75, kBrightWhite},
                       {first + 4, 1, 64, kLightMagenta},
                       {first + 5, 1, 70, kLightMagenta}});
}

TEST(TerminalScreens, SyntaxScreenBelowEarlierOutput) {
  // Two empty words lead to the syntax screen, as no words at all do, but with a line on standard
  // error as well. That line shows in the window because nothing redirects it.
  TmuxWindow window("printf 'one\\ntwo\\n'; " + kProgram + " '' ''");
  ASSERT_TRUE(window.waitDone());
  const Screen screen = window.screen();
  EXPECT_EQ(screen.text(1), "one");
  EXPECT_EQ(screen.text(2), "two");
  // Six rows from row 3 end at row 8, which puts the misuse line on row 9 and the cursor on row
  // 10.
  expectSyntaxScreenFrom(screen, 3);
  // The misuse in words, under the screen.
  EXPECT_EQ(screen.text(9), "tamrik: usage: the inbound directory is empty");
  expectCursorShownAt(screen, 10);
}

TEST(TerminalScreens, StartOnTheLastRowKeepsIt) {
  // Rows 1 to 24 hold r1..r24, the cursor stands on row 25 under "LAST".
  TmuxWindow window(
      "i=1; while [ $i -le 24 ]; do printf 'r%d\\n' $i; i=$((i+1)); done; "
      "printf 'LAST\\r'; " + kProgram);
  // The carriage return after LAST matters: it brings the cursor back to column 1 of row 25
  // without a line end, so the shell itself has scrolled nothing before the program starts.
  ASSERT_TRUE(window.waitDone());
  const Screen screen = window.screen();
  EXPECT_EQ(screen.text(25), "LAST") << "the last row is never moved";
  // One scroll at the start and six line ends: rows 1 to 24 moved up 7.
  EXPECT_EQ(screen.text(1), "r8");
  // r24 stood on row 24 and 24 - 7 = 17, so the syntax screen takes rows 18 to 23 and leaves row
  // 24 blank for the cursor.
  EXPECT_EQ(screen.text(17), "r24");
  expectSyntaxScreenFrom(screen, 18);
  EXPECT_EQ(screen.text(24), "");
  expectCursorShownAt(screen, 24);
}

TEST(TerminalScreens, FullRun) {
  ScratchDir area;
  // The list ends in the byte 0x1A. The checks at the end of the test show that it is not carried
  // over into the outbound list and does not stay behind in the inbound one.
  area.write("in/FILES.BBS", "GAME.ARC  A game\r\n\x1a");
  area.write("files/FILES.BBS", "OLD.ZIP  Old\r\n");
  // Clearing first puts the program's first row on row 1, which the fixed row numbers below depend
  // on.
  TmuxWindow window("clear; " + kProgram + " in files zip", area.path());
  ASSERT_TRUE(window.waitDone());
  const Screen screen = window.screen();
  EXPECT_EQ(screen.text(1),
            "≡Tamrik v1 - moving the entries of the inbound list to the "
            "scanned list.");
  EXPECT_EQ(screen.text(2), "");
  // The directory was given as "in" and is shown in capitals with a backslash, though the files on
  // disk keep their own names.
  EXPECT_EQ(screen.text(3), "Processing: IN\\FILES.BBS ...");
  EXPECT_EQ(screen.text(4), "");
  EXPECT_EQ(screen.text(5), "Processing: FILES\\FILES.BBS ...");
  EXPECT_EQ(screen.text(6), "");
  EXPECT_EQ(screen.text(7), "Thank you for using ≡Tamrik v1");
  // On the Processing rows only the blank and the three dots blink: "Processing: " takes 12 cells
  // and IN\FILES.BBS another 12, so the blinking starts at column 25. In the closing line yellow
  // ends after "Tamrik ", so its "v1" is cyan, while in the heading it is yellow.
  expectSpans(screen, {{1, 1, 1, kLightCyan},
                       {1, 2, 11, kYellow},
                       {1, 12, 72, kCyan},
                       {3, 1, 12, kLightCyan},
                       {3, 13, 24, kBrightWhite},
                       {3, 25, 28, kBrightWhite, true},
                       {5, 1, 12, kLightCyan},
                       {5, 13, 27, kBrightWhite},
                       {5, 28, 31, kBrightWhite, true},
                       {7, 1, 20, kBrightWhite},
                       {7, 21, 21, kLightCyan},
                       {7, 22, 28, kYellow},
                       {7, 29, 31, kCyan}});
  expectCursorShownAt(screen, 8);
  // The new entry goes after the old one, with its extension changed from ARC to the ZIP given as
  // the third word.
  EXPECT_EQ(area.read("files/FILES.BBS"), "OLD.ZIP  Old\r\nGAME.ZIP  A game\r\n");
  EXPECT_EQ(area.read("in/FILES.BBS"), "");
}

TEST(TerminalScreens, NothingToDo) {
  ScratchDir area;
  // A list that holds nothing but the byte 0x1A counts as having no entries.
  area.write("in/FILES.BBS", "\x1a");
  area.makeDirectory("files");
  TmuxWindow window("clear; " + kProgram + " in files", area.path());
  ASSERT_TRUE(window.waitDone());
  const Screen screen = window.screen();
  EXPECT_EQ(screen.text(3), "Processing: IN\\FILES.BBS ...");
  EXPECT_EQ(screen.text(5), "Nothing to do, complete!");
  // "complete!" ends at column 24; the span reaches 25 because a blank in the same red follows it.
  expectSpans(screen, {{5, 1, 15, kBrightWhite}, {5, 16, 25, kLightRed}});
  EXPECT_EQ(screen.text(7), "Thank you for using ≡Tamrik v1");
  // The outbound directory exists but has no list, and a run with nothing to move must not create
  // one.
  EXPECT_FALSE(area.exists("files/FILES.BBS"));
}

TEST(TerminalScreens, ErrorScreenForAMissingList) {
  ScratchDir area;
  area.makeDirectory("in");
  // The status goes to a file and not to the window, where it would add a row to the screen under
  // test. The word "earlier" is there to be cleared: row 1 has to come out empty.
  TmuxWindow window("printf 'earlier\\n'; " + kProgram + " in files; echo $? > status",
                    area.path());
  ASSERT_TRUE(window.waitDone());
  const Screen screen = window.screen();
  // The rule is 30 glyphs of three bytes each in UTF-8, so a shorter piece must be cut at a
  // multiple of three bytes.
  const std::string rule = [] {
    std::string r;
    for (int i = 0; i < 30; ++i) r += "─";
    return r;
  }();
  for (int row : {1, 2, 3, 4, 5, 6, 7, 9, 11, 14, 15})
    EXPECT_EQ(screen.text(row), "") << row;
  // 30 + 30 + 12 glyphs make 72 cells, from column 3 to column 74; 12 * 3 is the byte length of
  // the last piece.
  EXPECT_EQ(screen.text(8), "  " + rule + rule + rule.substr(0, 12 * 3));
  EXPECT_EQ(screen.text(10), std::string(22, ' ') + "I'm sorry, Error # 53  has occured.");
  EXPECT_EQ(screen.text(12), std::string(8, ' ') +
                                 "Please check your command line syntax, make sure your paths");
  EXPECT_EQ(screen.text(13), std::string(8, ' ') + "are correct and the FILES.BBS are there.");
  EXPECT_EQ(screen.text(16), "  " + rule + "≡Tamrik v1b≡" + rule);
  // The red of row 10 starts at column 15, eight blanks before the text, which begins at column
  // 23. On row 16 the title breaks the rule: 30 cells, a mark, ten cells of name, a mark and 30
  // cells again.
  expectSpans(screen, {{8, 3, 74, kBrightWhite},
                       {10, 15, 57, kLightRed},
                       {12, 9, 67, kBrightWhite},
                       {13, 9, 48, kBrightWhite},
                       {16, 3, 32, kBrightWhite},
                       {16, 33, 33, kLightCyan},
                       {16, 34, 43, kYellow},
                       {16, 44, 44, kLightCyan},
                       {16, 45, 74, kBrightWhite}});
  // The line standard error gets stands under the screen.
  const std::string line =
      "tamrik: error 53 (File not found): " + area / "in/FILES.BBS" + ": no such file";
  // The length depends on the scratch directory's path. A line over 80 cells would wrap and upset
  // both the row and the cursor checks, so the test stops here with a plain reason.
  ASSERT_LE(line.size(), 80u);
  EXPECT_EQ(screen.text(17), line);
  expectCursorShownAt(screen, 18);
  EXPECT_EQ(area.read("status"), "53\n");
}

TEST(TerminalScreens, NoColorAndDumbTerminalKeepTheLayoutWithoutColour) {
  for (const char* setting : {"NO_COLOR=1", "TERM=dumb"}) {
    // The setting stands before the program alone, so clear still runs with the window's own TERM.
    TmuxWindow window(std::string("clear; ") + setting + " " + kProgram);
    ASSERT_TRUE(window.waitDone());
    const Screen screen = window.screen();
    EXPECT_EQ(screen.text(3),
              "Syntax: Tamrik [path to input list] [path to output list] [Default archive]")
        << setting;
    for (int row = 1; row <= 6; ++row)
      for (int column = 1; column <= 80; ++column) {
        // 39 and 49 are the terminal's defaults, so even the black background must be missing. The
        // assertion is fatal to stop at the first wrong cell instead of reporting up to 480 of
        // them.
        const ScreenCell& cell = screen.at(row, column);
        ASSERT_TRUE(cell.foreground == 39 && cell.background == 49 && !cell.blink)
            << setting << " row " << row << " column " << column;
      }
  }
}

TEST(TerminalScreens, TenRowsShowTheErrorScreenAsFarAsItFits) {
  // The rows below the tenth are not drawn; the error stays its own, and
  // nothing waits for a key.
  ScratchDir area;
  area.makeDirectory("in");
  // The last argument makes the window 10 rows high instead of 25.
  TmuxWindow window("clear; " + kProgram + " in files; echo \"ended $?\"", area.path(), 10);
  ASSERT_TRUE(window.waitDone());
  const Screen screen = window.screen();
  // The message on the last row moved the rows above it up one; the hand
  // back, the line on standard error and the shell's line end moved the
  // whole screen three more.
  EXPECT_EQ(screen.text(4).substr(0, 5), "  " + std::string("─"));
  // The upper rule went from row 8 to 7 and then to 4, while the message stayed on row 10 when the
  // rows above it moved, and so ends on 10 - 3 = 7.
  EXPECT_EQ(screen.text(7), std::string(22, ' ') + "I'm sorry, Error # 53  has occured.");
  EXPECT_EQ(screen.text(8), "tamrik: error 53 (File not found): " + area / "in/FILES.BBS" +
                                ": no such file");
  EXPECT_EQ(screen.text(9), "ended 53");
  for (int row = 1; row <= 10; ++row)
    EXPECT_EQ(screen.text(row).find("Hit any key"), std::string::npos) << row;
}

TEST(TerminalScreens, CtrlCEndsARunThatWaitsAndCtrlBackslashDoesNothing) {
  ScratchDir area;
  area.write("in/FILES.BBS", "A.ARC x\r\n");
  area.write("files/FILES.BBS", "OLD.ZIP y\r\n");
  // The run waits on the outbound list's lock while the keys come: nothing
  // has changed yet.
  const int holder = ::open((area / "files/FILES.BBS").c_str(), O_RDWR | O_CLOEXEC);
  // The braces zero the other fields: a start and length of 0 lock the whole file whatever its
  // size, and F_OFD_SETLK requires l_pid to be 0.
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  // This kind of lock belongs to the open file description, so it holds until the descriptor is
  // closed. The descriptor must therefore stay open until the run has ended.
  ASSERT_EQ(::fcntl(holder, F_OFD_SETLK, &lock), 0);
  // The shell survives a key that comes before or after the program; the
  // program gets the default dispositions back when it starts.
  TmuxWindow window("trap : INT QUIT; clear; " + kProgram +
                        " in files zip; echo \"ended $?\"; trap '' INT QUIT",
                    area.path());
  // Keys sent before the program is up would reach only the shell. The loop sleeps 5 ms a turn, 2
  // seconds at most, and leaves the verdict to the checks below.
  for (int i = 0; i < 400 && window.screen().text(5).rfind("Processing: ", 0) != 0; ++i)
    ::usleep(5000);
  // Four backslashes in the source are two in the string, and the shell that runs tmux turns these
  // into the one that names the key.
  for (int i = 0; i < 10; ++i) window.sendKeys("C-\\\\");
  // If Ctrl-Z stopped the run, the waiting message looked for next would not appear.
  window.sendKeys("C-z");
  // Still waiting, and after half a second it says so.
  const std::string told = "Waiting: the list is locked by another program ...";
  for (int i = 0; i < 400 && window.screen().text(6) != told; ++i) ::usleep(5000);
  // One snapshot serves both the text and the colours, so they are judged on the same screen.
  const Screen waiting = window.screen();
  ASSERT_EQ(waiting.text(6), told);
  expectSpans(waiting, {{6, 1, 9, kLightCyan}, {6, 10, 46, kBrightWhite},
                        {6, 47, 50, kBrightWhite, true}});
  window.sendKeys("C-c");
  // The lock is still held during this wait, so the run can end only through the key and not by
  // getting its lock. The result is kept until the descriptor is closed, which then happens on a
  // failure too.
  const bool done = window.waitDone(2);
  ::close(holder);
  ASSERT_TRUE(done) << "the run waited on past Ctrl-C";
  const Screen screen = window.screen();
  // Handed back below the last line, with nothing echoed and no closing
  // line; the shell reports the signal as 128 + 2.
  EXPECT_EQ(screen.text(5).rfind("Processing: FILES\\FILES.BBS ...", 0), 0u) << screen.text(5);
  EXPECT_EQ(screen.text(7), "ended 130");
  expectCursorShownAt(screen, 8);
  // Neither list has changed and no undo file is left, so the interrupted run leaves the area as
  // it found it.
  EXPECT_EQ(area.read("in/FILES.BBS"), "A.ARC x\r\n");
  EXPECT_EQ(area.read("files/FILES.BBS"), "OLD.ZIP y\r\n");
  EXPECT_FALSE(area.exists("files/FILES.BBS.tamrik-undo"));
}

TEST(RedirectedOutput, SyntaxBytesExactlyInEachLocale) {
  const std::string text =
      "Tamrik v1 - moves every entry of an inbound FILES.BBS to a "
      "scanned area's list.\r\n\r\n"
      "Syntax: Tamrik [path to input list] [path to output list] "
      "[Default archive]\r\n\r\n"
      "Input list = Inbound Files.bbs  Output list = Scanned files.bbs \r\n"
      "Default archive (optional) extension ALL files have been converted "
      "to.\r\n";
  // The mark is its glyph in UTF-8, and with no locale an ASCII sign (code
  // page 437's byte 240 in a code page 437 locale: TerminalDisplay's test).
  for (const auto& [locale, mark] : {std::pair{"C", "="}, {"C.UTF-8", "\xE2\x89\xA1"}}) {
    // The pipe means that the output is no terminal. od prints bare hex bytes, and -v keeps it
    // from shortening repeated lines to a star.
    const std::string out = runCommand(std::string("LC_ALL=") + locale + " " + kProgram +
                                       " </dev/null 2>&1 | od -An -tx1 -v");
    std::string hex;
    char byte[4];
    // The unsigned type keeps 0xE2 from being sign-extended, so it prints as " e2": three
    // characters and the closing null, which just fill the buffer.
    for (unsigned char c : mark + text) {
      std::snprintf(byte, sizeof byte, " %02x", c);
      hex += byte;
    }
    // od starts a new line after every 16 bytes. Without the line ends its output has the same
    // form as hex, a blank before each byte.
    std::string got;
    for (char c : out)
      if (c != '\n') got += c;
    EXPECT_EQ(got, hex) << locale;
  }
}

TEST(RedirectedOutput, ErrorScreenRulesAsGlyphsInUtf8) {
  ScratchDir area;
  area.makeDirectory("in");
  const std::string out = runCommand("cd " + shellQuote(area.path()) + " && LC_ALL=C.UTF-8 " +
                                     kProgram + " in files </dev/null 2>&1");
  // Here a rule follows directly on a line end, without the two blanks that stand before it on a
  // terminal.
  EXPECT_NE(out.find("\r\n\u2500\u2500\u2500"), std::string::npos) << out;
  EXPECT_NE(out.find("\u2261Tamrik v1b\u2261"), std::string::npos) << out;
}

TEST(ExitStatus, TheErrorNumberShownOrZero) {
  // The words go into the shell line unquoted so that they split into arguments; the ending only
  // labels a failure.
  struct Case {
    const char* ending;
    const char* words;
    const char* status;
  };
  // A directory without a list gives 53, while a directory that does not exist gives 76.
  const Case cases[] = {
      {"syntax screen", "", "0"},
      {"--help", "--help", "0"},
      {"--version", "--version", "0"},
      {"finished run", "in files zip", "0"},
      {"nothing to do", "empty files", "0"},
      {"refused extension word", "in files --dry-run", "2"},
      {"missing list", "files in", "53"},
      {"missing directory", "nowhere files", "76"},
  };
  for (const Case& c : cases) {
    // Each case gets a fresh area, since the finished run empties the inbound list that others
    // rely on.
    ScratchDir area;
    area.write("in/FILES.BBS", "A.ARC x\r\n");
    area.write("empty/FILES.BBS", "");
    area.makeDirectory("files");
    EXPECT_EQ(runCommand("cd " + shellQuote(area.path()) + " && " + kProgram + " " + c.words +
                         " </dev/null >/dev/null; echo $?"),
              std::string(c.status) + "\n")
        << c.ending;
  }
}

}  // namespace
}  // namespace tamrik
