// What a run would do to the lists, found by reading alone: both lists are
// opened for reading only, each under a shared lock for as long as it is
// read, and nothing is created, written or journalled anywhere.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "listtext/line_form.h"
#include "textfile/text_file.h"
#include "transfer/entry_report.h"

namespace tamrik {

struct DryRun {
  std::string inboundPath;
  std::string outboundPath;
  bool nothingToDo = false;     // no line holds anything: the run only empties
  bool inboundMissing = false;  // with ifPresent: no inbound list, nothing to do
  bool sameList = false;        // both names reach one list: it is replaced by its lines
  bool outboundMissing = false;  // the run would create it
  // What the run does first with an undo journal beside the outbound list:
  // one line, empty where none stands.
  std::string journal;
  LineForm form = LineForm::kDos;  // the form the lines are written in
  off_t position = 0;           // where the append starts
  std::size_t keptBehind = 0;   // bytes from a Ctrl-Z on, put back behind the lines
  std::size_t lines = 0;
  std::size_t entries = 0;
  // Each line the rewrite changes: before and after.
  std::vector<std::pair<std::string, std::string>> rewritten;
  std::string written;          // the bytes written at `position`, line ends included
  // What the checks asked for found, once made.
  DuplicateRule duplicateRule = DuplicateRule::kOff;
  std::optional<EntryReport> duplicates;
  std::optional<EntryReport> missing;
};

// Reads both lists as a run of these words would, and raises what it
// would raise on the way there, a journal it would refuse included; with
// `ifPresent`, a missing inbound list is nothing to do, as in the run. The
// writing position is the one the run writes at: after a killed run's
// append is taken out, where a journal says so.
DryRun previewMove(TextFileTable& files, const std::string& inboundName,
                   const std::string& outboundName, std::string_view archiveExt,
                   bool ifPresent = false, std::span<const std::string> only = {},
                   const EntryChecks& checks = {});

// The dry run as plain lines, each ended in a LF: the two lists (their
// control bytes escaped, as shownLine has them), the form and position,
// each rewritten line before (`- `) and after (`+ `) as shownLine has it,
// and then `written` exactly, or escaped as the log escapes a line
// (`forTerminal`), a LF after each line. The checks' reports come before
// `written`, each on a line of its own.
std::string describeDryRun(const DryRun& run, bool forTerminal);

}  // namespace tamrik
