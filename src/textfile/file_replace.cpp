#include "textfile/file_replace.h"

#include <fcntl.h>

#include <cerrno>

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
};

[[noreturn]] void raiseHost(FileStep fileStep, int negatedErrno, std::uint16_t step) {
  raiseHostFailure(fileStep, negatedErrno, {Subsystem::kTextFile, step});
}

}  // namespace

void replaceFile(FileSystem& fs, const std::string& hostPath, const FileStatus& file,
                 std::string_view bytes) {
  // The new file beside the old. The lock is held, so a regular file left
  // there by a run that was killed is no one else's and goes first;
  // anything else under the name was planted.
  const std::string made = hostPath + ".tamrik-new";
  int fd = fs.open(made, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
  if (FileStatus standing; fd == -EEXIST && fs.statusOfName(made, standing) == 0 &&
                           standing.regular && fs.remove(made) == 0)
    fd = fs.open(made, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
  if (fd == -EEXIST) throw RunError(kPathFileAccessError, {Subsystem::kTextFile, kStepPlanted});
  if (fd < 0) raiseHost(FileStep::kCreate, fd, kStepCreate);

  const auto fail = [&](int negatedErrno, std::uint16_t step) {
    fs.close(fd);
    fs.remove(made);
    raiseHost(FileStep::kReadWrite, negatedErrno, step);
  };
  for (std::size_t done = 0; done < bytes.size();) {
    const long n = fs.write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) fail(static_cast<int>(n), kStepWrite);
    if (n == 0) fail(-ENOSPC, kStepShortWrite);  // a full disk
    done += static_cast<std::size_t>(n);
  }
  // A run that may not give the file away keeps the group if it may.
  if (fs.changeOwner(fd, file.owner, file.group) < 0)
    fs.changeOwner(fd, static_cast<uid_t>(-1), file.group);
  if (const int rc = fs.changeMode(fd, file.mode); rc < 0) fail(rc, kStepWrite);
  if (const int rc = fs.sync(fd); rc < 0) fail(rc, kStepWrite);
  fs.close(fd);
  if (const int rc = fs.rename(made, hostPath); rc < 0) {
    fs.remove(made);
    raiseHost(FileStep::kReadWrite, rc, kStepRename);
  }
  // The rename itself reaches the disk with its directory.
  syncDirectoryOf(fs, hostPath);
}

}  // namespace tamrik
