/*
 * Pins the order in which a FirstWriteGate runs its two hooks and hands calls on to the file
 * system behind it. The fake file system appends the name of each call it receives to a vector of
 * strings, and hooks append their own words to that same vector, so one comparison shows both what
 * arrived and what ran before it. The tests make their calls on the gate, and the fake ignores its
 * arguments, so descriptor 3 and paths such as "/l" need not exist. Since checks stop after the
 * first change, the state of a gate carries over from call to call.
 */
#include "run/first_write_gate.h"

#include <fcntl.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tamrik {
namespace {

// Takes every call and notes its name in `log`, which the gate's hooks
// write to as well.
class CallLog final : public FileSystem {
 public:
  // Keeps a reference, not a copy, so the vector must outlive this object.
  explicit CallLog(std::vector<std::string>& log) : log_(log) {}
  int open(const std::string&, int, mode_t) override { return note("open"); }
  long read(int, void*, std::size_t) override { return note("read"); }
  long pread(int, void*, std::size_t, off_t) override { return note("pread"); }
  long write(int, const void*, std::size_t) override { return note("write"); }
  long pwrite(int, const void*, std::size_t, off_t) override { return note("pwrite"); }
  off_t seek(int, off_t, int) override { return note("seek"); }
  int truncate(int, off_t) override { return note("truncate"); }
  int sync(int) override { return note("sync"); }
  int close(int) override { return note("close"); }
  // The out-parameter is left as the caller passed it, here and in the other calls that fill one;
  // a test can rely on the logged name and the result, not on data.
  int status(int, FileStatus&) override { return note("status"); }
  int statusOf(const std::string&, FileStatus&) override { return note("statusOf"); }
  int statusOfName(const std::string&, FileStatus&) override { return note("statusOfName"); }
  int changeMode(int, mode_t) override { return note("changeMode"); }
  int changeOwner(int, uid_t, gid_t) override { return note("changeOwner"); }
  int tryLock(int) override { return note("tryLock"); }
  int tryFlock(int, bool) override { return note("tryFlock"); }
  int unlock(int) override { return note("unlock"); }
  int lease(int, bool) override { return note("lease"); }
  int trySharedLock(int) override { return note("trySharedLock"); }
  int rename(const std::string&, const std::string&) override { return note("rename"); }
  int remove(const std::string&) override { return note("remove"); }
  int listDirectory(const std::string&, std::vector<std::string>&) override {
    return note("listDirectory");
  }
  // The callback is never run: to the caller this looks like an empty directory listed with
  // success.
  int forEachName(const std::string&, const std::function<void(std::string_view)>&) override {
    return note("forEachName");
  }
  std::optional<std::string> currentDirectory() override {
    note("currentDirectory");
    return "/";
  }
  uid_t effectiveUser() override { return static_cast<uid_t>(note("effectiveUser")); }
  // The name is logged before onPause runs, so the log shows the sleep even when the callback
  // changes what the next check does.
  void pause(int) override {
    note("pause");
    // Calling an empty std::function throws std::bad_function_call, and tests that set no callback
    // pause too.
    if (onPause) onPause();
  }
  int listAttributes(int, std::vector<std::string>&) override { return note("listAttributes"); }
  int getAttribute(int, const std::string&, std::string&) override {
    return note("getAttribute");
  }
  int setAttribute(int, const std::string&, const std::string&) override {
    return note("setAttribute");
  }
  int removeAttribute(int, const std::string&) override { return note("removeAttribute"); }
  mode_t creationMask() override { return static_cast<mode_t>(note("creationMask")); }
  int mayCreateIn(const std::string&) override { return note("mayCreateIn"); }
  // note() returns 0, which means success for the int calls but would read as false here; the
  // comparison turns it into a yes.
  bool userMayRead(uid_t, const FileStatus&) override { return note("userMayRead") == 0; }

  // Stands for something that happens during the sleep; it may be left empty.
  std::function<void()> onPause;

 private:
  int note(const char* name) {
    log_.push_back(name);
    return 0;
  }
  std::vector<std::string>& log_;
};

// Member order matters: log is built first, because real binds a reference to it and gate is built
// on real. The hooks capture this, so a copied or moved Gated would still write to the log of the
// old one.
struct Gated {
  Gated()
      : gate(real, [this] { log.push_back("check"); }, [this] { log.push_back("first change"); }) {}
  std::vector<std::string> log;
  CallLog real{log};
  FirstWriteGate gate;
};

using Call = std::function<void(FileSystem&)>;

TEST(FirstWriteGate, EveryCallReachesTheHostAndOnlyChangesOpenTheGate) {
  FileStatus status;
  std::vector<std::string> names;
  std::string value;
  char byte = 0;
  // One row for each kind of call, and for open one for each flag combination that matters.
  struct Case {
    const char* name;
    Call call;
    std::vector<std::string> log;  // what the first call of a run leads to
  };
  const std::vector<std::string> look = {"check"}, change = {"first change"};
  // Takes the vector by value, so look and change stay as they are for the next row: then(look,
  // "read") gives {"check", "read"}.
  const auto then = [](std::vector<std::string> before, const char* name) {
    before.push_back(name);
    return before;
  };
  // For open the flags decide: O_CREAT, O_TRUNC and O_TMPFILE count as a change, while write
  // access alone, even with O_APPEND, is still a look. On Linux O_TMPFILE contains the O_DIRECTORY
  // bit, so the directory row catches a test for any shared bit. Syncs, locks and leases are looks
  // as well. Rows without "check" or "first change" expect no hook at all, and pause expects a
  // check on either side of the sleep.
  const Case cases[] = {
      {"open for reading", [](FileSystem& fs) { fs.open("/l", O_RDONLY); }, then(look, "open")},
      {"open for writing", [](FileSystem& fs) { fs.open("/l", O_RDWR); }, then(look, "open")},
      {"open to append", [](FileSystem& fs) { fs.open("/l", O_WRONLY | O_APPEND); },
       then(look, "open")},
      {"open that may create", [](FileSystem& fs) { fs.open("/l", O_RDWR | O_CREAT); },
       then(change, "open")},
      {"open that creates",
       [](FileSystem& fs) { fs.open("/l", O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600); },
       then(change, "open")},
      {"open that cuts", [](FileSystem& fs) { fs.open("/l", O_WRONLY | O_TRUNC); },
       then(change, "open")},
      {"open of a nameless file", [](FileSystem& fs) { fs.open("/", O_TMPFILE | O_RDWR); },
       then(change, "open")},
      {"open of a directory", [](FileSystem& fs) { fs.open("/", O_RDONLY | O_DIRECTORY); },
       then(look, "open")},
      {"read", [&](FileSystem& fs) { fs.read(3, &byte, 1); }, then(look, "read")},
      {"pread", [&](FileSystem& fs) { fs.pread(3, &byte, 1, 0); }, then(look, "pread")},
      {"write", [&](FileSystem& fs) { fs.write(3, &byte, 1); }, then(change, "write")},
      {"pwrite", [&](FileSystem& fs) { fs.pwrite(3, &byte, 1, 0); }, then(change, "pwrite")},
      {"seek", [](FileSystem& fs) { fs.seek(3, 0, SEEK_END); }, then(look, "seek")},
      {"truncate", [](FileSystem& fs) { fs.truncate(3, 0); }, then(change, "truncate")},
      {"sync", [](FileSystem& fs) { fs.sync(3); }, then(look, "sync")},
      {"close", [](FileSystem& fs) { fs.close(3); }, {"close"}},
      {"status", [&](FileSystem& fs) { fs.status(3, status); }, then(look, "status")},
      {"statusOf", [&](FileSystem& fs) { fs.statusOf("/l", status); }, then(look, "statusOf")},
      {"statusOfName", [&](FileSystem& fs) { fs.statusOfName("/l", status); },
       then(look, "statusOfName")},
      {"changeMode", [](FileSystem& fs) { fs.changeMode(3, 0644); }, then(change, "changeMode")},
      {"changeOwner", [](FileSystem& fs) { fs.changeOwner(3, 0, 0); },
       then(change, "changeOwner")},
      {"tryLock", [](FileSystem& fs) { fs.tryLock(3); }, then(look, "tryLock")},
      {"tryFlock", [](FileSystem& fs) { fs.tryFlock(3, false); }, then(look, "tryFlock")},
      {"unlock", [](FileSystem& fs) { fs.unlock(3); }, then(look, "unlock")},
      {"lease", [](FileSystem& fs) { fs.lease(3, true); }, then(look, "lease")},
      {"trySharedLock", [](FileSystem& fs) { fs.trySharedLock(3); },
       then(look, "trySharedLock")},
      {"rename", [](FileSystem& fs) { fs.rename("/a", "/b"); }, then(change, "rename")},
      {"remove", [](FileSystem& fs) { fs.remove("/a"); }, then(change, "remove")},
      {"listDirectory", [&](FileSystem& fs) { fs.listDirectory("/", names); },
       then(look, "listDirectory")},
      {"forEachName", [](FileSystem& fs) { fs.forEachName("/", [](std::string_view) {}); },
       then(look, "forEachName")},
      {"currentDirectory", [](FileSystem& fs) { fs.currentDirectory(); },
       then(look, "currentDirectory")},
      {"effectiveUser", [](FileSystem& fs) { fs.effectiveUser(); }, {"effectiveUser"}},
      {"pause", [](FileSystem& fs) { fs.pause(50); }, {"check", "pause", "check"}},
      {"listAttributes", [&](FileSystem& fs) { fs.listAttributes(3, names); },
       then(look, "listAttributes")},
      {"getAttribute", [&](FileSystem& fs) { fs.getAttribute(3, "user.x", value); },
       then(look, "getAttribute")},
      {"setAttribute", [](FileSystem& fs) { fs.setAttribute(3, "user.x", "y"); },
       then(change, "setAttribute")},
      {"removeAttribute", [](FileSystem& fs) { fs.removeAttribute(3, "user.x"); },
       then(change, "removeAttribute")},
      {"creationMask", [](FileSystem& fs) { fs.creationMask(); }, {"creationMask"}},
      {"mayCreateIn", [](FileSystem& fs) { fs.mayCreateIn("/x"); }, {"mayCreateIn"}},
      {"userMayRead", [](FileSystem& fs) { fs.userMayRead(0, FileStatus{}); }, {"userMayRead"}},
  };
  for (const Case& c : cases) {
    // A fresh gate for each row: after a row that changes something, a shared one would run no
    // more checks and the later rows would fail.
    Gated g;
    c.call(g.gate);
    EXPECT_EQ(g.log, c.log) << c.name;
  }
}

TEST(FirstWriteGate, TheFirstChangeComesOnceAndEndsTheChecks) {
  Gated g;
  char byte = 0;
  g.gate.read(3, &byte, 1);
  EXPECT_FALSE(g.gate.changed());
  g.gate.truncate(3, 0);
  EXPECT_TRUE(g.gate.changed());
  // From here on neither hook runs: the read and the pause arrive without a check, and the remove,
  // though a change, brings no second "first change".
  g.gate.read(3, &byte, 1);
  g.gate.pause(50);
  g.gate.remove("/l.tamrik-undo");
  // The extra parentheses keep the macro from splitting the braced list at its commas.
  EXPECT_EQ(g.log, (std::vector<std::string>{"check", "read", "first change", "truncate", "read",
                                             "pause", "remove"}));
}

TEST(FirstWriteGate, AStopAskedForKeepsItsCallFromTheHost) {
  // A type of its own, so that EXPECT_THROW accepts just the exception the check hook throws.
  struct Stop {};
  std::vector<std::string> log;
  CallLog real(log);
  bool asked = false;
  // Unlike in Gated, the check hook logs nothing, so the log holds host calls and would show
  // "first change" if that hook ever ran.
  FirstWriteGate gate(
      real, [&] { if (asked) throw Stop{}; }, [&] { log.push_back("first change"); });
  // What comes while the lock wait sleeps is seen as it wakes.
  real.onPause = [&] { asked = true; };
  // The check before the sleep passes because asked is still false; the fake logs "pause" and sets
  // asked, and the check after the sleep throws.
  EXPECT_THROW(gate.pause(50), Stop);
  EXPECT_EQ(log, std::vector<std::string>{"pause"});
  char byte = 0;
  // asked stays true, so the check throws before the host is reached and no "read" is logged.
  EXPECT_THROW(gate.read(3, &byte, 1), Stop);
  // The 0 comes from the fake, which shows that the close went through although a check would
  // still throw.
  EXPECT_EQ(gate.close(3), 0) << "a close on the way out never throws";
  EXPECT_EQ(log, (std::vector<std::string>{"pause", "close"}));
}

}  // namespace
}  // namespace tamrik
