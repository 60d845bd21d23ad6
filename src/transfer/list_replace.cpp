#include "transfer/list_replace.h"

#include <fcntl.h>

#include <cerrno>
#include <random>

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
  throw RunError(errorNumberFor(fileStep, classifyErrno(-negatedErrno)),
                 {Subsystem::kTransfer, step});
}

std::string directoryOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

// A new, empty file beside `hostPath`, under a name no one else uses.
int createBeside(FileSystem& fs, const std::string& hostPath, std::string& made) {
  std::random_device seed;
  std::mt19937_64 random(seed());
  for (int attempt = 0;; ++attempt) {
    char suffix[20];
    std::snprintf(suffix, sizeof suffix, ".%012llx",
                  static_cast<unsigned long long>(random() & 0xFFFFFFFFFFFFull));
    made = hostPath + suffix + ".new";
    const int fd = fs.open(made, O_RDWR | O_CREAT | O_EXCL, 0600);
    if (fd != -EEXIST || attempt == 100) return fd;
  }
}

}  // namespace

void replaceList(FileSystem& fs, const std::string& hostPath, mode_t mode,
                 const LineTable& table) {
  std::string text;
  for (const std::string& line : table.lines) {
    text += line;
    text += "\r\n";
  }
  std::string made;
  const int fd = createBeside(fs, hostPath, made);
  if (fd < 0) raiseHost(FileStep::kCreate, fd, kStepCreate);

  const auto fail = [&](int negatedErrno, std::uint16_t step) {
    fs.close(fd);
    fs.remove(made);
    if (negatedErrno == 0) throw RunError(kDiskFull, {Subsystem::kTransfer, step});
    raiseHost(FileStep::kReadWrite, negatedErrno, step);
  };
  for (std::size_t done = 0; done < text.size();) {
    const long n = fs.write(fd, text.data() + done, text.size() - done);
    if (n < 0) fail(static_cast<int>(n), kStepWrite);
    if (n == 0) fail(0, kStepShortWrite);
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
  const int directory = fs.open(directoryOf(hostPath), O_RDONLY | O_DIRECTORY);
  if (directory >= 0) {
    fs.sync(directory);
    fs.close(directory);
  }
}

}  // namespace tamrik
