#include "textfile/path_walk.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <string>
#include <thread>
#include <utility>

#include <gtest/gtest.h>

#include "textfile/scratch_dir.h"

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
  };
  for (const auto& [below, kept] : cases) {
    EXPECT_EQ(walk(below, bounds_), kept ? 0 : -EACCES) << below;
    EXPECT_EQ(walk(below, {}), 0) << below << ": unbounded, the link rule alone decides";
  }
  // The root is known by its descriptor: reached by another name, it still bounds.
  WalkedPath walked;
  EXPECT_EQ(walkPath(area_ / "drive/../drive/out", true, walked, bounds_), -EACCES);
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

// With standard input closed, 0 is the first descriptor a walk gets: it is
// judged and closed as any other.
TEST_F(BoundedWalk, DescriptorZeroIsHeldAsAnyOther) {
  area_.makeDirectory("outside/sub");
  link("sub", "outside/in");  // under no bound
  struct Closed {
    Closed() : saved(::fcntl(0, F_DUPFD_CLOEXEC, 3)) { ::close(0); }
    ~Closed() {
      if (saved < 0) return;
      ::dup2(saved, 0);
      ::close(saved);
    }
    int saved;
  } input;
  const std::pair<const char*, int> cases[] = {
      {"drive/in/FILES.BBS", 0},         {"drive/sub/FILES.BBS", 0},
      {"drive/out/FILES.BBS", -EACCES},  {"drive/sub/up2/outside/FILES.BBS", -EACCES},
      {"outside/in", 0},                 {"drive/chain", -EACCES},
      {"drive", 0},                      {"/", 0},
  };
  for (const auto& [path, rc] : cases) {
    {
      WalkedPath walked;
      EXPECT_EQ(walkPath(path[0] == '/' ? path : area_ / path, true, walked, bounds_), rc) << path;
    }
    EXPECT_EQ(::fcntl(0, F_GETFD), -1) << path << ": 0 left open";
    ::close(0);
  }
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
