/*
 * Runs the driver over an areas file in a scratch directory and compares what the run leaves: the
 * lists, the redirected screen, standard output and error, the log lines and the error number
 * returned. The fixture writes the same five areas before each of its tests, and a test that needs
 * others rewrites the areas file or the lists before the run. A DriverRun is built with its words,
 * adjusted through its members or a host where the case calls for it, then started with go(); its
 * sinks are read only after that. The last test needs no board and checks alone how a line is
 * split into words.
 */
#include "run/board_run.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <syslog.h>

#include <optional>
#include <string>
#include <vector>

#include "console/recording_sink.h"
#include "host/faulty_file_system.h"
#include "host/scratch_dir.h"
#include "run/areas_file.h"
#include "run/driver_run.h"

namespace tamrik {
namespace {

using testing::DriverRun;
using testing::ScratchDir;

// A board of five areas: an extension, a missing directory, two sharing
// one outbound list (one of them with --only), and one with nothing to do.
class Board : public ::testing::Test {
 protected:
  // The lists differ in their line ends on purpose: in1 and in3 use CR LF, in2 a bare LF. The list
  // in4 exists but is empty, which is nothing to do and no failure, unlike the directory that is
  // missing.
  void SetUp() override {
    area.write("in1/FILES.BBS", "A.ARJ  one\r\n  more about A\r\n");
    area.write("out1/FILES.BBS", "OLD.ZIP  before\r\n");
    area.write("in2/FILES.BBS", "C.ARJ  three\n");
    area.write("in3/FILES.BBS", "D.ARC four\r\nPKZ204G.EXE five\r\n");
    area.write("in4/FILES.BBS", "");
    // The directory is made without a list, so the first area that moves something there has to
    // create it, and a dry run can be held to leaving it absent.
    area.makeDirectory("shared");
    writeAreas(
        "# the board\r\n"
        "in1 out1 zip\r\n"
        "\r\n"
        "\"missing dir\" out1   # gone\r\n"
        "  in2\tshared\r\n"
        "in3 shared zip --only arc,arj\r\n"
        "in4 out1\r\n");
  }
  // The mode is set outright after the write, so the umask has no say in it: a file left at 0664
  // would be refused with error 75 before any area ran.
  void writeAreas(const std::string& text) {
    area.write("areas", text);
    ::chmod((area / "areas").c_str(), 0644);
  }
  // This has to stay declared before `inside`, which is built from its path. Members are destroyed
  // in reverse order, so `inside` also goes before the directory does.
  ScratchDir area;
  // The directories of the file are the working directory's, as typed ones.
  testing::InDirectory inside{area.path()};
};

TEST_F(Board, EachAreaARunOfItsOwnThenOneSummary) {
  DriverRun r({"--areas", area / "areas"}, 1, /*redirected=*/true);
  // The missing directory is the second area of five, and its 76 is still what the whole run
  // returns, though the three areas after it succeed.
  EXPECT_EQ(r.go(), 76) << "the first failed area's error";
  EXPECT_EQ(area.read("in1/FILES.BBS"), "");
  EXPECT_EQ(area.read("out1/FILES.BBS"), "OLD.ZIP  before\r\nA.ZIP  one\r\n  more about A\r\n");
  // in2 comes first and creates the list with LF ends; the entries of in3 then take those ends in
  // place of their own CR LF. C.ARJ keeps its name because its area gives no extension, and
  // PKZ204G.EXE because --only names just arc and arj, so of in3 only D.ARC is rewritten.
  EXPECT_EQ(area.read("shared/FILES.BBS"), "C.ARJ  three\nD.ZIP four\nPKZ204G.EXE five\n");
  EXPECT_EQ(area.read("in3/FILES.BBS"), "");
  const std::string redirected = r.sink.redirected;
  // The screen shows the directory in capitals with a backslash, as a DOS name, while the error
  // gives the real path.
  EXPECT_NE(redirected.find("Processing: MISSING DIR\\FILES.BBS ...\r\nerror 76 (Path not found): " + area / "missing dir" +
                            ": no such directory\r\n"),
            std::string::npos)
      << redirected;
  // The four entries are one from in1, one from in2 and two from in3; the continuation line of
  // A.ARJ is no entry of its own.
  EXPECT_NE(redirected.find("\r\n5 areas, 4 entries moved, 1 area failed\r\n\r\nThank you"),
            std::string::npos)
      << redirected;
  // The first and the last place found are the same, so the closing words are shown once for the
  // run and not once per area.
  EXPECT_EQ(redirected.find("Thank you"), redirected.rfind("Thank you"));
  EXPECT_EQ(r.io.written[2],
            "tamrik: error 76 (Path not found): " + area / "missing dir" + ": no such directory\n");
  const std::string info = std::to_string(LOG_INFO) + " ";
  // The whole log is compared, so the order counts too: one line per area as the file has them,
  // then the summary. The summary takes the error priority because an area failed; with none
  // failed it is logged as information.
  EXPECT_EQ(r.log.lines,
            (std::vector<std::string>{
                info + "moved 1 entry (2 lines) from " + area / "in1/FILES.BBS" + " to " +
                    area / "out1/FILES.BBS",
                std::to_string(LOG_ERR) + " error 76 (Path not found) with " + area / "missing dir" +
                    ": no such directory",
                info + "moved 1 entry from " + area / "in2/FILES.BBS" + " to " +
                    area / "shared/FILES.BBS",
                info + "moved 2 entries from " + area / "in3/FILES.BBS" + " to " +
                    area / "shared/FILES.BBS",
                info + "nothing to do in " + area / "in4/FILES.BBS",
                std::to_string(LOG_ERR) + " areas of " + area / "areas" +
                    ": 5 areas, 4 entries moved, 1 area failed, the first on line 4",
            }));
}

TEST_F(Board, ADryRunOverTheWholeFileChangesNothing) {
  DriverRun r({"-n", "-a", area / "areas"}, 1, /*redirected=*/true);
  EXPECT_EQ(r.go(), 76);
  EXPECT_EQ(area.read("in1/FILES.BBS"), "A.ARJ  one\r\n  more about A\r\n");
  EXPECT_FALSE(area.exists("shared/FILES.BBS"));
  EXPECT_TRUE(r.log.lines.empty());
  EXPECT_EQ(r.sink.redirected, "") << "a dry run draws no screen";
  const std::string& out = r.io.written[1];
  // Position 0 means the output begins with this text, with nothing written ahead of the first
  // area.
  EXPECT_EQ(out.find("area: " + area / "areas" + " line 2\ninbound list: " + area / "in1/FILES.BBS"),
            0u)
      << out;
  EXPECT_NE(out.find("area: " + area / "areas" + " line 4\nerror 76 (Path not found): " +
                     area / "missing dir" + ": no such directory\narea: "),
            std::string::npos)
      << out;
  // The rewrite's old and new lines, before the bytes the append writes.
  EXPECT_NE(out.find("rewritten: 1 line\n- D.ARC four\n+ D.ZIP four\nlines: 2 (2 entries)\n"
                     "D.ZIP four\nPKZ204G.EXE five\n"),
            std::string::npos)
      << out;
  // The text from the last "areas: " to the end must be the summary and no more, so nothing may
  // follow it. The count is the one the real run reaches, worded as entries still to move.
  EXPECT_EQ(out.substr(out.rfind("areas: ")), "areas: 5 areas, 4 entries to move, 1 area failed\n");
}

TEST_F(Board, AMalformedFileIsAMisuseNamingTheLineBeforeAnyAreaIsTouched) {
  const std::pair<const char*, const char*> cases[] = {
      {"in1 out1\nlonely\n", "line 2: one word; an area needs an inbound and an outbound directory"},
      {"in1 out1\n\"in2 out1\n", "line 2: a double quote is not closed"},
      // The first line at fault is told, whichever fault it has.
      {"\"in2 out1\nin1 out1 zipx\n", "line 1: a double quote is not closed"},
      {"in1 out1 zipx\n\"in2 out1\n", "line 1: the extension \"zipx\" is longer than three characters"},
      {"in1 out1 zipx\n", "line 1: the extension \"zipx\" is longer than three characters"},
      {"in1 out1 zip more\n",
       "line 1: a fourth word, \"more\": a run takes two directories and an extension"},
      {"in1 out1 --bogus\n", "line 1: the option \"--bogus\" is unknown"},
      {"in1 out1 --only\n", "line 1: \"--only\" takes the extensions the rewrite is limited to"},
      {"in1 out1 --duplicates=all\n",
       "line 1: \"--duplicates=all\": --duplicates compares whole names, --duplicates=base "
       "names without their extensions"},
      {"-n in1 out1\n", "line 1: -n in an area: a dry run is asked for on the command line"},
      {"--areas other\n", "line 1: --areas in an area: an areas file names no other"},
      {"in1 \"\"\n", "line 1: the outbound directory is empty"},
      {"# first\nin1 out1\n\nin2 shared\nin3 \"shared\" \"\"zi\"p\" x\n",
       "line 5: a fourth word, \"x\": a run takes two directories and an extension"},
  };
  for (const auto& [text, told] : cases) {
    SCOPED_TRACE(text);
    writeAreas(text);
    DriverRun r({"--areas", area / "areas"}, 1, /*redirected=*/true);
    EXPECT_EQ(r.go(), 2);
    EXPECT_EQ(r.io.written[2].find("tamrik: usage: " + area / "areas" + " " + told), 0u)
        << r.io.written[2];
    // The list is written once, by SetUp, and not again between the cases, so a case that moved
    // its entry would fail here and in the cases after it.
    EXPECT_EQ(area.read("in1/FILES.BBS"), "A.ARJ  one\r\n  more about A\r\n");
    EXPECT_TRUE(r.log.lines.empty());
    EXPECT_NE(r.sink.redirected.find("Syntax: "), std::string::npos);
  }
  // An extension word is judged in the locale's character set, as typed.
  writeAreas("in1 out1 \xC3\xA9\n");
  DriverRun utf8({"--areas", area / "areas"}, 1, /*redirected=*/true);
  // The flag must be set before go(), which reads the areas file. The word is two bytes but a
  // single character in UTF-8, and the message has to give it back as it was typed.
  utf8.run.utf8Words = true;
  EXPECT_EQ(utf8.go(), 2);
  EXPECT_EQ(utf8.io.written[2].find("tamrik: usage: " + area / "areas" +
                                    " line 1: the extension \"\xC3\xA9\" holds"),
            0u)
      << utf8.io.written[2];
}

// The checks stand on an area's line for that area, and on the command
// line for all of them.
TEST_F(Board, TheChecksStandPerAreaAndForAll) {
  // With the area's zip, OLD.ARJ becomes OLD.ZIP, which the outbound list already has: the checks
  // look at the name after the rewrite. The continuation line names OLD.ZIP too, yet the count
  // stays at one duplicate.
  area.write("in1/FILES.BBS", "OLD.ARJ  again\r\n  OLD.ZIP in a continuation line\r\n");
  area.write("in2/FILES.BBS", "C.ARJ  three\nc.arj again\n");
  // This one file answers for both C.ARJ and c.arj, so the search for an entry's file does not
  // heed case.
  area.write("in2/C.ARJ", "");
  writeAreas("in1 out1 zip --duplicates\nin2 shared --duplicates=base\nin3 shared\n");
  DriverRun r({"--missing", "-a", area / "areas"}, 1, /*redirected=*/true);
  // What the checks find is told but is no failure: the run returns 0 and the duplicates are moved
  // like other entries.
  EXPECT_EQ(r.go(), 0);
  const std::string info = std::to_string(LOG_INFO) + " ";
  EXPECT_EQ(r.log.lines,
            (std::vector<std::string>{
                info + "moved 1 entry (2 lines) from " + area / "in1/FILES.BBS" + " to " +
                    area / "out1/FILES.BBS" +
                    "; 1 duplicate entry: OLD.ZIP; 1 entry names no file: OLD.ZIP",
                info + "moved 2 entries from " + area / "in2/FILES.BBS" + " to " +
                    area / "shared/FILES.BBS" +
                    "; 1 duplicate entry by base name: c.arj; every entry names a file",
                info + "moved 2 entries from " + area / "in3/FILES.BBS" + " to " +
                    area / "shared/FILES.BBS" +
                    "; 2 entries name no file: D.ARC, PKZ204G.EXE",
                info + "areas of " + area / "areas" + ": 3 areas, 5 entries moved, 0 areas failed",
            }));
  // Standard error, not a terminal, has each area's line that found one.
  EXPECT_EQ(r.io.written[2], "tamrik: " + r.log.lines[0].substr(info.size()) + "\n" +
                                 "tamrik: " + r.log.lines[1].substr(info.size()) + "\n" +
                                 "tamrik: " + r.log.lines[2].substr(info.size()) + "\n");
  EXPECT_EQ(area.read("out1/FILES.BBS"),
            "OLD.ZIP  before\r\nOLD.ZIP  again\r\n  OLD.ZIP in a continuation line\r\n");
}

// The command line's -q and --if-present hold for every area: a directory
// with no list yet is nothing to do, and only a failure says a word.
TEST_F(Board, QuietAndIfPresentHoldForEveryArea) {
  area.makeDirectory("nolist");
  writeAreas("in1 out1 zip\nnolist out1\nin2 shared\n");
  // Options are given on both sides of --areas and its file, and hold for the areas wherever they
  // stand.
  DriverRun r({"-q", "--areas", area / "areas", "--if-present"}, 1, /*redirected=*/true);
  EXPECT_EQ(r.go(), 0);
  EXPECT_EQ(area.read("out1/FILES.BBS"), "OLD.ZIP  before\r\nA.ZIP  one\r\n  more about A\r\n");
  EXPECT_EQ(area.read("shared/FILES.BBS"), "C.ARJ  three\n");
  EXPECT_EQ(r.sink.redirected, "");
  EXPECT_EQ(r.io.written[1], "");
  EXPECT_EQ(r.io.written[2], "");
  // This is an ASSERT because the lines below index the log: three areas and the summary make
  // four, and with fewer the indexing would run past the end.
  ASSERT_EQ(r.log.lines.size(), 4u);
  EXPECT_EQ(r.log.lines[1], std::to_string(LOG_INFO) + " nothing to do: no inbound list " +
                                area / "nolist/FILES.BBS");
  EXPECT_EQ(r.log.lines[3], std::to_string(LOG_INFO) + " areas of " + area / "areas" +
                                ": 3 areas, 2 entries moved, 0 areas failed");

  // Without --if-present the missing list fails its area alone, told on
  // standard error only.
  area.write("in1/FILES.BBS", "B.ARJ  two\r\n");
  // The list of in1 was filled again just before, since the first run emptied it; in2 stays empty
  // and has nothing to move.
  DriverRun strict({"-q", "--areas", area / "areas"}, 1, /*redirected=*/true);
  EXPECT_EQ(strict.go(), 53);
  EXPECT_EQ(area.read("in1/FILES.BBS"), "");
  EXPECT_EQ(strict.sink.redirected, "");
  EXPECT_EQ(strict.io.written[2].find("tamrik: error 53 (File not found): " +
                                      area / "nolist/FILES.BBS"),
            0u)
      << strict.io.written[2];

  // Standard error at a terminal, the screen elsewhere: it says it there.
  DriverRun errorsWatched({"-q", "--areas", area / "areas"}, 1, /*redirected=*/true);
  errorsWatched.io.terminals.insert(2);
  EXPECT_EQ(errorsWatched.go(), 53);
  EXPECT_EQ(errorsWatched.io.written[2].find("tamrik: error 53 (File not found): "), 0u)
      << errorsWatched.io.written[2];

  // At a terminal the failure stands in the area's place on the screen,
  // once: not again on standard error.
  DriverRun atTerminal({"-q", "--areas", area / "areas"}, 1);
  // Here both the screen and standard error are at a terminal, the only one of these runs where
  // standard error must stay empty despite the failure.
  atTerminal.io.terminals.insert(2);
  EXPECT_EQ(atTerminal.go(), 53);
  EXPECT_EQ(atTerminal.io.written[2], "");
  std::string screen;
  // Each row ends in a newline, so the message is found only if it stands whole within one row.
  for (int row = 1; row <= 25; ++row) screen += testing::rowText(atTerminal.console, row) + "\n";
  EXPECT_NE(screen.find("error 53 (File not found): " + area / "nolist/FILES.BBS"),
            std::string::npos)
      << screen;
}

// The host as another user sees it, or with the areas file given away.
class SeenAs : public testing::FaultyFileSystem {
 public:
  uid_t effectiveUser() override { return user; }
  // The real look comes first and its result is passed on as it is; then the owner is replaced if
  // one was set. This holds for every descriptor asked about, the lists included, and not for the
  // areas file alone.
  int status(int fd, FileStatus& out) override {
    const int rc = FaultyFileSystem::status(fd, out);
    if (owner) out.owner = *owner;
    return rc;
  }
  uid_t user = 0;
  std::optional<uid_t> owner;
};

TEST_F(Board, AnAreasFileOthersMayWriteIsRefused) {
  struct Case {
    mode_t mode;
    uid_t user;
    std::optional<uid_t> owner;
    const char* why;  // empty where it is taken
  };
  // Root takes only a file of its own, while another user takes its own or root's. A write bit for
  // the group (0664) or for others (0646) is refused even where the owner is right.
  const Case cases[] = {
      {0644, 0, 0, ""},
      {0600, 1000, 1000, ""},
      {0644, 1000, 0, ""},
      {0664, 0, 0, "writable by others than its owner"},
      {0646, 1000, 1000, "writable by others than its owner"},
      {0644, 0, 65534, "owned by 65534, not by root"},
      {0644, 1000, 1001, "owned by 1001, not by 1000 or root"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    writeAreas("in1 out1 zip\n");
    ::chmod((area / "areas").c_str(), c.mode);
    // The list is written anew for each case, because a case where the file is taken empties it.
    area.write("in1/FILES.BBS", "A.ARJ  one\r\n");
    SeenAs host;
    host.user = c.user;
    host.owner = c.owner;
    DriverRun r({"--areas", area / "areas"}, 1, /*redirected=*/true, host);
    const bool taken = std::string(c.why).empty();
    EXPECT_EQ(r.go(), taken ? 0 : 75);
    EXPECT_EQ(area.read("in1/FILES.BBS"), taken ? "" : "A.ARJ  one\r\n");
    if (!taken) {
      EXPECT_EQ(r.io.written[2], "tamrik: error 75 (Path/File access error): " + area / "areas" +
                                     ": the areas file is " + c.why + "\n");
    }
  }
  // One whose kind, owner or mode cannot be learnt is not taken either:
  // the look at it as it is opened fails, or the one at its owner.
  for (const int nth : {1, 2}) {
    // The file itself is in order here, mode 0644 and its real owner, so only the failed look can
    // refuse it. The number follows the error: EIO gives 57 and EPERM 75, at either look.
    for (const auto& [error, number] : {std::pair{EIO, 57}, {EPERM, 75}}) {
      writeAreas("in1 out1 zip\n");
      area.write("in1/FILES.BBS", "A.ARJ  one\r\n");
      testing::FaultyFileSystem fs;
      fs.failAt(testing::Call::kStatus, nth, error);
      DriverRun r({"--areas", area / "areas"}, 1, /*redirected=*/true, fs);
      EXPECT_EQ(r.go(), number) << nth << " " << error;
      EXPECT_EQ(r.io.written[2].find("regular"), std::string::npos)
          << "the failure told as itself: " << r.io.written[2];
      EXPECT_EQ(area.read("in1/FILES.BBS"), "A.ARJ  one\r\n");
    }
  }
  // One that cannot be read at all ends as a list that cannot be.
  DriverRun missing({"--areas", area / "none"}, 1, /*redirected=*/true);
  EXPECT_EQ(missing.go(), 53);
  // One line in all, where a file whose areas ran has a line for each of them and a summary.
  EXPECT_EQ(missing.log.lines.size(), 1u);
}

TEST(AreaWords, AsOnTheCommandLine) {
  // No value stands for a quote left open; an empty list of words is a line with nothing on it,
  // such as a blank or a comment. A # opens a comment only at the start of a word and outside
  // quotes, so a#b and "#b" keep theirs. Quotes may begin within a word, a"b c"d being ab cd, and
  // an empty pair is a word of its own.
  const std::pair<const char*, std::optional<std::vector<std::string>>> cases[] = {
      {"", std::vector<std::string>{}},
      {" \t ", std::vector<std::string>{}},
      {"# a comment", std::vector<std::string>{}},
      {"in out zip", std::vector<std::string>{"in", "out", "zip"}},
      {"\tin  out\t", std::vector<std::string>{"in", "out"}},
      {"\"new uploads\" /srv/files # main", std::vector<std::string>{"new uploads", "/srv/files"}},
      {"a\"b c\"d e", std::vector<std::string>{"ab cd", "e"}},
      {"in \"\" zip", std::vector<std::string>{"in", "", "zip"}},
      {"#new out", std::vector<std::string>{}},
      {"in a#b", std::vector<std::string>{"in", "a#b"}},
      {"in \"#b\"", std::vector<std::string>{"in", "#b"}},
      {"in \"out", std::nullopt},
  };
  for (const auto& [line, words] : cases) EXPECT_EQ(areaWordsOf(line), words) << line;
}

}  // namespace
}  // namespace tamrik
