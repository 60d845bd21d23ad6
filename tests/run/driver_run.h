// One run of the driver on an in-memory display, over real or faulty files.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "console/fake_terminal_io.h"
#include "console/recording_sink.h"
#include "run/run_driver.h"

namespace tamrik::testing {

class FakeReport : public ReportChannel {
 public:
  void write(std::string_view text) override { written += text; }
  bool atTerminal() override { return terminal; }
  void awaitKey() override { ++keysAwaited; }
  std::string written;
  bool terminal = false;
  int keysAwaited = 0;
};

class RecordingRunLog : public RunLog {
 public:
  void record(int priority, std::string_view line) override {
    lines.push_back(std::to_string(priority) + " " + std::string(line));
  }
  std::vector<std::string> lines;
};

struct DriverRun {
  explicit DriverRun(std::vector<std::string> arguments, int startRow = 1,
                     bool redirected = false, FileSystem& fs = systemFileSystem())
      : run(console, breakKeys, report, fs, std::move(arguments)) {
    console.start(ConsoleStart{80, 25, startRow, 1, redirected});
    run.log = &log;
    run.errorOutput = &io;
    run.output = &io;
  }
  int go() { return runProgram(run); }
  // The number on the error screen, or 0 when the run did not end on it.
  int errorShown() const {
    const std::string row = rowText(console, 10);
    const std::size_t at = row.find("Error #");
    return at == std::string::npos ? 0 : std::stoi(row.substr(at + 7));
  }

  RecordingSink sink;
  Console console{sink};
  FakeTerminalIo io;  // standard error is its descriptor 2
  BreakKeys breakKeys{io, FakeTerminalIo::kTty};
  FakeReport report;
  RecordingRunLog log;
  Run run;
};

}  // namespace tamrik::testing
