#include "transfer/list_replace.h"

#include <fcntl.h>

#include <cerrno>

#include "errors/host_errors.h"
#include "errors/run_error.h"

namespace tamrik {
namespace {

enum Step : std::uint16_t {
  kStepCreate = 20,
  kStepWrite,
  kStepShortWrite,
  kStepRename,
  kStepPlanted,
};

[[noreturn]] void raiseHost(FileStep fileStep, int negatedErrno, std::uint16_t step) {
  raiseHostFailure(fileStep, negatedErrno, {Subsystem::kTransfer, step});
}

}  // namespace

void replaceList(FileSystem& fs, const std::string& hostPath, const FileStatus& list,
                 LineForm form, const LineTable& table) {
  std::string text;
  for (std::size_t i = 0; i < table.count(); ++i) {
    text += table.line(i);
    text += lineEndOf(form);
  }
  // The new file beside the list. The list's lock is held, so a regular
  // file left there by a run that was killed is no one else's and goes
  // first; anything else under the name was planted.
  const std::string made = hostPath + ".tamrik-new";
  int fd = fs.open(made, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
  if (FileStatus standing; fd == -EEXIST && fs.statusOfName(made, standing) == 0 &&
                           standing.regular && fs.remove(made) == 0)
    fd = fs.open(made, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
  if (fd == -EEXIST) throw RunError(kPathFileAccessError, {Subsystem::kTransfer, kStepPlanted});
  if (fd < 0) raiseHost(FileStep::kCreate, fd, kStepCreate);

  const auto fail = [&](int negatedErrno, std::uint16_t step) {
    fs.close(fd);
    fs.remove(made);
    raiseHost(FileStep::kReadWrite, negatedErrno, step);
  };
  for (std::size_t done = 0; done < text.size();) {
    const long n = fs.write(fd, text.data() + done, text.size() - done);
    if (n < 0) fail(static_cast<int>(n), kStepWrite);
    if (n == 0) fail(-ENOSPC, kStepShortWrite);  // a full disk
    done += static_cast<std::size_t>(n);
  }
  // The list keeps its owner and group; a run that may not give the file
  // away keeps the group if it may.
  if (fs.changeOwner(fd, list.owner, list.group) < 0)
    fs.changeOwner(fd, static_cast<uid_t>(-1), list.group);
  if (const int rc = fs.changeMode(fd, list.mode); rc < 0) fail(rc, kStepWrite);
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
