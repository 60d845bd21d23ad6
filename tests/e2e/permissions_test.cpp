// Lists the user may read but not write, with the program run as an
// unprivileged user (root would be let through whatever the modes say);
// and the bits, ACL and attributes a list made or replaced by root or by
// its owner ends with.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>

#include "append/file_replace.h"
#include "append/journal_format.h"
#include "append/source_mark.h"
#include "errors/run_error.h"
#include "host/faulty_file_system.h"
#include "host/file_system.h"
#include "host/scratch_dir.h"
#include "tmux_screen.h"

namespace tamrik {
namespace {

using testing::FaultyFileSystem;
using testing::kProgram;
using testing::ScratchDir;
using testing::runCommand;
using testing::shellQuote;

struct AsNobody : ::testing::Test {
  void SetUp() override {
    ASSERT_EQ(runCommand("setpriv --reuid=65534 --regid=65534 --clear-groups " + kProgram +
                         " >/dev/null 2>&1 && echo ok"),
              "ok\n")
        << "the program must run as an unprivileged user (setpriv, as root)";
    ::chmod(area.path().c_str(), 0755);
    area.write("in/FILES.BBS", "A.ARC x\r\n");
    area.makeDirectory("files");
  }
  // The redirected screen of one run as the user nobody.
  std::string run(const std::string& words) {
    return runCommand("cd " + shellQuote(area.path()) +
                      " && setpriv --reuid=65534 --regid=65534 --clear-groups " + kProgram +
                      " " + words + " </dev/null 2>&1");
  }
  void mode(const std::string& relative, mode_t bits) {
    ::chmod((area / relative).c_str(), bits);
  }
  ScratchDir area;
};

TEST_F(AsNobody, ReadOnlyInboundListChangesNothing) {
  mode("in", 0755);
  mode("in/FILES.BBS", 0644);
  mode("files", 0777);
  EXPECT_NE(run("in files zip").find("I'm sorry, Error # 75  has occured."), std::string::npos);
  EXPECT_EQ(area.read("in/FILES.BBS"), "A.ARC x\r\n");
  EXPECT_FALSE(area.exists("files/FILES.BBS"));
}

TEST_F(AsNobody, ReadOnlyOutboundListOrDirectoryChangesNothing) {
  mode("in", 0777);
  mode("in/FILES.BBS", 0666);
  mode("files", 0755);
  EXPECT_NE(run("in files").find("Error # 75 "), std::string::npos)
      << "a list cannot be created in a directory the user may not write";
  area.write("files/FILES.BBS", "OLD\r\n");
  mode("files/FILES.BBS", 0644);
  EXPECT_NE(run("in files").find("Error # 75 "), std::string::npos);
  EXPECT_EQ(area.read("files/FILES.BBS"), "OLD\r\n");
  EXPECT_EQ(area.read("in/FILES.BBS"), "A.ARC x\r\n");
}

TEST_F(AsNobody, WritableListInADirectoryThatIsNot) {
  mode("in", 0777);
  mode("in/FILES.BBS", 0666);
  area.write("files/FILES.BBS", "OLD\r\n");
  mode("files/FILES.BBS", 0666);
  mode("files", 0755);
  EXPECT_NE(run("in files zip").find("Thank you for using"), std::string::npos);
  EXPECT_EQ(area.read("files/FILES.BBS"), "OLD\r\nA.ZIP x\r\n");
  EXPECT_EQ(area.read("in/FILES.BBS"), "");
}

// A directory the user may search but not list: a list found there by its
// name is moved into, but none can be created, as its name cannot be
// synced with the directory; the dry run says what the run does.
TEST_F(AsNobody, NoListCreatedInADirectoryThatCannotBeListed) {
  mode("in", 0777);
  mode("in/FILES.BBS", 0666);
  // Standard error (the one line an error leaves) and the exit status.
  const auto ending = [&](const std::string& words) {
    return runCommand("cd " + shellQuote(area.path()) +
                      " && setpriv --reuid=65534 --regid=65534 --clear-groups " + kProgram + " " +
                      words + " </dev/null 2>&1 >/dev/null; echo status $?");
  };
  const std::string refused = "tamrik: error 75 (Path/File access error): " +
                              area / "files/FILES.BBS" +
                              ": permission denied for user nobody\nstatus 75\n";
  for (const mode_t bits : {0111, 0311, 0333}) {
    SCOPED_TRACE(bits);
    mode("files", bits);
    EXPECT_EQ(ending("-n in files zip"), refused);
    EXPECT_EQ(ending("in files zip"), refused);
    EXPECT_EQ(area.read("in/FILES.BBS"), "A.ARC x\r\n");
    EXPECT_FALSE(area.exists("files/FILES.BBS"));
  }
  // A list that is there is found by its name; in a directory the user
  // may not write it gets no journal, which needs none of the listing, and
  // the run says it went without one.
  mode("files", 0755);
  area.write("files/FILES.BBS", "OLD\r\n");
  mode("files/FILES.BBS", 0666);
  mode("files", 0111);
  EXPECT_EQ(ending("-n in files zip"), "status 0\n");
  EXPECT_EQ(ending("in files zip"),
            "tamrik: moved 1 entry from " + area / "in/FILES.BBS" + " to " +
                area / "files/FILES.BBS" +
                ", without an undo journal: no undo journal may be made in the directory of " +
                area / "files/FILES.BBS" + "\nstatus 0\n");
  EXPECT_EQ(area.read("files/FILES.BBS"), "OLD\r\nA.ZIP x\r\n");
}

TEST_F(AsNobody, UnreadableInboundList) {
  mode("in", 0777);
  mode("in/FILES.BBS", 0200);
  EXPECT_NE(run("in files").find("Error # 75 "), std::string::npos);
  mode("in", 0700);
  EXPECT_NE(run("in files").find("Error # 75 "), std::string::npos)
      << "a directory the user may not enter";
}

constexpr uid_t kNobody = 65534;
constexpr gid_t kNogroup = 65534;
const std::string kEntries = "A.ARC first\r\nB.ARC second\r\n";
const std::string kMoved = "A.ZIP first\r\nB.ZIP second\r\n";
const std::string kFinished = "Thank you for using";

std::string octal(mode_t bits) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(bits));
  return text;
}

// A board of the user nobody's, `in` and `files`, in a directory of root's
// that nobody can pass through.
struct Board {
  Board() {
    ::chmod(area.path().c_str(), 0755);
    for (const char* dir : {"in", "files"}) {
      area.makeDirectory(dir);
      ::chmod((area / dir).c_str(), 0755);
      give(dir);
    }
  }
  void give(const std::string& relative, uid_t owner = kNobody, gid_t group = kNogroup) const {
    EXPECT_EQ(::chown((area / relative).c_str(), owner, group), 0) << relative;
  }
  // The mode after the owner: a change of owner clears the set-id bits.
  void plant(const std::string& relative, const std::string& bytes, mode_t mode,
             uid_t owner = kNobody, gid_t group = kNogroup) const {
    area.write(relative, bytes);
    give(relative, owner, group);
    ::chmod((area / relative).c_str(), mode);
  }
  // The redirected screen of one run under `umask`, by root or by nobody.
  std::string run(const std::string& words, bool asNobody, mode_t umask = 022) const {
    return runCommand("cd " + shellQuote(area.path()) + " && umask " + octal(umask) + " && " +
                      (asNobody ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "") +
                      kProgram + " " + words + " </dev/null 2>&1");
  }
  struct stat statusOf(const std::string& relative) const {
    struct stat status {};
    EXPECT_EQ(::stat((area / relative).c_str(), &status), 0) << relative;
    return status;
  }
  // Everything that says who may use a file: owner, group and mode, its
  // ACL as getfacl gives it, and its attributes named by `attributes`.
  std::string accessOf(const std::string& relative, const std::string& attributes) const {
    const struct stat status = statusOf(relative);
    const std::string path = shellQuote(area / relative);
    return std::to_string(status.st_uid) + ":" + std::to_string(status.st_gid) + " " +
           octal(status.st_mode & 07777) + "\n" + runCommand("getfacl -n -p " + path + " 2>&1") +
           runCommand("getfattr --absolute-names -d -e hex -m " + shellQuote(attributes) + " " +
                      path + " 2>&1");
  }
  // Why a test of ACLs and attributes cannot run here; empty when it can.
  std::string whyNoAcls() const {
    if (runCommand("command -v setfacl getfacl setfattr getfattr >/dev/null && echo ok") != "ok\n")
      return "setfacl, getfacl, setfattr and getfattr are needed (Debian: acl, attr)";
    area.write("probe", "");
    const std::string probe = shellQuote(area / "probe");
    if (runCommand("setfacl -m u:1:r " + probe + " && setfattr -n user.probe -v 1 " + probe +
                   " && echo ok") != "ok\n")
      return "the file system under /tmp keeps no ACLs or user attributes";
    return "";
  }
  void shell(const std::string& command) const {
    EXPECT_EQ(runCommand("cd " + shellQuote(area.path()) + " && " + command + " 2>&1 && echo ok"),
              "ok\n")
        << command;
  }
  ScratchDir area;
};

struct CreatedBits {
  mode_t inbound;
  mode_t umask;
  std::array<mode_t, 3> made;  // in a directory of 0755, 0775, 0777
};

TEST(ListPermissions, CreatedListHasNoBitTheUmaskOrItsDirectoryWithholds) {
  ASSERT_EQ(::geteuid(), 0u) << "runs as root and as nobody";
  const std::array<mode_t, 3> directories = {0755, 0775, 0777};
  const std::vector<CreatedBits> cases = {
      {0666, 022, {0644, 0644, 0644}},
      {0644, 022, {0644, 0644, 0644}},
      {0600, 022, {0600, 0600, 0600}},
      {0666, 077, {0600, 0600, 0600}},
      {0644, 077, {0600, 0600, 0600}},
      {0600, 077, {0600, 0600, 0600}},
      // Where the umask lets write bits through, the directory decides.
      {0666, 002, {0644, 0664, 0664}},
      {0666, 000, {0644, 0664, 0666}},
      {0646, 000, {0644, 0644, 0646}},
      // Set-id and sticky bits are the inbound list's alone.
      {07666, 000, {0644, 0664, 0666}},
      {06644, 022, {0644, 0644, 0644}},
  };
  for (const CreatedBits& c : cases)
    for (std::size_t d = 0; d < directories.size(); ++d)
      for (const bool asNobody : {false, true}) {
        SCOPED_TRACE("inbound " + octal(c.inbound) + ", umask " + octal(c.umask) +
                     ", directory " + octal(directories[d]) + (asNobody ? ", by nobody" : ""));
        Board board;
        board.plant("in/FILES.BBS", kEntries, c.inbound);
        ::chmod((board.area / "files").c_str(), directories[d]);
        const std::string screen = board.run("in files zip", asNobody, c.umask);
        ASSERT_NE(screen.find(kFinished), std::string::npos) << screen;
        EXPECT_EQ(octal(board.statusOf("files/FILES.BBS").st_mode & 07777), octal(c.made[d]));
        EXPECT_EQ(board.area.read("files/FILES.BBS"), kMoved);
      }
}

struct Replacement {
  const char* name;
  bool recovery;  // a killed run's append taken out of the outbound list
  bool asNobody;
  bool aclOnList;  // else the directory has a default ACL
};

// A list replaced in one step, whole (a list that is both inbound and
// outbound) or by the recovery that rebuilds an outbound list around
// another program's lines, keeps who may use it to the bit.
TEST(ListPermissions, ReplacedListKeepsItsAclAndAttributes) {
  ASSERT_EQ(::geteuid(), 0u);
  if (const std::string why = Board().whyNoAcls(); !why.empty()) GTEST_SKIP() << why;
  const std::vector<Replacement> cases = {
      {"same list replaced by root", false, false, true},
      {"same list replaced by its owner", false, true, true},
      {"outbound list rebuilt by root", true, false, true},
      {"outbound list rebuilt by its owner", true, true, true},
      {"no ACL, in a directory with a default ACL", false, false, false},
  };
  const std::string out = "files/FILES.BBS";
  const std::string killed = "K.ZIP killed\r\n", foreign = "FOREIGN\r\n";
  for (const Replacement& c : cases) {
    SCOPED_TRACE(c.name);
    Board board;
    if (c.recovery) {
      board.plant("in/FILES.BBS", kEntries, 0644);
      board.plant(out, "OLD\r\n" + killed, 0640);
      const struct stat list = board.statusOf(out);
      UndoRecord record;
      record.size = record.writeStart = 5;
      record.listDevice = list.st_dev;
      record.listInode = list.st_ino;
      record.pieces = {describePiece(record.writeStart, killed)};
      ASSERT_TRUE(testing::journalWritten(board.area / out, record));
      board.give(out + ".tamrik-undo");
      board.area.write(out, "OLD\r\n" + killed + foreign);  // after the kill
    } else {
      board.plant(out, kEntries, 0640);
    }
    // A named user and group, the owning group's r-- below the mask's rw-.
    if (c.aclOnList)
      board.shell("setfacl -m u:1:rw-,g:1:r-- " + out);
    else
      board.shell("setfacl -d -m u:1:rwx files");
    board.shell("setfattr -n user.note -v kept " + out + " && setfattr -n trusted.note -v root " +
                out);
    // trusted.* is root's alone to see and set: a run by nobody leaves it.
    const std::string attributes = c.asNobody ? "^user[.]" : "^(user|trusted)[.]";
    const std::string before = board.accessOf(out, attributes);
    const ino_t inode = board.statusOf(out).st_ino;

    const std::string screen =
        board.run(c.recovery ? "in files zip" : "files files zip", c.asNobody);
    ASSERT_NE(screen.find(kFinished), std::string::npos) << screen;
    ASSERT_NE(board.statusOf(out).st_ino, inode) << "the list was not replaced";
    EXPECT_EQ(board.area.read(out), c.recovery ? "OLD\r\n" + foreign + kMoved : kMoved);
    EXPECT_EQ(board.accessOf(out, attributes), before);
  }
}

// A run by someone who may write the list but may neither give it to its
// owner nor to its group gets the new file itself: its own group must
// then get nothing of what the list's group had.
TEST(ListPermissions, GroupTheRunMayNotKeepGetsNoBits) {
  ASSERT_EQ(::geteuid(), 0u);
  if (const std::string why = Board().whyNoAcls(); !why.empty()) GTEST_SKIP() << why;
  // Written through an ACL entry, or through the bits for others alone.
  for (const bool acl : {true, false}) {
    SCOPED_TRACE(acl ? "ACL" : "bits");
    Board board;
    const std::string out = "files/FILES.BBS";
    board.plant(out, kEntries, acl ? 0640 : 0666, 0, 0);
    if (acl) board.shell("setfacl -m u:65534:rw- " + out);
    const std::string screen = board.run("files files zip", true);
    ASSERT_NE(screen.find(kFinished), std::string::npos) << screen;
    EXPECT_EQ(board.area.read(out), kMoved);
    const struct stat made = board.statusOf(out);
    EXPECT_EQ(made.st_uid, kNobody);
    EXPECT_EQ(made.st_gid, kNogroup);
    if (acl)
      EXPECT_EQ(runCommand("getfacl -n -p -c " + shellQuote(board.area / out) + " 2>&1"),
                "user::rw-\nuser:65534:rw-\ngroup::---\nmask::rw-\nother::---\n\n");
    else
      EXPECT_EQ(made.st_mode & 07777, 0606u);
  }
}

// The host's calls, with one attribute that cannot be set, or with none
// listed where the name is empty.
class AttributeRefused : public FaultyFileSystem {
 public:
  AttributeRefused(std::string name, int error) : name_(std::move(name)), error_(error) {}
  int listAttributes(int fd, std::vector<std::string>& names) override {
    if (name_.empty()) return -error_;
    return systemFileSystem().listAttributes(fd, names);
  }
  int getAttribute(int fd, const std::string& name, std::string& value) override {
    return systemFileSystem().getAttribute(fd, name, value);
  }
  int setAttribute(int fd, const std::string& name, const std::string& value) override {
    return name == name_ ? -error_ : systemFileSystem().setAttribute(fd, name, value);
  }
  int removeAttribute(int fd, const std::string& name) override {
    return name == name_ ? -error_ : systemFileSystem().removeAttribute(fd, name);
  }

 private:
  std::string name_;
  int error_;
};

struct Refusal {
  const char* attribute;
  int error;
  int raised;  // 0: replaced, without that attribute
  bool acl = true;  // the old list has an ACL and a user attribute
};

// An attribute the running user may not set is left out; the ACL never
// is, and a failure that is not a refusal fails the replacement too, as
// does one to list them. One that fails leaves the old file whole.
TEST(ListPermissions, AttributeThatCannotBeSet) {
  if (const std::string why = Board().whyNoAcls(); !why.empty()) GTEST_SKIP() << why;
  const std::vector<Refusal> cases = {
      {"user.note", EPERM, 0},
      {"user.note", EACCES, 0},
      {"user.note", ENOTSUP, 0},
      {"user.note", ENOSPC, kDiskFull},
      {"system.posix_acl_access", EPERM, kPathFileAccessError},
      // Attributes that cannot be listed cannot be kept.
      {"", EIO, kDeviceIoError},
      {"", EPERM, kPathFileAccessError},
      // Without an ACL of its own, the new list has none, inherited or not.
      {"user.none", 0, 0, false},
      {"system.posix_acl_access", EIO, kDeviceIoError, false},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(std::string(c.attribute) + " refused with " + std::to_string(c.error));
    Board board;
    board.plant("files/FILES.BBS", "OLD\r\n", 0640);
    if (c.acl)
      board.shell("setfacl -m u:1:rw- files/FILES.BBS && setfattr -n user.note -v kept "
                  "files/FILES.BBS");
    const std::string path = board.area / "files/FILES.BBS";
    const std::string acl = runCommand("getfacl -n -p " + shellQuote(path));
    AttributeRefused fs(c.attribute, c.error);
    const int fd = fs.open(path, O_RDONLY, 0);
    ASSERT_GE(fd, 0);
    FileStatus old;
    ASSERT_EQ(fs.status(fd, old), 0);
    int raised = 0;
    try {
      replaceFile(fs, path, fd, old, "NEW\r\n");
    } catch (const RunError& error) {
      raised = error.code();
    }
    fs.close(fd);
    EXPECT_EQ(raised, c.raised);
    EXPECT_EQ(board.area.read("files/FILES.BBS"), raised ? "OLD\r\n" : "NEW\r\n");
    EXPECT_FALSE(board.area.exists("files/FILES.BBS.tamrik-new"));
    EXPECT_EQ(runCommand("getfacl -n -p " + shellQuote(path)), acl);
    EXPECT_EQ(runCommand("getfattr --absolute-names --only-values -n user.note " +
                         shellQuote(path) + " 2>/dev/null"),
              raised && c.acl ? "kept" : "");
  }
}

}  // namespace
}  // namespace tamrik
