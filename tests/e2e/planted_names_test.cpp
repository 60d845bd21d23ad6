// Root runs the program where an unprivileged user (nobody) has planted a
// second name beside a list or a directory: a twin that differs only in
// case, or a hard link to a file of someone else's. A planted name may
// stop a run (error 75, nothing changed) but never redirect one.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "host/scratch_dir.h"
#include "tmux_screen.h"

namespace tamrik {
namespace {

using testing::kProgram;
using testing::runCommand;
using testing::ScratchDir;
using testing::shellQuote;

constexpr uid_t kNobody = 65534;
constexpr gid_t kNogroup = 65534;
const std::string kRootList = "ROOT.ZIP  root's own entry\r\n";
const std::string kPlanted = "PLANTED.ZIP  nobody's entry\r\n";
const std::string kEntries = "A.ARC first\r\n";

struct Board {
  Board() {
    ::chmod(area.path().c_str(), 0755);
    area.makeDirectory("in");
    area.write("in/FILES.BBS", kEntries);
  }
  void give(const std::string& relative) const {
    EXPECT_EQ(::lchown((area / relative).c_str(), kNobody, kNogroup), 0) << relative;
  }
  // The exit status of a run.
  int run(const std::string& words) const {
    const std::string status = runCommand("cd " + shellQuote(area.path()) + " && " + kProgram +
                                          " " + words + " </dev/null >/dev/null 2>&1; echo $?");
    return std::stoi(status);
  }
  ScratchDir area;
};

TEST(PlantedNames, ATwinInAnotherCaseStopsTheRun) {
  ASSERT_EQ(::geteuid(), 0u);
  struct {
    const char* what;
    const char* rootsName;    // root's own, in a sticky directory everyone may write
    const char* plantedName;  // nobody's, beside it
    const char* words;
    const char* rootsList;
  } cases[] = {
      {"a list", "pub/files.bbs", "pub/FILES.BBS", "in pub zip", "pub/files.bbs"},
      {"a directory on the path", "pub/area", "pub/AREA", "in pub/area zip",
       "pub/area/FILES.BBS"},
      {"the inbound list's directory", "pub/area", "pub/AREA", "pub/area in zip",
       "pub/area/FILES.BBS"},
  };
  for (const auto& c : cases) {
    Board b;
    b.area.makeDirectory("pub");
    ::chmod((b.area / "pub").c_str(), 01777);
    if (std::string(c.rootsList) != c.rootsName) {
      b.area.makeDirectory(c.rootsName);
      ::chmod((b.area / c.rootsName).c_str(), 0700);
      b.area.makeDirectory(c.plantedName);
      b.give(c.plantedName);
      b.area.write(std::string(c.plantedName) + "/FILES.BBS", kPlanted);
      b.give(std::string(c.plantedName) + "/FILES.BBS");
    } else {
      b.area.write(c.plantedName, kPlanted);
      b.give(c.plantedName);
    }
    b.area.write(c.rootsList, kRootList);
    ::chmod((b.area / c.rootsList).c_str(), 0600);
    EXPECT_EQ(b.run(c.words), 75) << c.what;
    EXPECT_EQ(b.area.read(c.rootsList), kRootList) << c.what;
    EXPECT_EQ(b.area.read("in/FILES.BBS"), kEntries) << c.what;
  }
}

TEST(PlantedNames, AHardLinkToSomeoneElsesFileIsRefused) {
  ASSERT_EQ(::geteuid(), 0u);
  // What nobody could do where the kernel lets anyone link any file
  // (fs.protected_hardlinks=0): root's file linked into nobody's area.
  for (const char* list : {"board/FILES.BBS", "in/FILES.BBS"}) {
    Board b;
    b.area.makeDirectory("board");
    b.give("board");
    b.area.write("secret", kRootList);
    ::chmod((b.area / "secret").c_str(), 0600);
    if (std::string(list) == "in/FILES.BBS") {
      std::filesystem::remove(b.area / list);
      b.area.makeDirectory("in");
      b.give("in");
    }
    ASSERT_EQ(::link((b.area / "secret").c_str(), (b.area / list).c_str()), 0);
    EXPECT_EQ(b.run("in board zip"), 75) << list;
    EXPECT_EQ(b.area.read("secret"), kRootList) << list;
  }
  // Root's own directory, but one everyone may write: anyone could have
  // made the link.
  {
    Board b;
    b.area.makeDirectory("pub");
    ::chmod((b.area / "pub").c_str(), 01777);
    b.area.write("secret", kRootList);
    ::chmod((b.area / "secret").c_str(), 0600);
    ASSERT_EQ(::link((b.area / "secret").c_str(), (b.area / "pub/FILES.BBS").c_str()), 0);
    EXPECT_EQ(b.run("in pub zip"), 75);
    EXPECT_EQ(b.run("pub in zip"), 75);
    EXPECT_EQ(b.area.read("secret"), kRootList);
    EXPECT_EQ(b.area.read("in/FILES.BBS"), kEntries);
  }
  // A list the directory's owner linked itself is a list like any other.
  Board b;
  b.area.makeDirectory("board");
  b.area.write("board/FILES.BBS", "OLD.ZIP  old\r\n");
  ASSERT_EQ(::link((b.area / "board/FILES.BBS").c_str(), (b.area / "board/BACKUP").c_str()), 0);
  EXPECT_EQ(b.run("in board zip"), 0);
  EXPECT_EQ(b.area.read("board/BACKUP"), "OLD.ZIP  old\r\nA.ZIP first\r\n");
}

}  // namespace
}  // namespace tamrik
