// An uploader that takes no lock, appending one numbered line at a time
// with O_APPEND (open, write, close, as `echo >>` does), while root runs
// the program over its list again and again: the inbound list's lease
// keeps every line, and where another program keeps the list open no lease
// can be had and the log says so.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <iostream>
#include <map>
#include <regex>
#include <string>

#include "host/scratch_dir.h"
#include "log_socket.h"
#include "tmux_screen.h"

namespace tamrik {
namespace {

using testing::kProgram;
using testing::LogSocket;
using testing::ScratchDir;
using testing::inLogNamespace;
using testing::runCommand;
using testing::shellQuote;

// What the uploader and the test share: the lines written, and the stop.
struct Shared {
  std::atomic<int> written{0};
  std::atomic<bool> stop{false};
};

class Uploader {
 public:
  // Appends "N<number>.ARC" lines to `list` until stopped, `pause`
  // microseconds apart; `holdOpen` keeps one more descriptor of it open
  // throughout.
  Uploader(const std::string& list, bool holdOpen, int pause)
      : shared_(static_cast<Shared*>(::mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE,
                                            MAP_SHARED | MAP_ANONYMOUS, -1, 0))) {
    new (shared_) Shared;
    pid_ = fork();
    if (pid_ != 0) return;
    if (holdOpen) (void)::open(list.c_str(), O_RDONLY | O_CLOEXEC);
    for (int i = 1; !shared_->stop; ++i) {
      const int fd = ::open(list.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
      const std::string line = "N" + std::to_string(i) + ".ARC  line " + std::to_string(i) + "\r\n";
      (void)!::write(fd, line.data(), line.size());
      ::close(fd);
      shared_->written = i;
      ::usleep(static_cast<useconds_t>(pause));
    }
    _exit(0);
  }
  ~Uploader() { ::munmap(shared_, sizeof(Shared)); }
  Uploader(const Uploader&) = delete;
  Uploader& operator=(const Uploader&) = delete;

  // Stops it; the lines it wrote.
  int stop() {
    shared_->stop = true;
    int status = 0;
    waitpid(pid_, &status, 0);
    return shared_->written;
  }

 private:
  Shared* shared_;
  pid_t pid_ = -1;
};

// How often each number stands in `text`'s lines.
void tally(const std::string& text, std::map<int, int>& seen) {
  static const std::regex kLine("N([0-9]+)\\.ZIP  line \\1\r?\n");
  for (std::sregex_iterator it(text.begin(), text.end(), kLine), end; it != end; ++it)
    ++seen[std::stoi((*it)[1])];
}

TEST(LocklessUploader, EveryLineOnceUnderTheLease) {
  ASSERT_EQ(::geteuid(), 0u) << "root leases any list";
  ScratchDir area;
  area.write("in/FILES.BBS", "");
  area.makeDirectory("files");
  constexpr int kRuns = 300;
  const std::string once = "cd " + shellQuote(area.path()) + " && " + kProgram +
                           " in files zip </dev/null >/dev/null 2>&1";
  Uploader uploader(area / "in/FILES.BBS", false, 300);
  for (int run = 0; run < kRuns; ++run) runCommand(once);
  const int lines = uploader.stop();
  std::map<int, int> seen;
  tally(area.read("files/FILES.BBS"), seen);
  std::string inbound = area.read("in/FILES.BBS");
  for (std::size_t at; (at = inbound.find(".ARC")) != std::string::npos;) inbound.replace(at, 4, ".ZIP");
  tally(inbound, seen);
  int lost = 0, doubled = 0;
  for (int i = 1; i <= lines; ++i) {
    lost += seen[i] == 0;
    doubled += seen[i] > 1;
  }
  std::cout << "lockless uploader: " << kRuns << " runs, " << lines << " lines, " << lost
            << " lost, " << doubled << " doubled\n";
  EXPECT_GT(lines, kRuns) << "the uploader wrote through the runs";
  EXPECT_EQ(lost, 0);
  EXPECT_EQ(doubled, 0);
}

TEST(LocklessUploader, ListKeptOpenIsEmptiedWithoutALeaseAndLogged) {
  ASSERT_EQ(::geteuid(), 0u) << "mounts its own /dev/log in a namespace: needs root";
  ScratchDir area;
  area.write("in/FILES.BBS", "A.ARC  first\r\n");
  area.makeDirectory("files");
  LogSocket log(area / "log");
  ASSERT_TRUE(log.bound());
  Uploader uploader(area / "in/FILES.BBS", true, 20000);
  EXPECT_EQ(runCommand("cd " + shellQuote(area.path()) + " && " +
                       inLogNamespace(area / "log", "", "exec " + kProgram + " in files zip") +
                       " </dev/null >/dev/null 2>&1; echo $?"),
            "0\n");
  uploader.stop();
  EXPECT_TRUE(std::regex_match(log.next(), std::regex("<14>.* tamrik\\[[0-9]+\\]: moved .*")));
  const std::string warning = log.next();
  EXPECT_TRUE(std::regex_match(
      warning, std::regex("<12>.* tamrik\\[[0-9]+\\]: emptied " + area / "in/FILES.BBS" +
                          " without a write lease \\(another program kept it open\\): .*")))
      << warning;
}

}  // namespace
}  // namespace tamrik
