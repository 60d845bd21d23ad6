#include "transfer/list_transfer.h"

#include <cstddef>
#include <cstdint>
#include <optional>

#include "append/undo_recovery.h"
#include "errors/host_errors.h"
#include "errors/run_error.h"
#include "transfer/extension_rewrite.h"
#include "transfer/list_replace.h"
#include "transfer/outbound_append.h"

namespace tamrik {
namespace {

constexpr std::uint16_t kStepCompare = 31;

// Gives the checks each line of stretches `from` onwards, as written and
// as read.
void tellMoved(const MoveChecks& checks, const InboundList& inbound, std::size_t from,
               EntryRewrite& rewrite) {
  if (!checks.eachMoved) return;
  std::string written;
  const auto each = [&](std::string_view line) {
    written.clear();
    rewrite.write(line, [&](std::string_view part) { written += part; });
    checks.eachMoved(written, line);
  };
  inbound.readAgain(from, each);
}

// The checks' read of the outbound list, which the entries have reached:
// a failure of it is one after the move.
std::optional<RunError> readOutbound(const MoveChecks& checks, const OutboundText& text) {
  if (!checks.readOutbound) return std::nullopt;
  try {
    checks.readOutbound(text);
  } catch (const RunError& error) {
    return RunError(error.code(), kFailedAfterMove, "the duplicate check could not read it")
        .at(error.hostPath())
        .because(error.cause(), error.hostErrno());
  }
  return std::nullopt;
}

// Takes out of the inbound list, which is also the outbound one, what a
// killed run's append to it left there, and takes the list again where it
// did.
void takeBackCutOffAppend(FileSystem& fs, InboundList& inbound) {
  FileStatus list;
  if (const int rc = fs.status(inbound.descriptor(), list); rc < 0)
    raiseHostFailure(FileStep::kReadWrite, rc, {Subsystem::kTransfer, kStepCompare});
  const std::optional<UndoRecord> left =
      takeInboundUndoJournal(fs, inbound.hostPath(), list, inbound.descriptor());
  if (!left) return;
  FileStatus rebuilt;
  const bool replaced =
      undoAppend(fs, inbound.descriptor(), inbound.hostPath(), list, *left, &rebuilt);
  settleUndoJournal(fs, inbound.hostPath(), left->journal);
  inbound.takeAgain(replaced ? &rebuilt : nullptr);
}

// The same list: it is replaced by its lines alone, growth included.
void replaceByItsLines(FileSystem& fs, InboundList& inbound, EntryRewrite& rewrite,
                       const MoveChecks& checks) {
  inbound.takeGrowth();
  replaceList(fs, inbound, rewrite);
  tellMoved(checks, inbound, 0, rewrite);
  // No text of its own stands before the lines.
  if (checks.readOutbound) checks.readOutbound({});
}

}  // namespace

std::string moveEntries(TextFileTable& files, InboundList& inbound,
                        const std::string& outboundName, std::string_view archiveExt,
                        std::span<const std::string> only, const MoveChecks& checks) {
  FileSystem& fs = files.fileSystem();
  EntryRewrite rewrite(archiveExt, only);
  // Look. The outbound list is looked up once, into a descriptor, and
  // judged by it. A lookup that fails ends the run: taken for a missing
  // list, it would let one list be appended to itself.
  const TextFileTable::LookedAt looked = files.lookBeforeAppend(outboundName, kOutboundFile);
  const std::string& outboundPath = looked.hostPath;
  if (looked.fd >= 0) fs.close(looked.fd);
  // Judged before the take-back, which may put a new file in its place.
  const bool sameList = looked.fd >= 0 && sameFile(looked.status, inbound.identity());
  // A killed append of another run to this list is taken out before its
  // lines are replaced or moved, or they would keep it: that run's own
  // entries are still where it read them.
  takeBackCutOffAppend(fs, inbound);
  if (sameList) {
    replaceByItsLines(fs, inbound, rewrite, checks);
    return {};
  }

  // Journal and append. The mark comes from the descriptor read, and fails
  // the run before anything is written: a journal without it could never
  // be settled.
  appendOutboundList(files, outboundName, inbound, 0, rewrite,
                     {inbound.mark(), inbound.identity().mode & 0777, inbound.form(),
                      &inbound.textRead(), inbound.descriptor()});
  const std::string withoutJournal = files.file(kOutboundFile).append->withoutJournal();
  bool emptied = false;
  bool disarmed = false;
  try {
    tellMoved(checks, inbound, 0, rewrite);
    // Grow. Lines added meanwhile go along, up to the emptying, and each
    // piece names the inbound text taken so far. The undo journal stands
    // until then: a kill before it finds the inbound list still starting
    // with that text, puts the outbound list back and leaves the entries
    // where they were; one after it finds the text gone and leaves the
    // outbound list as it is. The last look is made under the inbound
    // list's lease, which holds every other open of it off until it is cut
    // down: a line added after it cannot be cut away unread.
    for (int round = 0;; ++round) {
      const std::size_t sent = inbound.stretches();
      const bool grown = inbound.takeGrowth();
      if (!grown && inbound.holdUnchanged()) break;
      // A writer that never pauses: leave the entries where they are.
      if (round == kGrowthRounds) inbound.refuseStillGrowing();
      if (!grown) continue;
      appendOutboundList(files, outboundName, inbound, sent, rewrite);
      tellMoved(checks, inbound, sent, rewrite);
    }
    // Empty. Under the lease: the text behind the outbound list's Ctrl-Z
    // goes back behind the lines, and is synced, before the emptying.
    files.finishAppend(kOutboundFile);
    inbound.empty();
    emptied = true;
    files.disarmAppend(kOutboundFile);
    disarmed = true;
  } catch (...) {
    inbound.letGo();
    // Cut down but not synced, the inbound list may come back whole after
    // a power cut: the journal stays for the next run to tell, and the
    // outbound list keeps the entries.
    if (!emptied && inbound.cutDown()) files.leaveJournal(kOutboundFile);
    // The entries stay where they were read, not in both lists.
    if (!emptied && inbound.holdsText()) files.rollBack(kOutboundFile);
    // Once the inbound list is empty they have moved; closing the list
    // tries the journal's removal once more.
    if (!emptied) throw;
  }
  // Settle.
  const TextFile& outbound = files.file(kOutboundFile);
  const std::optional<RunError> checkFailure =
      readOutbound(checks, {outbound.handle, outbound.append->writeStart(),
                            outbound.append->behind(), outbound.append->form()});
  try {
    files.close(kOutboundFile);
  } catch (const RunError& error) {
    // A journal left behind names an inbound list that has changed since.
    throw RunError(error.code(), kFailedAfterMove,
                   disarmed ? error.detail()
                            : "its undo journal " + undoJournalPath(outboundPath) +
                                  " could not be removed")
        .at(error.hostPath())
        .because(error.cause(), error.hostErrno());
  }
  if (checkFailure) throw *checkFailure;
  return withoutJournal;
}

void tidyOutbound(TextFileTable& files, const std::string& outboundName, int sourceFd) {
  try {
    const std::string path = files.hostPathOf(outboundName);
    if (!path.empty()) dropFinishedUndoJournal(files.fileSystem(), path, sourceFd);
  } catch (const RunError&) {
    // A name that cannot be used has no journal either.
  }
}

}  // namespace tamrik
