#include "run/dry_run.h"

#include <fcntl.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "append/append_guard.h"
#include "append/undo_recovery.h"
#include "errors/host_errors.h"
#include "errors/run_error.h"
#include "run/run_log.h"
#include "textfile/text_file_steps.h"
#include "transfer/duplicate_check.h"
#include "transfer/extension_rewrite.h"
#include "transfer/inbound_intake.h"
#include "transfer/line_table.h"
#include "transfer/missing_files.h"
#include "transfer/outbound_append.h"

namespace tamrik {
namespace {

// The look at the inbound list before its journal is judged.
constexpr FailureLocation kLookAtInbound{Subsystem::kRun, 80};

// Closes a descriptor the dry run opened, whichever way it leaves.
class Opened {
 public:
  Opened(FileSystem& fs, int fd) : fs_(fs), fd_(fd) {}
  ~Opened() {
    if (fd_ >= 0) fs_.close(fd_);
  }
  Opened(const Opened&) = delete;
  Opened& operator=(const Opened&) = delete;

 private:
  FileSystem& fs_;
  int fd_;
};

}  // namespace

DryRun previewMove(TextFileTable& files, const std::string& inboundName,
                   const std::string& outboundName, std::string_view archiveExt,
                   bool ifPresent, std::span<const std::string> only,
                   const EntryChecks& checks) {
  FileSystem& fs = files.fileSystem();
  DryRun run;
  // Held until a journal beside the outbound list is judged by it.
  InboundList inbound(files, inboundName, true);
  try {
    inbound.take();
  } catch (const RunError& error) {
    if (!ifPresent || error.code() != kFileNotFound || error.cause() != HostCause::kNoSuchFile)
      throw;
    run.inboundMissing = true;
    run.inboundPath = error.hostPath();
  }
  if (!run.inboundMissing) run.inboundPath = inbound.hostPath();
  const FileStatus inboundIdentity = inbound.identity();
  const LineForm inboundForm = inbound.form();
  run.form = inboundForm;
  if (!inbound.holdsSomethingToMove()) {
    // The run looks at the outbound list's directory even then.
    const TextFileTable::LookedAt outbound = files.lookBeforeAppend(outboundName, kOutboundFile);
    const Opened closed(fs, outbound.fd);
    run.outboundPath = outbound.hostPath;
    run.nothingToDo = true;
    return run;
  }
  // A preview holds the lines it shows, as they would be written.
  LineTable table;
  std::vector<RenamedEntry> renamed;
  EntryRewrite rewrite(archiveExt, only);
  std::string written;
  const auto each = [&](std::string_view line) {
    written.clear();
    rewrite.write(line, [&](std::string_view part) { written += part; });
    if (written != line) {
      run.rewritten.emplace_back(line, written);
      if (checks.missing) renamed.push_back({table.count(), std::string(*entryName(line))});
    }
    table.add(written);
  };
  inbound.readAgain(0, each);
  run.lines = inbound.lines();
  run.entries = inbound.entries();

  const TextFileTable::LookedAt outbound = files.lookBeforeAppend(outboundName, kOutboundFile);
  const Opened closed(fs, outbound.fd);
  run.outboundPath = outbound.hostPath;
  // A journal beside the inbound list that the run may not act on ends it
  // here, as it does the run.
  FileStatus held;
  if (const int rc = fs.status(inbound.descriptor(), held); rc < 0)
    throw hostFailure(FileStep::kReadWrite, rc, kLookAtInbound)
        .at(inbound.hostPath());
  const JournalPreview besideInbound = previewUndoJournal(
      fs, inbound.hostPath(), inbound.descriptor(), held, inbound.descriptor(), inboundForm);
  if (besideInbound.kind == JournalPreview::kRefused) throw *besideInbound.refusal;
  std::string lineEnd(lineEndOf(inboundForm));
  // The outbound list's own text, for the duplicate check: none for a list
  // to be created or one replaced by its lines alone.
  OutboundText before;
  std::string behind;
  if (outbound.fd < 0) {
    // A created list's name is synced with its directory, which the run
    // opens for reading to do so: where it may not (a directory that may
    // be searched but not listed), the run ends on that, the list removed
    // again, and so does this.
    const int directory = fs.open(directoryOf(outbound.hostPath), O_RDONLY | O_DIRECTORY);
    if (directory < 0)
      throw hostFailure(FileStep::kCreate, directory,
                        {Subsystem::kTextFile, text_file_step::kCreate})
          .at(outbound.hostPath);
    fs.close(directory);
    run.outboundMissing = true;
  } else {
    run.sameList = sameFile(outbound.status, inboundIdentity);
    if (!run.sameList) {
      files.waitForLock(outbound.fd, true);
      const std::string journal = undoJournalPath(outbound.hostPath);
      const JournalPreview left = previewUndoJournal(fs, outbound.hostPath, outbound.fd,
                                                     outbound.status, inbound.descriptor(), inboundForm);
      switch (left.kind) {
        case JournalPreview::kNone:
          if (fs.mayCreateIn(directoryOf(outbound.hostPath)) < 0)
            run.journal = "none may be made in " + directoryOf(outbound.hostPath) +
                          ": the run appends without one, safe from failures but not from kills";
          break;
        case JournalPreview::kDropped:
          run.journal = journal + ": its append was finished or never began; it is dropped";
          break;
        case JournalPreview::kTakenOut:
          run.journal = journal + ": a killed run's append is taken out first (" +
                        std::to_string(outbound.status.size - left.after.size) +
                        " bytes); the position is where that leaves the list";
          break;
        case JournalPreview::kRefused:
          throw *left.refusal;
      }
      const WritingPosition at = left.kind == JournalPreview::kTakenOut
                                     ? left.after
                                     : findWritingPosition(fs, outbound.fd, inboundForm);
      run.form = at.form;
      run.position = at.writeStart;
      if (at.keepsBehind) run.keptBehind = at.behind.size();
      lineEnd = lineEndOf(at.form);
      if (at.needsLineEnd) run.written += lineEnd;
      if (at.keepsBehind) behind = at.behind;
      before = {outbound.fd, at.writeStart, behind, at.form};
    }
  }
  // Read while the shared lock holds the list as it was judged.
  run.duplicateRule = checks.duplicates;
  if (checks.duplicates != DuplicateRule::kOff)
    run.duplicates = findDuplicates(fs, table, before, checks.duplicates);
  if (checks.missing)
    run.missing = findMissingFiles(
        fs, table, renamed,
        std::vector<std::string>{directoryOf(run.inboundPath), directoryOf(run.outboundPath)});
  for (std::size_t i = 0; i < table.count(); ++i) {
    run.written += table.line(i);
    run.written += lineEnd;
  }
  return run;
}

std::string describeDryRun(const DryRun& run, bool forTerminal) {
  std::string text = "inbound list: " + shownLine(run.inboundPath);
  if (run.inboundMissing) text += " (missing)";
  text += "\n";
  if (run.inboundMissing) return text + "nothing to do: there is no inbound list\n";
  if (run.nothingToDo) return text + "nothing to do: the inbound list would be emptied\n";
  text += "outbound list: " + shownLine(run.outboundPath);
  if (run.outboundMissing) text += " (missing: it would be created)";
  if (run.sameList) text += " (the same list: it would be replaced by its lines alone)";
  text += "\n";
  text += std::string("form: ") + (run.form == LineForm::kUnix ? "Unix" : "DOS") + "\n";
  text += "writing position: " + std::to_string(run.position) + "\n";
  if (run.keptBehind > 0)
    text += "kept behind the new lines: " + std::to_string(run.keptBehind) +
            " bytes from a Ctrl-Z on\n";
  if (!run.journal.empty()) text += "undo journal: " + shownLine(run.journal) + "\n";
  if (!run.rewritten.empty())
    text += "rewritten: " + std::to_string(run.rewritten.size()) +
            (run.rewritten.size() == 1 ? " line\n" : " lines\n");
  for (const auto& [before, after] : run.rewritten)
    text += "- " + shownLine(before) + "\n+ " + shownLine(after) + "\n";
  text += "lines: " + std::to_string(run.lines) + " (" + std::to_string(run.entries) +
          (run.entries == 1 ? " entry)\n" : " entries)\n");
  if (run.duplicates)
    text += "duplicates: " + shownLine(duplicatesText(*run.duplicates, run.duplicateRule)) + "\n";
  if (run.missing) text += "missing files: " + shownLine(missingText(*run.missing)) + "\n";
  if (!forTerminal) return text + run.written;
  const std::string_view lineEnd = lineEndOf(run.form);
  std::string_view written = run.written;
  while (!written.empty()) {
    const std::size_t end = written.find(lineEnd);
    text += loggedLine(written.substr(0, end));
    text += '\n';
    written.remove_prefix(end == std::string_view::npos ? written.size() : end + lineEnd.size());
  }
  return text;
}

}  // namespace tamrik
