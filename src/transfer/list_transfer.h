#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "errors/run_error.h"
#include "textfile/text_file.h"
#include "transfer/duplicate_check.h"
#include "transfer/extension_rewrite.h"
#include "transfer/inbound_intake.h"

namespace tamrik {

// Where moveEntries raises a failure that came once the entries had moved:
// they stay moved, and the run ends as finished, saying so.
inline constexpr FailureLocation kFailedAfterMove{Subsystem::kTransfer, 32};

// What a run is told of the entries it moves besides their count: each
// moved line, as written and as read, where `eachMoved` is given, read
// again for it once its lines are on the disk; and `readOutbound`, where
// given, called once the entries have moved and before the outbound list
// is let go, with its text as it stood before their lines (empty for a
// list replaced by its own lines).
struct MoveChecks {
  std::function<void(std::string_view written, std::string_view read)> eachMoved;
  std::function<void(const OutboundText&)> readOutbound;
};

// Moves the inbound list's lines taken, rewritten on the way (`only` as
// rewrittenEntry takes it), to the outbound list and only then empties the
// inbound list. Lines someone added to the inbound list meanwhile go
// along, rewritten too. When both names reach the same file, it is
// replaced by the lines alone in one step. Returns why the append went
// without an undo journal, or nothing where it had one (or needed none). A
// failure of `checks.readOutbound` comes once the entries have moved
// (kFailedAfterMove).
std::string moveEntries(TextFileTable& files, InboundList& inbound,
                        const std::string& outboundName, std::string_view archiveExt,
                        std::span<const std::string> only = {}, const MoveChecks& checks = {});

// With nothing to move, a run still tidies up after one that was killed
// just after its emptying: the outbound list's finished undo journal goes.
// The list itself is not opened, nothing is judged but the inbound list
// held at `sourceFd`, and nothing here raises.
void tidyOutbound(TextFileTable& files, const std::string& outboundName, int sourceFd);

}  // namespace tamrik
