#include "transfer/list_transfer.h"

#include "errors/run_error.h"
#include "transfer/extension_rewrite.h"
#include "transfer/list_replace.h"
#include "transfer/outbound_append.h"

namespace tamrik {
namespace {

// Bounds the rounds given to a writer that keeps adding lines.
constexpr int kGrowthRounds = 100;
constexpr std::uint16_t kStepStillGrowing = 30;

bool takeGrowth(InboundList& inbound, LineTable& table,
                std::string_view archiveExt) {
  const std::size_t before = table.count();
  if (!inbound.takeGrowth(table)) return false;
  for (std::size_t i = before; i < table.count(); ++i)
    rewriteExtension(table.bytesOf(i), archiveExt);
  return true;
}

bool sameFile(const FileStatus& a, const FileStatus& b) {
  return a.device == b.device && a.inode == b.inode;
}

}  // namespace

void moveEntries(TextFileTable& files, InboundList& inbound,
                 const std::string& outboundName, LineTable& table,
                 std::string_view archiveExt) {
  FileSystem& fs = files.fileSystem();
  const std::string outboundPath = files.hostPathOf(outboundName);
  FileStatus outbound;
  if (!outboundPath.empty() && fs.statusOf(outboundPath, outbound) == 0 &&
      sameFile(outbound, inbound.identity())) {
    takeGrowth(inbound, table, archiveExt);
    replaceList(fs, inbound.hostPath(), inbound.identity().mode, table);
    return;
  }

  appendOutboundList(files, outboundName, table);
  try {
    // Lines added meanwhile go along. The undo journal goes only once none
    // came, just before the emptying; should some come even then, it is
    // taken anew for them.
    bool armed = true;
    for (int round = 0;; ++round) {
      const std::size_t sent = table.count();
      if (takeGrowth(inbound, table, archiveExt)) {
        // A writer that never pauses: leave the entries where they are.
        if (round == kGrowthRounds)
          throw RunError(kPermissionDenied, {Subsystem::kTransfer, kStepStillGrowing});
        if (!armed) files.armAppend(kOutboundFile);
        armed = true;
        appendOutboundList(files, outboundName, table, sent);
        continue;
      }
      if (!armed) break;
      files.disarmAppend(kOutboundFile);
      armed = false;
    }
    inbound.empty();
  } catch (...) {
    // The entries stay where they were read, not in both lists.
    if (inbound.holdsText()) files.rollBack(kOutboundFile);
    throw;
  }
  files.close(kOutboundFile);
}

}  // namespace tamrik
