#include "host/path_walk.h"

#include <fcntl.h>
#include <grp.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "child_exit.h"
#include "host/scratch_dir.h"
#include "host/walk_calls.h"

namespace tamrik {
namespace {

constexpr uid_t kRoot = 0, kRunner = 1000, kOther = 2000, kThird = 3000;

TEST(LinkRule, FollowsOnlyLinksNoOneElseCouldHaveMadeToLeadAstray) {
  struct Case {
    const char* what;
    LinkSighting link;
    bool followed;
  };
  const Case cases[] = {
      {"root's link anywhere", {kOther, 01777, kRoot, kThird}, true},
      {"the runner's own link", {kOther, 0777, kRunner, kThird}, true},
      {"owner owns the target", {kOther, 0777, kOther, kOther}, true},
      {"in root's closed directory", {kRoot, 0755, kOther, kThird}, true},
      {"in the runner's closed directory", {kRunner, 0700, kOther, std::nullopt}, true},
      {"in a directory of someone else's", {kOther, 0755, kOther, kThird}, false},
      {"in root's group-writable directory", {kRoot, 0775, kOther, kThird}, false},
      {"in root's directory only others may write", {kRoot, 0757, kOther, kThird}, false},
      {"in root's sticky world-writable directory", {kRoot, 01777, kOther, kThird}, false},
      {"dangling, in someone else's directory", {kOther, 0755, kOther, std::nullopt}, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(linkMayBeFollowed(c.link, kRunner), c.followed) << c.what;
}

// A drive's root and links below it that lead inside, out, and out and back.
class BoundedWalk : public ::testing::Test {
 protected:
  void SetUp() override {
    area_.write("drive/sub/FILES.BBS", "inside");
    area_.write("outside/FILES.BBS", "outside");
    link("sub", "drive/in");
    link(".", "drive/self");
    link("../drive/sub", "drive/back");          // leaves and comes back
    link(area_ / "drive/sub", "drive/absolute");  // absolute, but inside
    link("..", "drive/sub/up");                   // the root itself
    link("../outside", "drive/out");
    link("../..", "drive/sub/up2");
    link(area_ / "outside", "drive/absoluteOut");
    link("../outside/FILES.BBS", "drive/list");
    link("in/../../outside", "drive/hop");
    link("out", "drive/chain");  // a link to a link that leads out
    area_.makeDirectory("outside/sub");
    link("sub", "outside/in");  // under no bound
    struct stat root {};
    ASSERT_EQ(::stat((area_ / "drive").c_str(), &root), 0);
    bounds_ = {{root.st_dev, root.st_ino}};
  }
  void link(const std::string& target, const std::string& at) {
    ASSERT_EQ(::symlink(target.c_str(), (area_ / at).c_str()), 0) << at;
  }
  int walk(const std::string& below, const LinkBounds& bounds) {
    WalkedPath walked;
    return walkPath(area_ / ("drive/" + below), true, walked, bounds);
  }

  testing::ScratchDir area_;
  LinkBounds bounds_;
};

TEST_F(BoundedWalk, NoLinkBelowTheRootLeadsOutOfIt) {
  const std::pair<const char*, bool> cases[] = {
      {"in/FILES.BBS", true},       {"self/sub/FILES.BBS", true},
      {"back/FILES.BBS", true},     {"absolute/FILES.BBS", true},
      {"sub/up/sub/FILES.BBS", true}, {"out/FILES.BBS", false},
      {"sub/up2/outside/FILES.BBS", false}, {"absoluteOut/FILES.BBS", false},
      {"list", false},              {"hop/FILES.BBS", false},
      {"chain/FILES.BBS", false},   {"out", false},
      {"../outside/in", true},  // under no bound: going up finds the host's root first
  };
  for (const auto& [below, kept] : cases) {
    EXPECT_EQ(walk(below, bounds_), kept ? 0 : -EACCES) << below;
    EXPECT_EQ(walk(below, {}), 0) << below << ": unbounded, the link rule alone decides";
  }
  // The root is known by its descriptor: reached by another name, it still bounds.
  WalkedPath walked;
  EXPECT_EQ(walkPath(area_ / "drive/../drive/out", true, walked, bounds_), -EACCES);
  // A relative path is walked from the working directory.
  testing::InDirectory inside(area_.path());
  WalkedPath in, out;
  EXPECT_EQ(walkPath("drive/in/FILES.BBS", true, in, bounds_), 0);
  EXPECT_EQ(walkPath("drive/out/FILES.BBS", true, out, bounds_), -EACCES);
}

// Whichever of its calls fails, and wherever (going up to a bound, in a
// link's text, at the last step), the walk ends with that failure, never
// another word or a success, and lets go of every descriptor it took.
TEST_F(BoundedWalk, EachCallThatFailsIsTheWalksFailure) {
  const char* const paths[] = {"drive/in/FILES.BBS", "drive/out/FILES.BBS", "drive/list",
                               "outside/in", "drive/chain", "drive/self/sub", ""};
  for (const testing::WalkCall kind : testing::kWalkCalls) {
    for (const char* path : paths) {
      for (const bool followLast : {true, false}) {
        WalkedPath whole;
        const int unfailed = walkPath(area_ / path, followLast, whole, bounds_);
        for (int nth = 1;; ++nth) {
          SCOPED_TRACE(::testing::Message() << nameOf(kind) << " " << nth << " failing, "
                                            << path << (followLast ? "" : " (not its last)"));
          const int before = testing::openDescriptors();
          int made = 0, rc = 0;
          {
            testing::WalkCallsKept kept;
            testing::failNth(kept, kind, nth, EPERM, made);
            WalkedPath walked;
            rc = walkPath(area_ / path, followLast, walked, bounds_);
          }
          EXPECT_EQ(testing::openDescriptors(), before);
          if (made < nth) {
            EXPECT_EQ(rc, unfailed) << "no call failed";
            break;
          }
          EXPECT_EQ(rc, -EPERM);
        }
      }
    }
  }
}

// A link whose text is empty, which Linux will not make but a file system
// written elsewhere may hold, leads nowhere: as the kernel has it, nothing
// is there.
TEST_F(BoundedWalk, AnEmptyLinkLeadsNowhere) {
  testing::WalkCallsKept kept;
  walkCalls().readLink = [](int, char*, std::size_t) { return ssize_t{0}; };
  for (const char* below : {"in", "in/FILES.BBS"}) {
    EXPECT_EQ(walk(below, bounds_), -ENOENT) << below;
    EXPECT_EQ(walk(below, {}), -ENOENT) << below;
  }
}

TEST_F(BoundedWalk, AsManyLinksInARowAsTheKernelFollows) {
  // name0 -> name1 -> ... -> sub: `links` links followed to reach the list.
  const auto chain = [&](const std::string& name, int links) {
    for (int i = 0; i < links; ++i)
      link(i + 1 < links ? name + std::to_string(i + 1) : "sub", "drive/" + name + std::to_string(i));
    return name + "0/FILES.BBS";
  };
  EXPECT_EQ(walk(chain("forty", 40), bounds_), 0);
  EXPECT_EQ(walk(chain("more", 41), bounds_), -ELOOP);
}

// A walk that cannot go on says why: nothing where a link leads, or no
// directory where one is needed.
TEST_F(BoundedWalk, AWalkStoppedShortSaysWhy) {
  link("nothing", "drive/dangling");
  link("sub/FILES.BBS", "drive/file");
  const std::pair<const char*, int> cases[] = {
      {"dangling/FILES.BBS", -ENOENT}, {"dangling", 0},  // the last may be created
      {"file/FILES.BBS", -ENOTDIR},    {"sub/FILES.BBS/x", -ENOTDIR},
      {"none/FILES.BBS", -ENOENT},
  };
  for (const auto& [below, rc] : cases) {
    EXPECT_EQ(walk(below, bounds_), rc) << below;
    EXPECT_EQ(walk(below, {}), rc) << below;
  }
}

// A walk ending in "." looks "." up in the directory as the kernel would:
// where the user may not search it, it is refused, not taken as the
// directory itself.
TEST_F(BoundedWalk, ADotIsLookedUpInItsDirectory) {
  if (::geteuid() != 0) GTEST_SKIP() << "becoming the user nobody takes root";
  area_.makeDirectory("shut");
  ASSERT_EQ(::chmod(area_.path().c_str(), 0755), 0);
  ASSERT_EQ(::chmod((area_ / "shut").c_str(), 0700), 0);
  const std::string path = area_ / "shut/.";
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    constexpr uid_t kNobody = 65534;
    if (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0 ||
        ::setresuid(kNobody, kNobody, kNobody) != 0)
      ::_exit(100);
    WalkedPath walked;
    testing::exitChild(-walkPath(path, true, walked));
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), EACCES) << "as the user nobody";
}

// Going up from a link to find its bound stops at a depth no path can
// name: a link deeper below its bound than that is refused, never taken as
// one under no bound.
TEST_F(BoundedWalk, ALinkTooFarBelowItsBoundToClimbFromIsRefused) {
  constexpr int kClimb = PATH_MAX / 2;  // the levels going up looks at
  int level = ::open((area_ / "drive").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(level, 0);
  std::string below;
  for (int depth = 1; depth <= kClimb; ++depth) {
    ASSERT_EQ(::mkdirat(level, "d", 0755), 0) << depth;
    const int next = ::openat(level, "d", O_PATH | O_DIRECTORY | O_CLOEXEC);
    ::close(level);
    level = next;
    ASSERT_GE(level, 0) << depth;
    below += "d/";
    if (depth >= kClimb - 1) {
      ASSERT_EQ(::symlinkat(".", level, "self"), 0) << depth;
    }
  }
  ::close(level);
  // The levels under the bound's: the link's own, then each above it.
  EXPECT_EQ(walk(below.substr(2) + "self", bounds_), 0);
  EXPECT_EQ(walk(below + "self", bounds_), -ELOOP);
}

// Where a walk ended: its status, the name, and what its directory and
// object descriptors hold.
struct Ending {
  int rc;
  std::string name;
  std::optional<std::pair<dev_t, ino_t>> directory, object;
  bool operator==(const Ending&) const = default;
};

std::optional<std::pair<dev_t, ino_t>> heldBy(int fd) {
  struct stat status {};
  if (fd < 0 || ::fstat(fd, &status) != 0) return std::nullopt;
  return std::pair(status.st_dev, status.st_ino);
}

// With standard input closed, 0 is the first descriptor a walk gets, and
// the next after each it lets go, or, with the others put out of the way,
// the descriptor of any one call: wherever it falls, the walk ends as it
// does without it, holds nothing a program it started would inherit, and
// lets 0 go again.
TEST_F(BoundedWalk, DescriptorZeroIsHeldAsAnyOther) {
  const int drive = ::open((area_ / "drive").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(drive, 0);
  struct Walk {
    std::string path;
    bool from;  // from the drive's descriptor, else from the root or "/.." on it
  };
  std::vector<Walk> walks;
  for (const char* path : {"drive/in/FILES.BBS", "drive/sub/FILES.BBS", "drive/out/FILES.BBS",
                           "drive/sub/up2/outside/FILES.BBS", "drive/back/FILES.BBS",
                           "drive/self/sub/.", "drive/chain", "drive/list", "drive/hop",
                           "outside/in", "outside/in/new", "drive/none/FILES.BBS", "drive"}) {
    // One more ".." at the root puts 0 on the next step.
    walks.push_back({area_ / path, false});
    walks.push_back({"/.." + area_ / path, false});
  }
  for (const char* path : {"/", "/..", "in/FILES.BBS", "sub/FILES.BBS", "out", "self/in"})
    walks.push_back({path, path[0] != '/'});
  // `heritable`: one of its descriptors is not closed on exec.
  const auto walk = [&](const Walk& w, bool followLast, bool& heritable) {
    WalkedPath walked;
    Ending ending;
    ending.rc = w.from ? walkPathFrom(drive, w.path, followLast, walked, bounds_)
                       : walkPath(w.path, followLast, walked, bounds_);
    ending.name = walked.name();
    ending.directory = heldBy(walked.directory());
    ending.object = heldBy(walked.object());
    heritable = false;
    for (const int fd : {walked.directory(), walked.object()})
      heritable = heritable || (fd >= 0 && (::fcntl(fd, F_GETFD) & FD_CLOEXEC) == 0);
    return ending;
  };
  for (const Walk& w : walks) {
    for (const bool followLast : {true, false}) {
      bool heritable = false;
      const Ending open = walk(w, followLast, heritable);
      EXPECT_FALSE(heritable) << w.path << ": a descriptor without close-on-exec";
      for (int lowAt = 0;; ++lowAt) {
        SCOPED_TRACE(::testing::Message() << w.path << (followLast ? "" : " (not its last)")
                                          << ", 0 at call " << lowAt);
        int made = 0;
        testing::WalkCallsKept kept;
        testing::placeDescriptors(kept, lowAt, made);
        Ending closed{};
        const bool zeroLeft =
            testing::leavesDescriptorZeroOpen([&] { closed = walk(w, followLast, heritable); });
        EXPECT_TRUE(closed == open) << closed.rc << " " << closed.name << " where " << open.rc
                                    << " " << open.name;
        EXPECT_FALSE(heritable) << "a descriptor without close-on-exec";
        EXPECT_FALSE(zeroLeft) << "0 left open";
        if (made < lowAt) break;
      }
    }
  }
  ::close(drive);
}

TEST_F(BoundedWalk, ALinkSwappedBetweenInsideAndOutNeverLeadsOut) {
  link("sub", "drive/a");
  link("../outside", "drive/b");
  std::atomic<bool> done{false};
  std::thread swapper([&] {
    const std::string a = area_ / "drive/a", b = area_ / "drive/b";
    while (!done) ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE);
  });
  int inside = 0, refused = 0, out = 0;
  for (int i = 0; i < 2000; ++i) {
    WalkedPath walked;
    if (walkPath(area_ / "drive/a/FILES.BBS", true, walked, bounds_) != 0) {
      ++refused;
      continue;
    }
    char text[16] = {};
    const int fd = ::openat(walked.directory(), walked.name().c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0) << "a walk that went through found nothing";  // the swapper must be joined
    if (fd < 0) continue;
    const bool outside = ::read(fd, text, sizeof text - 1) > 0 && std::string(text) == "outside";
    ::close(fd);
    ++(outside ? out : inside);
  }
  done = true;
  swapper.join();
  EXPECT_EQ(out, 0) << inside << " inside, " << refused << " refused";
  EXPECT_GT(refused, 0) << "the race was not run";
}

}  // namespace
}  // namespace tamrik
