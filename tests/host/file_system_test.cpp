// The system's file-system seam: what every caller may rely on, whatever
// flags it passes.
#include "host/file_system.h"

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <stdio.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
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

#include "child_exit.h"
#include "host/scratch_dir.h"
#include "host/walk_calls.h"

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
  // With standard input closed, 0 falls to the open itself or to any one
  // call of the walk, as the walk's descriptors are placed.
  for (const Case& c : cases) {
    for (const bool zeroClosed : {false, true}) {
      for (int lowAt = 0;; ++lowAt) {
        SCOPED_TRACE(::testing::Message() << c.what << (zeroClosed ? ", 0 closed" : "")
                                          << ", 0 at call " << lowAt);
        ScratchDir dir;
        if (c.walkedFileThere) dir.write("FILES.BBS", "judged\n");
        dir.write("other", "not judged\n");
        int made = 0;
        testing::WalkCallsKept kept;
        testing::placeDescriptors(kept, lowAt, made);
        bool swapped = false;
        const auto fs =
            systemFileSystemOpeningBy([&](int d, const char* name, int flags, mode_t mode) {
              swapped = c.swapIn(d) == 0;
              return ::openat(d, name, flags, mode);
            });
        const int saved = zeroClosed ? ::fcntl(0, F_DUPFD_CLOEXEC, 3) : -1;
        if (zeroClosed) ::close(0);
        const int fd = fs->open(dir / "FILES.BBS", O_RDONLY);
        if (fd >= 0) fs->close(fd);
        if (saved >= 0) {
          ::dup2(saved, 0);
          ::close(saved);
        }
        EXPECT_TRUE(swapped);
        EXPECT_EQ(fd, -EACCES);
        if (made < lowAt) break;
      }
    }
  }
  // An open the host refuses is refused for that.
  ScratchDir dir;
  dir.write("FILES.BBS", "x");
  const auto fs = systemFileSystemOpeningBy([](int, const char*, int, mode_t) {
    errno = EPERM;
    return -1;
  });
  EXPECT_EQ(fs->open(dir / "FILES.BBS", O_RDONLY), -EPERM);
}

// Whichever call of a walk fails, or of a look at what it reached, a file
// call on the path ends with that failure, having done nothing, and lets
// go of what it took; the same call again, unfailed, does what it would
// have done: no failure is held on to, by the directories held either.
TEST(SystemFileSystem, EachWalkCallThatFailsIsTheCallsFailure) {
  struct Case {
    const char* what;
    std::function<int(FileSystem&, const ScratchDir&)> call;
  };
  const Case cases[] = {
      {"open", [](FileSystem& fs, const ScratchDir& d) {
         const int fd = fs.open(d / "in/FILES.BBS", O_RDONLY);
         return fd < 0 ? fd : fs.close(fd);
       }},
      {"status", [](FileSystem& fs, const ScratchDir& d) {
         FileStatus status;
         status.link = true;  // whatever it held before
         return fs.statusOf(d / "in/FILES.BBS", status);
       }},
      {"status of a name", [](FileSystem& fs, const ScratchDir& d) {
         FileStatus status;
         return fs.statusOfName(d / "in", status);
       }},
      {"rename", [](FileSystem& fs, const ScratchDir& d) { return fs.rename(d / "sub/a", d / "sub/b"); }},
      {"exchange", [](FileSystem& fs, const ScratchDir& d) {
         return fs.exchange(d / "sub/a", d / "sub/FILES.BBS");
       }},
      {"remove", [](FileSystem& fs, const ScratchDir& d) { return fs.remove(d / "sub/a"); }},
      {"list", [](FileSystem& fs, const ScratchDir& d) {
         std::vector<std::string> names;
         return fs.listDirectory(d / "in", names);
       }},
      {"bound", [](FileSystem& fs, const ScratchDir& d) { return fs.boundLinksWithin(d / "in"); }},
      {"sync", [](FileSystem& fs, const ScratchDir& d) {
         return syncDirectoryOf(fs, d / "sub/FILES.BBS");
       }},
  };
  for (const bool holding : {false, true}) {
    for (const testing::WalkCall kind : testing::kWalkCalls) {
      for (const Case& c : cases) {
        for (int nth = 1;; ++nth) {
          SCOPED_TRACE(::testing::Message() << c.what << ", " << nameOf(kind) << " " << nth
                                            << " failing" << (holding ? ", holding" : ""));
          ScratchDir dir;
          dir.write("sub/FILES.BBS", "x");
          dir.write("sub/a", "a");
          ASSERT_EQ(::symlink("sub", (dir / "in").c_str()), 0);
          const int before = testing::openDescriptors();
          int made = 0, failed = 0;
          {
            const auto fs = systemFileSystemOpeningBy(::openat, holding);
            {
              testing::WalkCallsKept kept;
              testing::failNth(kept, kind, nth, EPERM, made);
              failed = c.call(*fs, dir);
            }
            if (made >= nth) {
              EXPECT_EQ(c.call(*fs, dir), 0) << "again, unfailed";
            }
          }
          EXPECT_EQ(testing::openDescriptors(), before);
          if (made < nth) {
            EXPECT_EQ(failed, 0) << "no call failed";
            break;
          }
          EXPECT_EQ(failed, -EPERM);
        }
      }
    }
  }
}

// A file system that holds the directories it walks to finds a name in one
// from the directory it first walked to, never by its path again: another
// directory moved in under the path since changes nothing. A relative path
// is walked anew from the working directory each time.
TEST(SystemFileSystem, AHeldDirectoryIsTheOneFirstWalkedTo) {
  ScratchDir dir;
  dir.write("area/FILES.BBS", "first\n");
  dir.write("other/FILES.BBS", "moved in\n");
  const auto fs = systemFileSystemOpeningBy(::openat, true);
  const auto read = [&](const std::string& path) {
    const int fd = fs->open(path, O_RDONLY);
    char text[16] = {};
    const bool got = fd >= 0 && fs->read(fd, text, sizeof text - 1) > 0;
    if (fd >= 0) fs->close(fd);
    return got ? std::string(text) : std::string("nothing");
  };
  FileStatus area, again;
  ASSERT_EQ(fs->statusOf(dir / "area", area), 0);
  ASSERT_EQ(read(dir / "area/FILES.BBS"), "first\n");
  ASSERT_EQ(::rename((dir / "area").c_str(), (dir / "gone").c_str()), 0);
  ASSERT_EQ(::rename((dir / "other").c_str(), (dir / "area").c_str()), 0);
  EXPECT_EQ(read(dir / "area/FILES.BBS"), "first\n");
  ASSERT_EQ(fs->statusOf(dir / "area", again), 0);
  EXPECT_TRUE(sameFile(again, area)) << "the held directory itself";
  testing::InDirectory inside(dir.path());
  EXPECT_EQ(read("area/FILES.BBS"), "moved in\n");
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
  // A directory and one below it cannot be exchanged: for the caller to rename.
  dir.makeDirectory("d/below");
  EXPECT_EQ(fs.exchange(dir / "d", dir / "d/below"), -ENOSYS);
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
  // c stands, as the host shows it, on another file system with a's inode.
  dir.makeDirectory("c");
  ASSERT_EQ(::symlink("../outside", (dir / "c/out").c_str()), 0);
  struct stat a {}, c {};
  ASSERT_EQ(::stat((dir / "a").c_str(), &a), 0);
  ASSERT_EQ(::stat((dir / "c").c_str(), &c), 0);
  testing::WalkCallsKept kept;
  walkCalls().status = [&, host = kept.host()](int fd, struct stat& out) {
    const int rc = host.status(fd, out);
    if (rc == 0 && out.st_dev == c.st_dev && out.st_ino == c.st_ino) {
      out.st_dev = a.st_dev + 1;
      out.st_ino = a.st_ino;
    }
    return rc;
  };
  const auto fs = systemFileSystemOpeningBy(::openat);
  EXPECT_EQ(fs->boundLinksWithin(dir / "none"), -ENOENT);
  EXPECT_EQ(fs->boundLinksWithin(dir / "a/FILES.BBS"), -ENOTDIR);
  for (const char* link : {"b/out/FILES.BBS", "c/out/FILES.BBS"}) {
    const int before = fs->open(dir / link, O_RDONLY);
    EXPECT_GE(before, 0) << link << ": no bound yet";
    if (before >= 0) fs->close(before);
  }
  EXPECT_EQ(fs->boundLinksWithin(dir / "a"), 0);
  EXPECT_EQ(fs->boundLinksWithin(dir / "a"), 0);
  EXPECT_EQ(fs->boundLinksWithin(dir / "b"), 0);
  EXPECT_EQ(fs->boundLinksWithin(dir / "c"), 0);
  EXPECT_EQ(fs->open(dir / "b/out/FILES.BBS", O_RDONLY), -EACCES);
  EXPECT_EQ(fs->open(dir / "c/out/FILES.BBS", O_RDONLY), -EACCES);
}

// With standard input closed, 0 is the first descriptor a call gets, and
// the next after each its walk lets go, or, with the walk's others put out
// of the way, the descriptor of any one of its calls: wherever it falls,
// the call ends as it does without it, and lets 0 go again (a file system
// that holds directories, when it ends).
TEST(SystemFileSystem, DescriptorZeroIsOneAsAnyOther) {
  ScratchDir dir;
  dir.write("sub/FILES.BBS", "x");
  ASSERT_EQ(::symlink("sub", (dir / "in").c_str()), 0);
  for (const bool holding : {false, true}) {
    for (const char* below : {"sub", "in"}) {
      const std::string path = dir / below;
      for (int lowAt = 0;; ++lowAt) {
        SCOPED_TRACE(::testing::Message() << path << (holding ? ", holding" : "")
                                          << ", 0 at call " << lowAt);
        int made = 0;
        testing::WalkCallsKept kept;
        testing::placeDescriptors(kept, lowAt, made);
        std::vector<std::string> names;
        int listed, statused, synced, missing;
        bool read = false;
        const bool zeroLeft = testing::leavesDescriptorZeroOpen([&] {
          const auto fs = systemFileSystemOpeningBy(::openat, holding);
          listed = fs->listDirectory(path, names);
          FileStatus status;
          statused = fs->statusOf(path + "/FILES.BBS", status);
          missing = fs->statusOf(path + "/none/FILES.BBS", status);
          const int fd = fs->open(path + "/FILES.BBS", O_RDONLY);
          char byte = 0;
          read = fd >= 0 && fs->read(fd, &byte, 1) == 1 && byte == 'x';
          if (fd >= 0) fs->close(fd);
          synced = syncDirectoryOf(*fs, path + "/FILES.BBS");
        });
        EXPECT_EQ(listed, 0);
        EXPECT_EQ(names, std::vector<std::string>{"FILES.BBS"});
        EXPECT_EQ(statused, 0);
        EXPECT_EQ(missing, -ENOENT);
        EXPECT_TRUE(read);
        EXPECT_EQ(synced, 0);
        EXPECT_FALSE(zeroLeft);
        if (made < lowAt) break;
      }
    }
  }
}

// A pause lasts its whole time, however often a signal cuts it short.
TEST(SystemFileSystem, APauseOutlastsTheSignalsThatInterruptIt) {
  constexpr int kPauseMs = 100;
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    struct sigaction caught {};
    caught.sa_handler = [](int) {};  // no SA_RESTART: each one interrupts the sleep
    ::sigaction(SIGALRM, &caught, nullptr);
    const itimerval often{{0, 2000}, {0, 2000}};
    ::setitimer(ITIMER_REAL, &often, nullptr);
    timespec begun {}, ended {};
    ::clock_gettime(CLOCK_MONOTONIC, &begun);
    systemFileSystem().pause(kPauseMs);
    ::clock_gettime(CLOCK_MONOTONIC, &ended);
    const long long slept = (ended.tv_sec - begun.tv_sec) * 1000LL +
                            (ended.tv_nsec - begun.tv_nsec) / 1000000;
    testing::exitChild(slept >= kPauseMs ? 0 : 1);
  }
  // A hang guard: a pause that never ends is ended here.
  int status = 0;
  for (int waited = 0; waited < 5000 && ::waitpid(child, &status, WNOHANG) == 0; waited += 10)
    ::usleep(10000);
  if (::waitpid(child, &status, WNOHANG) == 0) {
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
  }
  ASSERT_TRUE(WIFEXITED(status)) << "the pause did not end";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the pause was cut short";
}

// A listing the host cuts off says so: a process's descriptors, listed
// after it has ended, are no more.
TEST(SystemFileSystem, AListingCutOffSaysSo) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    ::pause();
    ::_exit(0);
  }
  bool ended = false;
  const auto end = [&] {
    int status = 0;
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
    ended = true;
  };
  const auto fs = systemFileSystemOpeningBy([&](int d, const char* name, int flags, mode_t mode) {
    const int fd = ::openat(d, name, flags, mode);
    end();
    return fd;
  });
  std::vector<std::string> names;
  const int listed = fs->listDirectory("/proc/" + std::to_string(child) + "/fd", names);
  if (!ended) end();
  EXPECT_EQ(listed, -ENOENT);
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
  // Refused as a filter of calls may refuse any.
  testing::WalkCallsKept kept;
  walkCalls().listAttributes = [](int, char*, std::size_t) {
    errno = EPERM;
    return ssize_t{-1};
  };
  walkCalls().getAttribute = [](int, const char*, char*, std::size_t) {
    errno = EPERM;
    return ssize_t{-1};
  };
  names = {"stale"};
  EXPECT_EQ(fs.listAttributes(-1, names), -EPERM);
  EXPECT_TRUE(names.empty());
  value = "stale";
  EXPECT_EQ(fs.getAttribute(-1, "user.x", value), -EPERM);
  EXPECT_EQ(value, "");
}

// The names of a file's attributes as the host lists them, each ended by a
// NUL; an empty one, which no file system of Linux's own lists, is none.
TEST(SystemFileSystem, AttributeNamesAsListed) {
  testing::WalkCallsKept kept;
  walkCalls().listAttributes = [](int, char* names, std::size_t size) {
    constexpr std::string_view kListed("user.a\0\0user.b\0", 15);
    if (size < kListed.size()) return ssize_t{-1};
    kListed.copy(names, kListed.size());
    return static_cast<ssize_t>(kListed.size());
  };
  std::vector<std::string> names;
  EXPECT_EQ(systemFileSystem().listAttributes(-1, names), 0);
  EXPECT_EQ(names, (std::vector<std::string>{"user.a", "user.b"}));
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
