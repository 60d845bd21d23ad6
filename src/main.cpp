#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include "console/console.h"
#include "console/terminal_display.h"
#include "console/terminal_io.h"
#include "errors/fatal_report.h"
#include "errors/host_errors.h"
#include "host/file_system.h"
#include "run/break_keys.h"
#include "run/run_driver.h"

int main(int argc, char** argv) {
  using namespace tamrik;
  // A reader that went away loses the output; it does not end the run.
  std::signal(SIGPIPE, SIG_IGN);
  // Each list's path is walked once; later calls on its names go from there.
  holdWalkedDirectories();
  TerminalIo& io = systemTerminalIo();
  TerminalDisplay display(io);
  Console console(display);
  console.start(display.open());

  BreakKeys breakKeys(io, display.terminalFd());
  StandardReportChannel report(io);
  Run run(console, breakKeys, report, systemFileSystem(),
          std::vector<std::string>(argv + 1, argv + argc));
  if (const char* drives = std::getenv("TAMRIK_DRIVES")) run.drives = drives;
  run.log = &systemRunLog();
  run.errorOutput = &io;
  run.output = &io;
  run.userName = hostUserName;
  run.utf8Words = io.localeCharset() == LocaleCharset::kUtf8;
  return runProgram(run);
}
