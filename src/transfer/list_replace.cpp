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
};

[[noreturn]] void raiseHost(FileStep fileStep, int negatedErrno, std::uint16_t step) {
  raiseHostFailure(fileStep, negatedErrno, {Subsystem::kTransfer, step});
}

}  // namespace

void replaceList(FileSystem& fs, const std::string& hostPath, mode_t mode,
                 const LineTable& table) {
  std::string text;
  for (std::size_t i = 0; i < table.count(); ++i) {
    text += table.line(i);
    text += "\r\n";
  }
  // The new file beside the list. The list's lock is held, so one left by
  // a run that was killed is no one else's and goes first.
  const std::string made = hostPath + ".tamrik-new";
  fs.remove(made);
  const int fd = fs.open(made, O_RDWR | O_CREAT | O_EXCL, 0600);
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
  if (const int rc = fs.changeMode(fd, mode); rc < 0) fail(rc, kStepWrite);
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
