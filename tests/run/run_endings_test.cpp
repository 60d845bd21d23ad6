// How runs end: the fatal report, stop signals, devices on the command line.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>

#include "run/driver_run.h"
#include "textfile/scratch_dir.h"

namespace tamrik {
namespace {

using testing::DriverRun;
using testing::InDirectory;
using testing::ScratchDir;

TEST(FatalReport, ErrorWhileTheErrorScreenIsDrawn) {
  // On a display of ten rows the error screen's rows do not exist: that
  // error is not caught a second time.
  for (const bool atTerminal : {false, true}) {
    DriverRun r({"/nowhere"});
    r.console.start(ConsoleStart{80, 10, 1, 1, false});
    r.report.terminal = atTerminal;
    EXPECT_EQ(r.go(), 5) << "the exit status is the reported error's number";
    const std::string report =
        "\r\nIllegal function call in line No line number in module TAMRIKRN "
        "at address 0003:0002\r\n";
    EXPECT_EQ(r.report.written,
              atTerminal ? report + "\r\nHit any key to return to system\r\n" : report);
    EXPECT_EQ(r.report.keysAwaited, atTerminal ? 1 : 0);
    EXPECT_EQ(r.sink.events.back(), "hand back " + std::to_string(r.console.row()) + "," +
                                        std::to_string(r.console.column()));
  }
}

TEST(StopSignals, HeldUntilTheRunHasEndedThenTakeEffect) {
  ScratchDir area;
  area.write("in/FILES.BBS", "A.ARC x\r\n");
  area.makeDirectory("files");
  const pid_t child = fork();
  if (child == 0) {
    InDirectory inside(area.path());
    DriverRun r({"in", "files"});
    r.run.stopSignals.hold();
    ::raise(SIGTERM);  // before the lists are touched
    r.go();
    _exit(0);  // not reached: the held SIGTERM ends the process
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
  EXPECT_EQ(area.read("in/FILES.BBS"), "A.ARC x\r\n") << "the run stopped before the lists";
  EXPECT_FALSE(area.exists("files/FILES.BBS"));
}

TEST(DeviceWords, OnTheCommandLine) {
  const std::pair<std::vector<std::string>, int> cases[] = {
      {{"KYBD:"}, kIllegalFunctionCall},
      {{"SCRN:"}, kBadFileMode},
      {{"COM1:"}, kBadFileName},
      {{"PIPE:"}, kDeviceUnavailable},
  };
  for (const auto& [words, number] : cases) {
    DriverRun r(words);
    r.go();
    EXPECT_EQ(r.errorShown(), number) << words[0];
  }
  ScratchDir area;
  area.write("in/FILES.BBS", "A.ARC x\r\n");
  InDirectory inside(area.path());
  DriverRun r({"in", "LPT1:"});
  r.go();
  EXPECT_EQ(r.errorShown(), kBadFileMode);
  EXPECT_EQ(area.read("in/FILES.BBS"), "A.ARC x\r\n");
}

}  // namespace
}  // namespace tamrik
