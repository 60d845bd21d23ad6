#include "textfile/undo_journal.h"

#include <gtest/gtest.h>

#include "crash/list_audit.h"

namespace tamrik {
namespace {

using testing::numberedEntries;

// A list as a crash and then another program left it, and what taking the
// cut-off append out of it must leave.
struct Left {
  const char* name;
  std::string before;    // the list when the append began
  std::string appended;  // what the append was to write
  std::string found;     // the list after the crash
  std::string after;     // once the append is taken out
  // What the append writes back behind its lines, as a piece of its own:
  // the text that stood behind the Ctrl-Z.
  std::string behind = "";
};

TEST(UndoJournal, TakesOutOnlyTheAppendsOwnBytes) {
  const std::string big = numberedEntries(1, 200);  // over a 4 KiB block
  const std::string toEdge = big.substr(0, 4096 - 5);  // up to the block's edge
  const std::string outsider = "X.ZIP  added by another program\r\n";
  const Left cases[] = {
      {"nothing written", "OLD\r\n", big, "OLD\r\n", "OLD\r\n"},
      {"all written", "OLD\r\n", big, "OLD\r\n" + big, "OLD\r\n"},
      {"cut at a block's edge", "OLD\r\n", big, "OLD\r\n" + toEdge, "OLD\r\n"},
      {"the size without the data", "OLD\r\n", big, "OLD\r\n" + std::string(big.size(), '\0'),
       "OLD\r\n"},
      {"the data over the Ctrl-Z without the size", "OLD\r\n\x1A", big, "OLD\r\nG",
       "OLD\r\n\x1A"},
      {"the first block lost, the second kept", "OLD\r\n", big,
       "OLD\r\n" + std::string(toEdge.size(), '\0') + big.substr(toEdge.size()), "OLD\r\n"},
      {"another line after the whole append", "OLD\r\n", big, "OLD\r\n" + big + outsider,
       "OLD\r\n" + outsider},
      {"another line ending the cut-off line first", "OLD\r\n", big,
       "OLD\r\n" + toEdge + "\r\n" + outsider, "OLD\r\n" + outsider},
      {"another line glued to the cut-off line", "OLD\r\n", big, "OLD\r\n" + toEdge + outsider,
       "OLD\r\n" + outsider},
      {"another line at the Ctrl-Z, nothing written", "OLD\r\n\x1A", big, "OLD\r\n" + outsider,
       "OLD\r\n" + outsider + "\x1A"},
      {"another line after an unended one, nothing written", "OLD", "\r\n" + big,
       "OLD\r\n" + outsider, "OLD\r\n" + outsider},
      {"another line glued to an unended one", "OLD", "\r\n" + big, "OLD" + outsider,
       "OLD\r\n" + outsider},
      {"another line in a list the append created", "", big, outsider, outsider},
      // Text behind the Ctrl-Z: the append writes it back behind its lines.
      {"all written, the text behind the Ctrl-Z too", "OLD\r\n\x1AHID\r\n", big,
       "OLD\r\n" + big + "\x1AHID\r\n", "OLD\r\n\x1AHID\r\n", "\x1AHID\r\n"},
      {"another line before the text behind the Ctrl-Z", "OLD\r\n\x1AHID\r\n", big,
       "OLD\r\n" + big + outsider + "\x1AHID\r\n", "OLD\r\n" + outsider + "\x1AHID\r\n",
       "\x1AHID\r\n"},
      {"another line over the text behind the Ctrl-Z", "OLD\r\n\x1AHID\r\n", big,
       "OLD\r\n" + big + outsider, "OLD\r\n" + outsider + "\x1AHID\r\n", "\x1AHID\r\n"},
  };
  for (const Left& c : cases) {
    UndoRecord record;
    record.size = static_cast<off_t>(c.before.size());
    record.writeStart = static_cast<off_t>(c.before.find('\x1A') == std::string::npos
                                               ? c.before.size()
                                               : c.before.find('\x1A'));
    const auto start = static_cast<std::size_t>(record.writeStart);
    record.overwritten = c.before.substr(start);
    record.head = c.appended.substr(0, record.overwritten.size());
    record.pieces = {describePiece(record.writeStart, c.appended)};
    if (!c.behind.empty())
      record.pieces.push_back(describePiece(
          record.writeStart + static_cast<off_t>(c.appended.size()), c.behind));
    const std::string tail = c.found.substr(start);
    const std::optional<std::size_t> foreign = foreignStart(record, tail);
    const std::string after =
        foreign ? withoutAppend(c.found.substr(0, start), tail.substr(*foreign), record)
                : c.before;
    EXPECT_EQ(after, c.after) << c.name;
  }
}

TEST(UndoJournal, APieceGivenInPartsIsThePieceGivenWhole) {
  const std::string bytes = numberedEntries(1, 400);
  for (const off_t offset : {off_t{0}, off_t{5}, off_t{4095}, off_t{4096}}) {
    for (const std::size_t partLength : {std::size_t{1}, std::size_t{700}, std::size_t{4096}}) {
      PieceSummer summer(offset);
      for (std::size_t at = 0; at < bytes.size(); at += partLength)
        summer.add(std::string_view(bytes).substr(at, partLength));
      const AppendedPiece parts = summer.finish(), whole = describePiece(offset, bytes);
      EXPECT_EQ(parts.sums, whole.sums) << offset << " " << partLength;
      EXPECT_EQ(parts.length, whole.length);
    }
  }
}

}  // namespace
}  // namespace tamrik
