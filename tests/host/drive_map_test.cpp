/*
 * Pins down the drive map: how a value such as C=/srv/bbs;D=/srv/cd is read, which values are
 * refused, and how names resolve under it. The tests go from parse to rootOf and partsBelow, then
 * on to normaliseFileName, which takes the working directory through a callback, and findOnHost,
 * which is given the same map. The last test writes real files in a scratch directory; the others
 * work on path text. A refusal in parsing or normalising is a thrown RunError, while a failed
 * lookup is reported in the returned HostPath.
 */
#include "host/drive_map.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "errors/run_error.h"
#include "host/file_names.h"
#include "host/scratch_dir.h"

namespace tamrik {
namespace {

using testing::ScratchDir;

TEST(DriveMap, ReadsLettersAndAbsoluteDirectories) {
  // The directory is tidied as it is read: /srv//cdrom/./ loses its doubled slash, its . part and
  // its closing slash and becomes /srv/cdrom.
  const DriveMap map = DriveMap::parse("C=/home/bbs/.dosemu/drive_c;d=/srv//cdrom/./;E=/");
  EXPECT_EQ(map.rootOf('C'), "/home/bbs/.dosemu/drive_c");
  EXPECT_EQ(map.rootOf('c'), "/home/bbs/.dosemu/drive_c");
  EXPECT_EQ(map.rootOf('D'), "/srv/cdrom");
  EXPECT_EQ(map.rootOf('E'), "/");
  EXPECT_FALSE(map.rootOf('F'));
  // E has the host's root itself, which bounds nothing, so two directories are listed for three
  // drives.
  EXPECT_EQ(map.boundedRoots(),
            (std::vector<std::string>{"/home/bbs/.dosemu/drive_c", "/srv/cdrom"}));
  EXPECT_EQ(DriveMap::parse("D=/srv/x").rootOf('C'), std::nullopt) << "only the drives named";
  EXPECT_EQ(DriveMap::parse("").rootOf('C'), "/") << "empty is as unset";
  EXPECT_EQ(DriveMap().rootOf('C'), "/");
  EXPECT_FALSE(DriveMap().rootOf('D'));
  EXPECT_EQ(DriveMap::parse("C=/srv/a b,c").rootOf('C'), "/srv/a b,c");
  EXPECT_EQ(DriveMap::parse("C=/srv;D=/x;").rootOf('D'), "/x") << "a ; may end the value";
  // The first and last letters, in either case.
  const DriveMap ends = DriveMap::parse("A=/srv/a;Z=/srv/z");
  EXPECT_EQ(ends.rootOf('a'), "/srv/a");
  EXPECT_EQ(ends.rootOf('z'), "/srv/z");
  EXPECT_EQ(DriveMap::parse("a=/srv/a;z=/srv/z").rootOf('Z'), "/srv/z");
}

TEST(DriveMap, RefusesAnyOtherValueWith68) {
  const std::string letterAndEquals = "not a drive letter and =", letter = "not a drive letter A to Z",
                    second = "a second directory for one drive", none = "no directory",
                    notFromRoot = "a directory not from the host's root";
  // One closing ; is allowed, but a second leaves an empty entry, which fails for want of a letter
  // and =. CC=/srv fails the same way because its second byte is not =. Blanks are not trimmed on
  // either side of an entry's =.
  const std::pair<const char*, std::string> values[] = {
      {"C", letterAndEquals},      {"C:/srv", letterAndEquals}, {"=/srv", letterAndEquals},
      {"1=/srv", letter},          {"CC=/srv", letterAndEquals}, {"C=/srv;c=/x", second},
      {"C=srv", notFromRoot},      {"C=./srv", notFromRoot},     {"C=", none},
      {"C=/srv;;", letterAndEquals}, {";C=/srv", letterAndEquals}, {"C=/srv/../etc", "a .. part"},
      {"C=/srv;D", letterAndEquals}, {" C=/srv", letterAndEquals},        {"C= /srv", notFromRoot},
      {"\xC7=/srv", letter},
      // The neighbours of the letters' ends.
      {"@=/srv", letter},          {"[=/srv", letter},           {"`=/srv", letter},
      {"{=/srv", letter},
  };
  for (const auto& [value, why] : values) {
    try {
      DriveMap::parse(value);
      ADD_FAILURE() << value << " taken";
    } catch (const RunError& error) {
      EXPECT_EQ(error.code(), 68) << value;
      EXPECT_NE(error.detail().find("TAMRIK_DRIVES: " + why), std::string::npos)
          << value << ": " << error.detail();
    }
  }
}

TEST(DriveMap, TheWorkingDirectoryIsCurrentOnlyInsideTheRoot) {
  const DriveMap map = DriveMap::parse("C=/srv/bbs;D=/srv/cd");
  // The comparison is by whole path parts: /srv/bbs2 begins with the text /srv/bbs but is not
  // below it. At the root itself the answer is an empty list, which differs from the missing
  // answer for a directory outside or a drive not in the map.
  EXPECT_EQ(map.partsBelow('C', "/srv/bbs/files/new"),
            (std::vector<std::string>{"files", "new"}));
  EXPECT_EQ(map.partsBelow('C', "/srv/bbs"), std::vector<std::string>{});
  EXPECT_FALSE(map.partsBelow('C', "/srv/bbs2/files"));
  EXPECT_FALSE(map.partsBelow('C', "/srv"));
  EXPECT_FALSE(map.partsBelow('E', "/srv/bbs"));

  const auto inside = [](const char* cwd) {
    return [cwd] { return std::optional<std::string>(cwd); };
  };
  const struct {
    const char* typed;
    const char* cwd;
    const char* normal;  // nullptr: refused with `error`
    int error;
  } cases[] = {
      {"IN", "/srv/bbs/bbs", "C:\\BBS\\IN", 0},
      {"..\\FILES", "/srv/bbs/bbs", "C:\\FILES", 0},
      {"IN", "/home/sysop", "C:\\IN", 0},  // outside: the root is current
      {"IN", "/srv/bbs2", "C:\\IN", 0},
      {"..\\IN", "/home/sysop", nullptr, 64},
      {"C:\\..\\IN", "/srv/bbs/bbs", nullptr, 64},  // nothing above the root
      {"BBS\\..\\..\\IN", "/srv/bbs", nullptr, 64},
      {"D:IN", "/srv/bbs/bbs", "D:\\IN", 0},  // another drive at its root
      {"E:IN", "/srv/bbs/bbs", nullptr, 68},
  };
  for (const auto& c : cases) {
    // Both ways of going wrong are caught: a name taken by mistake is compared with (refused), and
    // a name refused by mistake has its code compared with 0.
    try {
      const NormalisedName normal = normaliseFileName(c.typed, inside(c.cwd), map);
      EXPECT_EQ(normal.text, c.normal ? c.normal : "(refused)") << c.typed << " in " << c.cwd;
    } catch (const RunError& error) {
      EXPECT_EQ(error.code(), c.error) << c.typed << " in " << c.cwd;
    }
  }
  EXPECT_EQ(normaliseFileName("/srv/bbs/../in", inside("/"), map).text, "/srv/in")
      << "a host path is the host's, whatever the map";
  try {
    normaliseFileName("IN", inside("/srv/bbs"), DriveMap::parse("D=/srv/cd"));
    ADD_FAILURE() << "C: not in the map has no current directory";
  } catch (const RunError& error) {
    EXPECT_EQ(error.code(), 68);
  }
}

TEST(DriveMap, NamesAreFoundFromTheirDrivesRoot) {
  ScratchDir area;
  area.write("drive_c/BBS/IN/files.bbs", "x");
  area.write("cdrom/FILES/FILES.BBS", "y");
  // A decoy above both drive roots with the same parts: a lookup that began at the scratch
  // directory would find it.
  area.write("BBS/IN/FILES.BBS", "outside");
  const DriveMap map =
      DriveMap::parse("C=" + area / "drive_c" + ";D=" + area / "cdrom");
  FileSystem& fs = systemFileSystem();
  const auto find = [&](const char* typed, const char* cwd) {
    return findOnHost(
        normaliseFileName(typed, [cwd] { return std::optional<std::string>(cwd); }, map), fs,
        map);
  };
  EXPECT_EQ(find("C:\\BBS\\IN\\FILES.BBS", "/").path, area / "drive_c/BBS/IN/files.bbs");
  EXPECT_EQ(find("\\bbs\\in\\files.bbs", "/").path, area / "drive_c/BBS/IN/files.bbs");
  EXPECT_EQ(find("D:\\FILES\\FILES.BBS", "/").path, area / "cdrom/FILES/FILES.BBS");
  EXPECT_EQ(find("D:FILES\\FILES.BBS", "/").path, area / "cdrom/FILES/FILES.BBS");
  const std::string inBbs = area / "drive_c/BBS";
  EXPECT_EQ(find("IN\\FILES.BBS", inBbs.c_str()).path, area / "drive_c/BBS/IN/files.bbs");
  // A full name on an unmapped drive passes normalising and fails in the lookup, unlike E:IN
  // above, which needs that drive's current directory and is refused at once with 68.
  const HostPath unmapped = find("E:\\FILES.BBS", "/");
  ASSERT_TRUE(unmapped.failure);
  EXPECT_EQ(*unmapped.failure, HostFailure::kPathNotFound);
}

}  // namespace
}  // namespace tamrik
