// The undo journal of an append: a small file beside the list that says
// how to put the list back as it was before the append. It is on the disk
// before the first byte of the append is, and is removed only once the
// append is. A run that finds one left behind by a run that was killed
// puts the list back first, so no line of a cut-off append stays.
//
// This is the journal's format: the record, the sums of its pieces, its
// bytes as the writer lays them out and the parser that reads them back.
// What acts on a journal on the disk is append/undo_recovery.h.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/file_system.h"
#include "listtext/line_form.h"

namespace tamrik {

// The list the appended lines were taken from, as it was when the first
// piece was named. A journal whose pieces carry no source text (one of the
// previous form, or a current one without it) judges the source by it:
// while it is still so, it has not been emptied; once it has changed, the
// append stands. Its device and inode say which list it was; the path is
// there for a sysop who reads the journal, and is never opened.
struct SourceMark {
  std::string path;
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  long long modifiedNs = 0;
  long long changedNs = 0;

  bool operator==(const SourceMark&) const = default;
};

// What the source list held when a piece was named: its first `size`
// bytes, with this checksum (StretchSum::addText, NUL bytes left out).
// The source counts as emptied by
// the killed run only once it no longer starts with that text: what an
// uploader adds behind it, or an editor saving the same text anew, leaves
// the entries there.
struct SourceText {
  off_t size = 0;
  std::uint64_t sum = 0;

  bool operator==(const SourceText&) const = default;
};

// The block of the file whose stretches the checksums cover.
inline constexpr off_t kStretchBlock = 4096;

// The bytes from `at` to the end of the block that holds it.
inline off_t roomInBlock(off_t at) { return kStretchBlock - at % kStretchBlock; }

// The stretches of [offset, offset + length) that each lie in one block;
// the end must fit in an off_t.
template <typename Each>
void forEachStretch(off_t offset, off_t length, Each each) {
  const off_t end = offset + length;
  for (off_t from = offset; from < end;) {
    const off_t to = end - from <= roomInBlock(from) ? end : from + roomInBlock(from);
    each(from, to);
    from = to;
  }
}

// One piece of an append, written in one go: where it starts, how long it
// is, and a checksum of each stretch of it that lies in one 4 KiB block of
// the file. A kill stops a write only at such a block's edge, and a power
// cut keeps or loses whole blocks, so these tell what of the piece is
// there.
struct AppendedPiece {
  off_t offset = 0;
  off_t length = 0;
  std::vector<std::uint64_t> sums;
  // The source's text the append had taken so far, where it is known.
  std::optional<SourceText> read;
};

struct UndoRecord {
  bool created = false;  // the list did not exist: it goes back to empty
  off_t size = 0;        // its length before the append
  off_t writeStart = 0;  // where the append began
  std::string overwritten;  // the bytes from writeStart to size
  std::optional<SourceMark> source;
  // The source's text as the last whole piece names it; nothing where it
  // does not (a journal of the previous form has only the mark).
  std::optional<SourceText> sourceText;
  // The list it is for: one that was replaced since is not put back.
  dev_t listDevice = 0;
  ino_t listInode = 0;
  LineForm form = LineForm::kDos;
  std::string head;  // what the append writes over `overwritten`
  std::vector<AppendedPiece> pieces;
  // The journal file a record was read from, or written as: the only one
  // its later writes may go to.
  FileStatus journal;
};

// The checksum of a stretch, taken over bytes given in parts, a word at a
// time: for telling our own bytes from others', which nobody picks to
// collide.
class StretchSum {
 public:
  void add(std::string_view bytes);
  // Adds `bytes` with their NUL bytes left out: the sum of a list's text,
  // which a reader drops NULs from, so that the holes of a sparse file
  // need not be read to sum it.
  void addText(std::string_view bytes);
  std::uint64_t value() const;

 private:
  static constexpr std::size_t kHeld = 32;
  void mixBlock(const char* block);
  std::uint64_t lanes_[4] = {0x9E3779B97F4A7C15ULL, 0xC2B2AE3D27D4EB4FULL,
                             0x165667B19E3779F9ULL, 0x27D4EB2F165667C5ULL};
  std::uint64_t length_ = 0;
  char held_[kHeld] = {};  // the bytes of a block of words not yet whole
};

// The piece of bytes written from `offset` on, given in parts.
class PieceSummer {
 public:
  explicit PieceSummer(off_t offset) : piece_{offset, 0, {}, std::nullopt} {}
  void add(std::string_view bytes);
  // The piece summed; the summer is spent.
  AppendedPiece finish();

 private:
  AppendedPiece piece_;
  StretchSum stretch_;  // of the block not yet summed up
};

// The piece that `bytes` make written at `offset`.
AppendedPiece describePiece(off_t offset, std::string_view bytes);

// The mark of the list at `path` whose status is `status`.
SourceMark markOf(std::string path, const FileStatus& status);

std::string undoJournalPath(const std::string& listPath);

// The journal's bytes as writeUndoJournal lays them out: the record, then
// each of its pieces as extendUndoJournal adds them.
std::string encodeUndoJournal(const UndoRecord& record);

// The bytes extendUndoJournal adds to the journal for `piece`.
std::string encodeUndoPiece(const AppendedPiece& piece);

// What a journal's bytes hold, read as the writer lays them out.
enum class JournalParse {
  kBroken,   // nothing the writer makes
  kUnbegun,  // cut off in its header: its append had not begun
  kRecord,   // a whole record, short of a last piece cut off (never written)
};
// Reads the journal open at `fd`, from where it stands, into `record`: only
// as the writer lays it out, pieces back to back from the writing position,
// one sum for each 4 KiB block a piece reaches into, nothing after the last
// piece and no number that does not fit. Read a chunk at a time, no further
// than its parts need and a chunk besides; a failed read raises its error.
JournalParse parseUndoJournal(FileSystem& fs, int fd, UndoRecord& record);

}  // namespace tamrik
