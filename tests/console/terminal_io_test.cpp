// The system calls behind the terminal, made for real but where a test
// scripts them: each call wrapped at link time (--wrap) first takes the
// outcome scripted for it, as a signal, a full terminal or a closed
// standard input would give it.
#include "console/terminal_io.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <optional>
#include <string>

#include "child_exit.h"

namespace {

// What a wrapped call does in place of the real one: fail with `error`, or
// (for read and write) take at most `count` bytes, or (for open, poll and
// tcgetpgrp) give `count`.
struct Outcome {
  long count = 0;
  int error = 0;
};

enum Call { kOpen, kRead, kWrite, kPoll, kSetSettings, kGroup, kSleep };

std::map<Call, std::deque<Outcome>> script;
std::map<Call, int> calls;
// A loop that never ends is stopped here: every call past this many leaves
// errno EIO, which no retry takes, and gives nothing (a write fails), which
// no loop takes for an interruption either.
constexpr int kCallBudget = 100;

// The scripted outcome of this call, if any; counts the call.
const Outcome* scripted(Call call) {
  static Outcome taken;
  if (++calls[call] > kCallBudget) {
    errno = EIO;
    taken = Outcome{0, call == kWrite ? EIO : 0};
    return &taken;
  }
  auto& queue = script[call];
  if (queue.empty()) return nullptr;
  taken = queue.front();
  queue.pop_front();
  return &taken;
}

long failWith(int error) {
  errno = error;
  return -1;
}

void reset() {
  script.clear();
  calls.clear();
}

}  // namespace

extern "C" {
int __real_open(const char* path, int flags, ...);
ssize_t __real_read(int fd, void* data, size_t size);
ssize_t __real_write(int fd, const void* data, size_t size);
int __real_poll(pollfd* fds, nfds_t count, int timeoutMs);
int __real_tcsetattr(int fd, int when, const termios* settings);
pid_t __real_tcgetpgrp(int fd);
int __real_nanosleep(const timespec* asked, timespec* left);

int __wrap_open(const char* path, int flags, ...) {
  va_list rest;
  va_start(rest, flags);
  const mode_t mode = (flags & O_CREAT) != 0 ? va_arg(rest, mode_t) : 0;
  va_end(rest);
  if (std::strcmp(path, "/dev/tty") == 0) {
    if (const Outcome* o = scripted(kOpen))
      return o->error != 0 ? static_cast<int>(failWith(o->error)) : static_cast<int>(o->count);
  }
  return __real_open(path, flags, mode);
}

ssize_t __wrap_read(int fd, void* data, size_t size) {
  if (const Outcome* o = scripted(kRead)) {
    if (o->error != 0) return failWith(o->error);
    size = std::min(size, static_cast<size_t>(o->count));
  }
  return __real_read(fd, data, size);
}

ssize_t __wrap_write(int fd, const void* data, size_t size) {
  // Only the tests' own descriptors: standard output and error stay real.
  if (fd > 2) {
    if (const Outcome* o = scripted(kWrite)) {
      if (o->error != 0) return failWith(o->error);
      if (o->count == 0) return 0;
      size = std::min(size, static_cast<size_t>(o->count));
    }
  }
  return __real_write(fd, data, size);
}

int __wrap_poll(pollfd* fds, nfds_t count, int timeoutMs) {
  if (const Outcome* o = scripted(kPoll))
    return o->error != 0 ? static_cast<int>(failWith(o->error)) : static_cast<int>(o->count);
  return __real_poll(fds, count, timeoutMs);
}

int __wrap_tcsetattr(int fd, int when, const termios* settings) {
  if (const Outcome* o = scripted(kSetSettings); o && o->error != 0)
    return static_cast<int>(failWith(o->error));
  return __real_tcsetattr(fd, when, settings);
}

pid_t __wrap_tcgetpgrp(int fd) {
  if (const Outcome* o = scripted(kGroup))
    return o->error != 0 ? static_cast<pid_t>(failWith(o->error)) : static_cast<pid_t>(o->count);
  return __real_tcgetpgrp(fd);
}

int __wrap_nanosleep(const timespec* asked, timespec* left) {
  if (const Outcome* o = scripted(kSleep); o && o->error != 0) {
    if (left != nullptr) *left = *asked;
    return static_cast<int>(failWith(o->error));
  }
  return __real_nanosleep(asked, left);
}
}

namespace tamrik {
namespace {

struct Pipe {
  explicit Pipe(int flags = 0) { EXPECT_EQ(::pipe2(fds, O_CLOEXEC | flags), 0); }
  ~Pipe() {
    for (int fd : fds)
      if (fd >= 0) ::close(fd);
  }
  void closeWriter() {
    ::close(fds[1]);
    fds[1] = -1;
  }
  std::string drain() {
    std::string got;
    char chunk[256];
    ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
    for (ssize_t n; (n = __real_read(fds[0], chunk, sizeof chunk)) > 0;)
      got.append(chunk, static_cast<std::size_t>(n));
    return got;
  }
  int fds[2] = {-1, -1};
};

// Each row: the outcomes scripted for write and poll, the errno left from
// before, and whether all of "hello" reaches the pipe.
TEST(SystemTerminalIo, WritesAllThroughInterruptionsAndAFullTerminal) {
  const struct {
    const char* what;
    std::deque<Outcome> writes, polls;
    int errnoBefore;
    bool written;
  } cases[] = {
      {"interrupted", {{0, EINTR}}, {}, 0, true},
      {"full for a moment", {{0, EAGAIN}}, {}, 0, true},
      {"full, and still full a second on", {{0, EAGAIN}}, {{0, 0}}, 0, false},
      {"a byte at a time", {{1, 0}, {1, 0}, {1, 0}}, {}, 0, true},
      {"no byte taken, after an interruption", {{0, 0}}, {}, EINTR, false},
      {"no byte taken, after a full terminal", {{0, 0}}, {}, EAGAIN, false},
      {"gone", {{0, EIO}}, {}, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    reset();
    Pipe pipe;
    script[kWrite] = c.writes;
    script[kPoll] = c.polls;
    errno = c.errnoBefore;
    EXPECT_EQ(systemTerminalIo().writeAll(pipe.fds[1], "hello", 5), c.written);
    if (c.written) {
      EXPECT_EQ(pipe.drain(), "hello");
    }
    EXPECT_LT(calls[kWrite], kCallBudget);
  }
}

// Each row: what is in the pipe, the outcomes scripted for poll and read,
// the errno left from before, and what readWithin gives.
TEST(SystemTerminalIo, ReadsWhatIsThereThroughInterruptions) {
  const struct {
    const char* what;
    const char* waiting;  // nullptr: the writer is gone
    std::deque<Outcome> polls, reads;
    int errnoBefore;
    long result;
    int readCalls;
  } cases[] = {
      {"waiting", "ab", {}, {}, 0, 2, 1},
      {"the wait interrupted", "ab", {{0, EINTR}}, {}, 0, 2, 1},
      {"the read interrupted", "ab", {}, {{0, EINTR}}, 0, 2, 2},
      {"taken by another reader", "ab", {}, {{0, EAGAIN}}, 0, 0, 1},
      {"after an interruption", "ab", {}, {}, EINTR, 2, 1},
      {"after a full terminal", "ab", {}, {}, EAGAIN, 2, 1},
      {"nothing in time", "", {}, {}, 0, 0, 0},
      {"nothing in time, after an interruption", "", {}, {}, EINTR, 0, 0},
      {"the end", nullptr, {}, {}, 0, 0, 1},
      {"the end, after an interruption", nullptr, {}, {}, EINTR, 0, 1},
      {"gone", "ab", {}, {{0, EIO}}, 0, -1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    reset();
    Pipe pipe(O_NONBLOCK);
    if (c.waiting == nullptr)
      pipe.closeWriter();
    else
      __real_write(pipe.fds[1], c.waiting, std::strlen(c.waiting));
    script[kPoll] = c.polls;
    script[kRead] = c.reads;
    errno = c.errnoBefore;
    char got[8];
    EXPECT_EQ(systemTerminalIo().readWithin(pipe.fds[0], got, sizeof got, 0), c.result);
    EXPECT_EQ(calls[kRead], c.readCalls);
    EXPECT_LT(calls[kPoll], kCallBudget);
  }
}

// A pseudo-terminal's settings, set through an interruption and never
// twice for an errno that an earlier call left.
TEST(SystemTerminalIo, SetsSettingsOnceThroughAnInterruption) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  const int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(slave, 0);
  const std::optional<termios> found = systemTerminalIo().getSettings(slave);
  ASSERT_TRUE(found);
  const struct {
    const char* what;
    std::deque<Outcome> outcomes;
    int errnoBefore;
    bool set;
    int callsMade;
  } cases[] = {
      {"at once", {}, 0, true, 1},
      {"interrupted", {{0, EINTR}}, 0, true, 2},
      {"after an interruption", {}, EINTR, true, 1},
      {"failed", {{0, EIO}}, 0, false, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    reset();
    script[kSetSettings] = c.outcomes;
    errno = c.errnoBefore;
    EXPECT_EQ(systemTerminalIo().setSettings(slave, *found), c.set);
    EXPECT_EQ(calls[kSetSettings], c.callsMade);
  }
  ::close(slave);
  ::close(master);
}

// The controlling terminal opens through an interruption, and on
// descriptor 0 where standard input was closed.
TEST(SystemTerminalIo, OpensTheControllingTerminalThroughAnInterruption) {
  const struct {
    const char* what;
    std::deque<Outcome> outcomes;
    int errnoBefore;
    int fd;
  } cases[] = {
      {"interrupted", {{0, EINTR}, {7, 0}}, 0, 7},
      {"on descriptor 0, after an interruption", {{0, 0}}, EINTR, 0},
      {"none", {{0, ENXIO}}, 0, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    reset();
    script[kOpen] = c.outcomes;
    errno = c.errnoBefore;
    EXPECT_EQ(systemTerminalIo().openControllingTerminal(), c.fd);
    EXPECT_EQ(calls[kOpen], static_cast<int>(c.outcomes.size()));
  }
}

TEST(SystemTerminalIo, ForegroundOnlyWhenTheTerminalsGroupIsOurs) {
  const struct {
    long group;
    int error;
    bool foreground;
  } cases[] = {{::getpgrp(), 0, true}, {::getpgrp() + 1, 0, false}, {0, 0, false}, {0, ENOTTY, false}};
  for (const auto& c : cases) {
    reset();
    script[kGroup] = {{c.group, c.error}};
    EXPECT_EQ(systemTerminalIo().isForeground(0), c.foreground) << c.group;
  }
}

// A pause goes on for what is left when a signal cuts it, and ends at once
// when it is over, whatever errno held before.
TEST(SystemTerminalIo, PausesThroughAnInterruption) {
  const struct {
    std::deque<Outcome> outcomes;
    int errnoBefore;
    int callsMade;
  } cases[] = {{{}, 0, 1}, {{{0, EINTR}}, 0, 2}, {{}, EINTR, 1}};
  for (const auto& c : cases) {
    reset();
    script[kSleep] = c.outcomes;
    errno = c.errnoBefore;
    systemTerminalIo().pause(1);
    EXPECT_EQ(calls[kSleep], c.callsMade);
  }
}

// The character set of a locale made for the test from the system's
// charmaps, read in a child so that this process keeps its own.
TEST(SystemTerminalIo, CodePage437LocalesByEitherName) {
  const char* const charmaps = "/usr/share/i18n/charmaps/IBM437.gz";
  if (::access(charmaps, R_OK) != 0 || std::system("command -v localedef >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "no localedef or no IBM437 charmap";
  char dir[] = "/tmp/tamrik-locales.XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  const std::string d = dir;
  // The same charmap under the other name code page 437 goes by.
  ASSERT_EQ(std::system(("zcat " + std::string(charmaps) +
                         " | sed 's/^<code_set_name> .*/<code_set_name> CP437/' > " + d + "/CP437")
                            .c_str()),
            0);
  const struct {
    const char* locale;
    std::string charmap;
    LocaleCharset charset;
  } cases[] = {{"pc.IBM437", "IBM437", LocaleCharset::kCodePage437},
               {"pc.CP437", d + "/CP437", LocaleCharset::kCodePage437},
               {"pc.ASCII", "ANSI_X3.4-1968", LocaleCharset::kOther}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.locale);
    const std::string made = "localedef -c -i C -f " + c.charmap + " " + d + "/" + c.locale +
                             " >/dev/null 2>&1";
    std::system(made.c_str());
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::setenv("LOCPATH", dir, 1);
      ::setenv("LC_ALL", c.locale, 1);
      testing::exitChild(static_cast<int>(systemTerminalIo().localeCharset()));
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), static_cast<int>(c.charset));
  }
  std::system(("rm -rf " + d).c_str());
}

}  // namespace
}  // namespace tamrik
