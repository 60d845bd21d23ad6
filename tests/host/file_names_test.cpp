/*
 * Checks how a typed file name is normalised and then matched to an entry on the host.
 * normaliseFileName works on text, asking a callback for the working directory; it tells DOS
 * names, host paths and device words apart and throws RunError on refusal. findOnHost takes its
 * result to the file system, and scratch trees show which entry wins and when several make it
 * refuse. The lookup depends on the spelling as typed as well as on the normalised text. No drive
 * map is passed, so C: stands for the host's root.
 */
#include "host/file_names.h"

#include <sys/stat.h>

#include <gtest/gtest.h>
#include <utility>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "errors/run_error.h"
#include "host/faulty_file_system.h"
#include "host/scratch_dir.h"

namespace tamrik {
namespace {

using testing::ScratchDir;

// With no map C: has the host's root, so this working directory is C:\BBS\IN in DOS terms. Being
// fixed, it keeps the expected texts independent of where the tests are run.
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
  // Each part is cut to eight plus three: INCOMING_UPLOADS has no dot, so its first eight
  // characters are the base, the next three the extension, and the rest is dropped. Capitals are
  // made of a to z alone, so the byte E9 stays. Separators keep their typed form, / or \, though a
  // doubled one becomes one. The backslash in /srv\in makes it a DOS name on C:.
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
      {"C:/IN\\FILES.BBS", "C:/IN\\FILES.BBS"},
      {"c:/in/files.bbs", "C:/IN/FILES.BBS"},
      {"/srv\\in", "C:/SRV\\IN"},
      {"C:\\INCOMING_UPLOADS\\FILES.BBS", "C:\\INCOMING._UP\\FILES.BBS"},
      {"C:\\ABCDEFGHI\\FILES.BBS", "C:\\ABCDEFGH.I\\FILES.BBS"},
      {"C:\\DIR.LONGER\\FILES.BBS", "C:\\DIR.LON\\FILES.BBS"},
      {"C:\\A*B\\FILES.BBS", "C:\\A*B\\FILES.BBS"},
      {"C:\\A?B\\FILES.BBS", "C:\\A?B\\FILES.BBS"},
      {"C:\\\xE9T\xC9\\FILES.BBS", "C:\\\xE9T\xC9\\FILES.BBS"},
      {"C:\\BBS\\\\IN\\FILES.BBS", "C:\\BBS\\IN\\FILES.BBS"},
      // The neighbours of the small letters stay as typed.
      {"C:\\A`{B\\FILES.BBS", "C:\\A`{B\\FILES.BBS"},
      // A drive alone, and one byte alone: the current directory, a name in it.
      {"C:", "C:\\BBS\\IN"},
      {"F", "C:\\BBS\\IN\\F"},
  };
  for (const auto& [name, normal] : cases)
    EXPECT_EQ(normaliseFileName(name, kInBbs).text, normal) << name;
}

TEST(FileNames, Refused) {
  // The bytes 01 and 1F end a string of their own because a hex escape takes in the hex digits
  // after it, and the B would become part of the number. * and ? are refused in the last part,
  // though the test above takes them in a directory part. D:FILES.BBS gives 68, not 64: its
  // characters are allowed, but D has no current directory to start from.
  const std::pair<std::string, int> cases[] = {
      {"", 52},
      {"C:\\A\"B\\FILES.BBS", 64}, {"C:\\A+B\\FILES.BBS", 64},
      {"C:\\A,B\\FILES.BBS", 64},  {"C:\\A:B\\FILES.BBS", 64},
      {"C:\\A;B\\FILES.BBS", 64},  {"C:\\A<B\\FILES.BBS", 64},
      {"C:\\A=B\\FILES.BBS", 64},  {"C:\\A>B\\FILES.BBS", 64},
      {"C:\\A[B\\FILES.BBS", 64},  {"C:\\A]B\\FILES.BBS", 64},
      {"C:\\A|B\\FILES.BBS", 64},  {"C:\\A\tB\\FILES.BBS", 64},
      {std::string("C:\\A\x01") + "B\\FILES.BBS", 64},
      {std::string("C:\\A\x1F") + "B\\FILES.BBS", 64},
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
  // The 119 characters and the 10 of \ABCDEF.BB make 129, the longest taken; one more letter makes
  // 130 and is refused.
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
      {"KYBD", DeviceWord::kNone},
  };
  for (const auto& [name, device] : cases) {
    // A word that is no device leaves its colon in the name, so LPT4: fails with 64. LPT1 and KYBD
    // without a colon are ordinary names, which normalise and report no device.
    if (device == DeviceWord::kNone && std::string(name).find(':') == 4) {
      EXPECT_EQ(errorOf(name), 64) << name;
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
  // No DOS form exists for these: nothing before the dot, two dots, and a + that DOS names may not
  // hold. The result is then empty.
  EXPECT_FALSE(shortNameOf(".config"));
  EXPECT_FALSE(shortNameOf("a.tar.gz"));
  EXPECT_FALSE(shortNameOf("a+b"));
}

TEST(ShortNames, AbbreviationKeysOfBaseTildeNumber) {
  // The key is the name with ~ and its number taken out and the extension kept, so ARC~12.BAC
  // gives ARC.BAC. Base, ~ and number must fit in eight characters, and ABCDEFG~1 has nine. The
  // number must be digits to the end and not begin with 0.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"LONGAR~1", "LONGAR"},    {"L~1.ZIP", "L.ZIP"},  {"ARC~12.BAC", "ARC.BAC"},
      {"LONGAREA", std::nullopt}, {"~1", std::nullopt},  {"~1.ZIP", std::nullopt},
      {"ABCDEFG~1", std::nullopt},  // a base of seven
      {"LONGA~", std::nullopt},  {"LONGA~.ZIP", std::nullopt},  // no number
      {"LONG~0", std::nullopt},  {"LONG~01", std::nullopt},     {"LONG~1A", std::nullopt},
  };
  for (const auto& [dos, key] : cases) EXPECT_EQ(abbreviationKey(dos), key) << dos;
}

TEST(FileNames, HostPathsAreTheHostsOwn) {
  // A host path has a / in it, no backslash, and no drive letter with a colon in front. So upload
  // is a DOS name for want of a /, and 1:/srv is a host path because 1 is no drive letter.
  const std::pair<const char*, bool> words[] = {
      {"/srv/bbs", true},       {"upload/", true},       {"d/upload", true},
      {"1:/srv", true},         {"upload", false},       {"C:/srv", false},
      {"c:/srv", false},        {"/srv\\in", false},     {"\\srv\\in", false},
      // The first and last letters, and their neighbours, before a colon.
      {"A:/srv", false},        {"z:/srv", false},       {"Z:/srv", false},
      {"@:/srv", true},         {"[:/srv", true},
  };
  for (const auto& [word, host] : words) EXPECT_EQ(isHostPath(word), host) << word;

  // Case, length and characters that DOS names refuse are left alone; a relative path gets the
  // working directory in front, and empty, . and .. parts are removed. a/../../../../x starts as
  // /bbs/in/a: three .. reach the root, the fourth stays there, and x gives /x. A DOS name that
  // climbs above the root is refused with 64 instead.
  const std::pair<const char*, const char*> cases[] = {
      {"/srv/bbs/in/FILES.BBS", "/srv/bbs/in/FILES.BBS"},
      {"/home/bbs/.dosemu/drive_c/BBS/UPLOAD", "/home/bbs/.dosemu/drive_c/BBS/UPLOAD"},
      {"/srv/a+b,c;d=e[f]/files.bbs", "/srv/a+b,c;d=e[f]/files.bbs"},
      {"/srv/incoming_uploads.2026/x.tar.gz", "/srv/incoming_uploads.2026/x.tar.gz"},
      {"/srv/FILE?.*", "/srv/FILE?.*"},
      {"d/upload/FILES.BBS", "/bbs/in/d/upload/FILES.BBS"},
      {"./d/", "/bbs/in/d"},
      {"../files/FILES.BBS", "/bbs/files/FILES.BBS"},
      {"/srv/./bbs//in/", "/srv/bbs/in"},
      {"/srv/link/../in", "/srv/in"},  // taken out before any lookup
      {"/../srv", "/srv"},             // above the root is the root
      {"a/../../../../x", "/x"},
      {"/", "/"},
  };
  for (const auto& [name, normal] : cases) {
    const NormalisedName result = normaliseFileName(name, kInBbs);
    EXPECT_TRUE(result.hostPath) << name;
    EXPECT_EQ(result.text, normal) << name;
  }
  EXPECT_EQ(normaliseFileName("/srv/" + std::string(300, 'a'), kInBbs).text.size(), 305u)
      << "no DOS length limit";
  EXPECT_EQ(errorOf("d/upload", [] { return std::optional<std::string>(); }), 68);
  EXPECT_EQ(normaliseFileName("KYBD:/x", kInBbs).device, DeviceWord::kKeyboard);
}

// Turns an absolute host path into the DOS name of the same place, which works because C: is the
// host's root without a map. Case and length are left alone, so the lookup sees what the test
// typed.
std::string dosForm(const std::string& hostPath) {
  std::string dos = "C:" + hostPath;
  std::replace(dos.begin(), dos.end(), '/', '\\');
  return dos;
}

struct Lookup {
  const char* typed;
  const char* found;  // nullptr: refused, more than one entry answers
};

// Compares a lookup with its row. A refused row must fail as access denied and say that several
// entries answer, so a plain not found does not pass for it. A failed ASSERT returns from this
// helper alone, before an empty failure is read, and the caller's loop goes on.
void expectFound(const ScratchDir& root, const HostPath& host, const Lookup& c) {
  if (c.found) {
    EXPECT_FALSE(host.failure) << c.typed << ": " << host.detail;
    EXPECT_EQ(host.path, root / c.found) << c.typed;
  } else {
    ASSERT_TRUE(host.failure) << c.typed << " found " << host.path;
    EXPECT_EQ(*host.failure, HostFailure::kAccessDenied) << c.typed;
    EXPECT_NE(host.detail.find("more than one entry answers"), std::string::npos) << c.typed;
  }
}

TEST(HostLookup, DosNamesFindTheBytesTypedThenTheOneEntryThatAnswers) {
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
  // This and the next name both shorten to TMP.AAA, so the longer typed name is what tells them
  // apart.
  root.write("tmp.AAAone/FILES.BBS", "a");
  root.write("tmp.aaaTWO/FILES.BBS", "b");
  root.write("srv/longarea/FILES.BBS", "c");
  // These two shorten to ARCHIVE.BAC and ARCHIVE.BAK, so the extension in ARCHIV~1.BAC picks the
  // first, while ARCHIV~1 without one matches neither.
  root.write("srv/archive.backup/FILES.BBS", "d");
  root.write("srv/archive.bak2/FILES.BBS", "e");
  root.write("srv/doubled1/FILES.BBS", "f");
  root.write("srv/doubled2/FILES.BBS", "g");
  const auto find = [&](const std::string& typed) {
    return findOnHost(normaliseFileName(dosForm(root.path() + "/" + typed), kInBbs),
                      systemFileSystem());
  };
  // Exact bytes come first, then the entries that answer to the DOS name, with a refusal if more
  // than one does. srv/short/files.bbs fits eight plus three, so FILES.BBS and files.bbsx both
  // answer and neither is preferred. A missing last part is no failure, but a missing directory
  // is.
  const Lookup cases[] = {
      // Typed longer than eight-plus-three: its whole name, in any case,
      // before others of the same short name.
      {"srv/incoming_uploads/files.bbs", "srv/Incoming_Uploads/files.bbs"},
      {"TMP.AAATWO/FILES.BBS", "tmp.aaaTWO/FILES.BBS"},
      {"TMP.AAAONE/FILES.BBS", "tmp.AAAone/FILES.BBS"},
      {"srv/one/FILES.BBS", "srv/one/files.bbs"},
      // The bytes typed are what was meant, whatever else answers.
      {"srv/Exact/FILES.BBS", "srv/Exact/FILES.BBS"},
      {"srv/EXACT/FILES.BBS", "srv/EXACT/FILES.BBS"},
      {"srv/twins/files.bbs", "srv/twins/files.bbs"},
      {"srv/twins/FILES.BBS", "srv/twins/FILES.BBS"},
      {"srv/short/FILES.BBS", "srv/short/FILES.BBS"},
      {"srv/exact/new.bbs", nullptr},  // the directory has twins
      {"srv/twins/Files.Bbs", nullptr},
      {"srv/short/files.bbs", nullptr},
      {"TMP.AAA/FILES.BBS", nullptr},  // both long names have that short name
      {"srv/one/new.bbs", "srv/one/NEW.BBS"},  // to be created: its normalised name
      // A ~N short name: the entries whose own short form begins with its
      // first part, with its extension; the number picks none of two.
      {"srv/LONGAR~1/FILES.BBS", "srv/longarea/FILES.BBS"},
      {"srv/longa~2/FILES.BBS", "srv/longarea/FILES.BBS"},
      {"srv/ARCHIV~1.BAC/FILES.BBS", "srv/archive.backup/FILES.BBS"},
      {"srv/DOUBLE~1/FILES.BBS", nullptr},
  };
  for (const Lookup& c : cases) expectFound(root, find(c.typed), c);
  EXPECT_NE(find("srv/twins/Files.bbs").detail.find("FILES.BBS, files.bbs"), std::string::npos)
      << "the log names them";
  // Not found: no entry without an extension, no number 0, no ~ form
  // beyond eight characters.
  for (const char* typed : {"srv/none/files.bbs", "srv/ARCHIV~1/FILES.BBS",
                            "srv/LONGAR~0/FILES.BBS", "srv/LONGAREX~1/FILES.BBS"}) {
    const HostPath missing = find(typed);
    ASSERT_TRUE(missing.failure) << typed;
    EXPECT_EQ(*missing.failure, HostFailure::kPathNotFound) << typed;
  }
}

TEST(HostLookup, HostPathsFindTheBytesTypedThenAnyCaseAndNoShortNames) {
  ScratchDir root;
  root.write("d/upload/FILES.BBS", "a");
  root.write("d/UPLOAD/FILES.BBS", "b");
  root.write(".dosemu/drive_c/BBS/UPLOAD/files.bbs", "c");
  root.write("a+b,c;d=e[f]/FILES.BBS", "d");
  root.write("incoming_uploads.2026/files.bbs", "e");
  root.write("mixed/files.bbs", "f");
  root.write("twins/files.bbs", "g");
  root.write("twins/Files.bbs", "h");
  root.write("short/files.bbsx", "i");  // DOS would take it for FILES.BBS
  const auto find = [&](const std::string& typed) {
    return findOnHost(normaliseFileName(root.path() + "/" + typed, kInBbs), systemFileSystem());
  };
  // Host paths match in any case but not through short names: files.bbsx does not answer to
  // FILES.BBS, so that name is free to be created. d/Upload is refused because it has the exact
  // bytes of neither upload nor UPLOAD, and both match in any case.
  const Lookup cases[] = {
      {"d/upload/FILES.BBS", "d/upload/FILES.BBS"},
      {"d/UPLOAD/FILES.BBS", "d/UPLOAD/FILES.BBS"},
      {".dosemu/drive_c/BBS/UPLOAD/FILES.BBS", ".dosemu/drive_c/BBS/UPLOAD/files.bbs"},
      {"a+b,c;d=e[f]/FILES.BBS", "a+b,c;d=e[f]/FILES.BBS"},
      {"INCOMING_UPLOADS.2026/FILES.BBS", "incoming_uploads.2026/files.bbs"},
      {"Mixed/FILES.BBS", "mixed/files.bbs"},
      {"twins/files.bbs", "twins/files.bbs"},
      {"twins/FILES.BBS", nullptr},
      {"short/FILES.BBS", "short/FILES.BBS"},  // to be created, as typed
      {"d/Upload/FILES.BBS", nullptr},
  };
  for (const Lookup& c : cases) expectFound(root, find(c.typed), c);
  // files.bbs was written first but is named second: the text is expected in a fixed order,
  // whatever order the host lists the entries in.
  EXPECT_NE(find("twins/FILES.BBS").detail.find("Files.bbs, files.bbs"), std::string::npos);
  const HostPath missing = find("none/FILES.BBS");
  ASSERT_TRUE(missing.failure);
  EXPECT_EQ(*missing.failure, HostFailure::kPathNotFound);
}

TEST(HostLookup, TheBytesTypedWinOnlyWhereNoOneElseCouldHavePlantedEither) {
  ScratchDir root;
  root.write("pub/files.bbs", "the board's");
  root.write("pub/FILES.BBS", "planted");
  root.write("pub/alone/files.bbs", "x");
  root.write("own/files.bbs", "the board's");
  root.write("own/FILES.BBS", "the owner's own");
  root.write("group/files.bbs", "the board's");
  root.write("group/FILES.BBS", "planted by the group");
  root.write("others/files.bbs", "the board's");
  root.write("others/FILES.BBS", "planted by anyone");
  // The modes are set by chmod, which the umask does not alter, so the write bits are exactly
  // these.
  for (const char* open : {"pub", "pub/alone"})
    ASSERT_EQ(::chmod((root / open).c_str(), 01777), 0);
  ASSERT_EQ(::chmod((root / "own").c_str(), 0755), 0);
  ASSERT_EQ(::chmod((root / "group").c_str(), 0775), 0);
  ASSERT_EQ(::chmod((root / "others").c_str(), 0757), 0);
  FileSystem& fs = systemFileSystem();
  // Where group or others may write to the directory, either entry may be someone else's, so even
  // the exact bytes do not settle it: pub, group and others are refused when two entries answer.
  // own has mode 0755, and there the typed bytes win. pub/alone is open to all but has a single
  // entry, which is found in either case.
  const Lookup cases[] = {
      {"pub/FILES.BBS", nullptr},
      {"pub/files.bbs", nullptr},
      {"pub/alone/files.bbs", "pub/alone/files.bbs"},
      {"pub/alone/FILES.BBS", "pub/alone/files.bbs"},
      {"own/FILES.BBS", "own/FILES.BBS"},
      {"own/files.bbs", "own/files.bbs"},
      {"group/FILES.BBS", nullptr},
      {"group/files.bbs", nullptr},
      {"others/FILES.BBS", nullptr},
  };
  for (const Lookup& c : cases) {
    const std::string host = root.path() + "/" + c.typed;
    expectFound(root, findOnHost(normaliseFileName(host, kInBbs), fs), c);
    // The DOS form must give the same result, since the rule turns on the directory's mode, not on
    // the kind of name.
    expectFound(root, findOnHost(normaliseFileName(dosForm(host), kInBbs), fs), c);
  }
  EXPECT_NE(findOnHost(normaliseFileName(root / "pub/FILES.BBS", kInBbs), fs)
                .detail.find("FILES.BBS, files.bbs"),
            std::string::npos);
}

// The host's calls with every directory from `top` down refused to a
// listing, as one that may be searched but not listed refuses it.
class SearchOnly : public testing::FaultyFileSystem {
 public:
  SearchOnly(std::string top, int error) : top_(std::move(top)), error_(error) {}
  // Listing alone is refused here, so a name can still be looked at directly. The / is added
  // before comparing so that a sibling such as srv2 is not taken for something below srv.
  int listDirectory(const std::string& path, std::vector<std::string>& names) override {
    if (path == top_ || path.starts_with(top_ + "/")) return -error_;
    return FaultyFileSystem::listDirectory(path, names);
  }

 private:
  std::string top_;
  // A positive errno, negated when returned; it is separate from the base class's private error_,
  // which failAt sets.
  int error_;
};

TEST(HostLookup, WhereNothingMayBeListedTheNameTypedThenItsCapitalsAreLookedAt) {
  ScratchDir root;
  root.write("srv/BBS/IN/FILES.BBS", "x");
  // With no listing there is no any-case match: a DOS name is tried as typed and then in capitals,
  // a host path just as typed. So srv/bbs/in/FILES.BBS is refused as a host path although
  // srv/BBS/IN is there. The missing NONE is reported as access denied, not path not found, since
  // without a listing an entry in another case cannot be ruled out.
  const struct {
    const char* typed;
    bool dos;
    const char* found;  // nullptr: refused, as the listing was
  } cases[] = {
      {"srv/BBS/IN/FILES.BBS", true, "srv/BBS/IN/FILES.BBS"},
      {"srv/BBS/IN/FILES.BBS", false, "srv/BBS/IN/FILES.BBS"},
      {"srv/bbs/in/files.bbs", true, "srv/BBS/IN/FILES.BBS"},
      {"srv/BBS/IN/new.bbs", true, "srv/BBS/IN/NEW.BBS"},  // to be created
      {"srv/BBS/IN/new.bbs", false, "srv/BBS/IN/new.bbs"},
      {"srv/bbs/in/FILES.BBS", false, nullptr},  // a host path has its own case
      {"srv/BBS/NONE/FILES.BBS", true, nullptr},
  };
  for (const int error : {EACCES, EPERM}) {
    SearchOnly fs(root / "srv", error);
    for (const auto& c : cases) {
      const std::string host = root.path() + "/" + c.typed;
      const HostPath found = findOnHost(normaliseFileName(c.dos ? dosForm(host) : host, kInBbs), fs);
      if (c.found) {
        EXPECT_FALSE(found.failure) << c.typed << " (" << error << ")";
        EXPECT_EQ(found.path, root / c.found) << c.typed << " (" << error << ")";
      } else {
        ASSERT_TRUE(found.failure) << c.typed << " found " << found.path;
        EXPECT_EQ(*found.failure, HostFailure::kAccessDenied) << c.typed << " (" << error << ")";
      }
    }
  }
}

TEST(HostLookup, OtherDrivesHaveNoDirectory) {
  FileSystem& fs = systemFileSystem();
  // Without a map D has no directory. This name is full and needs no current directory, so
  // normalising takes it and the lookup is what fails.
  const HostPath other = findOnHost(normaliseFileName("D:\\FILES.BBS", kInBbs), fs);
  ASSERT_TRUE(other.failure);
  EXPECT_EQ(*other.failure, HostFailure::kPathNotFound);
}

TEST(HostLookup, RelativeNamesStartInTheWorkingDirectoryItself) {
  ScratchDir root;
  // + and ; are refused in a typed DOS name, yet the working directory holds them here: a relative
  // name must start from the directory's real path, not from a DOS spelling of it.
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
