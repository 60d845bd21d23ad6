// How runs end: the fatal report, stop signals, a move that leaves its
// journal behind, devices on the command line.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "child_exit.h"
#include "host/faulty_file_system.h"
#include "host/held_lock.h"
#include "host/scratch_dir.h"
#include "run/driver_run.h"
#include "run/stop_signals.h"

namespace tamrik {
namespace {

using testing::DriverRun;
using testing::HeldLock;
using testing::InDirectory;
using testing::LockKind;
using testing::ScratchDir;
using testing::SleepsCounted;

TEST(FatalReport, ErrorWhileTheErrorScreenIsDrawn) {
  // A failure of the error screen itself is not caught a second time.
  for (const bool atTerminal : {false, true}) {
    DriverRun r({"/nowhere", "/nowhere"});
    r.sink.failClear = true;
    r.report.terminal = atTerminal;
    EXPECT_EQ(r.go(), 5) << "the exit status is the reported error's number";
    const std::string report =
        "\r\nIllegal function call in line No line number in module TAMRIKRN "
        "at address 0003:0002\r\n";
    EXPECT_EQ(r.report.written,
              atTerminal ? report + "\r\nHit any key to return to system\r\n" : report);
    EXPECT_EQ(r.report.keysAwaited, atTerminal ? 1 : 0);
    EXPECT_EQ(r.sink.events.back(), "hand back " + std::to_string(r.console.row()) + "," +
                                        std::to_string(r.console.column()));
    EXPECT_EQ(r.io.written[2], "tamrik: error 5 (Illegal function call): /nowhere/FILES.BBS\n")
        << "the error that ended the run, with the list being handled";
  }
}

// The host's calls with every open throwing what is no error of the
// run's own, as a fault in a library might.
class ThrowsOnOpen : public testing::FaultyFileSystem {
 public:
  int open(const std::string&, int, mode_t) override {
    throw std::logic_error("not the run's own");
  }
};

TEST(FatalReport, SomethingThrownThatIsNoErrorOfTheRunEndsItAsUnprintable) {
  ScratchDir area;
  area.write("in/FILES.BBS", "A.ARC x\r\n");
  area.makeDirectory("files");
  ThrowsOnOpen fs;
  DriverRun r({area / "in", area / "files"}, 1, /*redirected=*/true, fs);
  EXPECT_EQ(r.go(), 255) << "an exit status the shell can hold";
  EXPECT_EQ(r.report.written.find("\r\nString space corrupt in line No line number"), 0u)
      << r.report.written;
  EXPECT_EQ(area.read("in/FILES.BBS"), "A.ARC x\r\n");
}

TEST(FatalReport, NotForAnErrorOnASmallDisplay) {
  // The error screen shows as far as the display goes; the error stays
  // its own.
  // Rows, columns, and the row the cursor is handed back on: below the
  // display where the screen goes on past it.
  const int cases[][3] = {{10, 80, 17}, {15, 80, 17}, {16, 80, 15}, {25, 40, 19}, {2, 1, 25}};
  for (const auto& [rows, columns, handBack] : cases) {
    SCOPED_TRACE(std::to_string(rows) + " by " + std::to_string(columns));
    DriverRun r({"/nowhere", "/nowhere"});
    r.console.start(ConsoleStart{columns, rows, 1, 1, false});
    EXPECT_EQ(r.go(), kPathNotFound);
    EXPECT_EQ(r.report.written, "");
    EXPECT_EQ(r.log.lines,
              std::vector<std::string>{std::to_string(LOG_ERR) +
                                       " error 76 (Path not found) with /nowhere: no such directory"});
    EXPECT_EQ(r.sink.events.back(), "hand back " + std::to_string(handBack) + ",1");
  }
}

// The stop signals as a program finds them when it starts: neither
// blocked nor handled, whatever the tests before left.
void freshStopSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal : {SIGHUP, SIGINT, SIGTERM}) {
    sigaddset(&set, signal);
    std::signal(signal, SIG_DFL);
  }
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

// The host's calls, saying through a pipe when the run first sleeps in a
// lock wait, and raising a signal at the append's first bytes if asked.
class Prodded : public testing::FaultyFileSystem {
 public:
  void pause(int milliseconds) override {
    if (sleeping >= 0) (void)!::write(std::exchange(sleeping, -1), "z", 1);
    systemFileSystem().pause(milliseconds);
  }
  long pwrite(int fd, const void* data, std::size_t size, off_t offset) override {
    if (raiseAtAppend != 0) ::raise(std::exchange(raiseAtAppend, 0));
    return FaultyFileSystem::pwrite(fd, data, size, offset);
  }
  int sleeping = -1;
  int raiseAtAppend = 0;
};

// The log line of a run in a child that its end may take with it, sent
// through a pipe as it is recorded, and whether the display was handed
// back by then.
class PipedLog : public RunLog {
 public:
  PipedLog(int fd, const testing::RecordingSink& sink) : fd_(fd), sink_(sink) {}
  void record(int priority, std::string_view line) override {
    const bool handedBack = sink_.events.back().rfind("hand back", 0) == 0;
    const std::string text = std::to_string(priority) + " " + std::string(line) +
                             (handedBack ? "" : " [display not handed back]");
    (void)!::write(fd_, text.data(), text.size());
  }

 private:
  int fd_;
  const testing::RecordingSink& sink_;
};

// A run of the driver in a child process, on the real host, in `area`.
class ChildRun {
 public:
  struct Options {
    int raiseAtAppend = 0;
    bool hangupIgnored = false;
    int notInherited = -1;  // a descriptor the child closes first
    int handled = 0;        // a signal the program starts with a handler for
    int blocked = 0;        // a signal the program starts with blocked
  };
  ChildRun(const ScratchDir& area, std::vector<std::string> words, Options options) {
    if (::pipe(sleeping_) != 0 || ::pipe(logged_) != 0) return;
    pid_ = fork();
    if (pid_ != 0) {
      ::close(sleeping_[1]);
      ::close(logged_[1]);
      return;
    }
    if (options.notInherited >= 0) ::close(options.notInherited);
    freshStopSignals();
    if (options.hangupIgnored) std::signal(SIGHUP, SIG_IGN);  // as nohup starts it
    if (options.handled != 0) std::signal(options.handled, [](int) {});
    if (options.blocked != 0) {
      sigset_t blocked;
      sigemptyset(&blocked);
      sigaddset(&blocked, options.blocked);
      sigprocmask(SIG_BLOCK, &blocked, nullptr);
    }
    InDirectory inside(area.path());
    Prodded fs;
    fs.sleeping = sleeping_[1];
    fs.raiseAtAppend = options.raiseAtAppend;
    DriverRun r(std::move(words), 1, false, fs);
    PipedLog log(logged_[1], r.sink);
    r.run.log = &log;
    testing::exitChild(r.go());
  }
  ~ChildRun() {
    if (pid_ > 0 && !waited_) {
      ::kill(pid_, SIGKILL);
      wait();
    }
    ::close(sleeping_[0]);
    ::close(logged_[0]);
  }
  bool sleepsOnALock() {
    char byte;
    return pid_ > 0 && ::read(sleeping_[0], &byte, 1) == 1;
  }
  pid_t pid() const { return pid_; }
  // The wait status; the log line is read then.
  int wait() {
    int status = 0;
    waitpid(pid_, &status, 0);
    waited_ = true;
    char text[4096];
    const ssize_t n = ::read(logged_[0], text, sizeof text);
    logged = n > 0 ? std::string(text, static_cast<std::size_t>(n)) : "";
    return status;
  }
  std::string logged;

 private:
  int sleeping_[2] = {-1, -1};
  int logged_[2] = {-1, -1};
  pid_t pid_ = -1;
  bool waited_ = false;
};

bool endedBy(int status, int signal) { return WIFSIGNALED(status) && WTERMSIG(status) == signal; }

TEST(StopSignals, EndARunThatWaitsOnALockAtOnceWithNothingChanged) {
  const struct {
    int signal;
    const char* name;
    const char* locked;  // the list the run waits for
    LockKind kind;
    bool handled = false;  // by a handler the run found: it goes on to exit 128 + signal
  } cases[] = {
      {SIGTERM, "SIGTERM", "files/FILES.BBS", LockKind::kFcntl},
      {SIGINT, "SIGINT", "in/FILES.BBS", LockKind::kFcntl},
      {SIGHUP, "SIGHUP", "files/FILES.BBS", LockKind::kFlock},
      {SIGTERM, "SIGTERM", "in/FILES.BBS", LockKind::kFlock},
      {SIGTERM, "SIGTERM", "in/FILES.BBS", LockKind::kFcntl, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.locked + " " + testing::nameOf(c.kind));
    ScratchDir area;
    area.write("in/FILES.BBS", "A.ARC x\r\n");
    area.write("files/FILES.BBS", "OLD.ZIP y\r\n");
    const HeldLock lock(area / c.locked, c.kind);
    ASSERT_TRUE(lock.held());
    ChildRun::Options options;
    options.handled = c.handled ? c.signal : 0;
    ChildRun run(area, {"in", "files", "zip"}, options);
    ASSERT_TRUE(run.sleepsOnALock());
    const auto sent = std::chrono::steady_clock::now();
    ::kill(run.pid(), c.signal);
    const int status = run.wait();
    EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::seconds(1));
    if (c.handled)
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + c.signal)
          << "wait status " << status;
    else
      EXPECT_TRUE(endedBy(status, c.signal)) << "wait status " << status;
    EXPECT_EQ(run.logged, std::to_string(LOG_NOTICE) + " stopped by signal " +
                              std::to_string(c.signal) + " (" + c.name +
                              ") before anything changed, with " + area / c.locked);
    EXPECT_EQ(area.read("in/FILES.BBS"), "A.ARC x\r\n");
    EXPECT_EQ(area.read("files/FILES.BBS"), "OLD.ZIP y\r\n");
    EXPECT_FALSE(area.exists("files/FILES.BBS.tamrik-undo"));
  }
}

TEST(StopSignals, AfterTheFirstChangeHeldUntilTheListsAreConsistent) {
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(signal);
    ScratchDir area;
    area.write("in/FILES.BBS", "A.ARC x\r\n");
    area.write("files/FILES.BBS", "OLD.ZIP y\r\n");
    ChildRun run(area, {"in", "files", "zip"}, {.raiseAtAppend = signal});
    const int status = run.wait();
    EXPECT_TRUE(endedBy(status, signal)) << "wait status " << status;
    EXPECT_EQ(run.logged, std::to_string(LOG_INFO) + " moved 1 entry from " +
                              area / "in/FILES.BBS" + " to " + area / "files/FILES.BBS");
    EXPECT_EQ(area.read("in/FILES.BBS"), "");
    EXPECT_EQ(area.read("files/FILES.BBS"), "OLD.ZIP y\r\nA.ZIP x\r\n");
    EXPECT_FALSE(area.exists("files/FILES.BBS.tamrik-undo"));
  }
}

// One blocked when the program started is still blocked when it ends, and
// one that came meanwhile is still pending then: the run is not ended by it.
TEST(StopSignals, OneBlockedWhenTheProgramStartedStaysBlocked) {
  ScratchDir area;
  area.write("in/FILES.BBS", "A.ARC x\r\n");
  area.write("files/FILES.BBS", "OLD.ZIP y\r\n");
  ChildRun run(area, {"in", "files", "zip"}, {.raiseAtAppend = SIGTERM, .blocked = SIGTERM});
  const int status = run.wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
  EXPECT_EQ(area.read("files/FILES.BBS"), "OLD.ZIP y\r\nA.ZIP x\r\n");
  EXPECT_EQ(area.read("in/FILES.BBS"), "");
}

// What a handler the program started with received: how many signals, and
// the first.
volatile std::sig_atomic_t receivedCount = 0, receivedFirst = 0;

// The stop signals as a program finds them with a handler for each, which
// counts what it receives.
void countedStopSignals() {
  freshStopSignals();
  for (const int signal : {SIGHUP, SIGINT, SIGTERM})
    std::signal(signal, [](int got) {
      if (receivedCount == 0) receivedFirst = got;
      receivedCount = receivedCount + 1;
    });
  receivedCount = 0;
  receivedFirst = 0;
}

// Two stop signals in a row: the first ends the run, and is the one
// raised again at its end.
TEST(StopSignals, TheFirstOfTwoEndsTheRun) {
  for (const auto& [first, second] : {std::pair{SIGINT, SIGTERM}, {SIGTERM, SIGHUP}}) {
    SCOPED_TRACE(std::to_string(first) + " then " + std::to_string(second));
    countedStopSignals();
    StopSignals stops;
    stops.watch();
    ::raise(first);
    ::raise(second);
    int stoppedBy = 0;
    try {
      stops.stopIfAsked();
    } catch (const StopRequest& request) {
      stoppedBy = request.signal;
    }
    EXPECT_EQ(stoppedBy, first);
    stops.release();
    EXPECT_EQ(receivedCount, 1);
    EXPECT_EQ(receivedFirst, first);
  }
  freshStopSignals();
}

// One that comes once the run's steps are over stops nothing, and takes
// effect at the end.
TEST(StopSignals, OneAfterTheStepsWaitsForTheEnd) {
  countedStopSignals();
  StopSignals stops;
  stops.watch();
  stops.stopWatching();
  ::raise(SIGHUP);
  stops.stopIfAsked();
  EXPECT_EQ(receivedCount, 0);
  stops.release();
  EXPECT_EQ(receivedCount, 1);
  EXPECT_EQ(receivedFirst, SIGHUP);
  freshStopSignals();
}

// A second watch, or one once the signals are held, changes nothing: what
// is put back is what the first one found.
TEST(StopSignals, WatchedAgainStillPutBackAsFound) {
  for (const bool heldFirst : {false, true}) {
    SCOPED_TRACE(heldFirst ? "held, then watched" : "watched twice");
    freshStopSignals();
    StopSignals stops;
    stops.watch();
    if (heldFirst) stops.hold();
    stops.watch();
    stops.release();
    for (const int signal : {SIGHUP, SIGINT, SIGTERM}) {
      struct sigaction now {};
      sigaction(signal, nullptr, &now);
      EXPECT_EQ(now.sa_handler, SIG_DFL) << signal;
    }
  }
  freshStopSignals();
}

TEST(StopSignals, OneIgnoredWhenTheProgramStartedStaysIgnored) {
  ScratchDir area;
  area.write("in/FILES.BBS", "A.ARC x\r\n");
  area.write("files/FILES.BBS", "");
  HeldLock lock(area / "files/FILES.BBS", LockKind::kFcntl);
  ASSERT_TRUE(lock.held());
  ChildRun run(area, {"in", "files"}, {.hangupIgnored = true, .notInherited = lock.fd()});
  ASSERT_TRUE(run.sleepsOnALock());
  ::kill(run.pid(), SIGHUP);
  ::usleep(200000);
  lock.letGo();
  const int status = run.wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
  EXPECT_EQ(area.read("files/FILES.BBS"), "A.ARC x\r\n");
}

TEST(StopSignals, BackAsFoundAfterARun) {
  for (const int blockedBefore : {0, SIGINT}) {
    SCOPED_TRACE(blockedBefore);
    freshStopSignals();
    sigset_t before;
    sigemptyset(&before);
    if (blockedBefore != 0) sigaddset(&before, blockedBefore);
    sigprocmask(SIG_BLOCK, &before, nullptr);
    ScratchDir area;
    area.write("in/FILES.BBS", "A.ARC x\r\n");
    area.makeDirectory("files");
    DriverRun r({area / "in", area / "files"});
    EXPECT_EQ(r.go(), 0);
    sigset_t blocked;
    sigprocmask(SIG_SETMASK, nullptr, &blocked);
    for (const int signal : {SIGHUP, SIGINT, SIGTERM}) {
      struct sigaction now {};
      sigaction(signal, nullptr, &now);
      EXPECT_EQ(now.sa_handler, SIG_DFL) << signal;
      EXPECT_EQ(sigismember(&blocked, signal), signal == blockedBefore ? 1 : 0) << signal;
    }
  }
  freshStopSignals();
}

TEST(LockWait, AHolderOfEitherKindOnEitherListIsWaitedFor) {
  const std::string told = "Waiting: the list is locked by another program ...";
  const struct {
    const char* locked;
    LockKind kind;
    int letGoAt;  // the sleep the holder lets go at; 0 for never
  } cases[] = {
      {"in/FILES.BBS", LockKind::kFlock, 3},   {"files/FILES.BBS", LockKind::kFlock, 15},
      {"in/FILES.BBS", LockKind::kFcntl, 15},  {"files/FILES.BBS", LockKind::kFcntl, 3},
      {"in/FILES.BBS", LockKind::kFlock, 0},   {"files/FILES.BBS", LockKind::kFlock, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.locked) + " " + testing::nameOf(c.kind) + " " +
                 std::to_string(c.letGoAt));
    ScratchDir area;
    area.write("in/FILES.BBS", "A.ARC x\r\n");
    area.write("files/FILES.BBS", "OLD.ZIP y\r\n");
    HeldLock lock(area / c.locked, c.kind);
    ASSERT_TRUE(lock.held());
    SleepsCounted fs;
    fs.holder = &lock;
    fs.letGoAt = c.letGoAt;
    DriverRun r({area / "in", area / "files", "zip"}, 1, false, fs);
    r.run.files.setLockWait(1000);
    const int status = r.go();
    // The notice follows the line of the list waited for, after 10 sleeps.
    const int waitRow = std::string(c.locked) == "in/FILES.BBS" ? 4 : 6;
    if (c.letGoAt == 0) {
      EXPECT_EQ(status, kPermissionDenied);
      EXPECT_EQ(fs.pauses, 20) << "the one deadline, a second";
      EXPECT_EQ(r.log.lines, std::vector<std::string>{std::to_string(LOG_ERR) +
                                                      " error 70 (Permission denied) with " +
                                                      area / c.locked +
                                                      ": locked by another program"});
      EXPECT_EQ(area.read("in/FILES.BBS"), "A.ARC x\r\n");
      EXPECT_EQ(area.read("files/FILES.BBS"), "OLD.ZIP y\r\n");
      continue;
    }
    EXPECT_EQ(status, 0);
    EXPECT_EQ(fs.pauses, c.letGoAt);
    EXPECT_EQ(testing::rowText(r.console, waitRow).rfind(told, 0) == 0, c.letGoAt > 10)
        << testing::rowText(r.console, waitRow);
    EXPECT_EQ(area.read("in/FILES.BBS"), "");
    EXPECT_EQ(area.read("files/FILES.BBS"), "OLD.ZIP y\r\nA.ZIP x\r\n");
  }
}

// Counts the syncs and truncations a run makes.
class ChangesCounted : public testing::FaultyFileSystem {
 public:
  int sync(int fd) override {
    ++syncs;
    return FaultyFileSystem::sync(fd);
  }
  int truncate(int fd, off_t length) override {
    ++truncations;
    return FaultyFileSystem::truncate(fd, length);
  }
  int syncs = 0;
  int truncations = 0;
};

TEST(NothingToDo, AnEmptyListIsLeftAsItIs) {
  const struct {
    const char* name;
    std::string inbound;
    bool journalLeft;  // a killed run's, beside the outbound list
    int truncations, syncs;
  } cases[] = {
      {"empty", "", false, 0, 0},
      {"blanks and Ctrl-Z", " \t\r\n\x1A", false, 1, 1},
      // The emptying is on the disk before a journal may go.
      {"empty, with a journal left", "", true, 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir area;
    area.write("in/FILES.BBS", c.inbound);
    area.write("files/FILES.BBS", "OLD.ZIP y\r\n");
    if (c.journalLeft) area.write("files/FILES.BBS.tamrik-undo", "left by a killed run");
    const std::string in = area / "in/FILES.BBS";
    const timespec past[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, in.c_str(), past, 0), 0);
    ChangesCounted fs;
    DriverRun r({area / "in", area / "files", "zip"}, 1, false, fs);
    EXPECT_EQ(r.go(), 0);
    EXPECT_EQ(testing::rowText(r.console, 5).rfind("Nothing to do, complete! ", 0), 0u);
    EXPECT_EQ(fs.truncations, c.truncations);
    EXPECT_EQ(fs.syncs, c.syncs);
    EXPECT_EQ(area.read("in/FILES.BBS"), "");
    EXPECT_EQ(area.read("files/FILES.BBS"), "OLD.ZIP y\r\n");
    struct stat after {};
    ASSERT_EQ(::stat(in.c_str(), &after), 0);
    EXPECT_EQ(after.st_mtim.tv_sec == 1000000000, c.truncations == 0) << "its time";
  }
}

// Every removal of an undo journal fails, as on a failing disk.
class JournalsStay : public testing::FaultyFileSystem {
 public:
  int remove(const std::string& path) override {
    return path.ends_with(".tamrik-undo") ? -EIO : FaultyFileSystem::remove(path);
  }
};

TEST(RunEnding, MovedWhenItsUndoJournalCannotBeRemoved) {
  JournalsStay stays;
  testing::FaultyFileSystem firstTryFails;
  firstTryFails.failAt(testing::Call::kRemove, 1, EIO);  // closing the list tries again
  const struct {
    const char* name;
    FileSystem& fs;
    bool journalLeft;
  } cases[] = {{"every removal fails", stays, true}, {"only the first", firstTryFails, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir area;
    area.write("in/FILES.BBS", "A.ARC x\r\nB.ARC y\r\n");
    area.write("files/FILES.BBS", "OLD.ZIP z\r\n");
    DriverRun r({area / "in", area / "files", "zip"}, 1, false, c.fs);
    const int status = r.go();
    EXPECT_EQ(area.read("in/FILES.BBS"), "");
    EXPECT_EQ(area.read("files/FILES.BBS"), "OLD.ZIP z\r\nA.ZIP x\r\nB.ZIP y\r\n");
    EXPECT_EQ(area.exists("files/FILES.BBS.tamrik-undo"), c.journalLeft);
    EXPECT_EQ(r.errorShown(), 0);
    EXPECT_EQ(testing::rowText(r.console, 7).substr(0, 20), "Thank you for using ");
    const std::string out = area / "files/FILES.BBS";
    const std::string moved = "moved 2 entries from " + area / "in/FILES.BBS" + " to " + out;
    if (!c.journalLeft) {
      EXPECT_EQ(status, 0);
      EXPECT_EQ(r.log.lines, std::vector<std::string>{std::to_string(LOG_INFO) + " " + moved});
      EXPECT_EQ(r.io.written.count(2), 0u);
      continue;
    }
    // Not 0, so that a script looks: the number of what failed, as for
    // every failure.
    EXPECT_EQ(status, kDeviceIoError);
    const std::string line = moved + ", then error 57 (Device I/O error) with " + out +
                             ": input/output error: its undo journal " + out +
                             ".tamrik-undo could not be removed";
    EXPECT_EQ(r.log.lines, std::vector<std::string>{std::to_string(LOG_WARNING) + " " + line});
    EXPECT_EQ(r.io.written[2], "tamrik: " + line + "\n");
  }
}

TEST(DeviceWords, OnTheCommandLine) {
  const std::pair<std::vector<std::string>, int> cases[] = {
      {{"KYBD:", "out"}, kIllegalFunctionCall},
      {{"SCRN:", "out"}, kBadFileMode},
      {{"COM1:", "out"}, kBadFileName},
      {{"PIPE:", "out"}, kDeviceUnavailable},
  };
  for (const auto& [words, number] : cases) {
    DriverRun r(words);
    r.go();
    EXPECT_EQ(r.errorShown(), number) << words[0];
  }
  ScratchDir area;
  area.write("in/FILES.BBS", "A.ARC x\r\n");
  InDirectory inside(area.path());
  DriverRun r({"in", "LPT1:"});
  r.go();
  EXPECT_EQ(r.errorShown(), kBadFileMode);
  EXPECT_EQ(area.read("in/FILES.BBS"), "A.ARC x\r\n");
}

}  // namespace
}  // namespace tamrik
