#include "textfile/file_names.h"

#include <gtest/gtest.h>

#include "errors/run_error.h"
#include "textfile/scratch_dir.h"

namespace tamrik {
namespace {

using testing::ScratchDir;

const CurrentDirectory kInBbs = [] { return std::optional<std::string>("/bbs/in"); };

int errorOf(std::string_view name, const CurrentDirectory& cwd = kInBbs) {
  try {
    normaliseFileName(name, cwd);
  } catch (const RunError& error) {
    return error.code();
  }
  return 0;
}

TEST(FileNames, Normalised) {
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
  EXPECT_FALSE(shortNameOf(".config"));
  EXPECT_FALSE(shortNameOf("a.tar.gz"));
  EXPECT_FALSE(shortNameOf("a+b"));
}

TEST(HostLookup, FindsEntriesBySameBytesCaseOrShortName) {
  ScratchDir root;
  root.write("srv/Incoming_Uploads/files.bbs", "x");
  root.write("srv/incoming_uploads_old/FILES.BBS", "y");
  root.write("srv/Exact/FILES.BBS", "z");
  root.write("srv/EXACT/FILES.BBS", "w");
  const auto find = [&](std::string_view typed) {
    FileSystem& fs = systemFileSystem();
    return findOnHost(normaliseFileName(std::string(root.path()) + "/" + std::string(typed),
                                        kInBbs),
                      fs);
  };
  const HostPath shortName = find("srv/incoming_uploads/files.bbs");
  EXPECT_FALSE(shortName.failure);
  EXPECT_EQ(shortName.path, root / "srv/Incoming_Uploads/files.bbs")
      << "the first in byte order of two with the same short name";
  EXPECT_EQ(find("srv/exact/files.bbs").path, root / "srv/EXACT/FILES.BBS")
      << "same bytes first";
  EXPECT_EQ(find("srv/exact/new.bbs").path, root / "srv/EXACT/NEW.BBS")
      << "a file to be created keeps its normalised name";
  const HostPath missing = find("srv/none/files.bbs");
  ASSERT_TRUE(missing.failure);
  EXPECT_EQ(*missing.failure, HostFailure::kPathNotFound);
}

TEST(HostLookup, ALongNameFindsItsOwnEntryBeforeOthersOfTheSameShortName) {
  ScratchDir root;
  root.write("tmp.AAAone/FILES.BBS", "a");
  root.write("tmp.aaaTWO/FILES.BBS", "b");
  FileSystem& fs = systemFileSystem();
  const auto find = [&](const std::string& typed) {
    return findOnHost(normaliseFileName(root.path() + "/" + typed, kInBbs), fs).path;
  };
  EXPECT_EQ(find("TMP.AAATWO/FILES.BBS"), root / "tmp.aaaTWO/FILES.BBS");
  EXPECT_EQ(find("TMP.AAAONE/FILES.BBS"), root / "tmp.AAAone/FILES.BBS");
  EXPECT_EQ(find("TMP.AAA/FILES.BBS"), root / "tmp.AAAone/FILES.BBS")
      << "the short name alone: the first in byte order";
}

TEST(HostLookup, OtherDrivesHaveNoDirectory) {
  FileSystem& fs = systemFileSystem();
  const HostPath other = findOnHost(normaliseFileName("D:\\FILES.BBS", kInBbs), fs);
  ASSERT_TRUE(other.failure);
  EXPECT_EQ(*other.failure, HostFailure::kPathNotFound);
}

TEST(HostLookup, RelativeNamesStartInTheWorkingDirectoryItself) {
  ScratchDir root;
  root.write("a directory/with+odd;name/in/files.bbs", "x");
  testing::InDirectory inside(root / "a directory/with+odd;name");
  FileSystem& fs = systemFileSystem();
  const HostPath found = findOnHost(
      normaliseFileName("IN\\FILES.BBS", [&] { return fs.currentDirectory(); }), fs);
  EXPECT_FALSE(found.failure);
  EXPECT_EQ(found.path, root / "a directory/with+odd;name/in/files.bbs");
}

}  // namespace
}  // namespace tamrik
