#include "run/board_run.h"

#include <syslog.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "run/areas_file.h"
#include "run/run_log.h"

namespace tamrik {
namespace {

constexpr int kLightRed = 12;
constexpr int kBrightWhite = 15;
constexpr int kUsageStatus = 2;

// The words of the command line that every area takes: all of them but
// --areas and its file.
std::vector<std::string> sharedWords(const std::vector<std::string>& arguments) {
  std::vector<std::string> shared;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& word = arguments[i];
    if (word == "-a" || word == "--areas") {
      ++i;
    } else if (!word.starts_with("--areas=")) {
      shared.push_back(word);
    }
  }
  return shared;
}

// An area's words as a run takes them: the shared ones, then the line's
// options (which may also stand behind its directories), then the rest.
std::vector<std::string> areaWords(const std::vector<std::string>& shared,
                                   const std::vector<std::string>& line) {
  std::vector<std::string> words = shared;
  std::vector<std::string> rest;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (!line[i].starts_with("--")) {
      rest.push_back(line[i]);
      continue;
    }
    words.push_back(line[i]);
    if (line[i] != "--only") continue;
    // Ending the line without its value, it is the misuse, and takes no
    // directory for one.
    if (i + 1 == line.size()) return words;
    words.push_back(line[++i]);
  }
  words.insert(words.end(), rest.begin(), rest.end());
  return words;
}

std::string counted(std::size_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

// What is wrong with an area's line, or empty when a run takes it.
std::string misuseOf(const Run& board, const std::vector<std::string>& shared,
                     const AreaLine& area) {
  if (area.words.size() == 1) return "one word; an area needs an inbound and an outbound directory";
  const CommandWords read = readCommandWords(areaWords(shared, area.words), board.utf8Words);
  if (!read.misuse.empty()) return read.misuse;
  if (!read.areasFile.empty()) return "--areas in an area: an areas file names no other";
  if (read.ask != board.words.ask)
    return "-n in an area: a dry run is asked for on the command line";
  return {};
}

struct Tally {
  std::size_t areas = 0;
  std::size_t failed = 0;
  std::size_t moved = 0;
  int status = 0;           // the first failed area's
  std::size_t firstFailedLine = 0;
  int stoppedBy = 0;
};

// One area as a run of its own, over the host's calls behind a gate of its
// own; the board's display, keys and log.
void runArea(Run& board, const std::vector<std::string>& shared, const AreaLine& line,
             const std::string& areasPath, Tally& tally) {
  auto area = std::make_unique<Run>(board.console, board.breakKeys, board.report, board.host,
                                    areaWords(shared, line.words));
  area->utf8Words = board.utf8Words;
  area->drives = board.drives;
  area->errorOutput = board.errorOutput;
  area->output = board.output;
  area->userName = board.userName;
  area->log = board.log;
  AreaOutcome outcome;
  area->area = &outcome;
  const bool dryRun = board.words.ask == WordsAsk::kDryRun;
  if (dryRun && board.output != nullptr) {
    const std::string heading = "area: " + shownLine(areasPath) + " line " +
                                std::to_string(line.line) + "\n";
    board.output->writeAll(1, heading.data(), heading.size());
  }
  const int status = runProgram(*area);
  // A signal held over the area's changes, or one that stopped it, now
  // reaches the board's watch.
  area->stopSignals.release();
  ++tally.areas;
  tally.moved += area->entriesMoved;
  if (outcome.stoppedBy != 0) {
    tally.stoppedBy = outcome.stoppedBy;
    return;
  }
  if (status == 0) return;
  ++tally.failed;
  if (tally.status == 0) {
    tally.status = status;
    tally.firstFailedLine = line.line;
  }
  if (outcome.failure.empty()) return;
  if (dryRun) {
    if (board.output == nullptr) return;
    const std::string told = shownLine(outcome.failure) + "\n";
    board.output->writeAll(1, told.data(), told.size());
    return;
  }
  if (!screenShowsErrors(board)) return;
  board.console.setColor(kLightRed, 0);
  board.console.printLine(shownLine(outcome.failure));
}

std::string summaryOf(const Tally& tally, bool dryRun) {
  return counted(tally.areas, "area", "areas") + ", " +
         counted(tally.moved, "entry", "entries") + (dryRun ? " to move, " : " moved, ") +
         counted(tally.failed, "area", "areas") + " failed";
}

}  // namespace

int runBoard(Run& run) {
  const bool dryRun = run.words.ask == WordsAsk::kDryRun;
  if (run.drives) run.files.setDrives(DriveMap::parse(*run.drives));
  run.listName = run.words.areasFile;
  // Refused or unreadable, the file is logged as a list would be.
  run.reachedList = !dryRun;
  const AreasFile file = readAreasFile(run.files, run.words.areasFile, run.userName);
  run.reachedList = false;
  const std::vector<std::string> shared = sharedWords(run.arguments);
  std::size_t badLine = file.unsplitLine;
  std::string misuse = badLine != 0 ? "a double quote is not closed" : "";
  for (const AreaLine& area : file.areas) {
    if (badLine != 0 && badLine < area.line) break;
    if (std::string why = misuseOf(run, shared, area); !why.empty()) {
      badLine = area.line;
      misuse = why;
      break;
    }
  }
  if (badLine != 0) {
    if (screenShowsErrors(run)) showSyntaxScreen(run.console);
    run.errorLine = "tamrik: usage: " + file.hostPath + " line " + std::to_string(badLine) + ": " +
                    misuse;
    return kUsageStatus;
  }

  const bool shown = !dryRun && !run.words.quiet;
  if (shown) printBanner(run.console, kRunNotice);
  Tally tally;
  for (const AreaLine& area : file.areas) {
    runArea(run, shared, area, file.hostPath, tally);
    if (tally.stoppedBy != 0) break;
    try {
      run.stopSignals.stopIfAsked();
    } catch (const StopRequest& stop) {
      tally.stoppedBy = stop.signal;
      break;
    }
  }

  std::string summary = summaryOf(tally, dryRun);
  if (tally.stoppedBy != 0)
    summary += ", stopped by signal " + std::to_string(tally.stoppedBy);
  if (dryRun) {
    if (run.output != nullptr) {
      const std::string text = "areas: " + summary + "\n";
      run.output->writeAll(1, text.data(), text.size());
    }
  } else {
    if (shown) {
      run.console.setColor(kBrightWhite, 0);
      run.console.printLine("");
      run.console.printLine(summary);
      showClosingLine(run.console);
      run.console.setColor(7, 0);
    }
    run.logPriority = tally.failed == 0 && tally.stoppedBy == 0 ? LOG_INFO : LOG_ERR;
    run.logLine = "areas of " + file.hostPath + ": " + summary;
    if (tally.firstFailedLine != 0)
      run.logLine += ", the first on line " + std::to_string(tally.firstFailedLine);
  }
  if (tally.stoppedBy != 0) return 128 + tally.stoppedBy;
  return tally.status;
}

}  // namespace tamrik
