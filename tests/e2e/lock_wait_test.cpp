// The program against another holder of a list's lock, as a script takes
// it with flock(1), and a run with nothing to do on an empty list.
#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <string>
#include <thread>

#include "host/held_lock.h"
#include "host/scratch_dir.h"
#include "tmux_screen.h"

namespace tamrik {
namespace {

using testing::HeldLock;
using testing::kProgram;
using testing::LockKind;
using testing::runCommand;
using testing::ScratchDir;
using testing::shellQuote;

// The tests hold a flock on a list while the program runs, or give it an inbound list without
// entries, and check its messages, its exit status and the files left. The first releases the lock
// midway and expects the move to complete; the second keeps it and lets timeout end the run. The
// last compares file times to tell a list left alone from one that was emptied.
const std::string kTold = "Waiting: the list is locked by another program ...\r\n";

std::string inArea(const ScratchDir& area, const std::string& command) {
  return "cd " + shellQuote(area.path()) + " && " + command;
}

TEST(LockWait, AFlockHolderOfEitherListIsWaitedForThenTheEntriesMove) {
  for (const char* locked : {"in/FILES.BBS", "files/FILES.BBS"}) {
    SCOPED_TRACE(locked);
    ScratchDir area;
    area.write("in/FILES.BBS", "A.ARC x\r\n");
    area.write("files/FILES.BBS", "OLD.ZIP y\r\n");
    // The lock is taken before the program starts, so the run is certain to meet it.
    HeldLock lock(area / locked, LockKind::kFlock);
    ASSERT_TRUE(lock.held());
    std::string out;
    // runCommand returns only when the program ends, so it needs a thread of its own while this
    // one lets go of the lock. The thread writes out, which may be read only after the join.
    std::thread run([&] {
      out = runCommand(inArea(area, kProgram + " in files zip </dev/null 2>&1; echo \"ended $?\""));
    });
    // Long enough for the program to start and reach the lock, yet well short of the ten seconds
    // at which its wait ends.
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    EXPECT_EQ(area.read("in/FILES.BBS"), "A.ARC x\r\n") << "still waiting";
    // This must come before the join, or the join would sit through the program's whole wait.
    lock.letGo();
    run.join();
    // Told under the line of the list waited for.
    const std::string waitedFor = std::string(locked) == "in/FILES.BBS"
                                      ? "Processing: IN\\FILES.BBS ...\r\n"
                                      : "Processing: FILES\\FILES.BBS ...\r\n";
    // The two strings are searched for as one, so the notice must follow directly on the locked
    // list's line.
    EXPECT_NE(out.find(waitedFor + kTold), std::string::npos) << out;
    EXPECT_NE(out.find("Thank you for using"), std::string::npos) << out;
    EXPECT_NE(out.find("ended 0"), std::string::npos) << out;
    EXPECT_EQ(area.read("in/FILES.BBS"), "");
    EXPECT_EQ(area.read("files/FILES.BBS"), "OLD.ZIP y\r\nA.ZIP x\r\n");
  }
}

TEST(LockWait, TimeoutEndsAFlockWaitAtOnce) {
  ScratchDir area;
  area.write("in/FILES.BBS", "A.ARC x\r\n");
  area.write("files/FILES.BBS", "OLD.ZIP y\r\n");
  HeldLock lock(area / "files/FILES.BBS", LockKind::kFlock);
  ASSERT_TRUE(lock.held());
  const auto started = std::chrono::steady_clock::now();
  const std::string out = runCommand(
      inArea(area, "timeout 1 " + kProgram + " in files zip </dev/null >/dev/null 2>&1; echo $?"));
  // SIGTERM at a second, the wait's end at ten.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(4));
  EXPECT_EQ(out, "124\n") << "ended by timeout's SIGTERM";
  EXPECT_EQ(area.read("in/FILES.BBS"), "A.ARC x\r\n");
  EXPECT_EQ(area.read("files/FILES.BBS"), "OLD.ZIP y\r\n");
  EXPECT_FALSE(area.exists("files/FILES.BBS.tamrik-undo"));
}

TEST(NothingToDo, AnEmptyInboundListKeepsItsTime) {
  const struct {
    const char* name;
    const char* inbound;
    bool timeKept;
  } cases[] = {{"empty", "", true}, {"blanks and Ctrl-Z", "  \r\n\x1A", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir area;
    area.write("in/FILES.BBS", c.inbound);
    area.makeDirectory("files");
    const std::string in = area / "in/FILES.BBS";
    // Access and modification time are both set far in the past, so a write during the run shows
    // as a newer time.
    const timespec past[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, in.c_str(), past, 0), 0);
    const std::string out =
        runCommand(inArea(area, kProgram + " in files </dev/null 2>&1; echo \"ended $?\""));
    EXPECT_NE(out.find("Nothing to do, complete!"), std::string::npos) << out;
    EXPECT_NE(out.find("ended 0"), std::string::npos) << out;
    struct stat after {};
    ASSERT_EQ(::stat(in.c_str(), &after), 0);
    EXPECT_EQ(after.st_size, 0);
    // The comparison works both ways: the blank list fails the test if its old time is still
    // there.
    EXPECT_EQ(after.st_mtim.tv_sec == 1000000000 && after.st_mtim.tv_nsec == 0, c.timeKept);
    EXPECT_FALSE(area.exists("files/FILES.BBS")) << "the outbound list is not touched";
  }
}

}  // namespace
}  // namespace tamrik
