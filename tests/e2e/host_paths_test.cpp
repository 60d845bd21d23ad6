// Names as the program takes them from the shell: host paths in the case
// typed and free of the DOS rules, and DOS names on drives that
// TAMRIK_DRIVES puts in host directories.
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/scratch_dir.h"
#include "tmux_screen.h"

namespace tamrik {
namespace {

using testing::errorShown;
using testing::kProgram;
using testing::runCommand;
using testing::ScratchDir;
using testing::shellQuote;

// Each test plants lists in a scratch area, runs the program through the shell from a chosen
// directory, then checks the error number shown and the exact bytes left in the lists. HostPaths
// holds the area and the run; Drives adds a map with C: and D: roots and a second BBS tree outside
// them, so a name resolved from the wrong place shows in that tree's list. Several tests run the
// program more than once on the same area, so the order of runs and the refilling of lists between
// them matter.
constexpr const char* kEntries = "A.ARC x\r\nB.ARC y\r\n";
// What kEntries becomes when the run is given the word zip: A.ARC turns into A.ZIP, and the text
// and line ends stay.
constexpr const char* kMoved = "A.ZIP x\r\nB.ZIP y\r\n";

struct HostPaths : ::testing::Test {
  // The error number the run showed, 0 for none. `drives` set puts
  // TAMRIK_DRIVES in the program's environment.
  int run(const std::string& directory, const std::vector<std::string>& words,
          const char* drives = nullptr) {
    std::string command = "cd " + shellQuote(area / directory) + " && ";
    // A null pointer adds no assignment, while an empty string still sets the variable, to
    // nothing. The assignment stands before timeout, which hands its environment on to the
    // program.
    if (drives) command += "TAMRIK_DRIVES=" + shellQuote(drives) + " ";
    command += "timeout 20 " + kProgram;
    // Quoting keeps backslashes, semicolons and spaces from the shell, so C:\BBS\IN arrives as
    // typed.
    for (const std::string& word : words) command += " " + shellQuote(word);
    return errorShown(runCommand(command + " </dev/null 2>&1"));
  }
  ScratchDir area;
};

TEST_F(HostPaths, TheDirectoryTypedIsTheOneMoved) {
  area.write("d/upload/FILES.BBS", kEntries);
  // A second directory whose name differs only in case: its list must stay as it is.
  area.write("d/UPLOAD/FILES.BBS", "OTHER.ARC z\r\n");
  area.makeDirectory("d/files");
  EXPECT_EQ(run(".", {"d/upload", "d/files", "zip"}), 0);
  EXPECT_EQ(area.read("d/files/FILES.BBS"), kMoved);
  EXPECT_EQ(area.read("d/upload/FILES.BBS"), "");
  EXPECT_EQ(area.read("d/UPLOAD/FILES.BBS"), "OTHER.ARC z\r\n");
}

TEST_F(HostPaths, DotDirectoriesAndDosRefusedCharactersAreFine) {
  const std::string upload = ".dosemu/drive_c/a+b,c;d=e[f]/long upload name";
  area.write(upload + "/files.bbs", kEntries);
  area.write("files/FILES.BBS", "");
  // One word is absolute and one relative: from files, ../files leads back to the same directory.
  EXPECT_EQ(run("files", {area / upload, "../files", "zip"}), 0);
  EXPECT_EQ(area.read("files/FILES.BBS"), kMoved);
  EXPECT_EQ(area.read(upload + "/files.bbs"), "");
}

TEST_F(HostPaths, TwinsInAnotherCaseStopTheRun) {
  area.write("twins/files.bbs", kEntries);
  area.write("twins/Files.bbs", "OTHER.ARC z\r\n");
  area.makeDirectory("files");
  // Two lists match but for case, so the run ends with 75 and neither is changed.
  EXPECT_EQ(run(".", {"./twins", "./files"}), 75);
  EXPECT_EQ(area.read("twins/files.bbs"), kEntries);
  EXPECT_EQ(area.read("twins/Files.bbs"), "OTHER.ARC z\r\n");
  EXPECT_FALSE(area.exists("files/FILES.BBS"));
}

struct Drives : HostPaths {
  Drives() {
    area.write("drive_c/BBS/IN/FILES.BBS", kEntries);
    area.makeDirectory("drive_c/BBS/FILES");
    area.write("BBS/IN/FILES.BBS", "DECOY.ARC outside the drive\r\n");
    area.makeDirectory("BBS/FILES");
    // The slash operator binds before the plus, so the value reads
    // C=<area>/drive_c;D=<area>/cdrom. D: is mapped but holds no list.
    map = "C=" + area / "drive_c" + ";D=" + area / "cdrom";
    area.makeDirectory("cdrom");
  }
  void expectMovedInTheDrive() {
    EXPECT_EQ(area.read("drive_c/BBS/FILES/FILES.BBS"), kMoved);
    EXPECT_EQ(area.read("drive_c/BBS/IN/FILES.BBS"), "");
    EXPECT_EQ(area.read("BBS/IN/FILES.BBS"), "DECOY.ARC outside the drive\r\n");
    EXPECT_FALSE(area.exists("BBS/FILES/FILES.BBS"));
  }
  // Looks inside the drive alone; a test that could reach the outer BBS tree must check that
  // itself.
  void expectUntouched() {
    EXPECT_EQ(area.read("drive_c/BBS/IN/FILES.BBS"), kEntries);
    EXPECT_FALSE(area.exists("drive_c/BBS/FILES/FILES.BBS"));
  }
  std::string map;
};

TEST_F(Drives, AMappedDrivesRootIsItsDirectory) {
  EXPECT_EQ(run(".", {"C:\\BBS\\IN", "c:\\bbs\\files", "zip"}, map.c_str()), 0);
  expectMovedInTheDrive();
}

TEST_F(Drives, TheWorkingDirectoryIsCurrentInsideTheRootAndTheRootOutside) {
  EXPECT_EQ(run("drive_c/BBS", {"IN", "FILES", "zip"}, map.c_str()), 0);
  expectMovedInTheDrive();
  // The run above emptied the inbound list and filled the outbound one. Both are put back, or the
  // exact comparison with kMoved would fail.
  area.write("drive_c/BBS/IN/FILES.BBS", kEntries);
  area.write("drive_c/BBS/FILES/FILES.BBS", "");
  // The working directory now lies outside both roots and has a BBS/IN of its own, yet the DOS
  // name must lead to drive_c.
  EXPECT_EQ(run(".", {"BBS\\IN", "BBS\\FILES", "zip"}, map.c_str()), 0);
  expectMovedInTheDrive();
}

TEST_F(Drives, NothingAboveTheRootAndNothingOnADriveWithoutOne) {
  // From drive_c/BBS the first .. reaches the root and the second would pass it, to the outer
  // BBS/IN.
  EXPECT_EQ(run("drive_c/BBS", {"..\\..\\BBS\\IN", "FILES"}, map.c_str()), 64);
  EXPECT_EQ(run(".", {"C:\\..\\BBS\\IN", "C:\\BBS\\FILES"}, map.c_str()), 64);
  EXPECT_EQ(run(".", {"E:\\IN", "C:\\BBS\\FILES"}, map.c_str()), 76);
  EXPECT_EQ(run(".", {"D:\\", "C:\\BBS\\FILES"}, map.c_str()), 53);  // a drive with no list
  expectUntouched();
}

TEST_F(Drives, AMalformedMapTouchesNoList) {
  // The second value names drive C again in lower case, so letters must be compared without regard
  // to case.
  const std::string relative = "C=drive_c", twice = map + ";c=/srv";
  for (const char* value : {"C", "1=/srv", relative.c_str(), twice.c_str(), "C=", "C=/srv;;"}) {
    EXPECT_EQ(run(".", {"C:\\BBS\\IN", "C:\\BBS\\FILES", "zip"}, value), 68) << value;
    // Host paths need no drive, but a bad map must stop these runs too.
    EXPECT_EQ(run(".", {"BBS/IN", "BBS/FILES", "zip"}, value), 68) << value;
    expectUntouched();
    EXPECT_EQ(area.read("BBS/IN/FILES.BBS"), "DECOY.ARC outside the drive\r\n");
    EXPECT_FALSE(area.exists("BBS/FILES/FILES.BBS"));
  }
  EXPECT_EQ(run(".", {"BBS/IN", "BBS/FILES"}, ""), 0) << "set but empty is as unset";
}

TEST_F(Drives, NoLinkLeadsOutOfTheRoot) {
  area.makeDirectory("outside");
  area.write("outside/FILES.BBS", "KEPT.ZIP outside\r\n");
  // A link's target is read from the link's own directory: from drive_c/BBS, ../../outside is the
  // area's outside directory. SCANNED stays within the root.
  ASSERT_EQ(::symlink("../../outside", (area / "drive_c/BBS/OUT").c_str()), 0);
  ASSERT_EQ(::symlink("FILES", (area / "drive_c/BBS/SCANNED").c_str()), 0);
  EXPECT_EQ(run(".", {"C:\\BBS\\IN", "C:\\BBS\\OUT", "zip"}, map.c_str()), 75);
  // However the name reached it, the root bounds the links below it.
  EXPECT_EQ(run(".", {"drive_c/BBS/IN", "drive_c/BBS/OUT", "zip"}, map.c_str()), 75);
  EXPECT_EQ(area.read("outside/FILES.BBS"), "KEPT.ZIP outside\r\n");
  expectUntouched();
  EXPECT_EQ(run(".", {"C:\\BBS\\IN", "C:\\BBS\\SCANNED", "zip"}, map.c_str()), 0);
  expectMovedInTheDrive();
  // Without a map the link rule alone decides: the link is the runner's own.
  area.write("drive_c/BBS/IN/FILES.BBS", kEntries);
  EXPECT_EQ(run(".", {"drive_c/BBS/IN", "drive_c/BBS/OUT", "zip"}), 0);
  EXPECT_EQ(area.read("outside/FILES.BBS"), std::string("KEPT.ZIP outside\r\n") + kMoved);
}

}  // namespace
}  // namespace tamrik
