// The undo journal's reader and the recovery on arbitrary bytes: a journal
// of root's beside a list, both as the input gives them. Whatever the
// journal holds, it is refused (75, the list untouched), dropped, or
// applied; and applied, it leaves the list's text before the writing
// position, then either the bytes the append wrote over, or what followed
// the append's own bytes with at most a line end before it and those
// bytes after it: nothing else.
//
// The input: two bytes giving the list's length (little-endian), the
// list, then the journal.
#include <fcntl.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "append/undo_recovery.h"
#include "errors/run_error.h"
#include "memory_file_system.h"
#include "textfile/text_file.h"

namespace {

using tamrik::testing::MemoryFiles;

constexpr char kList[] = "/F";
constexpr char kJournal[] = "/F.tamrik-undo";
constexpr char kSource[] = "/IN";

void check(bool holds) {
  if (!holds) std::abort();
}

// A file system with the list, its journal, and a source list that the
// seeds' marks name as it is.
void fill(MemoryFiles& fs, const std::string& list, const std::string& journal) {
  fs.add(kList, list, 0, 0644);
  fs.add(kSource, "A.ARC  x\r\n", 0, 0644);
  fs.add(kJournal, journal, 0, 0600);
}

// What an applied record may leave: see the top.
bool recovered(std::string_view before, std::string_view after,
               const tamrik::UndoRecord& record) {
  const auto start = static_cast<std::size_t>(record.writeStart);
  if (!after.starts_with(before.substr(0, start))) return false;
  const std::string_view rest = after.substr(start);
  if (rest == record.overwritten) return true;
  const std::string_view tail = before.substr(start);
  for (const std::string_view lineEnd : {"", "\r\n", "\n"})
    for (const std::string_view last : {std::string_view(), std::string_view(record.overwritten)}) {
      if (!rest.starts_with(lineEnd) || rest.size() < lineEnd.size() + last.size() ||
          !rest.ends_with(last))
        continue;
      const std::string_view kept =
          rest.substr(lineEnd.size(), rest.size() - lineEnd.size() - last.size());
      if (!kept.empty() && tail.ends_with(kept)) return true;
    }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::size_t listLength = std::min<std::size_t>(data[0] | data[1] << 8, size - 2);
  const std::string list(reinterpret_cast<const char*>(data) + 2, listLength);
  const std::string journal(reinterpret_cast<const char*>(data) + 2 + listLength,
                            size - 2 - listLength);

  // The reader and the recovery, as an append's open calls them.
  {
    MemoryFiles fs;
    fill(fs, list, journal);
    const int fd = fs.open(kList, O_RDWR, 0);
    tamrik::FileStatus status;
    fs.status(fd, status);
    try {
      const std::optional<tamrik::UndoRecord> record = tamrik::takeUndoJournal(fs, kList, status);
      if (record) {
        check(record->writeStart <= status.size);
        tamrik::undoAppend(fs, fd, kList, status, *record);
        check(recovered(list, *fs.bytesAt(kList), *record));
      } else {
        check(*fs.bytesAt(kList) == list);
        if (fs.bytesAt(kJournal) != nullptr) {
          // One that stays is refused: the append cannot make its own.
          int refusal = 0;
          try {
            tamrik::writeUndoJournal(fs, kList, status, tamrik::UndoRecord{});
          } catch (const tamrik::RunError& error) {
            refusal = error.code();
          }
          check(refusal == tamrik::kPathFileAccessError);
          check(*fs.bytesAt(kJournal) == journal);
        }
      }
    } catch (const tamrik::RunError& error) {
      // Nothing on this file system fails, and no inbound list is held: a
      // journal naming a source is refused, and nothing changes.
      check(error.code() == tamrik::kPathFileAccessError);
      check(*fs.bytesAt(kList) == list);
      check(*fs.bytesAt(kJournal) == journal);
    }
  }

  // The whole append: refused, the list is as it was.
  {
    MemoryFiles fs;
    fill(fs, list, journal);
    tamrik::TextFileTable files(fs);
    try {
      files.openAppend("C:\\F", 1);
      files.writeLine(1, "NEW.ZIP  a line");
      files.syncAppend(1);
      files.close(1);
    } catch (const tamrik::RunError& error) {
      check(error.code() == tamrik::kPathFileAccessError);
      check(*fs.bytesAt(kList) == list);
      files.rollBack(1);
    }
  }
  return 0;
}
