// Lists the user may read but not write, with the program run as an
// unprivileged user (root would be let through whatever the modes say).
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "textfile/scratch_dir.h"
#include "tmux_screen.h"

namespace tamrik {
namespace {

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

TEST_F(AsNobody, UnreadableInboundList) {
  mode("in", 0777);
  mode("in/FILES.BBS", 0200);
  EXPECT_NE(run("in files").find("Error # 75 "), std::string::npos);
  mode("in", 0700);
  EXPECT_NE(run("in files").find("Error # 75 "), std::string::npos)
      << "a directory the user may not enter";
}

}  // namespace
}  // namespace tamrik
