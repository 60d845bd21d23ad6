#include "run/dry_run.h"

#include <fcntl.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "errors/host_errors.h"
#include "run/run_log.h"
#include "textfile/append_guard.h"
#include "textfile/text_file_steps.h"
#include "textfile/undo_journal.h"
#include "transfer/extension_rewrite.h"
#include "transfer/inbound_intake.h"
#include "transfer/line_table.h"
#include "transfer/outbound_append.h"

namespace tamrik {
namespace {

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
                   const std::string& outboundName, std::string_view archiveExt) {
  FileSystem& fs = files.fileSystem();
  DryRun run;
  LineTable table;
  FileStatus inboundIdentity;
  LineForm inboundForm = LineForm::kDos;
  {
    // Closed, and so unlocked, as soon as it is read.
    InboundList inbound(files, inboundName, kMaxListText, true);
    takeInboundList(inbound, table);
    run.inboundPath = inbound.hostPath();
    inboundIdentity = inbound.identity();
    inboundForm = inbound.form();
  }
  run.form = inboundForm;
  if (!table.holdsSomethingToMove()) {
    run.nothingToDo = true;
    return run;
  }
  rewriteExtensions(table, archiveExt);
  run.lines = table.count();
  run.entries = countEntries(table);

  const TextFileTable::LookedAt outbound = files.lookBeforeAppend(outboundName, kOutboundFile);
  const Opened closed(fs, outbound.fd);
  run.outboundPath = outbound.hostPath;
  std::string lineEnd(lineEndOf(inboundForm));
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
      const WritingPosition at = findWritingPosition(fs, outbound.fd, inboundForm);
      run.form = at.form;
      run.position = at.writeStart;
      if (at.keepsBehind) run.keptBehind = at.behind.size();
      lineEnd = lineEndOf(at.form);
      if (at.needsLineEnd) run.written += lineEnd;
      FileStatus journal;
      run.journalBeside = fs.statusOfName(undoJournalPath(outbound.hostPath), journal) == 0;
    }
  }
  for (std::size_t i = 0; i < table.count(); ++i) {
    run.written += table.line(i);
    run.written += lineEnd;
  }
  return run;
}

std::string describeDryRun(const DryRun& run, bool forTerminal) {
  std::string text = "inbound list: " + run.inboundPath + "\n";
  if (run.nothingToDo) return text + "nothing to do: the inbound list would be emptied\n";
  text += "outbound list: " + run.outboundPath;
  if (run.outboundMissing) text += " (missing: it would be created)";
  if (run.sameList) text += " (the same list: it would be replaced by its lines alone)";
  text += "\n";
  text += std::string("form: ") + (run.form == LineForm::kUnix ? "Unix" : "DOS") + "\n";
  text += "writing position: " + std::to_string(run.position) + "\n";
  if (run.keptBehind > 0)
    text += "kept behind the new lines: " + std::to_string(run.keptBehind) +
            " bytes from a Ctrl-Z on\n";
  if (run.journalBeside)
    text += "undo journal: " + undoJournalPath(run.outboundPath) +
            " (the run applies it first, drops it, or ends on error 75 if it does not trust it)\n";
  text += "lines: " + std::to_string(run.lines) + " (" + std::to_string(run.entries) +
          (run.entries == 1 ? " entry)\n" : " entries)\n");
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
