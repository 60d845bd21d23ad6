// Odd and hostile input to the program itself: each run ends on its screen
// with the right number, quickly, with nothing lost and nothing waiting.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <utility>

#include "host/scratch_dir.h"
#include "tmux_screen.h"

namespace tamrik {
namespace {

using testing::errorShown;
using testing::kProgram;
using testing::ScratchDir;
using testing::runCommand;
using testing::shellQuote;

// Each test plants an awkward list, word or output channel, runs the program in a scratch area and
// checks its ending and the lists' bytes. The fixture's run returns the screen and leaves the time
// taken in seconds, which a test must read before the next run overwrites it. Its words are shell
// text, split and unescaped by the shell, so callers quote or double what must survive. Tests that
// need the exit status or another redirection build their own command.
struct HostileInput : ::testing::Test {
  HostileInput() { area.makeDirectory("files"); }
  // The redirected screen of one run in the scratch area.
  std::string run(const std::string& words, const std::string& redirection = "") {
    // A steady clock cannot jump when the system time is set, so the difference is real elapsed
    // time.
    const auto start = std::chrono::steady_clock::now();
    // After 20 seconds timeout ends a run that hangs, so the test fails instead of stalling. A
    // redirection passed in replaces 2>&1, which otherwise brings standard error into the returned
    // screen.
    const std::string screen =
        runCommand("cd " + shellQuote(area.path()) + " && timeout 20 " + kProgram + " " +
                   words + " </dev/null " + (redirection.empty() ? "2>&1" : redirection));
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return screen;
  }
  ScratchDir area;
  double seconds = 0;
};

TEST_F(HostileInput, ListsThatAreNotFiles) {
  area.write("in/FILES.BBS", "A.ARC x\r\n");
  area.makeDirectory("dir/FILES.BBS");
  area.makeDirectory("fifo");
  // Opening a FIFO for reading normally blocks until a writer comes, and none does here; the time
  // limit below would catch such a wait.
  ASSERT_EQ(::mkfifo((area / "fifo/FILES.BBS").c_str(), 0600), 0);
  area.makeDirectory("zero");
  // Reading this to its end would never finish.
  ASSERT_EQ(::symlink("/dev/zero", (area / "zero/FILES.BBS").c_str()), 0);
  area.makeDirectory("loop");
  // The link names itself, so it cannot be resolved to a file.
  ASSERT_EQ(::symlink("FILES.BBS", (area / "loop/FILES.BBS").c_str()), 0);
  // The first word is the inbound directory and the second the outbound; the looped link gives 53
  // in the first place and 75 in the second.
  const std::pair<std::string, int> cases[] = {
      {"dir in", 75},  {"fifo in", 75}, {"zero in", 75}, {"loop in", 53},
      {"in dir", 75},  {"in fifo", 75}, {"in zero", 75}, {"in loop", 75},
  };
  for (const auto& [words, number] : cases) {
    EXPECT_EQ(errorShown(run(words)), number) << words;
    EXPECT_LT(seconds, 5) << words;
  }
  EXPECT_EQ(area.read("in/FILES.BBS"), "A.ARC x\r\n");
}

TEST_F(HostileInput, BinaryBytesMoveUnchanged) {
  std::string bytes;
  // NUL, LF, CR and Ctrl-Z are left out because they could end the line or the list; the other 252
  // values stay. No extension word is given, so nothing in the line should be rewritten.
  for (int i = 0; i < 256; ++i)
    if (i != 13 && i != 10 && i != 26 && i != 0) bytes += static_cast<char>(i);
  area.write("in/FILES.BBS", bytes + "\r\n" + bytes + "\r\n");
  EXPECT_EQ(errorShown(run("in files")), 0);
  EXPECT_EQ(area.read("files/FILES.BBS"), bytes + "\r\n" + bytes + "\r\n");
}

TEST_F(HostileInput, AMegabyteLineIsRefusedAndKept) {
  // The first line is a good entry, but the line of 1,048,576 bytes after it must stop the whole
  // move.
  const std::string list = "A.ARC x\r\n" + std::string(1 << 20, 'm') + "\r\n";
  area.write("in/FILES.BBS", list);
  EXPECT_EQ(errorShown(run("in files zip")), 5);
  EXPECT_EQ(area.read("in/FILES.BBS"), list);
  EXPECT_FALSE(area.exists("files/FILES.BBS"));
}

TEST_F(HostileInput, AMillionEmptyLinesAreNothingToDo) {
  std::string list;
  for (int i = 0; i < 1000000; ++i) list += "\r\n";
  area.write("in/FILES.BBS", list);
  EXPECT_NE(run("in files zip").find("Nothing to do, complete!"), std::string::npos);
  EXPECT_LT(seconds, 10);
  EXPECT_EQ(area.read("in/FILES.BBS"), "");
  EXPECT_FALSE(area.exists("files/FILES.BBS"));
}

TEST_F(HostileInput, ADirectoryWordOfTenThousandBytes) {
  area.write("in/FILES.BBS", "A.ARC x\r\n");
  // One long name shrinks to eight plus three and is not found; five
  // thousand short ones stay too long for a DOS name, and as a host path,
  // which has no DOS length, are not found.
  EXPECT_EQ(errorShown(run(std::string(10000, 'd') + " files")), 76);
  std::string deep, deepHost;
  for (int i = 0; i < 5000; ++i) deep += "d\\\\", deepHost += "d/";
  EXPECT_EQ(errorShown(run(deep + " files")), 64);
  EXPECT_EQ(errorShown(run("in " + deep)), 64);
  EXPECT_EQ(errorShown(run(deepHost + " files")), 76);
  EXPECT_EQ(errorShown(run("in " + deepHost)), 76);
  EXPECT_LT(seconds, 5);
  EXPECT_EQ(area.read("in/FILES.BBS"), "A.ARC x\r\n");
}

TEST_F(HostileInput, ExtensionWordsNoNameCanTakeAreRefused) {
  const std::string inbound = "A.ARC x\r\n|v1.2 notes\r\n";
  area.write("in/FILES.BBS", inbound);
  area.write("files/FILES.BBS", "OLD.ZIP y\r\n");
  // The words are quoted below, or the shell would expand the star into file names.
  for (const char* word : {"--dry-run", "-Z", "ZIPX", ".", "..ZIP", "A+B", "*"}) {
    const std::string out = runCommand("cd " + shellQuote(area.path()) + " && " + kProgram +
                                       " in files " + shellQuote(word) +
                                       " </dev/null 2>&1; echo \"status $?\"");
    EXPECT_NE(out.find("Syntax: Tamrik [path to input list]"), std::string::npos) << word;
    EXPECT_EQ(out.find("Processing:"), std::string::npos) << word;
    EXPECT_NE(out.find("\r\ntamrik: usage: the extension "), std::string::npos) << word;
    EXPECT_TRUE(out.ends_with("\nstatus 2\n")) << word << ": " << out;
    EXPECT_EQ(area.read("in/FILES.BBS"), inbound) << word;
    EXPECT_EQ(area.read("files/FILES.BBS"), "OLD.ZIP y\r\n") << word;
  }
  // One leading dot is accepted and .zip acts as zip. The line starting with a bar moves
  // unchanged, though v1.2 looks like a name with an extension.
  EXPECT_NE(run("in files .zip").find("Thank you for using"), std::string::npos);
  EXPECT_EQ(area.read("files/FILES.BBS"), "OLD.ZIP y\r\nA.ZIP x\r\n|v1.2 notes\r\n");
  EXPECT_EQ(area.read("in/FILES.BBS"), "");
}

TEST_F(HostileInput, StandardOutputClosedOrItsReaderGone) {
  area.write("in/FILES.BBS", "A.ARC x\r\n");
  // With descriptors 1 and 2 closed, a newly opened file could be given those numbers and receive
  // screen text; the exact bytes checked below would show it.
  EXPECT_EQ(runCommand("cd " + shellQuote(area.path()) + " && " + kProgram +
                       " in files >&- 2>&-; echo $?"),
            "0\n");
  EXPECT_EQ(area.read("files/FILES.BBS"), "A.ARC x\r\n");
  area.write("in/FILES.BBS", "B.ARC y\r\n");
  // The sleep lets true exit first, so the program writes to a pipe without a reader. Its status
  // goes through a file, as the pipeline would report that of true.
  EXPECT_EQ(runCommand("cd " + shellQuote(area.path()) + " && (sleep 0.2; " + kProgram +
                       " in files; echo $? >status) | true; sleep 0.5; cat status"),
            "0\n");
  EXPECT_EQ(area.read("files/FILES.BBS"), "A.ARC x\r\nB.ARC y\r\n");
}

TEST_F(HostileInput, ATerminalThatNeverAnswers) {
  // script's terminal has no emulator behind it: the cursor report never comes.
  area.write("in/FILES.BBS", "A.ARC x\r\n");
  const auto start = std::chrono::steady_clock::now();
  // script runs the program on a pseudo-terminal, so it meets a terminal and not a pipe. The limit
  // of 3 seconds, well below timeout's 20, shows that the program itself gives up waiting.
  runCommand("cd " + shellQuote(area.path()) + " && timeout 20 script -qec " +
             shellQuote(std::string(TAMRIK_BINARY) + " in files") + " /dev/null >/dev/null");
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 3);
  EXPECT_EQ(area.read("files/FILES.BBS"), "A.ARC x\r\n");
}

}  // namespace
}  // namespace tamrik
