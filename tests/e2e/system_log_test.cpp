// The run's line in the system log, as a log daemon receives it: the
// program runs in a mount namespace of its own whose /dev/log is the
// test's socket.
#include <unistd.h>

#include <regex>
#include <string>
#include <gtest/gtest.h>

#include "host/scratch_dir.h"
#include "log_socket.h"
#include "tmux_screen.h"

namespace tamrik {
namespace {

using testing::inLogNamespace;
using testing::kProgram;
using testing::LogSocket;
using testing::runCommand;
using testing::ScratchDir;
using testing::shellQuote;

TEST(SystemLog, TheLineReachesTheDaemonsSocket) {
  ASSERT_EQ(::geteuid(), 0u) << "mounts its own /dev/log in a namespace: needs root";
  ScratchDir area;
  area.write("in/FILES.BBS", "A.ARC x\r\n");
  area.makeDirectory("files");
  area.makeDirectory("bare");
  // Names that would forge a line, or work a terminal, unescaped: a CSI
  // (C1) in a host path, and a line end and an ESC in a directory's name
  // and in a refused name.
  area.write("n\x9b" "2J/FILES.BBS", "B.ARC y\r\n");
  area.makeDirectory("e\n\x1b[2J");
  // A name that would be a format, were the line passed as one.
  area.write("p%s%d%%/FILES.BBS", "C.ARC z\r\n");
  LogSocket log(area / "log");
  ASSERT_TRUE(log.bound());
  struct Case {
    const char* words;
    const char* status;
    std::string received;  // the priority, the ident and the text
  };
  const Case cases[] = {
      {"in files zip", "0",
       "<14>.* tamrik\\[[0-9]+\\]: moved 1 entry from " + area / "in/FILES.BBS" + " to " +
           area / "files/FILES.BBS"},
      {"in files", "0", "<14>.* tamrik\\[[0-9]+\\]: nothing to do in " + area / "in/FILES.BBS"},
      {"bare in", "53",
       "<11>.* tamrik\\[[0-9]+\\]: error 53 \\(File not found\\) with " +
           area / "bare/FILES.BBS" + ": no such file"},
      {"n* files", "0",
       "<14>.* tamrik\\[[0-9]+\\]: moved 1 entry from " + area / "n\\\\x9b2J/FILES.BBS" +
           " to " + area / "files/FILES.BBS"},
      {"p* files", "0",
       "<14>.* tamrik\\[[0-9]+\\]: moved 1 entry from " + area / "p%s%d%%/FILES.BBS" +
           " to " + area / "files/FILES.BBS"},
      // A directory the DOS rules refuse is taken as a host path.
      {"e* files", "53",
       "<11>.* tamrik\\[[0-9]+\\]: error 53 \\(File not found\\) with " + area.path() +
           "/e\\\\x0a\\\\x1b\\[2J/FILES\\.BBS: no such file"},
      {"\"$(printf 'f\\n\\033[2J')\" files", "64",
       "<11>.* tamrik\\[[0-9]+\\]: error 64 \\(Bad file name\\) with "
       "f\\\\x0a\\\\x1b\\[2J\\\\\\\\FILES\\.BBS: the DOS name holds .*"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(runCommand("cd " + shellQuote(area.path()) + " && " +
                         inLogNamespace(area / "log", "", "exec " + kProgram + " " + c.words) +
                         " </dev/null >/dev/null 2>&1; echo $?"),
              std::string(c.status) + "\n")
        << c.words;
    const std::string received = log.next();
    EXPECT_TRUE(std::regex_match(received, std::regex(c.received))) << c.words << ": " << received;
  }
}

}  // namespace
}  // namespace tamrik
