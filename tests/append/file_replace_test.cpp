#include "append/file_replace.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "errors/error_of.h"
#include "errors/host_errors.h"
#include "errors/run_error.h"
#include "host/faulty_file_system.h"
#include "host/scratch_dir.h"

namespace tamrik {
namespace {

using testing::errorOf;

// An ACL in the kernel's form: its header, then each entry as tag,
// permissions and id.
std::string acl(std::initializer_list<std::pair<unsigned, unsigned>> entries,
                const std::string& header = std::string("\x02\0\0\0", 4)) {
  std::string text = header;
  for (const auto& [tag, permissions] : entries) {
    text += static_cast<char>(tag & 0xFF);
    text += static_cast<char>(tag >> 8);
    text += static_cast<char>(permissions);
    text += '\0';
    text += std::string("\x10\x27\0\0", 4);  // id 10000
  }
  return text;
}

// The owning group's entry (tag 4) loses its permissions, and only it; a
// form other than version 2's, or not whole entries, is not known.
TEST(OwningGroupOfAnAcl, IsEmptiedInTheKernelsFormAlone) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {acl({{0x01, 6}, {0x04, 6}, {0x08, 4}, {0x20, 4}}),
       acl({{0x01, 6}, {0x04, 0}, {0x08, 4}, {0x20, 4}})},
      // A tag whose high byte is set is another tag.
      {acl({{0x0104, 6}, {0x04, 7}}), acl({{0x0104, 6}, {0x04, 0}})},
      {acl({}), acl({})},
      {acl({{0x04, 6}}).substr(0, 11), std::nullopt},
      {acl({{0x04, 6}}) + "\x04", std::nullopt},
      {std::string("\x02\0\0", 3), std::nullopt},
      {"", std::nullopt},
      {acl({{0x04, 6}}, std::string("\x01\0\0\0", 4)), std::nullopt},
      {acl({{0x04, 6}}, std::string("\x02\0\0\x01", 4)), std::nullopt},
  };
  for (const auto& [given, emptied] : cases) {
    SCOPED_TRACE(::testing::PrintToString(given));
    std::string value = given;
    EXPECT_EQ(withoutOwningGroup(value), emptied.has_value());
    EXPECT_EQ(value, emptied.value_or(given));
  }
}

// The host's calls with writes that take nothing, truncations that fail,
// or reads of nothing that fail, as a row asks; each counted.
class StrictHost : public testing::FaultyFileSystem {
 public:
  bool writesTakeNothing = false;
  int writes = 0, truncations = 0, readsOfNothing = 0;
  long write(int fd, const void* data, std::size_t size) override {
    ++writes;
    if (writesTakeNothing) return 0;
    return FaultyFileSystem::write(fd, data, size);
  }
  int truncate(int, off_t) override {
    ++truncations;
    return -EIO;
  }
  long pread(int fd, void* data, std::size_t size, off_t offset) override {
    if (size == 0) return ++readsOfNothing, -EIO;
    return FaultyFileSystem::pread(fd, data, size, offset);
  }
};

// The list `FILES.BBS` holding `text` in `dir`, open for reading and
// writing, with its status.
struct OpenList {
  OpenList(const testing::ScratchDir& dir, const std::string& text) {
    dir.write("FILES.BBS", text);
    fd = ::open((dir / "FILES.BBS").c_str(), O_RDWR | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(systemFileSystem().status(fd, status), 0);
  }
  ~OpenList() {
    if (fd >= 0) ::close(fd);
  }
  OpenList(const OpenList&) = delete;
  OpenList& operator=(const OpenList&) = delete;

  int fd = -1;
  FileStatus status;
};

// Nothing stands beside the list: no new file was left.
void expectOnlyTheList(const testing::ScratchDir& dir) {
  std::vector<std::string> names;
  systemFileSystem().listDirectory(dir.path(), names);
  EXPECT_EQ(names, std::vector<std::string>{"FILES.BBS"}) << "nothing left beside it";
}

// A replacement makes no call it does not need, so none can fail it: no
// truncation where the text ends in data, no read of nothing at a part's
// end; and a disk that takes nothing ends it as a full one, the file whole.
TEST(FileReplacement, MakesNoCallItNeedsNotAndEndsOnADiskThatTakesNothing) {
  testing::ScratchDir dir;
  {
    const OpenList list(dir, "A\r\n");
    StrictHost fs;
    const TextPart parts[] = {{{}, list.fd, 0, 3}, {"B\r\n"}};
    replaceFile(fs, dir / "FILES.BBS", list.fd, list.status, parts);
    EXPECT_EQ(dir.read("FILES.BBS"), "A\r\nB\r\n");
    EXPECT_EQ(fs.truncations, 0);
    EXPECT_EQ(fs.readsOfNothing, 0);
  }
  const OpenList again(dir, "A\r\nB\r\n");
  StrictHost full;
  full.writesTakeNothing = true;
  try {
    replaceFile(full, dir / "FILES.BBS", again.fd, again.status, "C\r\n");
    ADD_FAILURE() << "a replacement the disk took nothing of";
  } catch (const RunError& error) {
    EXPECT_EQ(error.code(), kDiskFull);
  }
  EXPECT_EQ(full.writes, 1) << "not asked again";
  EXPECT_EQ(dir.read("FILES.BBS"), "A\r\nB\r\n");
  expectOnlyTheList(dir);
}

// A replacement whose text is fed in small parts is written a MiB at a
// time, and the first write that fails (EPERM too, the one a test of -1
// for -errno would let by) ends it with the old file whole, whatever later
// writes would do; a failure the feed raises does the same.
TEST(FileReplacement, AFedTextEndsOnItsFirstFailure) {
  testing::ScratchDir dir;
  const OpenList list(dir, "A\r\n");
  const std::string line = "FILE.ZIP  a description\r\n";
  const std::size_t lines = (std::size_t{3} << 20) / line.size();
  const auto feed = [&](const TextSink& put) {
    for (std::size_t i = 0; i < lines; ++i) put(line);
  };
  for (const int nth : {1, 2, 3}) {
    SCOPED_TRACE("write " + std::to_string(nth));
    testing::FaultyFileSystem fs;
    fs.failAt(testing::Call::kWrite, nth, EPERM);
    const int error =
        errorOf([&] { replaceFile(fs, dir / "FILES.BBS", list.fd, list.status, feed); });
    EXPECT_EQ(error, errorNumberFor(FileStep::kReadWrite, classifyErrno(EPERM)));
    EXPECT_EQ(dir.read("FILES.BBS"), "A\r\n");
  }
  const auto raising = [&](const TextSink& put) {
    put(std::string(2 << 20, 'x'));
    throw RunError(kPermissionDenied, {Subsystem::kTextFile, 1});
  };
  EXPECT_EQ(errorOf([&] {
              replaceFile(systemFileSystem(), dir / "FILES.BBS", list.fd, list.status, raising);
            }),
            kPermissionDenied);
  EXPECT_EQ(dir.read("FILES.BBS"), "A\r\n");
  expectOnlyTheList(dir);
  replaceFile(systemFileSystem(), dir / "FILES.BBS", list.fd, list.status, feed);
  EXPECT_EQ(dir.read("FILES.BBS").size(), lines * line.size());
}

// The calls of a replacement that another program or a failing disk meets.
enum class On { kOpen, kStatus, kStatusOfName, kChangeOwner, kChangeMode, kRemoveAttribute,
                kPread, kWrite, kTruncate, kSync, kExchange, kRename, kRemove };

// What meets the nth call of a kind: another program's `act`, done just
// before it, and then the call failing with `error`, unless that is 0.
struct Meeting {
  On call;
  int nth;
  int error = 0;
  std::function<void()> act = {};
};

class MetHost : public testing::FaultyFileSystem {
 public:
  explicit MetHost(std::vector<Meeting> meetings, bool canExchange = true)
      : meetings_(std::move(meetings)), canExchange_(canExchange) {}
  int syncs() const { return counts_[static_cast<std::size_t>(On::kSync)]; }
  std::optional<uid_t> runner;  // the running user, where not the test's

  uid_t effectiveUser() override { return runner.value_or(FaultyFileSystem::effectiveUser()); }

  int open(const std::string& path, int flags, mode_t mode) override {
    const int rc = meet(On::kOpen);
    return rc < 0 ? rc : FaultyFileSystem::open(path, flags, mode);
  }
  int status(int fd, FileStatus& out) override {
    const int rc = meet(On::kStatus);
    return rc < 0 ? rc : FaultyFileSystem::status(fd, out);
  }
  int statusOfName(const std::string& path, FileStatus& out) override {
    const int rc = meet(On::kStatusOfName);
    return rc < 0 ? rc : FaultyFileSystem::statusOfName(path, out);
  }
  int changeOwner(int fd, uid_t owner, gid_t group) override {
    const int rc = meet(On::kChangeOwner);
    return rc < 0 ? rc : FaultyFileSystem::changeOwner(fd, owner, group);
  }
  int changeMode(int fd, mode_t mode) override {
    const int rc = meet(On::kChangeMode);
    return rc < 0 ? rc : FaultyFileSystem::changeMode(fd, mode);
  }
  int removeAttribute(int fd, const std::string& name) override {
    const int rc = meet(On::kRemoveAttribute);
    return rc < 0 ? rc : FaultyFileSystem::removeAttribute(fd, name);
  }
  long pread(int fd, void* data, std::size_t size, off_t offset) override {
    const int rc = meet(On::kPread);
    return rc < 0 ? rc : FaultyFileSystem::pread(fd, data, size, offset);
  }
  long write(int fd, const void* data, std::size_t size) override {
    const int rc = meet(On::kWrite);
    return rc < 0 ? rc : FaultyFileSystem::write(fd, data, size);
  }
  int truncate(int fd, off_t length) override {
    const int rc = meet(On::kTruncate);
    return rc < 0 ? rc : FaultyFileSystem::truncate(fd, length);
  }
  int sync(int fd) override {
    const int rc = meet(On::kSync);
    return rc < 0 ? rc : FaultyFileSystem::sync(fd);
  }
  int exchange(const std::string& a, const std::string& b) override {
    if (!canExchange_) return -ENOSYS;
    const int rc = meet(On::kExchange);
    return rc < 0 ? rc : FaultyFileSystem::exchange(a, b);
  }
  int rename(const std::string& from, const std::string& to) override {
    const int rc = meet(On::kRename);
    return rc < 0 ? rc : FaultyFileSystem::rename(from, to);
  }
  int remove(const std::string& path) override {
    const int rc = meet(On::kRemove);
    return rc < 0 ? rc : FaultyFileSystem::remove(path);
  }

 private:
  int meet(On call) {
    const int n = ++counts_[static_cast<std::size_t>(call)];
    for (const Meeting& meeting : meetings_) {
      if (meeting.call != call || meeting.nth != n) continue;
      if (meeting.act) meeting.act();
      return -meeting.error;
    }
    return 0;
  }

  std::vector<Meeting> meetings_;
  bool canExchange_;
  std::array<int, static_cast<std::size_t>(On::kRemove) + 1> counts_{};
};

// Puts a file of `text` under `path` in one step, as another program
// saving through a rename does.
void plant(const std::string& path, const std::string& text) {
  std::ofstream(path + ".theirs", std::ios::binary) << text;
  EXPECT_EQ(std::rename((path + ".theirs").c_str(), path.c_str()), 0);
}

// What stands under `path`: its text, or nothing.
std::optional<std::string> standing(const testing::ScratchDir& dir, const std::string& name) {
  struct stat st {};
  if (::lstat((dir / name).c_str(), &st) != 0) return std::nullopt;
  return S_ISREG(st.st_mode) ? dir.read(name) : "(not a regular file)";
}

// A failure of the replacement is told as itself: as the errno of the call
// that failed (`told`), or as a name planted (kPlanted); never as another.
constexpr int kPlanted = -1;

void expectTold(const std::function<void()>& replace, int told) {
  try {
    replace();
    EXPECT_EQ(told, 0) << "replaced";
  } catch (const RunError& error) {
    if (told == kPlanted) {
      EXPECT_EQ(error.code(), kPathFileAccessError);
      EXPECT_EQ(error.cause(), HostCause::kNone);
    } else {
      EXPECT_EQ(error.hostErrno(), told) << "told as errno " << error.hostErrno();
      EXPECT_EQ(error.cause(), causeOfErrno(told));
      EXPECT_EQ(error.code(), errorNumberFor(FileStep::kReadWrite, classifyErrno(told)));
    }
  }
}

// Each step of a replacement met by a failure, or by another program
// moving names about between two of its calls: the list is the old one or
// the new, whole; the failure is told as itself; and what stands beside
// the list is only what another program put there, never the run's file.
TEST(FileReplacement, AStepFailedOrRacedEndsAsItsOwnFailure) {
  testing::ScratchDir dir;
  const std::string list = dir / "FILES.BBS", made = list + ".tamrik-new";
  const std::string kOld = "A\r\n", kNew = "A\r\nB\r\n";
  // A text whose last block is a hole: its length is set at its end.
  const std::string holed = kNew + std::string(2 * 4096 - kNew.size(), '\0');
  const auto theirsAt = [](const std::string& path) {
    return [path] { plant(path, "THEIRS\r\n"); };
  };
  // The directory's owner moves the new file aside, and links to it.
  const auto movedAside = [&] {
    EXPECT_EQ(std::rename(made.c_str(), (made + ".moved").c_str()), 0);
    EXPECT_EQ(::symlink("FILES.BBS.tamrik-new.moved", made.c_str()), 0);
  };
  const struct Case {
    const char* name;
    std::vector<Meeting> meetings;
    int told;
    std::string list;                   // after
    std::optional<std::string> beside;  // what stands under the new file's name after
    bool canExchange = true;
    std::string text = "A\r\nB\r\n";
    bool copied = false;  // the old list's line copied from it, the rest held
  } cases[] = {
      {"the new file's status fails after the exchange: the list's name shows it",
       {{On::kStatus, 2, EIO}}, 0, kNew, std::nullopt},
      {"the new file moved aside, and its status fails after the exchange",
       {{On::kExchange, 1, 0, movedAside}, {On::kStatus, 2, EPERM}}, EPERM, kOld,
       "(not a regular file)"},
      {"the new file moved aside, and its status fails after the rename",
       {{On::kRename, 1, 0, movedAside}, {On::kStatus, 2, EPERM}}, EPERM, kNew, std::nullopt,
       false},
      {"the list swapped before the exchange", {{On::kExchange, 1, 0, theirsAt(list)}},
       kPlanted, "THEIRS\r\n", std::nullopt},
      {"the list swapped, and the exchange back fails",
       {{On::kExchange, 1, 0, theirsAt(list)}, {On::kExchange, 2, EPERM}}, EPERM, kNew,
       "THEIRS\r\n"},
      {"a file planted under the new name, and the exchange fails",
       {{On::kExchange, 1, EIO, theirsAt(made)}}, EIO, kOld, "THEIRS\r\n"},
      {"the look at the new name before the exchange fails", {{On::kStatusOfName, 1, EPERM}},
       EPERM, kOld, std::nullopt},
      {"the look at the new name after the exchange fails", {{On::kStatusOfName, 2, EPERM}},
       EPERM, kOld, std::nullopt},
      {"the old list, exchanged out, cannot be removed", {{On::kRemove, 1, EPERM}}, EPERM, kOld,
       std::nullopt},
      {"the look at the list's name before the rename fails", {{On::kStatusOfName, 2, EPERM}},
       EPERM, kOld, std::nullopt, false},
      {"the rename fails", {{On::kRename, 1, EPERM}}, EPERM, kOld, std::nullopt, false},
      {"the list swapped before the look that the rename follows",
       {{On::kStatusOfName, 2, 0, theirsAt(list)}}, kPlanted, "THEIRS\r\n", std::nullopt, false},
      {"the new file cannot be made", {{On::kOpen, 1, EPERM}}, EPERM, kOld, std::nullopt},
      {"the old list's text cannot be read", {{On::kPread, 1, EPERM}}, EPERM, kOld,
       std::nullopt, true, kNew, true},
      {"the new file's text cannot be written", {{On::kWrite, 1, EPERM}}, EPERM, kOld,
       std::nullopt},
      {"the new file's mode cannot be set", {{On::kChangeMode, 1, EPERM}}, EPERM, kOld,
       std::nullopt},
      {"an access ACL the new file took from its directory cannot be removed",
       {{On::kRemoveAttribute, 1, EPERM}}, EPERM, kOld, std::nullopt},
      {"the new file cannot be synced", {{On::kSync, 1, EPERM}}, EPERM, kOld, std::nullopt},
      {"the new file's status cannot be taken", {{On::kStatus, 1, EPERM}}, EPERM, kOld,
       std::nullopt},
      {"the directory cannot be synced after the exchange", {{On::kSync, 2, EPERM}}, EPERM,
       kNew, std::nullopt},
      {"the length past the last hole cannot be set", {{On::kTruncate, 1, EPERM}}, EPERM, kOld,
       std::nullopt, true, holed},
      {"a regular file a killed run left under the new name goes first",
       {{On::kOpen, 1, 0, theirsAt(made)}}, 0, kNew, std::nullopt},
      {"one left that cannot be removed is refused, though it is gone by the next call",
       {{On::kOpen, 1, 0, theirsAt(made)},
        {On::kRemove, 1, EPERM},
        {On::kOpen, 2, 0, [&] { std::remove(made.c_str()); }}},
       kPlanted, kOld, "THEIRS\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::string& left : {list, made, made + ".moved"}) std::remove(left.c_str());
    dir.write("FILES.BBS", kOld);
    const int fd = ::open(list.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    FileStatus old;
    ASSERT_EQ(systemFileSystem().status(fd, old), 0);
    MetHost fs(c.meetings, c.canExchange);
    const TextPart parts[] = {{{}, fd, 0, 3}, {"B\r\n"}};
    expectTold(
        [&] {
          if (c.copied)
            replaceFile(fs, list, fd, old, parts);
          else
            replaceFile(fs, list, fd, old, c.text);
        },
        c.told);
    ::close(fd);
    EXPECT_EQ(dir.read("FILES.BBS"), c.list);
    EXPECT_EQ(standing(dir, "FILES.BBS.tamrik-new"), c.beside);
  }
}

// The group is kept where the run may give the file away, or else keep its
// group; only where it may do neither do the group's bits go.
TEST(FileReplacement, KeepsTheGroupsBitsWhereItMayKeepTheGroup) {
  testing::ScratchDir dir;
  const std::string list = dir / "FILES.BBS";
  const struct {
    const char* name;
    std::vector<Meeting> meetings;
    mode_t mode;
  } cases[] = {
      {"given away", {}, 0664},
      {"given away, so the group is not asked for again", {{On::kChangeOwner, 2, EIO}}, 0664},
      {"not given away, but the group kept", {{On::kChangeOwner, 1, EPERM}}, 0664},
      {"neither", {{On::kChangeOwner, 1, EPERM}, {On::kChangeOwner, 2, EPERM}}, 0604},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    dir.write("FILES.BBS", "A\r\n");
    ASSERT_EQ(::chmod(list.c_str(), 0664), 0);
    const int fd = ::open(list.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    FileStatus old;
    ASSERT_EQ(systemFileSystem().status(fd, old), 0);
    MetHost fs(c.meetings);
    replaceFile(fs, list, fd, old, "A\r\nB\r\n");
    ::close(fd);
    struct stat now {};
    ASSERT_EQ(::stat(list.c_str(), &now), 0);
    EXPECT_EQ(now.st_mode & 07777, c.mode);
  }
}

// What a replacement cut off by a crash left beside the list goes: a
// regular file of one name, the list's owner's (given away) or the running
// user's (not yet); its going reaches the disk with the directory. Anything
// else, or one that could not go, is left, and the directory as it is.
TEST(LeftReplacement, GoesOnlyWhereItIsTheRunsWithItsDirectorySynced) {
  testing::ScratchDir dir;
  const std::string left = dir / "FILES.BBS.tamrik-new";
  dir.write("FILES.BBS", "A\r\n");
  const uid_t me = ::geteuid(), other = me + 1, third = me + 2;
  const struct {
    const char* name;
    uid_t listOwner, runner;
    std::vector<Meeting> meetings;
    bool twoNames;
    bool gone;
  } cases[] = {
      {"the runner's, and the list's", me, me, {}, false, true},
      {"the runner's, not yet given away", other, me, {}, false, true},
      {"given away to the list's owner", me, other, {}, false, true},
      {"another user's", other, third, {}, false, false},
      {"of two names", me, me, {}, true, false},
      {"that cannot be removed", me, me, {{On::kRemove, 1, EPERM}}, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::remove((left + ".other").c_str());
    dir.write("FILES.BBS.tamrik-new", "A\r\nB");
    if (c.twoNames) {
      ASSERT_EQ(::link(left.c_str(), (left + ".other").c_str()), 0);
    }
    FileStatus list;
    ASSERT_EQ(systemFileSystem().statusOf(dir / "FILES.BBS", list), 0);
    list.owner = c.listOwner;
    MetHost fs(c.meetings);
    fs.runner = c.runner;
    removeLeftReplacement(fs, dir / "FILES.BBS", list);
    EXPECT_EQ(dir.exists("FILES.BBS.tamrik-new"), !c.gone);
    EXPECT_EQ(fs.syncs(), c.gone ? 1 : 0);
  }
}

// The host's calls, with the new file opened at descriptor 0, as the host
// gives it where standard input is closed.
class NewFileAtZero : public testing::FaultyFileSystem {
 public:
  int open(const std::string& path, int flags, mode_t mode) override {
    const int fd = FaultyFileSystem::open(path, flags, mode);
    if (fd <= 0 || !path.ends_with(".tamrik-new")) return fd;
    const int zero = ::dup3(fd, 0, O_CLOEXEC);
    ::close(fd);
    return zero;
  }
};

// Standard input closed: the list, or the new file, may be open at
// descriptor 0, and is a file like any other.
TEST(FileReplacement, TakesDescriptorZeroForAFileLikeAnyOther) {
  testing::ScratchDir dir;
  const std::string list = dir / "FILES.BBS";
  dir.write("FILES.BBS", "A\r\n");
  struct StandardInputClosed {
    int saved = ::dup(0);
    StandardInputClosed() { ::close(0); }
    ~StandardInputClosed() {
      ::dup2(saved, 0);
      ::close(saved);
    }
  } closed;
  ASSERT_GE(closed.saved, 0);
  FileStatus old;
  {
    const int fd = ::open(list.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_EQ(fd, 0) << "the list at 0";
    ASSERT_EQ(systemFileSystem().status(fd, old), 0);
    const TextPart parts[] = {{{}, fd, 0, 3}, {"B\r\n"}};
    replaceFile(systemFileSystem(), list, fd, old, parts);
    ::close(fd);
    EXPECT_EQ(dir.read("FILES.BBS"), "A\r\nB\r\n");
  }
  const int fd = ::open(list.c_str(), O_RDWR | O_CLOEXEC);
  const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  ::close(fd);
  ASSERT_GT(moved, 0);
  ASSERT_EQ(systemFileSystem().status(moved, old), 0);
  NewFileAtZero fs;
  EXPECT_EQ(errorOf([&] { replaceFile(fs, list, moved, old, "C\r\n"); }), 0)
      << "the new file at 0";
  ::close(moved);
  EXPECT_EQ(dir.read("FILES.BBS"), "C\r\n");
  EXPECT_EQ(::fcntl(0, F_GETFD), -1) << "closed with the rest";
}

}  // namespace
}  // namespace tamrik
