// The system's file-system seam: what every caller may rely on, whatever
// flags it passes.
#include "textfile/file_system.h"

#include <fcntl.h>
#include <pwd.h>
#include <stdio.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "textfile/scratch_dir.h"

namespace tamrik {
namespace {

using testing::ScratchDir;

// A create that could open what stands under the name (a link someone
// planted there) is refused before it reaches the host, so only O_EXCL
// ever makes a file, and never through a link.
TEST(SystemFileSystem, CreatesOnlyWhatIsNew) {
  ScratchDir dir;
  dir.write("target", "kept\n");
  ASSERT_EQ(::symlink((dir / "target").c_str(), (dir / "planted").c_str()), 0);
  std::vector<int> hostFlags;
  const auto fs = systemFileSystemOpeningBy([&](int d, const char* name, int flags, mode_t mode) {
    hostFlags.push_back(flags);
    return ::openat(d, name, flags, mode);
  });
  for (const char* name : {"planted", "missing"}) {
    for (const int flags : {O_WRONLY | O_CREAT, O_WRONLY | O_CREAT | O_TRUNC,
                            O_RDWR | O_CREAT | O_NOFOLLOW}) {
      const int fd = fs->open(dir / name, flags, 0600);
      if (fd >= 0) fs->close(fd);
      EXPECT_EQ(fd, -EINVAL) << name << " with flags " << flags;
    }
  }
  EXPECT_TRUE(hostFlags.empty()) << "a refused create reached the host";
  EXPECT_EQ(dir.read("target"), "kept\n");
  EXPECT_FALSE(dir.exists("missing"));
  EXPECT_EQ(fs->open(dir / "planted", O_WRONLY | O_CREAT | O_EXCL, 0600), -EEXIST);
  const int made = fs->open(dir / "missing", O_WRONLY | O_CREAT | O_EXCL, 0600);
  EXPECT_GE(made, 0);
  if (made >= 0) fs->close(made);
  for (const int flags : hostFlags)
    EXPECT_EQ(flags & (O_EXCL | O_NOFOLLOW), O_EXCL | O_NOFOLLOW) << "flags " << flags;
}

// Whatever takes the name between the walk and the open, another file or a
// link to one, the open reaches nothing the walk did not judge: the walk
// may have judged the name missing, or a file the caller may open.
TEST(SystemFileSystem, OpensOnlyWhatItsWalkJudged) {
  struct Case {
    const char* what;
    bool walkedFileThere;
    std::function<int(int directory)> swapIn;
  };
  const Case cases[] = {
      {"another file renamed onto the name", true,
       [](int d) { return ::renameat(d, "other", d, "FILES.BBS"); }},
      {"a link planted where the name was missing", false,
       [](int d) { return ::symlinkat("other", d, "FILES.BBS"); }},
      {"the file swapped for a link", true,
       [](int d) { return ::unlinkat(d, "FILES.BBS", 0) || ::symlinkat("other", d, "FILES.BBS"); }},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    if (c.walkedFileThere) dir.write("FILES.BBS", "judged\n");
    dir.write("other", "not judged\n");
    bool swapped = false;
    const auto fs = systemFileSystemOpeningBy([&](int d, const char* name, int flags, mode_t mode) {
      swapped = c.swapIn(d) == 0;
      return ::openat(d, name, flags, mode);
    });
    const int fd = fs->open(dir / "FILES.BBS", O_RDONLY);
    if (fd >= 0) fs->close(fd);
    EXPECT_TRUE(swapped) << c.what;
    EXPECT_EQ(fd, -EACCES) << c.what;
  }
}

// A rename, an exchange or a removal whose walk stops says why, and does
// nothing; one whose walks go through is done.
TEST(SystemFileSystem, NameCallsEndAsTheirWalks) {
  ScratchDir dir;
  FileSystem& fs = systemFileSystem();
  const std::string bad = dir / "file/x";  // through a file
  dir.write("file", "f");
  dir.write("a", "a");
  dir.write("b", "b");
  EXPECT_EQ(fs.rename(bad, dir / "c"), -ENOTDIR);
  EXPECT_EQ(fs.rename(dir / "a", bad), -ENOTDIR);
  EXPECT_EQ(fs.exchange(bad, dir / "a"), -ENOTDIR);
  EXPECT_EQ(fs.exchange(dir / "a", bad), -ENOTDIR);
  EXPECT_EQ(fs.remove(bad), -ENOTDIR);
  EXPECT_EQ(dir.read("a"), "a");
  EXPECT_EQ(fs.exchange(dir / "a", dir / "b"), 0);
  EXPECT_EQ(dir.read("a"), "b");
  EXPECT_EQ(fs.rename(dir / "a", dir / "c"), 0);
  EXPECT_EQ(dir.read("c"), "b");
  EXPECT_FALSE(dir.exists("a"));
  EXPECT_EQ(fs.remove(dir / "c"), 0);
  EXPECT_FALSE(dir.exists("c"));
}

// Each root named bounds the links below it, however many share its file
// system; a root that is missing or no directory is refused for that.
TEST(SystemFileSystem, EveryRootNamedBoundsItsLinks) {
  ScratchDir dir;
  dir.write("outside/FILES.BBS", "outside");
  dir.write("a/FILES.BBS", "a");
  dir.makeDirectory("b");
  ASSERT_EQ(::symlink("../outside", (dir / "b/out").c_str()), 0);
  const auto fs = systemFileSystemOpeningBy(::openat);
  EXPECT_EQ(fs->boundLinksWithin(dir / "none"), -ENOENT);
  EXPECT_EQ(fs->boundLinksWithin(dir / "a/FILES.BBS"), -ENOTDIR);
  const int before = fs->open(dir / "b/out/FILES.BBS", O_RDONLY);
  EXPECT_GE(before, 0) << "no bound yet";
  if (before >= 0) fs->close(before);
  EXPECT_EQ(fs->boundLinksWithin(dir / "a"), 0);
  EXPECT_EQ(fs->boundLinksWithin(dir / "a"), 0);
  EXPECT_EQ(fs->boundLinksWithin(dir / "b"), 0);
  EXPECT_EQ(fs->open(dir / "b/out/FILES.BBS", O_RDONLY), -EACCES);
}

// With standard input closed, 0 is the first descriptor a call gets, and
// the next after each its walk lets go: wherever it falls, the call ends
// as it does without it, and lets 0 go again.
TEST(SystemFileSystem, DescriptorZeroIsOneAsAnyOther) {
  ScratchDir dir;
  dir.write("sub/FILES.BBS", "x");
  ASSERT_EQ(::symlink("sub", (dir / "in").c_str()), 0);
  FileSystem& fs = systemFileSystem();
  // One more ".." at the root moves 0 a step along the walk.
  for (const std::string& start : {std::string(), std::string("/..")}) {
    for (const char* below : {"sub", "in"}) {
      const std::string path = start + dir / below;
      const int saved = ::fcntl(0, F_DUPFD_CLOEXEC, 3);
      ::close(0);
      std::vector<std::string> names;
      const int listed = fs.listDirectory(path, names);
      FileStatus status;
      const int statused = fs.statusOf(path + "/FILES.BBS", status);
      const int fd = fs.open(path + "/FILES.BBS", O_RDONLY);
      char byte = 0;
      const bool read = fd >= 0 && fs.read(fd, &byte, 1) == 1 && byte == 'x';
      if (fd >= 0) fs.close(fd);
      const bool zeroLeft = ::fcntl(0, F_GETFD) != -1;
      if (saved >= 0) {
        ::dup2(saved, 0);
        ::close(saved);
      }
      EXPECT_EQ(listed, 0) << path;
      EXPECT_EQ(names, std::vector<std::string>{"FILES.BBS"}) << path;
      EXPECT_EQ(statused, 0) << path;
      EXPECT_TRUE(read) << path;
      EXPECT_FALSE(zeroLeft) << path;
    }
  }
}

TEST(SystemFileSystem, TheDirectoryOfAPath) {
  const std::pair<const char*, const char*> cases[] = {
      {"/FILES.BBS", "/"}, {"/a/FILES.BBS", "/a"}, {"a/FILES.BBS", "a"},
  };
  for (const auto& [path, directory] : cases) EXPECT_EQ(directoryOf(path), directory) << path;
}

// A call that fails gives its failure back, and nothing besides.
TEST(SystemFileSystem, FailedCallsSaySo) {
  FileSystem& fs = systemFileSystem();
  EXPECT_EQ(fs.close(-1), -EBADF);
  const int fd = ::open("/", O_PATH | O_CLOEXEC);
  errno = EIO;
  EXPECT_EQ(fs.close(fd), 0) << "a close that went through, whatever errno held";
  {
    ScratchDir dir;
    std::vector<std::string> names;
    EXPECT_EQ(fs.listDirectory(dir / "none", names), -ENOENT);
    // A status that failed is that failure, whatever the status held.
    ASSERT_EQ(::symlink("none", (dir / "link").c_str()), 0);
    FileStatus status;
    ASSERT_EQ(fs.statusOfName(dir / "link", status), 0);
    ASSERT_TRUE(status.link);
    EXPECT_EQ(fs.statusOf(dir / "none", status), -ENOENT);
    dir.makeDirectory("gone");
    testing::InDirectory inside(dir / "gone");
    ASSERT_EQ(::rmdir((dir / "gone").c_str()), 0);
    EXPECT_EQ(fs.currentDirectory(), std::nullopt) << "a working directory taken away";
  }
  std::vector<std::string> names{"stale"};
  EXPECT_EQ(fs.listAttributes(-1, names), -EBADF);
  EXPECT_TRUE(names.empty());
  std::string value = "stale";
  EXPECT_EQ(fs.getAttribute(-1, "user.x", value), -EBADF);
  EXPECT_EQ(value, "");
}

// Who may read a file by its bits, as the kernel decides it: the owner by
// the owner's, a member of its group by the group's (even where others
// may read), anyone else by the others'. The user nobody's group is found
// in the user file.
TEST(SystemFileSystem, WhoMayReadByTheBits) {
  passwd* nobody = ::getpwnam("nobody");
  if (nobody == nullptr) GTEST_SKIP() << "no user nobody here";
  const uid_t uid = nobody->pw_uid;
  const gid_t own = nobody->pw_gid, other = own + 1;
  struct Case {
    uid_t owner;
    gid_t group;
    mode_t mode;
    bool reads;
  };
  const Case cases[] = {
      {uid, other, 0400, true},   {uid, other, 0044, false}, {0, own, 0640, true},
      {0, own, 0604, false},      {0, other, 0604, true},    {0, other, 0640, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::oct << c.mode << " of " << c.owner);
    FileStatus file;
    file.owner = c.owner;
    file.group = c.group;
    file.mode = c.mode;
    EXPECT_EQ(systemFileSystem().userMayRead(uid, file), c.reads);
    EXPECT_TRUE(systemFileSystem().userMayRead(0, file)) << "root reads anything";
  }
}

}  // namespace
}  // namespace tamrik
