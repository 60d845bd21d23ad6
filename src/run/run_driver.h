// The run, from its first step to its end, and every screen but the error
// screen.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "console/console.h"
#include "console/terminal_io.h"
#include "errors/error_trap.h"
#include "errors/fatal_report.h"
#include "host/file_system.h"
#include "run/break_keys.h"
#include "run/command_words.h"
#include "run/first_write_gate.h"
#include "run/run_log.h"
#include "run/stop_signals.h"
#include "textfile/text_file.h"

namespace tamrik {

inline constexpr std::string_view kSyntaxNotice =
    "- moves every entry of an inbound FILES.BBS to a scanned area's list.";
inline constexpr std::string_view kRunNotice =
    "- moving the entries of the inbound list to the scanned list.";
static_assert(kSyntaxNotice.size() == 69 && kRunNotice.size() == 61,
              "the banners are laid out for notices of 69 and 61 characters");

// How one area of a board run ended, for the board to tell.
struct AreaOutcome {
  // The error it ended on, as standard error gives it (without "tamrik: "),
  // or empty.
  std::string failure;
  int stoppedBy = 0;  // the stop signal that ended it
};

// What a run works with, and the run-wide state it keeps until it ends.
struct Run {
  Run(Console& c, BreakKeys& b, ReportChannel& r, FileSystem& fs,
      std::vector<std::string> a)
      : console(c),
        breakKeys(b),
        report(r),
        host(fs),
        gate(fs, [this] { stopSignals.stopIfAsked(); }, [this] { stopSignals.hold(); }),
        files(gate),
        arguments(std::move(a)) {}
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  Console& console;
  BreakKeys& breakKeys;
  ReportChannel& report;
  StopSignals stopSignals;
  // The host's calls themselves: each area of a board run is a run of its
  // own over them, behind its own gate.
  FileSystem& host;
  // Every host call of the run passes here: a stop signal ends the run at
  // its next call until the first change, and is held from then on.
  FirstWriteGate gate;
  TextFileTable files;
  std::vector<std::string> arguments;
  // The arguments come in UTF-8 (the locale's character set).
  bool utf8Words = false;
  // TAMRIK_DRIVES as the program was started with it, if it was set.
  std::optional<std::string> drives;
  // Where a run that finished with something left to mend says so in one
  // line (standard error); none drops the line.
  TerminalIo* errorOutput = nullptr;
  // Where a dry run writes what it found (standard output); none drops it.
  TerminalIo* output = nullptr;
  // The name of a user, for a cause that names the one the run is made as;
  // by number unless told how to look it up (hostUserName).
  std::function<std::string(uid_t)> userName = [](uid_t uid) { return std::to_string(uid); };

  // One area of a board run (board_run.h): the board draws the banner, the
  // closing line and the summary, and keeps the display, the keys and the
  // stop signals; an error is told here, not on the error screen.
  AreaOutcome* area = nullptr;

  CommandWords words;
  std::string listName;
  std::string outboundName;  // the outbound list, once the words are taken as lists
  ErrorState errors;

  // Where the run's outcome is logged, once a list was reached, and what.
  RunLog* log = &noRunLog();
  bool reachedList = false;
  int logPriority = 0;
  std::string logLine;
  // A second line, logged after it (LOG_WARNING): the inbound list emptied
  // without the lease that keeps lockless writers out.
  std::string warningLine;
  // The line for errorOutput, when there is one.
  std::string errorLine;
  // The entries a run moved, or a dry run found to move.
  std::size_t entriesMoved = 0;
};

// Performs the whole run and ends it; returns the exit status: the error
// number shown; that of the failure after the entries had moved, with the
// closing line shown; 2 when the words were refused (readCommandWords); 0
// for every other ending, a dry run's included. A run a stop signal ended
// ends by that signal once it is given back; should the process live on,
// 128 plus its number.
int runProgram(Run& run);

// The end of every ordinary ending: closes what is open, hands the display
// back and puts the break keys back as found. Returns the exit status.
int endRun(Run& run);

void printBanner(Console& console, std::string_view notice);
// Whether the screen shows an error or a misuse: unless -q asks for quiet
// and standard output is not the display, where the line alone says it.
bool screenShowsErrors(const Run& run);
// For a board run, which draws them once for all its areas.
void showSyntaxScreen(Console& console);
void showClosingLine(Console& console);

}  // namespace tamrik
