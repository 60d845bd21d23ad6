#include "run/run_driver.h"

#include <syslog.h>

#include <csignal>
#include <cstddef>
#include <exception>
#include <optional>
#include <string>

#include "errors/error_messages.h"
#include "errors/error_screen.h"
#include "errors/host_errors.h"
#include "run/board_run.h"
#include "run/dry_run.h"
#include "textfile/undo_journal.h"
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

// What --help adds to the syntax screen.
void printHelp(Console& console) {
  console.setColor(kWhite, 0);
  console.printLine("");
  console.printLine("Input list and Output list are directories, each holding its FILES.BBS.");
  console.printLine("  tamrik [-n] input-directory output-directory [extension]");
  console.printLine("  -n, --dry-run  show what a run would append, and change nothing");
  console.printLine("  --version      show the product line");
  console.printLine("See the manual: man tamrik");
}

void printNothingToDo(Console& console) {
  console.setColor(kBrightWhite, 0);
  console.printLine("");
  console.print("Nothing to do, ");
  console.setColor(kLightRed, 0);
  console.printLine("complete! ");
}

// A lock wait that lasts: the run is waiting, not stuck.
void printLockWait(Console& console) {
  console.setColor(kLightCyan, 0);
  console.print("Waiting: ");
  console.setColor(kBrightWhite, 0);
  console.print("the list is locked by another program");
  console.setColor(kBlinkingBrightWhite, 0);
  console.printLine(" ...");
}

bool failedAfterMove(const RunError& error) {
  return error.location().subsystem == kFailedAfterMove.subsystem &&
         error.location().step == kFailedAfterMove.step;
}

// The host's cause of a failure in words, naming the running user where
// it is about that user's rights; empty where there is none.
std::string causeOfFailure(Run& run, const RunError& error) {
  const bool namesUser = error.cause() == HostCause::kPermissionDenied ||
                         error.cause() == HostCause::kNotPermitted;
  return causeText(error.cause(), error.hostErrno(),
                   namesUser ? run.userName(run.files.fileSystem().effectiveUser()) : "");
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
  console.print(screenName(run.listName));
  rewriteExtensions(run.table, run.words.archiveExt, 0, run.words.only);
  console.setColor(kBlinkingBrightWhite, 0);
  console.printLine(" ...");
  std::optional<RunError> failure;
  std::string withoutJournal;
  try {
    withoutJournal = moveEntries(run.files, inbound, run.listName, run.table, run.words.archiveExt,
                                 run.words.only);
  } catch (const RunError& error) {
    if (!failedAfterMove(error)) throw;
    failure = error;
  }
  run.logPriority = LOG_INFO;
  const std::size_t entries = countEntries(run.table);
  const std::size_t lines = run.table.count();
  run.entriesMoved = entries;
  run.logLine = "moved " + std::to_string(entries) + (entries == 1 ? " entry" : " entries");
  // Comments and continuation lines go along; the count says so.
  if (lines != entries)
    run.logLine += " (" + std::to_string(lines) + (lines == 1 ? " line)" : " lines)");
  const std::string outbound = run.files.hostPathOf(run.listName);
  run.logLine += " from " + inbound.hostPath() + " to " + outbound;
  if (!failure && withoutJournal.empty()) return 0;
  if (!failure) {
    // Done, but a kill meanwhile could have cut an entry in two: the
    // sysop hears of it where failures are told.
    run.logPriority = LOG_WARNING;
    run.logLine += ", without an undo journal: " + withoutJournal;
    run.errorLine = "tamrik: " + run.logLine;
    return 0;
  }
  // Finished, with something left for the sysop: the log and standard
  // error say what.
  const int code = failure->code();
  run.logPriority = LOG_WARNING;
  run.logLine += ", then error " + std::to_string(code) + " (" +
                 std::string(errorMessageText(code)) + ") with " + outbound;
  const std::string cause = causeOfFailure(run, *failure);
  if (!cause.empty()) run.logLine += ": " + cause;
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
void tidyAfterKilledRun(Run& run, const InboundList& inbound) {
  try {
    tidyOutbound(run.files, makeListName(run.words.outputDir), inbound.descriptor());
  } catch (const RunError&) {
    // A name too long to form has nothing to tidy.
  }
}

// Whether a killed run left an undo journal beside the outbound list, for
// the tidying to drop: the inbound list's emptying is on the disk first.
bool journalLeftBehind(Run& run) {
  try {
    const std::string path = run.files.hostPathOf(makeListName(run.words.outputDir));
    FileStatus journal;
    return !path.empty() &&
           run.files.fileSystem().statusOfName(undoJournalPath(path), journal) == 0;
  } catch (const RunError&) {
    return false;
  }
}

// A dry run draws no screen and logs nothing: its plain lines go to
// standard output once both lists are read, so an error (on the error
// screen, as in a run) never follows half of them.
int dryRun(Run& run) {
  if (run.drives) run.files.setDrives(DriveMap::parse(*run.drives));
  run.stopSignals.stopIfAsked();
  const DryRun found = previewMove(run.files, makeListName(run.words.inputDir),
                                   makeListName(run.words.outputDir), run.words.archiveExt,
                                   run.words.only);
  run.entriesMoved = found.entries;
  if (run.output != nullptr) {
    const std::string text = describeDryRun(found, run.output->isTerminal(1));
    run.output->writeAll(1, text.data(), text.size());
  }
  return 0;
}

// Steps 2 to 10 of a run; any failure leaves by a RunError. Returns the
// exit status of the ending it reached.
int performRun(Run& run) {
  Console& console = run.console;
  run.listName.clear();
  run.words = readCommandWords(run.arguments);
  if (!run.words.areasFile.empty()) return runBoard(run);
  switch (run.words.ask) {
    case WordsAsk::kVersion:
      printBanner(console, kSyntaxNotice);
      return 0;
    case WordsAsk::kSyntax:
      printSyntaxScreen(console);
      return 0;
    case WordsAsk::kHelp:
      printSyntaxScreen(console);
      printHelp(console);
      return 0;
    case WordsAsk::kMisuse:
      printSyntaxScreen(console);
      return kUsageStatus;
    case WordsAsk::kDryRun:
      return dryRun(run);
    case WordsAsk::kRun:
      break;
  }

  if (run.area == nullptr) printBanner(console, kRunNotice);
  console.printLine("");
  console.setColor(kLightCyan, 0);
  console.print("Processing: ");
  console.setColor(kBrightWhite, 0);
  run.listName = makeListName(run.words.inputDir);
  run.reachedList = true;
  console.print(screenName(run.listName));
  console.setColor(kBlinkingBrightWhite, 0);
  console.printLine(" ...");

  // A drive map in doubt ends the run before any list is looked for.
  if (run.drives) run.files.setDrives(DriveMap::parse(*run.drives));
  // A stop asked for before the lists are touched ends the run here.
  run.stopSignals.stopIfAsked();
  run.files.setLockNotice([&console] { printLockWait(console); });
  InboundList inbound(run.files, run.listName);
  takeInboundList(inbound, run.table);
  // Entries written since the read, by someone who took no lock, are not
  // emptied away unseen.
  if (!run.table.holdsSomethingToMove()) inbound.takeGrowth(run.table);
  int status = 0;
  if (run.table.holdsSomethingToMove()) {
    status = transfer(run, inbound);
  } else {
    // An empty list is left as it is, its time too.
    inbound.emptyUnlessEmpty(journalLeftBehind(run));
    tidyAfterKilledRun(run, inbound);
    printNothingToDo(console);
    run.logPriority = LOG_INFO;
    run.logLine = "nothing to do in " + inbound.hostPath();
  }

  if (run.area == nullptr) printClosingLine(console);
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

// The error a run ends on, for the log and, where no one may be watching
// the screen, for standard error: its number, its text, where on the host
// it was met (the list being handled, where the failure does not say) and
// the host's cause.
void logError(Run& run, const RunError& error) {
  const int code = error.code();
  const std::string place = !error.hostPath().empty() ? error.hostPath()
                            : run.reachedList         ? loggedListName(run)
                                                      : "";
  const std::string cause = causeOfFailure(run, error);
  std::string why;
  if (!cause.empty()) why += ": " + cause;
  if (!error.detail().empty()) why += ": " + error.detail();
  const std::string number =
      "error " + std::to_string(code) + " (" + std::string(errorMessageText(code)) + ")";
  if (run.reachedList) {
    run.logPriority = LOG_ERR;
    run.logLine = number + " with " + place + why;
  }
  const std::string told = number + (place.empty() ? "" : ": " + place) + why;
  if (run.area != nullptr) run.area->failure = told;
  // At a terminal the error screen says it.
  if (run.errorOutput != nullptr && !run.errorOutput->isTerminal(2))
    run.errorLine = "tamrik: " + told;
}

// The last steps of every ending: the display and the break keys go back
// as they were found, the outcome is told, and then the stop signals go
// back, where one held or asked for meanwhile ends the process.
void giveBack(Run& run) {
  if (run.area == nullptr) {
    run.console.finish();
    run.breakKeys.restore();
  }
  if (!run.errorLine.empty() && run.errorOutput != nullptr) {
    const std::string line = loggedLine(run.errorLine) + "\n";
    run.errorOutput->writeAll(2, line.data(), line.size());
  }
  if (!run.logLine.empty()) run.log->record(run.logPriority, run.logLine);
  if (run.area == nullptr) run.stopSignals.release();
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
  logError(run, error);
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
  if (run.area != nullptr) {
    // The board tells it in the area's place, and goes on.
    logError(run, error);
    const int status = endRun(run);
    return status == 0 ? exitStatusFor(error.code()) : status;
  }
  const int shown = state.lastError;
  try {
    showErrorScreen(run.console, shown);
  } catch (...) {
    return endWithFatalReport(run, asRunError(std::current_exception()));
  }
  logError(run, error);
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
  if (run.area != nullptr) run.area->stoppedBy = signal;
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

void showSyntaxScreen(Console& console) { printSyntaxScreen(console); }

void showClosingLine(Console& console) { printClosingLine(console); }

int runProgram(Run& run) {
  installErrorTrap(run.errors);
  int status = 0;
  int stoppedBy = 0;
  try {
    // Watched first: a Ctrl-C the moment the keys change is noted.
    const StopsEndTheSteps steps(run.stopSignals);
    if (run.area == nullptr) run.breakKeys.switchOff();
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
