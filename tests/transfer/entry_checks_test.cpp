#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "errors/run_error.h"
#include "textfile/faulty_file_system.h"
#include "textfile/scratch_dir.h"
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
       std::string(256, 'C') + "\r\n", {std::string(255, 'B'), std::string(256, 'C')},
       {std::string(EntryReport::kShownBytes, 'B') + "..."}},
      {"longer than a host name: compared with none", "", {std::string(256, 'A'),
       std::string(256, 'A'), std::string(255, 'B'), std::string(255, 'B') + " x"},
       {std::string(EntryReport::kShownBytes, 'B') + "..."}},
      {"an unclosed quote names nothing", "\"FOO.ZIP x\r\n", {"\"FOO.ZIP", "FOO.ZIP"}, {}},
  };
  for (const DuplicateCase& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir area;
    // Past the end given, the run's own lines: never compared.
    area.write("FILES.BBS", c.outbound + "FOO.ZIP\r\nA.ZIP\r\nLONGFILE.ZIP\r\n");
    const int fd = ::open((area / "FILES.BBS").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const EntryReport report =
        findDuplicates(systemFileSystem(), tableOf(c.moved),
                       {fd, static_cast<off_t>(c.outbound.size()), c.behind, c.form}, c.rule);
    ::close(fd);
    EXPECT_EQ(report.names, c.duplicates);
    EXPECT_EQ(report.count, c.duplicates.size());
  }
}

// The bytes a check reads by position.
class CountingFileSystem : public testing::FaultyFileSystem {
 public:
  long pread(int fd, void* data, std::size_t size, off_t offset) override {
    const long n = FaultyFileSystem::pread(fd, data, size, offset);
    if (n > 0) bytesRead += n;
    return n;
  }
  long bytesRead = 0;
};

// Holes read as NUL bytes, which are dropped: a name split by one is one
// name, and a hole costs no reading.
TEST(DuplicateCheck, HolesAreSteppedOverAsTheReaderDoes) {
  ScratchDir area;
  CountingFileSystem fs;
  const int fd = ::open((area / "FILES.BBS").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  constexpr off_t kGap = off_t{1} << 30;
  ASSERT_EQ(::pwrite(fd, "LONG", 4, 0), 4);
  ASSERT_EQ(::pwrite(fd, "NAME.ZIP x\r\nB.ZIP\r\n", 19, kGap), 19);
  ASSERT_EQ(::ftruncate(fd, 2 * kGap), 0);
  const EntryReport report =
      findDuplicates(fs, tableOf({"LONGNAME.ZIP", "B.ZIP", "C.ZIP"}),
                     {fd, 2 * kGap, "", LineForm::kDos}, DuplicateRule::kName);
  ::close(fd);
  EXPECT_EQ(report.names, (std::vector<std::string>{"LONGNAME.ZIP", "B.ZIP"}));
  EXPECT_LT(fs.bytesRead, 1 << 20);
}

TEST(DuplicateCheck, AFailedReadIsRaised) {
  ScratchDir area;
  area.write("FILES.BBS", "A.ZIP\r\n");
  const int fd = ::open((area / "FILES.BBS").c_str(), O_RDONLY | O_CLOEXEC);
  testing::FaultyFileSystem fs(systemFileSystem());
  fs.failAt(testing::Call::kPread, 1, EIO);
  EXPECT_THROW(findDuplicates(fs, tableOf({"A.ZIP"}), {fd, 7, "", LineForm::kDos},
                              DuplicateRule::kName),
               RunError);
  ::close(fd);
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
// scanned one BAR.ZIP and the directory sub.
TEST(MissingFiles, NamesAsTheNameRulesFindThem) {
  ScratchDir area;
  area.write("in/foo.zip", "");
  area.write("in/archive.backup", "");
  area.write("in/Mixed.Case", "");
  area.write("out/BAR.ZIP", "");
  area.write("out/sub/deep.zip", "");
  area.write("in/FILES.BBS", "");
  ASSERT_EQ(::symlink((area / "nowhere").c_str(), (area / "in/GONE.ZIP").c_str()), 0);
  ASSERT_EQ(::symlink("/etc/shadow", (area / "in/SHADOW.ZIP").c_str()), 0);
  const std::vector<std::string> directories{area / "in", area / "out"};
  const MissingCase cases[] = {
      {"in either directory, any case",
       {"FOO.ZIP x", "bar.zip\ty", "mixed.case", "NONE.ZIP", "\"Mixed.Case\"x"}, {"NONE.ZIP"}},
      {"by the eight-plus-three form", {"ARCHIVE.BAC", "ARCHIV~1.BAC", "archive.backup"}, {}},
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
  testing::FaultyFileSystem fs(systemFileSystem());
  fs.failAt(testing::Call::kList, 1, EACCES);
  try {
    findMissingFiles(fs, tableOf({"FOO.ZIP"}), {}, std::vector<std::string>{area / "in"});
    ADD_FAILURE() << "raised nothing";
  } catch (const RunError& error) {
    EXPECT_EQ(error.code(), kPathFileAccessError);
    EXPECT_EQ(error.hostPath(), area / "in");
  }
}

}  // namespace
}  // namespace tamrik
