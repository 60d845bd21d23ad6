#include "append/append_guard.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <new>
#include <utility>

#include "append/undo_recovery.h"
#include "errors/run_error.h"
#include "textfile/text_file_steps.h"

namespace tamrik {
namespace {

using text_file_step::raise;
using text_file_step::raiseHost;
namespace step = text_file_step;

}  // namespace

AppendGuard::AppendGuard(FileSystem& fs, int fd, std::string hostPath, UndoRecord atOpen,
                         const AppendOrigin& origin)
    : fs_(fs),
      fd_(fd),
      hostPath_(std::move(hostPath)),
      atOpen_(std::move(atOpen)),
      sourceRead_(origin.read),
      sourceFd_(origin.sourceFd) {
  position(origin);
  atOpen_.source = origin.mark;
  atOpen_.form = form_;
}

void AppendGuard::position(const AppendOrigin& origin) {
  WritingPosition at = findWritingPosition(fs_, fd_, origin.form);
  atOpen_.size = at.size;
  atOpen_.writeStart = at.writeStart;
  if (at.keepsBehind) tail_ = at.behind;
  atOpen_.overwritten = std::move(at.behind);
  form_ = at.form;
  needsLineEnd_ = at.needsLineEnd;
  appendAt_ = atOpen_.writeStart;
}

void AppendGuard::add(std::string_view line) {
  try {
    pending_ += line;
    pending_ += lineEndOf(form_);
  } catch (const std::bad_alloc&) {
    raise(kOutOfMemory, step::kMemory);
  }
}

void AppendGuard::flush() {
  if (pending_.empty()) return;
  PieceInProgress piece(appendAt_, journalTried_ ? atOpen_.size : appendAt_);
  piece.gathered = pending_;
  namePiece(piece);
  writePiecePart(pending_, true);
}

void AppendGuard::sync() {
  flush();
  if (const int rc = fs_.sync(fd_); rc < 0) raiseHost(FileStep::kReadWrite, rc, step::kSync);
}

bool AppendGuard::writeTail() {
  flush();
  if (tail_.empty() || tailWritten_) return false;
  tailWritten_ = true;
  std::string tail = tail_;
  journalPiece(describePiece(appendAt_, tail), tail);
  writePiecePart(tail, true);
  return true;
}

void AppendGuard::finish() {
  if (writeTail()) sync();
}

void AppendGuard::disarm() {
  if (!journalled_) return;
  removeUndoJournal(fs_, hostPath_, journal_);
  journalled_ = false;
}

void AppendGuard::close() {
  writeTail();
  disarm();
}

void AppendGuard::rollBack() {
  try {
    // Nothing written (a write reports any byte it put there), nothing to
    // put back: a refused journal leaves the list as it was.
    if (appendAt_ != atOpen_.writeStart) applyUndo(fs_, fd_, atOpen_);
    // Emptied first: should the removal fail, an empty list is left.
    if (atOpen_.created) fs_.remove(hostPath_);
    disarm();
  } catch (const RunError&) {
    // The journal stays, and the next append to this list puts it back.
  }
}

void AppendGuard::sumPart(PieceInProgress& piece, std::string_view part) {
  const auto over = static_cast<std::size_t>(std::max<off_t>(atOpen_.size - appendAt_, 0));
  if (piece.head.size() < over) piece.head.append(part.substr(0, over - piece.head.size()));
  const std::size_t before = std::min(piece.split - piece.summed, part.size());
  piece.summer.add(part.substr(0, before));
  piece.past.add(part.substr(before));
  piece.summed += before;
}

void AppendGuard::sumGathered(PieceInProgress& piece) {
  sumPart(piece, piece.gathered);
  piece.gathered.clear();
}

// A later piece's bytes over the old tail are named apart from those past
// the old end: the list never gets shorter than that end again, so the
// former are always there to be read whole, and told from another
// program's by their sums alone, whatever size a cut kept.
bool AppendGuard::namePiece(PieceInProgress& piece) {
  sumGathered(piece);
  // A word for every 4 KiB of the piece: moved, never copied.
  AppendedPiece over = piece.summer.finish();
  AppendedPiece past = piece.past.finish();
  const off_t overLength = over.length, pastLength = past.length;
  if (overLength > 0) journalPiece(std::move(over), piece.head);
  if (pastLength > 0)
    journalPiece(std::move(past), overLength > 0 ? std::string_view() : piece.head);
  return overLength + pastLength > 0;
}

void AppendGuard::journalPiece(AppendedPiece piece, std::string_view head) {
  if (sourceRead_) piece.read = *sourceRead_;
  if (!journalTried_) {
    journalTried_ = true;
    UndoRecord record = atOpen_;
    const auto over = static_cast<std::size_t>(record.size - record.writeStart);
    record.head = std::string(head.substr(0, std::min(over, head.size())));
    record.pieces.clear();
    record.pieces.push_back(std::move(piece));
    FileStatus list;
    if (const int rc = fs_.status(fd_, list); rc < 0)
      raiseHost(FileStep::kReadWrite, rc, step::kFlush);
    JournalWritten written = writeUndoJournal(fs_, hostPath_, list, record, sourceFd_);
    journalled_ = written.written;
    journal_ = written.journal;
    withoutJournal_ = std::move(written.whyNot);
  } else if (journalled_) {
    extendUndoJournal(fs_, hostPath_, journal_, piece);
  }
}

void AppendGuard::writePiecePart(std::string& bytes, bool all) {
  const off_t end = appendAt_ + static_cast<off_t>(bytes.size());
  const auto length =
      all ? bytes.size()
          : static_cast<std::size_t>(end / kStretchBlock * kStretchBlock - appendAt_);
  for (std::size_t done = 0; done < length;) {
    const long n = fs_.pwrite(fd_, bytes.data() + done, length - done, appendAt_);
    if (n < 0) raiseHost(FileStep::kReadWrite, static_cast<int>(n), step::kFlush);
    if (n == 0) raise(kDiskFull, step::kShortWrite);
    done += static_cast<std::size_t>(n);
    appendAt_ += n;
  }
  bytes.erase(0, length);
}

}  // namespace tamrik
