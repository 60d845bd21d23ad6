/*
 * Checks how a typed drive-and-backslash file name is normalised and then matched to an entry on
 * the host. normaliseFileName takes the typed text and a callback for the current directory, and
 * either returns the upper-cased eight-plus-three name or throws a RunError whose number the tests
 * compare. findOnHost takes that result and looks it up among the entries on disk, giving refusals
 * back in the HostPath instead of throwing. The normalising tests use a fixed current directory;
 * most lookups run against files written to a scratch directory.
 */
#include "textfile/file_names.h"

#include <gtest/gtest.h>
#include <utility>

#include "errors/run_error.h"
#include "textfile/scratch_dir.h"

namespace tamrik {
namespace {

using testing::ScratchDir;

const CurrentDirectory kInBbs = [] { return std::optional<std::string>("/bbs/in"); };

// Turns the outcome into a number so that tables can hold it: the code of the RunError thrown, or
// 0 when the name is accepted. Another type of exception is not caught and fails the test.
int errorOf(std::string_view name, const CurrentDirectory& cwd = kInBbs) {
  try {
    normaliseFileName(name, cwd);
  } catch (const RunError& error) {
    return error.code();
  }
  return 0;
}

TEST(FileNames, Normalised) {
  // Each directory part keeps its first eight characters and, with no dot typed, the next three
  // become the extension: INCOMING_UPLOADS gives INCOMING._UP. Separators stay as typed, doubled
  // ones collapse to one, and bytes outside ASCII such as E9 are not upper-cased. Wildcards pass
  // in a directory part, though Refused shows them rejected in the last one.
  const std::pair<const char*, const char*> cases[] = {
      {"c:\\bbs\\in\\files.bbs", "C:\\BBS\\IN\\FILES.BBS"},
      {"C:\\BBS\\IN\\FILES.BBS", "C:\\BBS\\IN\\FILES.BBS"},
      {"FILES.BBS", "C:\\BBS\\IN\\FILES.BBS"},
      {"C:FILES.BBS", "C:\\BBS\\IN\\FILES.BBS"},
      {"UP\\FILES.BBS", "C:\\BBS\\IN\\UP\\FILES.BBS"},
      {"\\FILES.BBS", "C:\\FILES.BBS"},
      {"C:\\FILES.BBS", "C:\\FILES.BBS"},
      {"D:\\OUT\\FILES.BBS", "D:\\OUT\\FILES.BBS"},
      {"C:\\BBS\\..\\IN\\FILES.BBS", "C:\\IN\\FILES.BBS"},
      {"C:\\BBS\\.\\IN\\FILES.BBS", "C:\\BBS\\IN\\FILES.BBS"},
      {"..\\FILES\\FILES.BBS", "C:\\BBS\\FILES\\FILES.BBS"},
      {"/srv/bbs/in/FILES.BBS", "C:/SRV/BBS/IN/FILES.BBS"},
      {"C:/IN\\FILES.BBS", "C:/IN\\FILES.BBS"},
      {"C:\\INCOMING_UPLOADS\\FILES.BBS", "C:\\INCOMING._UP\\FILES.BBS"},
      {"C:\\ABCDEFGHI\\FILES.BBS", "C:\\ABCDEFGH.I\\FILES.BBS"},
      {"C:\\DIR.LONGER\\FILES.BBS", "C:\\DIR.LON\\FILES.BBS"},
      {"C:\\A*B\\FILES.BBS", "C:\\A*B\\FILES.BBS"},
      {"C:\\A?B\\FILES.BBS", "C:\\A?B\\FILES.BBS"},
      {"C:\\\xE9T\xC9\\FILES.BBS", "C:\\\xE9T\xC9\\FILES.BBS"},
      {"C:\\BBS\\\\IN\\FILES.BBS", "C:\\BBS\\IN\\FILES.BBS"},
  };
  for (const auto& [name, normal] : cases)
    EXPECT_EQ(normaliseFileName(name, kInBbs).text, normal) << name;
}

TEST(FileNames, Refused) {
  // The \x01 row is joined from two literals because a hex escape takes in every hex digit after
  // it: written as one, \x01B would be the single character 1B. D:FILES.BBS needs a current
  // directory on D, hence 68, while a rooted name fails with 64 once ".." climbs above the root.
  const std::pair<std::string, int> cases[] = {
      {"", 52},
      {"C:\\A\"B\\FILES.BBS", 64}, {"C:\\A+B\\FILES.BBS", 64},
      {"C:\\A,B\\FILES.BBS", 64},  {"C:\\A:B\\FILES.BBS", 64},
      {"C:\\A;B\\FILES.BBS", 64},  {"C:\\A<B\\FILES.BBS", 64},
      {"C:\\A=B\\FILES.BBS", 64},  {"C:\\A>B\\FILES.BBS", 64},
      {"C:\\A[B\\FILES.BBS", 64},  {"C:\\A]B\\FILES.BBS", 64},
      {"C:\\A|B\\FILES.BBS", 64},  {"C:\\A\tB\\FILES.BBS", 64},
      {std::string("C:\\A\x01") + "B\\FILES.BBS", 64},
      {"C:\\..\\FILES.BBS", 64},   {"C:\\BBS\\..\\..\\FILES.BBS", 64},
      {"C:\\...\\FILES.BBS", 64},  {"C:\\.X\\FILES.BBS", 64},
      {"C:\\..X\\FILES.BBS", 64},  {"C:\\A.B.C\\FILES.BBS", 64},
      {"C:\\BBS\\FILES.*", 64},    {"C:\\BBS\\FILE?.BBS", 64},
      {"D:FILES.BBS", 68},         {"Q:\\BBS\\..\\..\\X", 64},
  };
  for (const auto& [name, number] : cases) EXPECT_EQ(errorOf(name), number) << name;
  EXPECT_EQ(errorOf("FILES.BBS", [] { return std::optional<std::string>(); }), 68)
      << "a current directory that cannot be read";
}

TEST(FileNames, LengthLimitIs129) {
  std::string base = "C:";
  for (int i = 0; i < 13; ++i) base += "\\ABCDEFGH";  // 119 characters
  // 119 characters plus the ten of \ABCDEF.BB make exactly 129, the longest accepted; the next
  // line adds one letter, and 130 is refused.
  EXPECT_EQ(normaliseFileName(base + "\\ABCDEF.BB", kInBbs).text.size(), 129u);
  EXPECT_EQ(errorOf(base + "\\ABCDEFG.BB"), 64);
  EXPECT_EQ(normaliseFileName("C:\\" + std::string(300, 'A') + "\\F", kInBbs).text,
            "C:\\AAAAAAAA.AAA\\F")
      << "the length counts after the eight-plus-three shaping";
}

TEST(FileNames, DeviceWords) {
  const std::pair<const char*, DeviceWord> cases[] = {
      {"KYBD:\\FILES.BBS", DeviceWord::kKeyboard}, {"scrn:\\FILES.BBS", DeviceWord::kScreen},
      {"CONS:\\FILES.BBS", DeviceWord::kConsole},  {"COM1:\\FILES.BBS", DeviceWord::kSerial},
      {"COM2:\\FILES.BBS", DeviceWord::kSerial},   {"LPT1:\\FILES.BBS", DeviceWord::kPrinter},
      {"LPT3:", DeviceWord::kPrinter},             {"PIPE:\\FILES.BBS", DeviceWord::kPipe},
      {"LPT4:\\FILES.BBS", DeviceWord::kNone},     {"LPT1\\FILES.BBS", DeviceWord::kNone},
  };
  for (const auto& [name, device] : cases) {
    if (device == DeviceWord::kNone) {
      // Only a colon at index 4 makes an unknown device word, so LPT4: is refused with 64.
      // LPT1\FILES.BBS has no colon, find gives npos, and the name is accepted as one under an
      // ordinary directory LPT1.
      EXPECT_EQ(errorOf(name), std::string(name).find(':') == 4 ? 64 : 0) << name;
    } else {
      EXPECT_EQ(normaliseFileName(name, kInBbs).device, device) << name;
    }
  }
}

TEST(ShortNames, HostNamesInEightPlusThree) {
  EXPECT_EQ(shortNameOf("incoming_uploads"), "INCOMING._UP");
  EXPECT_EQ(shortNameOf("files.bbs"), "FILES.BBS");
  EXPECT_EQ(shortNameOf("archive.tar"), "ARCHIVE.TAR");
  EXPECT_EQ(shortNameOf("notes.text"), "NOTES.TEX");
  // No short name exists when nothing stands before the dot, when there is a second dot, or when a
  // character is not allowed; the result is then empty, not an altered name.
  EXPECT_FALSE(shortNameOf(".config"));
  EXPECT_FALSE(shortNameOf("a.tar.gz"));
  EXPECT_FALSE(shortNameOf("a+b"));
}

TEST(HostLookup, FindsTheOneEntryThatAnswersAndRefusesTwins) {
  ScratchDir root;
  root.write("srv/Incoming_Uploads/files.bbs", "x");
  root.write("srv/incoming_uploads_old/FILES.BBS", "y");
  root.write("srv/Exact/FILES.BBS", "z");
  root.write("srv/EXACT/FILES.BBS", "w");
  root.write("srv/one/files.bbs", "v");
  root.write("srv/twins/FILES.BBS", "u");
  root.write("srv/twins/files.bbs", "t");
  root.write("srv/short/FILES.BBS", "s");
  root.write("srv/short/files.bbsx", "r");  // its own short name is FILES.BBS
  root.write("tmp.AAAone/FILES.BBS", "a");
  root.write("tmp.aaaTWO/FILES.BBS", "b");
  // The scratch path starts with a slash, so the name is rooted on drive C and the directory from
  // kInBbs plays no part.
  const auto find = [&](std::string_view typed) {
    FileSystem& fs = systemFileSystem();
    return findOnHost(normaliseFileName(std::string(root.path()) + "/" + std::string(typed),
                                        kInBbs),
                      fs);
  };
  struct {
    const char* typed;
    const char* found;  // nullptr: refused, more than one entry answers
  } cases[] = {
      // Typed longer than eight-plus-three: its whole name, in any case,
      // before others of the same short name.
      {"srv/incoming_uploads/files.bbs", "srv/Incoming_Uploads/files.bbs"},
      {"TMP.AAATWO/FILES.BBS", "tmp.aaaTWO/FILES.BBS"},
      {"TMP.AAAONE/FILES.BBS", "tmp.AAAone/FILES.BBS"},
      {"srv/one/FILES.BBS", "srv/one/files.bbs"},
      {"srv/exact/new.bbs", nullptr},  // the directory has twins
      {"srv/twins/files.bbs", nullptr},
      {"srv/short/files.bbs", nullptr},
      {"TMP.AAA/FILES.BBS", nullptr},  // both long names have that short name
      {"srv/one/new.bbs", "srv/one/NEW.BBS"},  // to be created: its normalised name
  };
  for (const auto& c : cases) {
    const HostPath host = find(c.typed);
    if (c.found) {
      EXPECT_FALSE(host.failure) << c.typed;
      EXPECT_EQ(host.path, root / c.found) << c.typed;
    } else {
      // ASSERT, not EXPECT, because the next line dereferences the optional.
      ASSERT_TRUE(host.failure) << c.typed;
      EXPECT_EQ(*host.failure, HostFailure::kAccessDenied) << c.typed;
      EXPECT_NE(host.detail.find("more than one entry answers"), std::string::npos) << c.typed;
    }
  }
  EXPECT_NE(find("srv/twins/files.bbs").detail.find("FILES.BBS, files.bbs"), std::string::npos)
      << "the log names them";
  // A missing directory is a failure, unlike the missing last part in srv/one/new.bbs, which is
  // returned as a path to create.
  const HostPath missing = find("srv/none/files.bbs");
  ASSERT_TRUE(missing.failure);
  EXPECT_EQ(*missing.failure, HostFailure::kPathNotFound);
}

TEST(HostLookup, OtherDrivesHaveNoDirectory) {
  FileSystem& fs = systemFileSystem();
  // Normalising accepts drive D; it is the lookup that finds no host directory behind it.
  const HostPath other = findOnHost(normaliseFileName("D:\\FILES.BBS", kInBbs), fs);
  ASSERT_TRUE(other.failure);
  EXPECT_EQ(*other.failure, HostFailure::kPathNotFound);
}

// The working directory's own name holds + and ;, which are refused with 64 in a typed name. Only
// the typed part, IN\FILES.BBS, is held to those rules and matched without regard to case.
TEST(HostLookup, RelativeNamesStartInTheWorkingDirectoryItself) {
  ScratchDir root;
  root.write("a directory/with+odd;name/in/files.bbs", "x");
  // Must be in place before the callback below asks for the current directory.
  testing::InDirectory inside(root / "a directory/with+odd;name");
  FileSystem& fs = systemFileSystem();
  const HostPath found = findOnHost(
      normaliseFileName("IN\\FILES.BBS", [&] { return fs.currentDirectory(); }), fs);
  EXPECT_FALSE(found.failure);
  EXPECT_EQ(found.path, root / "a directory/with+odd;name/in/files.bbs");
}

}  // namespace
}  // namespace tamrik
