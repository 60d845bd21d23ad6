#include "run/run_driver.h"

#include <syslog.h>

#include <csignal>
#include <cstddef>
#include <exception>
#include <optional>
#include <string>

#include "errors/error_messages.h"
#include "errors/error_screen.h"
#include "transfer/extension_rewrite.h"
#include "transfer/inbound_intake.h"
#include "transfer/list_transfer.h"

namespace tamrik {
namespace {

// Colours of the screens, by their PC numbers.
constexpr int kCyan = 3;
constexpr int kWhite = 7;
constexpr int kLightCyan = 11;
constexpr int kLightRed = 12;
constexpr int kLightMagenta = 13;
constexpr int kYellow = 14;
constexpr int kBrightWhite = 15;
constexpr int kBlinkingBrightWhite = 31;

constexpr std::string_view kMark = "\xF0";  // ≡

// The exit status of a run refused for its words, as Unix tools give it.
constexpr int kUsageStatus = 2;

void printSyntaxScreen(Console& console) {
  printBanner(console, kSyntaxNotice);
  console.setColor(kBrightWhite, 0);
  console.printLine("");
  console.printLine(
      "Syntax: Tamrik [path to input list] [path to output list] "
      "[Default archive]");
  console.setColor(kLightMagenta);
  console.printLine("");
  console.printLine(
      "Input list = Inbound Files.bbs  Output list = Scanned files.bbs ");
  console.printLine(
      "Default archive (optional) extension ALL files have been converted "
      "to.");
}

void printNothingToDo(Console& console) {
  console.setColor(kBrightWhite, 0);
  console.printLine("");
  console.print("Nothing to do, ");
  console.setColor(kLightRed, 0);
  console.printLine("complete! ");
}

bool failedAfterMove(const RunError& error) {
  return error.location().subsystem == kFailedAfterMove.subsystem &&
         error.location().step == kFailedAfterMove.step;
}

// The exit status of an ending on `code`: the number shown, where it is one.
int exitStatusFor(int code) { return code >= 1 && code <= 255 ? code : kUnprintableError; }

// The outbound progress line around the rewrite, then the move itself.
// Returns the exit status: 0, or that of a failure after the entries had
// moved, which the run ends on as finished.
int transfer(Run& run, InboundList& inbound) {
  Console& console = run.console;
  console.printLine("");
  console.setColor(kLightCyan, 0);
  console.print("Processing: ");
  run.listName.clear();
  run.listName = makeListName(run.words.outputDir);
  console.setColor(kBrightWhite, 0);
  console.print(run.listName);
  rewriteExtensions(run.table, run.words.archiveExt);
  console.setColor(kBlinkingBrightWhite, 0);
  console.printLine(" ...");
  std::optional<RunError> failure;
  try {
    moveEntries(run.files, inbound, run.listName, run.table, run.words.archiveExt);
  } catch (const RunError& error) {
    if (!failedAfterMove(error)) throw;
    failure = error;
  }
  run.logPriority = LOG_INFO;
  std::size_t entries = 0;
  for (std::size_t i = 0; i < run.table.count(); ++i)
    if (holdsEntry(run.table.line(i))) ++entries;
  const std::size_t lines = run.table.count();
  run.logLine = "moved " + std::to_string(entries) + (entries == 1 ? " entry" : " entries");
  // Comments and continuation lines go along; the count says so.
  if (lines != entries)
    run.logLine += " (" + std::to_string(lines) + (lines == 1 ? " line)" : " lines)");
  const std::string outbound = run.files.hostPathOf(run.listName);
  run.logLine += " from " + inbound.hostPath() + " to " + outbound;
  if (!failure) return 0;
  // Finished, with something left for the sysop: the log and standard
  // error say what.
  const int code = failure->code();
  run.logPriority = LOG_WARNING;
  run.logLine += ", then error " + std::to_string(code) + " (" +
                 std::string(errorMessageText(code)) + ") with " + outbound;
  if (!failure->detail().empty()) run.logLine += ": " + failure->detail();
  run.errorLine = "tamrik: " + run.logLine;
  return exitStatusFor(code);
}

void printClosingLine(Console& console) {
  console.setColor(kBrightWhite, 0);
  console.printLine("");
  console.print("Thank you for using ");
  console.setColor(kLightCyan, 0);
  console.print(kMark);
  console.setColor(kYellow, 0);
  console.print("Tamrik ");
  console.setColor(kCyan, 0);
  console.printLine("v1 ");
}

// A run killed just after emptying its inbound list may have left the
// outbound list's undo journal behind; with nothing to move it goes now.
void tidyAfterKilledRun(Run& run) {
  try {
    tidyOutbound(run.files, makeListName(run.words.outputDir));
  } catch (const RunError&) {
    // A name too long to form has nothing to tidy.
  }
}

// Steps 2 to 10 of a run; any failure leaves by a RunError. Returns the
// exit status of the ending it reached.
int performRun(Run& run) {
  Console& console = run.console;
  run.listName.clear();
  // The words every Unix tool knows, each only as the one word typed.
  const std::string only = run.arguments.size() == 1 ? run.arguments[0] : "";
  if (only == "--version") {
    printBanner(console, kSyntaxNotice);
    return 0;
  }
  run.commandTail = readCommandTail(run.arguments);
  if (run.commandTail.empty() || only == "--help" || only == "-h" || only == "/?") {
    printSyntaxScreen(console);
    return 0;
  }
  run.words = splitCommandWords(run.commandTail);
  // An extension no name can take would be put on every entry: the run
  // ends before a list is opened.
  const std::optional<std::string> archiveExt = archiveExtOf(run.words.archiveExt);
  if (!archiveExt) {
    printSyntaxScreen(console);
    return kUsageStatus;
  }
  run.words.archiveExt = *archiveExt;

  printBanner(console, kRunNotice);
  console.printLine("");
  console.setColor(kLightCyan, 0);
  console.print("Processing: ");
  console.setColor(kBrightWhite, 0);
  run.listName = makeListName(run.words.inputDir);
  run.reachedList = true;
  console.print(run.listName);
  console.setColor(kBlinkingBrightWhite, 0);
  console.printLine(" ...");

  // A stop asked for before the lists are touched ends the run here.
  run.stopSignals.stopIfAsked();
  InboundList inbound(run.files, run.listName);
  takeInboundList(inbound, run.table);
  // Entries written since the read, by someone who took no lock, are not
  // emptied away unseen.
  if (!run.table.holdsSomethingToMove()) inbound.takeGrowth(run.table);
  int status = 0;
  if (run.table.holdsSomethingToMove()) {
    status = transfer(run, inbound);
  } else {
    inbound.empty();
    tidyAfterKilledRun(run);
    printNothingToDo(console);
    run.logPriority = LOG_INFO;
    run.logLine = "nothing to do in " + inbound.hostPath();
  }

  printClosingLine(console);
  console.setColor(kWhite, 0);
  return status;
}

// The list being handled, for the log: where it is on the host.
std::string loggedListName(Run& run) {
  std::string list;
  try {
    list = run.files.hostPathOf(run.listName);
  } catch (const RunError&) {
    // A name the host cannot take is logged as it was typed.
  }
  return list.empty() ? run.listName : list;
}

// The error a run ends on, for the log: its number, its text and the list
// that was being handled.
void logError(Run& run, int code, const std::string& detail) {
  if (!run.reachedList) return;
  run.logPriority = LOG_ERR;
  run.logLine = "error " + std::to_string(code) + " (" +
                std::string(errorMessageText(code)) + ") with " + loggedListName(run);
  if (!detail.empty()) run.logLine += ": " + detail;
}

// The last steps of every ending: the display and the break keys go back
// as they were found, the outcome is told, and then the stop signals go
// back, where one held or asked for meanwhile ends the process.
void giveBack(Run& run) {
  run.console.finish();
  run.breakKeys.restore();
  if (!run.errorLine.empty() && run.errorOutput != nullptr) {
    const std::string line = loggedLine(run.errorLine) + "\n";
    run.errorOutput->writeAll(2, line.data(), line.size());
  }
  if (!run.logLine.empty()) run.log->record(run.logPriority, run.logLine);
  run.stopSignals.release();
}

// The fatal report ends the run by itself, for failures the trap may not
// catch.
int endWithFatalReport(Run& run, const RunError& error) {
  run.errors.lastError = error.code();
  run.errors.failureLocation = error.location();
  printFatalReport(run.report, error);
  try {
    run.files.closeAll();
  } catch (...) {
    // The report is out already; what is left is closed regardless.
  }
  logError(run, error.code(), error.detail());
  giveBack(run);
  return exitStatusFor(error.code());
}

// The single trap: an ordinary error, caught while armed and not already
// on the error screen, gets the error screen; everything else the report.
int trap(Run& run, const RunError& error) {
  ErrorState& state = run.errors;
  state.lastError = error.code();
  state.failureLocation = error.location();
  if (!state.armed || state.inErrorScreen || !error.isOrdinary())
    return endWithFatalReport(run, error);
  state.inErrorScreen = true;
  const int shown = state.lastError;
  try {
    showErrorScreen(run.console, shown);
  } catch (...) {
    return endWithFatalReport(run, asRunError(std::current_exception()));
  }
  logError(run, shown, error.detail());
  const int status = endRun(run);
  return status == 0 ? shown : status;
}

const char* stopSignalName(int signal) {
  switch (signal) {
    case SIGHUP: return "SIGHUP";
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    default: return "signal";
  }
}

// A stop signal ended the run before anything had changed: the run ends
// as any other, and then by the signal.
int endStopped(Run& run, int signal) {
  if (run.reachedList) {
    run.logPriority = LOG_NOTICE;
    run.logLine = "stopped by signal " + std::to_string(signal) + " (" + stopSignalName(signal) +
                  ") before anything changed, with " + loggedListName(run);
  }
  const int status = endRun(run);
  return status == 0 ? 128 + signal : status;
}

// Stop signals end the run where it stands only during its steps; in an
// ending they wait for its end.
class StopsEndTheSteps {
 public:
  explicit StopsEndTheSteps(StopSignals& signals) : signals_(signals) { signals_.watch(); }
  ~StopsEndTheSteps() { signals_.stopWatching(); }
  StopsEndTheSteps(const StopsEndTheSteps&) = delete;
  StopsEndTheSteps& operator=(const StopsEndTheSteps&) = delete;

 private:
  StopSignals& signals_;
};

}  // namespace

void printBanner(Console& console, std::string_view notice) {
  console.setColor(kLightCyan, 0);
  console.print(kMark);
  console.setColor(kYellow, 0);
  console.print("Tamrik v1 ");
  console.setColor(kCyan, 0);
  console.printLine(notice);
}

int runProgram(Run& run) {
  installErrorTrap(run.errors);
  int status = 0;
  int stoppedBy = 0;
  try {
    // Watched first: a Ctrl-C the moment the keys change is noted.
    const StopsEndTheSteps steps(run.stopSignals);
    run.breakKeys.switchOff();
    status = performRun(run);
  } catch (const StopRequest& stop) {
    stoppedBy = stop.signal;
  } catch (...) {
    return trap(run, asRunError(std::current_exception()));
  }
  // Ended outside the handler: the signal may end the process there.
  if (stoppedBy != 0) return endStopped(run, stoppedBy);
  const int ended = endRun(run);
  return ended == 0 ? status : ended;
}

int endRun(Run& run) {
  run.errors.lastError = 0;
  run.errors.inErrorScreen = true;
  try {
    run.files.closeAll();
  } catch (...) {
    return endWithFatalReport(run, asRunError(std::current_exception()));
  }
  giveBack(run);
  return 0;
}

}  // namespace tamrik
