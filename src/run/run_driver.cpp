#include "run/run_driver.h"

#include <syslog.h>

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "append/journal_format.h"
#include "errors/error_messages.h"
#include "errors/error_screen.h"
#include "errors/host_errors.h"
#include "run/board_run.h"
#include "run/dry_run.h"
#include "transfer/duplicate_check.h"
#include "transfer/extension_rewrite.h"
#include "transfer/inbound_intake.h"
#include "transfer/line_table.h"
#include "transfer/list_transfer.h"
#include "transfer/missing_files.h"
#include "transfer/outbound_append.h"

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
  console.printLine("  tamrik [options] input-directory output-directory [extension]");
  console.printLine("  tamrik [options] -a areas-file");
  console.printLine("  -n, --dry-run  show what a run would append, and change nothing");
  console.printLine("  -q, --quiet    nothing on standard output unless the run fails");
  console.printLine("  --if-present   no inbound list in its directory is nothing to do");
  console.printLine("  --only LIST    rewrite only the old extensions of LIST (arc,arj,lzh)");
  console.printLine("  --duplicates   tell entries already in the scanned list (=base: by base name)");
  console.printLine("  --missing      tell entries whose file is in neither directory");
  console.printLine("  -a, --areas    run every area of the areas file, one a line");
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
  const std::string user =
      error.cause() == HostCause::kJournalOwner ? run.userName(error.owner())
      : namesUser                               ? run.userName(run.files.fileSystem().effectiveUser())
                                                : "";
  return causeText(error.cause(), error.hostErrno(), user);
}

// The list a directory word names. A word with no `\`, no drive and no
// `/` that the DOS rules refuse but that names a directory here is a host
// path (`file.area.1`); a word whose last part is FILES.BBS, in any case,
// and that names no directory is that list. Only the kind of word changes:
// its list is found and opened as any other.
std::string listNameOf(TextFileTable& files, const std::string& word) {
  const std::string listName = makeListName(word);
  const bool plain = word.find_first_of("\\/") == std::string::npos &&
                     !(word.size() >= 2 && word[1] == ':');
  const auto namesDirectory = [&files](const std::string& name) {
    try {
      const std::string path = files.hostPathOf(name);
      FileStatus status;
      return !path.empty() && files.fileSystem().statusOf(path, status) == 0 && status.directory;
    } catch (const RunError&) {
      return false;
    }
  };
  if (plain && files.refusesName(listName) && namesDirectory("./" + word))
    return makeListName("./" + word).substr(2);
  const std::size_t last = word.find_last_of("\\/");
  const std::string_view lastPart =
      std::string_view(word).substr(last == std::string::npos ? 0 : last + 1);
  if (screenName(lastPart) == "FILES.BBS" && !namesDirectory(word))
    return word;
  return listName;
}

// A list that is not in its directory, which is there.
bool isMissingList(const RunError& error) {
  return error.code() == kFileNotFound && error.cause() == HostCause::kNoSuchFile;
}

// The outbound list's directory and the list, where there is one, as the
// append would reach them, and only looked at.
void checkOutbound(TextFileTable& files, const std::string& outboundName) {
  const TextFileTable::LookedAt looked = files.lookBeforeAppend(outboundName, kOutboundFile);
  if (looked.fd >= 0) files.fileSystem().close(looked.fd);
}

// The exit status of an ending on `code`: the number shown, where it is one.
int exitStatusFor(int code) { return code >= 1 && code <= 255 ? code : kUnprintableError; }

// The outbound progress line around the rewrite, then the move itself.
// Returns the exit status: 0, or that of a failure after the entries had
// moved, which the run ends on as finished.
int transfer(Run& run, InboundList& inbound) {
  Console& console = run.console;
  const bool shown = !run.words.quiet;
  if (shown) {
    console.printLine("");
    console.setColor(kLightCyan, 0);
    console.print("Processing: ");
  }
  run.listName.clear();
  run.listName = run.outboundName;
  if (shown) {
    console.setColor(kBrightWhite, 0);
    console.print(screenName(run.listName));
  }
  const EntryChecks& checks = run.words.checks;
  // The checks asked for keep the moved lines as written, and the names
  // the rewrite changed; a run without them keeps no line.
  LineTable moved;
  std::vector<RenamedEntry> renamed;
  MoveChecks moveChecks;
  if (checks.missing || checks.duplicates != DuplicateRule::kOff)
    moveChecks.eachMoved = [&](std::string_view written, std::string_view read) {
      if (checks.missing && written != read)
        renamed.push_back({moved.count(), std::string(*entryName(read))});
      moved.add(written);
    };
  // A report is told only once its check is made.
  std::optional<EntryReport> duplicates;
  if (checks.duplicates != DuplicateRule::kOff)
    moveChecks.readOutbound = [&](const OutboundText& text) {
      duplicates = findDuplicates(run.files.fileSystem(), moved, text, checks.duplicates);
    };
  if (shown) {
    console.setColor(kBlinkingBrightWhite, 0);
    console.printLine(" ...");
  }
  std::optional<RunError> failure;
  std::string withoutJournal;
  try {
    withoutJournal = moveEntries(run.files, inbound, run.listName, run.words.archiveExt,
                                 run.words.only, moveChecks);
  } catch (const RunError& error) {
    if (!failedAfterMove(error)) throw;
    failure = error;
  }
  const std::string outbound = run.files.hostPathOf(run.listName);
  std::optional<EntryReport> missing;
  if (checks.missing && !failure) {
    const std::vector<std::string> directories{directoryOf(inbound.hostPath()),
                                               directoryOf(outbound)};
    try {
      missing = findMissingFiles(run.files.fileSystem(), moved, renamed, directories);
    } catch (const RunError& error) {
      failure = RunError(error.code(), kFailedAfterMove,
                         "the missing-file check could not list " + error.hostPath())
                    .at(error.hostPath())
                    .because(error.cause(), error.hostErrno());
    }
  }
  run.logPriority = LOG_INFO;
  const std::size_t entries = inbound.entries();
  const std::size_t lines = inbound.lines();
  run.entriesMoved = entries;
  run.logLine = "moved " + std::to_string(entries) + (entries == 1 ? " entry" : " entries");
  // Comments and continuation lines go along; the count says so.
  if (lines != entries)
    run.logLine += " (" + std::to_string(lines) + (lines == 1 ? " line)" : " lines)");
  run.logLine += " from " + inbound.hostPath() + " to " + outbound;
  // The checks asked for say what they found, at the line's end; where it
  // is something, the screen and standard error say it too.
  std::string reports;
  std::vector<std::string> found;
  if (duplicates) {
    reports += "; " + duplicatesText(*duplicates, checks.duplicates);
    if (duplicates->count > 0) found.push_back(duplicatesText(*duplicates, checks.duplicates));
  }
  if (missing) {
    reports += "; " + missingText(*missing);
    if (missing->count > 0) found.push_back(missingText(*missing));
  }
  if (shown) {
    console.setColor(kYellow, 0);
    for (const std::string& text : found) console.printLine(shownLine(text));
  }
  const bool toldOnErrorOutput =
      run.errorOutput != nullptr && (run.words.quiet || !run.errorOutput->isTerminal(2));
  if (!failure && withoutJournal.empty()) {
    run.logLine += reports;
    if (!found.empty() && toldOnErrorOutput) run.errorLine = "tamrik: " + run.logLine;
    return 0;
  }
  if (!failure) {
    // Done, but a kill meanwhile could have cut an entry in two: the
    // sysop hears of it where failures are told.
    run.logPriority = LOG_WARNING;
    run.logLine += ", without an undo journal: " + withoutJournal + reports;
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
  run.logLine += reports;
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
  tidyOutbound(run.files, run.outboundName, inbound.descriptor());
}

// Whether a killed run left an undo journal beside the outbound list, for
// the tidying to drop: the inbound list's emptying is on the disk first.
bool journalLeftBehind(Run& run) {
  try {
    const std::string path = run.files.hostPathOf(run.outboundName);
    FileStatus journal;
    return !path.empty() &&
           run.files.fileSystem().statusOfName(undoJournalPath(path), journal) == 0;
  } catch (const RunError&) {
    return false;
  }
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

// A dry run draws no screen and logs nothing: its plain lines go to
// standard output once both lists are read, so an error (on the error
// screen, as in a run) never follows half of them.
int dryRun(Run& run) {
  if (run.drives) run.files.setDrives(DriveMap::parse(*run.drives));
  run.stopSignals.stopIfAsked();
  const DryRun found =
      previewMove(run.files, listNameOf(run.files, run.words.inputDir),
                  listNameOf(run.files, run.words.outputDir), run.words.archiveExt,
                  run.words.ifPresent, run.words.only, run.words.checks);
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
  run.words = readCommandWords(run.arguments, run.utf8Words);
  if (!run.words.areasFile.empty()) return runBoard(run);
  const bool shown = !run.words.quiet;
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
      if (screenShowsErrors(run)) printSyntaxScreen(console);
      run.errorLine = "tamrik: usage: " + run.words.misuse;
      return kUsageStatus;
    case WordsAsk::kDryRun:
      return dryRun(run);
    case WordsAsk::kRun:
      break;
  }

  if (shown) {
    if (run.area == nullptr) printBanner(console, kRunNotice);
    console.printLine("");
    console.setColor(kLightCyan, 0);
    console.print("Processing: ");
    console.setColor(kBrightWhite, 0);
  }
  // Until the words are taken as lists, the typed inbound list names the run.
  run.listName = makeListName(run.words.inputDir);
  run.reachedList = true;
  // A drive map in doubt ends the run before any list is looked for.
  if (run.drives) run.files.setDrives(DriveMap::parse(*run.drives));
  run.listName = listNameOf(run.files, run.words.inputDir);
  run.outboundName = listNameOf(run.files, run.words.outputDir);
  if (shown) {
    console.print(screenName(run.listName));
    console.setColor(kBlinkingBrightWhite, 0);
    console.printLine(" ...");
  }

  // A stop asked for before the lists are touched ends the run here.
  run.stopSignals.stopIfAsked();
  if (shown) run.files.setLockNotice([&console] { printLockWait(console); });
  InboundList inbound(run.files, run.listName);
  bool missing = false;
  std::string missingPath;
  try {
    inbound.take();
  } catch (const RunError& error) {
    if (!run.words.ifPresent || !isMissingList(error)) throw;
    missing = true;
    missingPath = error.hostPath();
  }
  int status = 0;
  bool moves = !missing && inbound.holdsSomethingToMove();
  if (!moves) {
    // A mistyped outbound directory is an error now, not at the first upload.
    run.listName = run.outboundName;
    checkOutbound(run.files, run.outboundName);
    // An empty list is left as it is, its time too; entries written since
    // the read, by someone who took no lock, are taken under the lease and
    // go along after all, never emptied away unseen.
    moves = !missing && !inbound.emptyUnlessEmpty(journalLeftBehind(run));
  }
  if (moves) {
    status = transfer(run, inbound);
  } else {
    tidyAfterKilledRun(run, inbound);
    if (shown) printNothingToDo(console);
    run.logPriority = LOG_INFO;
    run.logLine = missing ? "nothing to do: no inbound list " + missingPath
                          : "nothing to do in " + inbound.hostPath();
  }

  if (const int refused = inbound.leaseRefused(); refused != 0) {
    const std::string why =
        refused == -EAGAIN
            ? "another program kept it open"
            : causeText(causeOfErrno(-refused), -refused,
                        run.userName(run.files.fileSystem().effectiveUser()));
    run.warningLine = "emptied " + inbound.hostPath() + " without a write lease (" + why +
                      "): a line added to it then by a program that takes no lock may be lost";
  }

  if (shown && run.area == nullptr) printClosingLine(console);
  console.setColor(kWhite, 0);
  return status;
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
  if (run.area != nullptr) {
    run.area->failure = told;
    // At a terminal the board's screen says it in the area's place.
    if (!run.console.redirected() && run.errorOutput != nullptr && run.errorOutput->isTerminal(2))
      return;
  }
  // Under the error screen, at a terminal, or alone where no one watches it.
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
    const std::string line = shownLine(run.errorLine) + "\n";
    run.errorOutput->writeAll(2, line.data(), line.size());
  }
  if (!run.logLine.empty()) run.log->record(run.logPriority, run.logLine);
  if (!run.warningLine.empty()) run.log->record(LOG_WARNING, run.warningLine);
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
    if (screenShowsErrors(run)) showErrorScreen(run.console, shown);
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

bool screenShowsErrors(const Run& run) { return !run.words.quiet || !run.console.redirected(); }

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
