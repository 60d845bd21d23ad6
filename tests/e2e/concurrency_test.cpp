// Other writers at the same time as the program: uploaders with and
// without locks, and two runs moving lists in opposite directions.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/scratch_dir.h"
#include "tmux_screen.h"

namespace tamrik {
namespace {

using testing::kProgram;
using testing::ScratchDir;
using testing::runCommand;
using testing::shellQuote;

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
    lines.push_back(text.substr(start, end - start));
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

std::string upload(int i) { return "UP" + std::to_string(i) + ".ARC  upload number " + std::to_string(i); }

// The runs an uploader goes on for at least, however slow a run is (under
// the sanitizers, on a busy machine): so many meet its lines.
constexpr int kRunsMet = 6;

// Appends `count` entries to `list`, each in one write, under an fcntl
// lock when `locking`, and goes on past them until it has seen kRunsMet
// runs end (a byte each on `runsEnded`); the process ends when it is done,
// with the number it wrote in `list`.count.
pid_t startUploader(const std::string& list, int count, bool locking, int runsEnded) {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  int seen = 0;
  int i = 1;
  for (; i <= count || seen < kRunsMet; ++i) {
    char ended[64];
    for (long n; (n = ::read(runsEnded, ended, sizeof ended)) > 0;) seen += static_cast<int>(n);
    const int fd = ::open(list.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    struct flock lock {};
    lock.l_type = F_WRLCK;
    if (locking) fcntl(fd, F_SETLKW, &lock);
    const std::string line = upload(i) + "\r\n";
    (void)!::write(fd, line.data(), line.size());
    ::close(fd);  // and the lock with it
    ::usleep(200);
  }
  std::ofstream(list + ".count") << i - 1;
  _exit(0);
}

// Runs the program on in -> files again and again while the uploader
// works, then once more.
void transferWhileUploading(const ScratchDir& area, pid_t uploader, int runEnded, int& runs) {
  const std::string once = "cd " + shellQuote(area.path()) + " && " + kProgram +
                           " in files </dev/null >/dev/null 2>&1";
  for (int status = 0; waitpid(uploader, &status, WNOHANG) == 0; ++runs) {
    runCommand(once);
    (void)!::write(runEnded, "r", 1);
  }
  runCommand(once);
  ++runs;
}

// An uploader adds `count` entries or more (`count` says how many) to an
// empty inbound list while the program moves it again and again; the
// outbound list's lines afterwards.
std::vector<std::string> uploadWhileMoving(int& count, bool locking, int& runs) {
  ScratchDir area;
  area.write("in/FILES.BBS", "");
  area.makeDirectory("files");
  int ends[2];
  EXPECT_EQ(::pipe2(ends, O_CLOEXEC | O_NONBLOCK), 0);
  const pid_t uploader = startUploader(area / "in/FILES.BBS", count, locking, ends[0]);
  runs = 0;
  transferWhileUploading(area, uploader, ends[1], runs);
  ::close(ends[0]);
  ::close(ends[1]);
  count = std::stoi(area.read("in/FILES.BBS.count"));
  std::remove((area / "in/FILES.BBS.count").c_str());
  EXPECT_EQ(area.read("in/FILES.BBS"), "");
  return linesOf(area.read("files/FILES.BBS"));
}

TEST(Concurrency, LockingUploaderLosesNothing) {
  int count = 1500;
  int runs = 0;
  const std::vector<std::string> moved = uploadWhileMoving(count, true, runs);
  std::vector<std::string> expected;
  for (int i = 1; i <= count; ++i) expected.push_back(upload(i));
  EXPECT_EQ(moved, expected) << "every entry once, in order, over " << runs << " runs";
  EXPECT_GT(runs, 5);
}

TEST(Concurrency, UploaderWithoutLocks) {
  // Without the lock nothing keeps an upload from landing between the
  // program's last look at the list and the emptying (lost), or in the
  // middle of its read (cut in two). The window is one fstat to the
  // ftruncate after it; this measures how often it is hit.
  int count = 1500;
  int runs = 0;
  const std::vector<std::string> lines = uploadWhileMoving(count, false, runs);
  std::set<std::string> moved;
  int cut = 0;
  for (const std::string& line : lines) {
    if (line.rfind("UP", 0) != 0 || line.find(" number ") == std::string::npos) ++cut;
    moved.insert(line);
  }
  int lost = 0;
  for (int i = 1; i <= count; ++i) lost += moved.count(upload(i)) == 0;
  RecordProperty("runs", runs);
  RecordProperty("lost", lost);
  RecordProperty("cut", cut);
  std::cout << "uploader without locks: " << count << " entries, " << runs << " runs, "
            << lost << " lost, " << cut << " cut\n";
  EXPECT_LE(lost, count / 100) << "the window stays small";
}

TEST(Concurrency, TwoRunsInOppositeDirections) {
  for (int round = 0; round < 3; ++round) {
    ScratchDir area;
    std::string a, b;
    for (int i = 0; i < 2000; ++i) {
      // Appended piece by piece: "A" + std::to_string(i) trips g++ 12's
      // -Wrestrict in release builds, a false positive.
      a.append("A").append(std::to_string(i)).append(".ARC  from a\r\n");
      b.append("B").append(std::to_string(i)).append(".ARC  from b\r\n");
    }
    area.write("a/FILES.BBS", a);
    area.write("b/FILES.BBS", b);
    std::string screens[2];
    std::thread first([&] {
      screens[0] = runCommand("cd " + shellQuote(area.path()) + " && " + kProgram +
                              " a b </dev/null 2>&1");
    });
    screens[1] = runCommand("cd " + shellQuote(area.path()) + " && " + kProgram +
                            " b a </dev/null 2>&1");
    first.join();
    for (const std::string& screen : screens)
      EXPECT_TRUE(screen.find("Thank you for using") != std::string::npos ||
                  screen.find("Error # 70 ") != std::string::npos);
    std::multiset<std::string> all;
    for (const char* list : {"a/FILES.BBS", "b/FILES.BBS"})
      for (const std::string& line : linesOf(area.read(list))) all.insert(line);
    std::multiset<std::string> expected;
    for (const std::string& line : linesOf(a + b)) expected.insert(line);
    EXPECT_EQ(all, expected) << "every entry once, in one list or the other";
  }
}

}  // namespace
}  // namespace tamrik
