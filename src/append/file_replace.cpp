#include "append/file_replace.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "errors/host_errors.h"
#include "errors/run_error.h"

namespace tamrik {
namespace {

enum Step : std::uint16_t {
  kStepCreate = 50,
  kStepWrite,
  kStepShortWrite,
  kStepRename,
  kStepPlanted,
  kStepAttributes,
  kStepCopy,
  kStepLock,
};

[[noreturn]] void raiseHost(FileStep fileStep, int negatedErrno, std::uint16_t step) {
  raiseHostFailure(fileStep, negatedErrno, {Subsystem::kTextFile, step});
}

constexpr char kAccessAcl[] = "system.posix_acl_access";

}  // namespace

bool withoutOwningGroup(std::string& acl) {
  constexpr std::size_t kHeader = 4, kEntry = 8;
  constexpr unsigned kGroupObject = 0x04;
  if (acl.size() < kHeader || (acl.size() - kHeader) % kEntry != 0 ||
      acl.compare(0, kHeader, std::string("\x02\0\0\0", kHeader)) != 0)
    return false;
  for (std::size_t at = kHeader; at < acl.size(); at += kEntry) {
    const unsigned tag = static_cast<unsigned char>(acl[at]) |
                         static_cast<unsigned>(static_cast<unsigned char>(acl[at + 1])) << 8;
    if (tag == kGroupObject) acl[at + 2] = acl[at + 3] = '\0';
  }
  return true;
}

namespace {

// Gives `to` the extended attributes of `from`, leaving out those the
// running user may not read or set or the file system cannot hold; the
// ACL is never left out. `to` ends with an access ACL only if `from` has
// one: one inherited from the directory's default ACL would add named
// entries the old file did not have. Unless `groupKept`, the ACL's owning
// group entry would be another group's, and grants nothing.
int copyAttributes(FileSystem& fs, int from, int to, bool groupKept) {
  std::vector<std::string> names;
  if (const int rc = fs.listAttributes(from, names); rc < 0 && rc != -ENOTSUP) return rc;
  bool copiedAcl = false;
  for (const std::string& name : names) {
    const bool acl = name == kAccessAcl;
    std::string value;
    int rc = fs.getAttribute(from, name, value);
    if (rc == -ENODATA) continue;  // removed since it was listed
    if (rc == 0 && acl && !groupKept && !withoutOwningGroup(value)) rc = -EACCES;
    if (rc == 0) rc = fs.setAttribute(to, name, value);
    const bool mayNot = rc == -EPERM || rc == -EACCES || rc == -ENOTSUP;
    if (rc < 0 && (acl || !mayNot)) return rc;
    copiedAcl = copiedAcl || acl;
  }
  if (copiedAcl) return 0;
  const int rc = fs.removeAttribute(to, kAccessAcl);
  return rc == -ENODATA || rc == -ENOTSUP ? 0 : rc;
}

}  // namespace

namespace {

constexpr off_t kHoleBlock = 4096;
constexpr std::size_t kCopyChunk = 1 << 20;

bool allZeros(std::string_view bytes) {
  return bytes.empty() || (bytes.front() == '\0' &&
                           std::memcmp(bytes.data(), bytes.data() + 1, bytes.size() - 1) == 0);
}

// Writes a new file's text from its start on. A whole block of zeros is
// passed over rather than written, so that it stays a hole.
class SparseWriter {
 public:
  SparseWriter(FileSystem& fs, int fd) : fs_(fs), fd_(fd) {}
  off_t at() const { return at_; }
  // The last write took nothing: the disk is full.
  bool cutShort() const { return cutShort_; }

  // 0, or the negated errno.
  int put(std::string_view bytes) {
    while (!bytes.empty()) {
      // The bytes up to the next whole block of zeros go in one write.
      std::size_t data = 0;
      while (data < bytes.size()) {
        const auto room =
            static_cast<std::size_t>(kHoleBlock - (at_ + static_cast<off_t>(data)) % kHoleBlock);
        const std::size_t step = std::min(room, bytes.size() - data);
        if (step == static_cast<std::size_t>(kHoleBlock) && allZeros(bytes.substr(data, step)))
          break;
        data += step;
      }
      if (const int rc = writeAll(bytes.substr(0, data)); rc < 0) return rc;
      bytes.remove_prefix(data);
      std::size_t hole = 0;
      while (bytes.size() - hole >= static_cast<std::size_t>(kHoleBlock) &&
             allZeros(bytes.substr(hole, kHoleBlock)))
        hole += kHoleBlock;
      if (hole > 0) {
        const off_t to = fs_.seek(fd_, static_cast<off_t>(hole), SEEK_CUR);
        if (to < 0) return static_cast<int>(to);
        at_ += static_cast<off_t>(hole);
        bytes.remove_prefix(hole);
      }
    }
    return 0;
  }
  // Gives the file its length where it ends in a hole.
  int finish() { return written_ < at_ ? fs_.truncate(fd_, at_) : 0; }

 private:
  int writeAll(std::string_view bytes) {
    for (std::size_t done = 0; done < bytes.size();) {
      const long n = fs_.write(fd_, bytes.data() + done, bytes.size() - done);
      if (n < 0) return static_cast<int>(n);
      if (n == 0) {
        cutShort_ = true;
        return -ENOSPC;
      }
      done += static_cast<std::size_t>(n);
    }
    at_ += static_cast<off_t>(bytes.size());
    if (!bytes.empty()) written_ = at_;
    return 0;
  }

  FileSystem& fs_;
  int fd_;
  off_t at_ = 0;
  off_t written_ = 0;  // the end of the last byte written
  bool cutShort_ = false;
};

// Copies `part` of another file behind what `out` wrote. A chunk ends on a
// block's edge of the new file, so that the holes are found whole.
int copyPart(FileSystem& fs, const TextPart& part, std::unique_ptr<char[]>& chunk,
             SparseWriter& out, std::uint16_t& step) {
  if (!chunk) chunk = std::make_unique_for_overwrite<char[]>(kCopyChunk);
  for (off_t done = 0; done < part.length;) {
    const auto wanted = static_cast<std::size_t>(std::min<off_t>(
        static_cast<off_t>(kCopyChunk) - out.at() % kHoleBlock, part.length - done));
    const long n = fs.pread(part.fd, chunk.get(), wanted, part.offset + done);
    if (n < 0) {
      step = kStepCopy;
      return static_cast<int>(n);
    }
    if (n == 0) break;  // the file is shorter than it was
    if (const int rc = out.put(std::string_view(chunk.get(), static_cast<std::size_t>(n)));
        rc < 0)
      return rc;
    done += n;
  }
  return 0;
}

// Puts the new file `made` (`madeStatus`, open at `madeFd`) in the place
// of `file` at `hostPath`, only if the name still is that file: another
// put there since (a list swapped, or saved through a rename, under the
// run) stays, and the run ends on 75. The two names are exchanged in one
// step and what came out is checked, so that no rename lands between the
// check and the move; where the file system cannot exchange, the name is
// checked just before the rename. The directory's owner may move its names
// about meanwhile, and the new file's text with them; but where the new
// file was taken from under its name and removed, so that its text is
// under no name at all, the old list is not let go (the exchange is undone
// where it can be) and the run ends on 75.
void putInPlace(FileSystem& fs, const std::string& hostPath, const std::string& made,
                const FileStatus& file, const FileStatus& madeStatus, int madeFd) {
  const auto planted = [&] {
    throw RunError(kPathFileAccessError, {Subsystem::kTextFile, kStepPlanted});
  };
  const auto taken = [&] {
    throw RunError(kPathFileAccessError, {Subsystem::kTextFile, kStepPlanted})
        .at(hostPath)
        .because(HostCause::kReplacementTaken);
  };
  // 1 where the new file's text is still under some name: at the list's,
  // or wherever the directory's owner moved it; 0 where it is under none;
  // or the negated errno of the look at it that failed.
  const auto textKept = [&] {
    FileStatus standing;
    if (fs.statusOfName(hostPath, standing) == 0 && sameFile(standing, madeStatus)) return 1;
    FileStatus now;
    if (const int rc = fs.status(madeFd, now); rc < 0) return rc;
    return now.links > 0 ? 1 : 0;
  };
  const auto failed = [&](int rc) {
    FileStatus standing;
    if (fs.statusOfName(made, standing) == 0 && sameFile(standing, madeStatus)) fs.remove(made);
    raiseHost(FileStep::kReadWrite, rc, kStepRename);
  };
  FileStatus out;
  // What stands under our name beside the list must still be our file.
  if (const int looked = fs.statusOfName(made, out); looked < 0) failed(looked);
  if (!sameFile(out, madeStatus)) planted();
  int rc = fs.exchange(made, hostPath);
  if (rc == 0) {
    // `made` now names what stood at the list's name: the old list, whose
    // text the new file holds, goes; anything else is put back. (Wherever
    // names were moved meanwhile, the new file holds the old one's lines.)
    const int looked = fs.statusOfName(made, out);
    const bool replaced = looked == 0 && sameFile(out, file);
    // The old list goes where the new file's text is kept (1); a look at
    // that text that failed (its errno) undoes the exchange, as a removal
    // that fails does.
    rc = replaced ? textKept() : 0;
    if (rc > 0 && (rc = fs.remove(made)) == 0) return;
    if (const int back = fs.exchange(made, hostPath); back < 0) failed(back);
    if (fs.statusOfName(made, out) == 0 && sameFile(out, madeStatus)) fs.remove(made);
    if (looked < 0 || rc < 0) raiseHost(FileStep::kReadWrite, looked < 0 ? looked : rc, kStepRename);
    if (replaced) taken();
    planted();
  }
  if (rc != -ENOSYS) failed(rc);
  if (const int looked = fs.statusOfName(hostPath, out); looked < 0) failed(looked);
  if (!sameFile(out, file)) {
    fs.remove(made);
    planted();
  }
  if (rc = fs.rename(made, hostPath); rc < 0) failed(rc);
  // The rename let the old list go for good: if the new file's text is
  // under no name now, the list's text is gone, and the run must not say
  // otherwise.
  const int kept = textKept();
  if (kept < 0) raiseHost(FileStep::kReadWrite, kept, kStepRename);
  if (kept == 0) taken();
}

// Writes a new file's text, its host failures returned (0 or the negated
// errno) with the step they were met in.
using WriteText = std::function<int(SparseWriter&, std::uint16_t& step)>;

// The replacement, its text written by `writeText`.
FileStatus replaceWith(FileSystem& fs, const std::string& hostPath, int oldFd,
                       const FileStatus& file, const WriteText& writeText) {
  // The new file beside the old. The lock is held, so a regular file left
  // there by a run that was killed is no one else's and goes first;
  // anything else under the name was planted.
  const std::string made = hostPath + ".tamrik-new";
  int fd = fs.open(made, O_RDWR | kCreateNew | O_NOFOLLOW, 0600);
  if (FileStatus standing; fd == -EEXIST && fs.statusOfName(made, standing) == 0 &&
                           standing.regular && fs.remove(made) == 0)
    fd = fs.open(made, O_RDWR | kCreateNew | O_NOFOLLOW, 0600);
  if (fd == -EEXIST) throw RunError(kPathFileAccessError, {Subsystem::kTextFile, kStepPlanted});
  if (fd < 0) raiseHost(FileStep::kCreate, fd, kStepCreate);

  const auto fail = [&](int negatedErrno, std::uint16_t step) {
    fs.close(fd);
    fs.remove(made);
    raiseHost(FileStep::kReadWrite, negatedErrno, step);
  };
  {
    SparseWriter out(fs, fd);
    std::uint16_t step = kStepWrite;
    int rc = 0;
    try {
      rc = writeText(out, step);
    } catch (...) {
      fs.close(fd);
      fs.remove(made);
      throw;
    }
    if (rc < 0) fail(rc, out.cutShort() ? static_cast<std::uint16_t>(kStepShortWrite) : step);
    if (rc = out.finish(); rc < 0) fail(rc, kStepWrite);
  }
  // A run that may not give the file away keeps the group if it may; a
  // group it may not keep gets no group bits, which were another group's.
  const bool groupKept = fs.changeOwner(fd, file.owner, file.group) == 0 ||
                         fs.changeOwner(fd, static_cast<uid_t>(-1), file.group) == 0;
  if (const int rc = fs.changeMode(fd, groupKept ? file.mode : file.mode & ~S_IRWXG); rc < 0)
    fail(rc, kStepWrite);
  // After the mode: it sets an ACL's mask, which the ACL then sets back.
  if (const int rc = copyAttributes(fs, oldFd, fd, groupKept); rc < 0)
    fail(rc, kStepAttributes);
  if (const int rc = fs.sync(fd); rc < 0) fail(rc, kStepWrite);
  FileStatus madeStatus;
  if (const int rc = fs.status(fd, madeStatus); rc < 0) fail(rc, kStepWrite);
  // Locked as the list is before it becomes the list, and until its name
  // is on the disk, so that no one takes it up before then.
  if (tryListLocks(fs, fd) == -EAGAIN) {
    fs.close(fd);
    fs.remove(made);
    throw RunError(errorNumberFor(FileStep::kReadWrite, HostFailure::kLockedByOther),
                   {Subsystem::kTextFile, kStepLock});
  }
  try {
    putInPlace(fs, hostPath, made, file, madeStatus, fd);
  } catch (...) {
    fs.close(fd);
    throw;
  }
  // The rename itself reaches the disk with its directory. Should that
  // fail, the disk holds the old file or the new one, each whole, and
  // perhaps the new file's name beside it, which the next run settles.
  if (const int rc = syncDirectoryOf(fs, hostPath); rc < 0) {
    fs.close(fd);
    raiseHost(FileStep::kReadWrite, rc, kStepRename);
  }
  fs.close(fd);
  return madeStatus;
}

}  // namespace

FileStatus replaceFile(FileSystem& fs, const std::string& hostPath, int oldFd,
                       const FileStatus& file, std::string_view bytes) {
  const TextPart whole{bytes};
  return replaceFile(fs, hostPath, oldFd, file, std::span<const TextPart>(&whole, 1));
}

FileStatus replaceFile(FileSystem& fs, const std::string& hostPath, int oldFd,
                       const FileStatus& file, std::span<const TextPart> parts) {
  return replaceWith(fs, hostPath, oldFd, file, [&](SparseWriter& out, std::uint16_t& step) {
    std::unique_ptr<char[]> chunk;
    for (const TextPart& part : parts) {
      step = kStepWrite;
      const int rc = part.fd < 0 ? out.put(part.held) : copyPart(fs, part, chunk, out, step);
      if (rc < 0) return rc;
    }
    return 0;
  });
}

FileStatus replaceFile(FileSystem& fs, const std::string& hostPath, int oldFd,
                       const FileStatus& file,
                       const std::function<void(const TextSink&)>& feed) {
  return replaceWith(fs, hostPath, oldFd, file, [&](SparseWriter& out, std::uint16_t& step) {
    step = kStepWrite;
    std::string gathered;
    gathered.reserve(kCopyChunk);
    int rc = 0;
    feed([&](std::string_view part) {
      if (rc < 0) return;
      gathered += part;
      if (gathered.size() < kCopyChunk) return;
      rc = out.put(gathered);
      gathered.clear();
    });
    return rc < 0 ? rc : out.put(gathered);
  });
}

void removeLeftReplacement(FileSystem& fs, const std::string& hostPath, const FileStatus& file) {
  const std::string made = hostPath + ".tamrik-new";
  FileStatus left;
  if (fs.statusOfName(made, left) != 0) return;
  // Ours: a regular file of one name, never a link, owned by the file's
  // owner (it was given away) or by the running user (it was not yet).
  const bool ours = left.regular && !left.link && left.links == 1 &&
                    (left.owner == file.owner || left.owner == fs.effectiveUser());
  if (ours && fs.remove(made) == 0) syncDirectoryOf(fs, hostPath);
}

}  // namespace tamrik
