#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/falloc.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "errors/run_error.h"
#include "host/faulty_file_system.h"
#include "host/scratch_dir.h"
#include "transfer/duplicate_check.h"
#include "transfer/missing_files.h"

namespace tamrik {
namespace {

using testing::ScratchDir;

LineTable tableOf(const std::vector<std::string>& lines) {
  LineTable table;
  for (const std::string& line : lines) table.add(line);
  return table;
}

struct DuplicateCase {
  const char* what;
  std::string outbound;  // the list's text before the lines
  std::vector<std::string> moved;
  std::vector<std::string> duplicates;
  DuplicateRule rule = DuplicateRule::kName;
  std::string behind = "";  // what goes back behind the lines
  LineForm form = LineForm::kDos;
  std::size_t lost = 0;  // bytes the list lost from its end since that was taken
};

// Reads by position as a busy or remote file system may give them: at
// most `most` bytes a call, and past those the buffer as an earlier read
// left it (here a byte and a line end); holes told or not. None is asked
// for at or past `end`: the run's own lines there are never read. Where a
// read has come back empty, the text ends; asked again it fails, where a
// check that read on would never end.
class PiecemealFileSystem : public testing::FaultyFileSystem {
 public:
  long pread(int fd, void* data, std::size_t size, off_t offset) override {
    if (offset >= end) return -EIO;
    const long n = FaultyFileSystem::pread(fd, data, std::min(size, most), offset);
    if (n == 0 && emptyReads++ > 0) return -EIO;
    if (n < 0) return n;
    bytesRead += n;
    char* const stale = static_cast<char*>(data) + n;
    for (std::size_t i = 0; i < size - static_cast<std::size_t>(n); ++i)
      stale[i] = i % 2 == 0 ? 'Q' : '\n';
    return n;
  }
  off_t seek(int fd, off_t offset, int whence) override {
    ++seeks;
    if (!holesTold && (whence == SEEK_DATA || whence == SEEK_HOLE)) return -EINVAL;
    return FaultyFileSystem::seek(fd, offset, whence);
  }

  std::size_t most = SIZE_MAX;
  bool holesTold = true;
  off_t end = 0;
  long bytesRead = 0;
  int seeks = 0;
  int emptyReads = 0;
};

TEST(DuplicateCheck, NamesAsTheNameRulesFindThem) {
  const DuplicateCase cases[] = {
      {"in the outbound list", "FOO.ZIP  old\r\nBAR.ZIP x\r\n", {"FOO.ZIP  new", "NEW.ZIP y"},
       {"FOO.ZIP"}},
      {"in any case", "foo.zip  old\r\n", {"Foo.Zip  new"}, {"Foo.Zip"}},
      {"twice among the moved: the second", "", {"A.ZIP x", "B.ZIP y", "a.zip z"}, {"a.zip"}},
      {"a short name is the long one's", "archive.backup x\r\nLONGFILENAME y\r\n",
       {"ARCHIVE.BAC y", "longfile.nam z"}, {"ARCHIVE.BAC", "longfile.nam"}},
      {"a long name is the short one's", "ARCHIVE.BAC x\r\n", {"archive.backup y"},
       {"archive.backup"}},
      {"two long names of one short form are two", "archive.backup x\r\n",
       {"archive.backlog y", "ARCHIVE.BACKLOG z"}, {"ARCHIVE.BACKLOG"}},
      {"so among the moved", "",
       {"archive.backup x", "ARCHIVE.BAC y", "LONGFILE.NAM", "longfilename"},
       {"ARCHIVE.BAC", "longfilename"}},
      {"two long moved names of one short form are two", "",
       {"archive.backup", "archive.backlog"}, {}},
      {"the extension counts", "FOO.ZIP x\r\n", {"FOO.ARJ y", "FOO y"}, {}},
      {"without it under base", "FOO.ZIP x\r\n", {"FOO.ARJ y", "FOO y", "FOOD.ZIP"},
       {"FOO.ARJ", "FOO"}, DuplicateRule::kBase},
      {"base by the short form", "LONGFILE.ZIP x\r\n", {"longfilename y", "LONGFILENAME.ZIP"},
       {"longfilename", "LONGFILENAME.ZIP"}, DuplicateRule::kBase},
      {"quoted names", "\"My File.zip\" old\r\n", {"\"MY FILE.ZIP\" new", "My x"},
       {"MY FILE.ZIP"}},
      // Comments and continuation lines name nothing, on either side.
      {"continuation and comment lines",
       " FOO.ZIP\r\n|BAR.ZIP\r\n+BAZ.ZIP\r\n-QUX.ZIP\r\n\tNIX.ZIP\r\n",
       {"FOO.ZIP x", " BAR.ZIP", "| BAR.ZIP", "+ BAR.ZIP", "BAZ.ZIP", "QUX.ZIP", "NIX.ZIP"}, {}},
      {"a line behind a Ctrl-Z is read on", "A.ZIP x\r\n\x1a\r\nB.ZIP y\n", {"B.ZIP z"},
       {"B.ZIP"}},
      {"so is what comes back behind the lines", "A.ZIP x\r\n", {"C.ZIP z", "D.ZIP"}, {"C.ZIP"},
       DuplicateRule::kName, "\x1a" "C.ZIP from behind\n"},
      {"a NUL is dropped, a CR ends a line", std::string("FO\0O.ZIP x\rBAR.ZIP", 18),
       {"FOO.ZIP y", "BAR.ZIP"}, {"FOO.ZIP", "BAR.ZIP"}},
      {"a Unix list's CR is part of its line", "FOO.ZIP\r\n", {"FOO.ZIP y"}, {},
       DuplicateRule::kName, "", LineForm::kUnix},
      {"a tab ends a name", "FOO.ZIP\tx\r\n\"BAR.ZIP\"y\r\n", {"FOO.ZIP", "BAR.ZIP"},
       {"FOO.ZIP", "BAR.ZIP"}},
      {"the longest name on either side", std::string(255, 'B') + " x\r\n" +
       std::string(256, 'C') + "\r\n",
       {std::string(255, 'B'), std::string(256, 'C'), std::string(255, 'C')},
       {std::string(EntryReport::kShownBytes, 'B') + "..."}},
      {"longer than a host name: compared with none", "", {std::string(256, 'A'),
       std::string(256, 'A'), std::string(255, 'B'), std::string(255, 'B') + " x"},
       {std::string(EntryReport::kShownBytes, 'B') + "..."}},
      {"an unclosed quote names nothing", "\"FOO.ZIP x\r\n", {"\"FOO.ZIP", "FOO.ZIP"}, {}},
      {"nothing left without the extension: compared with none", "\".ZIP\" x\r\n",
       {"\".ARJ\" y", "\".\"", "\".LZH\""}, {}, DuplicateRule::kBase},
      {"a name in a description names nothing", "A.ZIP  NEW.ZIP is newer\r\n", {"NEW.ZIP"}, {}},
      {"no moved lines", "A.ZIP x\r\n", {}, {}},
      // Cut short after its end was taken: the text left is compared.
      {"a list cut short since", "A.ZIP x\r\nB.ZIP y\r\n", {"A.ZIP", "B.ZIP", "B"}, {"A.ZIP", "B"},
       DuplicateRule::kName, "", LineForm::kDos, 8},
  };
  // Each read whole past the holes told, and a byte a read where none are.
  for (const bool piecemeal : {false, true})
    for (const DuplicateCase& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (piecemeal ? ", a byte a read" : ""));
      ScratchDir area;
      // Past the end given, the run's own lines: never compared.
      area.write("FILES.BBS", c.lost > 0 ? c.outbound.substr(0, c.outbound.size() - c.lost)
                                         : c.outbound + "FOO.ZIP\r\nA.ZIP\r\nLONGFILE.ZIP\r\n");
      const int fd = ::open((area / "FILES.BBS").c_str(), O_RDONLY | O_CLOEXEC);
      ASSERT_GE(fd, 0);
      PiecemealFileSystem fs;
      if (piecemeal) {
        fs.most = 1;
        fs.holesTold = false;
      }
      fs.end = static_cast<off_t>(c.outbound.size());
      const EntryReport report =
          findDuplicates(fs, tableOf(c.moved), {fd, fs.end, c.behind, c.form}, c.rule);
      ::close(fd);
      EXPECT_EQ(report.names, c.duplicates);
      EXPECT_EQ(report.count, c.duplicates.size());
    }
}

// Holes read as NUL bytes, which are dropped: a name split by one is one
// name, a hole costs no reading, and the holes are asked for once a
// stretch of data, not once a block.
TEST(DuplicateCheck, HolesAreSteppedOverAsTheReaderDoes) {
  ScratchDir area;
  PiecemealFileSystem fs;
  const int fd = ::open((area / "FILES.BBS").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  constexpr off_t kGap = off_t{1} << 30;
  const std::string stretch = "NAME.ZIP x" + std::string(200 * 1024, 'x') + "\r\nB.ZIP\r\n";
  ASSERT_EQ(::pwrite(fd, "LONG", 4, 0), 4);
  ASSERT_EQ(::pwrite(fd, stretch.data(), stretch.size(), kGap),
            static_cast<ssize_t>(stretch.size()));
  // The run's own lines, behind a hole at the end given.
  fs.end = 2 * kGap;
  ASSERT_EQ(::pwrite(fd, "C.ZIP\r\n", 7, fs.end), 7);
  const EntryReport report =
      findDuplicates(fs, tableOf({"LONGNAME.ZIP", "B.ZIP", "C.ZIP"}),
                     {fd, fs.end, "", LineForm::kDos}, DuplicateRule::kName);
  ::close(fd);
  EXPECT_EQ(report.names, (std::vector<std::string>{"LONGNAME.ZIP", "B.ZIP"}));
  EXPECT_LT(fs.bytesRead, 1 << 20);
  // Two for each stretch, and two that find the run's lines.
  EXPECT_EQ(fs.seeks, 6);
}

// A writer that punches out the stretch just found, before its end is
// asked for: the text ends there, as a list cut short does.
TEST(DuplicateCheck, AStretchPunchedOutMeanwhileEndsTheText) {
  class Punching : public testing::FaultyFileSystem {
   public:
    off_t seek(int fd, off_t offset, int whence) override {
      if (whence == SEEK_HOLE) {
        EXPECT_EQ(::fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, offset, 4096), 0);
      }
      return FaultyFileSystem::seek(fd, offset, whence);
    }
  };
  ScratchDir area;
  area.write("FILES.BBS", "A.ZIP x\r\n");
  const int fd = ::open((area / "FILES.BBS").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  Punching fs;
  const EntryReport report = findDuplicates(fs, tableOf({"A.ZIP", "B.ZIP", "b.zip"}),
                                            {fd, 9, "", LineForm::kDos}, DuplicateRule::kName);
  ::close(fd);
  EXPECT_EQ(report.names, (std::vector<std::string>{"b.zip"}));
}

// Descriptor 0 is a list's like any other (the run's standard input may
// have been closed); -1 is no list, whatever end it is given.
TEST(DuplicateCheck, AListAtDescriptorZeroIsRead) {
  ScratchDir area;
  area.write("FILES.BBS", "A.ZIP x\r\n");
  const int input = ::dup(0);
  ASSERT_GE(input, 0);
  const int fd = ::open((area / "FILES.BBS").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::dup2(fd, 0), 0);
  ::close(fd);
  const LineTable moved = tableOf({"A.ZIP", "B.ZIP", "b.zip"});
  const EntryReport atZero =
      findDuplicates(systemFileSystem(), moved, {0, 9, "", LineForm::kDos}, DuplicateRule::kName);
  ASSERT_EQ(::dup2(input, 0), 0);
  ::close(input);
  EXPECT_EQ(atZero.names, (std::vector<std::string>{"A.ZIP", "b.zip"}));
  const EntryReport none =
      findDuplicates(systemFileSystem(), moved, {-1, 9, "", LineForm::kDos}, DuplicateRule::kName);
  EXPECT_EQ(none.names, (std::vector<std::string>{"b.zip"}));
}

// Each read's failure is raised as itself: a failed seek is never taken
// for a place to read from, nor a failed read for bytes.
TEST(DuplicateCheck, AFailedReadIsRaised) {
  ScratchDir area;
  area.write("FILES.BBS", "A.ZIP\r\n");
  const struct {
    testing::Call call;
    int nth;  // the first seek finds the data, the second its end
    int error;
  } failures[] = {
      {testing::Call::kPread, 1, EIO}, {testing::Call::kPread, 1, EPERM},
      {testing::Call::kSeek, 1, EIO},  {testing::Call::kSeek, 1, EPERM},
      {testing::Call::kSeek, 2, EIO},  {testing::Call::kSeek, 2, EPERM},
  };
  for (const auto& f : failures) {
    SCOPED_TRACE(std::string(testing::nameOf(f.call)) + " " + std::to_string(f.nth) + ": " +
                 std::to_string(f.error));
    const int fd = ::open((area / "FILES.BBS").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    testing::FaultyFileSystem fs(systemFileSystem());
    fs.failAt(f.call, f.nth, f.error);
    try {
      findDuplicates(fs, tableOf({"A.ZIP"}), {fd, 7, "", LineForm::kDos}, DuplicateRule::kName);
      ADD_FAILURE() << "raised nothing";
    } catch (const RunError& error) {
      EXPECT_EQ(error.hostErrno(), f.error);
    }
    ::close(fd);
  }
}

TEST(EntryReport, TheFirstFewNamesAndHowManyMore) {
  EntryReport report;
  for (const char* name : {"A.ZIP", "B.ZIP", "C.ZIP", "D.ZIP", "E.ZIP", "F.ZIP", "G.ZIP"})
    report.add(name);
  EXPECT_EQ(duplicatesText(report, DuplicateRule::kName),
            "7 duplicate entries: A.ZIP, B.ZIP, C.ZIP, D.ZIP, E.ZIP and 2 more");
  EXPECT_EQ(missingText(report),
            "7 entries name no file: A.ZIP, B.ZIP, C.ZIP, D.ZIP, E.ZIP and 2 more");
  EntryReport one;
  one.add("A.ZIP");
  EXPECT_EQ(duplicatesText(one, DuplicateRule::kBase), "1 duplicate entry by base name: A.ZIP");
  EXPECT_EQ(missingText(one), "1 entry names no file: A.ZIP");
  // A name is cut to its first 64 bytes, and "..." then says so.
  EntryReport edges;
  for (const std::size_t size : {EntryReport::kShownBytes, EntryReport::kShownBytes + 1})
    edges.add(std::string(size, 'N'));
  EXPECT_EQ(edges.names, (std::vector<std::string>{std::string(EntryReport::kShownBytes, 'N'),
                                                    std::string(EntryReport::kShownBytes, 'N') +
                                                        "..."}));
  EXPECT_EQ(duplicatesText({}, DuplicateRule::kName), "no duplicate entry");
  EXPECT_EQ(missingText({}), "every entry names a file");
}

struct MissingCase {
  const char* what;
  std::vector<std::string> moved;
  std::vector<std::string> missing;
  std::vector<RenamedEntry> renamed = {};
};

// The inbound area holds foo.zip, archive.backup, Mixed.Case, a link to
// a file that is not there and one to a file the run may not read; the
// scanned one BAR.ZIP, LONGFILE.ZIP and the directory sub.
TEST(MissingFiles, NamesAsTheNameRulesFindThem) {
  ScratchDir area;
  area.write("in/foo.zip", "");
  area.write("in/archive.backup", "");
  area.write("in/Mixed.Case", "");
  area.write("out/BAR.ZIP", "");
  area.write("out/LONGFILE.ZIP", "");
  area.write("out/sub/deep.zip", "");
  area.write("in/FILES.BBS", "");
  ASSERT_EQ(::symlink((area / "nowhere").c_str(), (area / "in/GONE.ZIP").c_str()), 0);
  ASSERT_EQ(::symlink("/etc/shadow", (area / "in/SHADOW.ZIP").c_str()), 0);
  const std::vector<std::string> directories{area / "in", area / "out"};
  const MissingCase cases[] = {
      {"in either directory, any case",
       {"FOO.ZIP x", "bar.zip\ty", "mixed.case", "NONE.ZIP", "\"Mixed.Case\"x"}, {"NONE.ZIP"}},
      {"by the eight-plus-three form", {"ARCHIVE.BAC", "ARCHIV~1.BAC", "archive.backup"}, {}},
      {"a long name by its own eight-plus-three form", {"longfilezip", "LONGFILE.ZIPPED"}, {}},
      {"the extension counts", {"ARCHIV~1.ZIP", "ARCHIVE.ZIP", "ARCHIVE"},
       {"ARCHIV~1.ZIP", "ARCHIVE.ZIP", "ARCHIVE"}},
      {"a link is its name, never followed", {"GONE.ZIP", "SHADOW.ZIP"}, {}},
      {"a name that walks is looked up nowhere",
       {"sub/deep.zip", "\"../in/foo.zip\"", "\"..\"", "\".\"", "\"\" x", "sub"},
       {"sub/deep.zip", "../in/foo.zip", "..", ".", ""}},
      {"comments and continuation lines name nothing",
       {"FOO.ZIP", " NONE.ZIP", "|NONE.ZIP", "+NONE.ZIP", "---", "\tNONE.ZIP", ""}, {}},
      {"an unclosed quote names no file", {"\"FOO.ZIP x"}, {"\"FOO.ZIP x"}},
      // After the rewrite the old name counts too.
      {"the old name counts", {"FOO.LZH x", "QUX.LZH", "NONE.LZH"}, {"NONE.LZH"},
       {{0, "FOO.ZIP"}, {1, "bar.zip"}, {2, "NONE.ARJ"}}},
      {"no lines, and an old name past them", {}, {}, {{0, "FOO.ZIP"}}},
  };
  for (const MissingCase& c : cases) {
    SCOPED_TRACE(c.what);
    const EntryReport report =
        findMissingFiles(systemFileSystem(), tableOf(c.moved), c.renamed, directories);
    EXPECT_EQ(report.names, c.missing);
  }
}

TEST(MissingFiles, ADirectoryThatCannotBeListedIsRaisedNamingIt) {
  ScratchDir area;
  area.makeDirectory("in");
  for (const int errorNumber : {EACCES, EPERM}) {
    SCOPED_TRACE(errorNumber);
    testing::FaultyFileSystem fs(systemFileSystem());
    fs.failAt(testing::Call::kList, 1, errorNumber);
    try {
      findMissingFiles(fs, tableOf({"FOO.ZIP"}), {}, std::vector<std::string>{area / "in"});
      ADD_FAILURE() << "raised nothing";
    } catch (const RunError& error) {
      EXPECT_EQ(error.code(), kPathFileAccessError);
      EXPECT_EQ(error.hostErrno(), errorNumber);
      EXPECT_EQ(error.hostPath(), area / "in");
    }
  }
}

}  // namespace
}  // namespace tamrik
