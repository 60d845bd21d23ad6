/*
 * Pins down how the extension of the name that starts a list line is swapped for an archive's, and
 * which lines must come through untouched. Tables of lines before and after go through
 * expectRewrites() to rewrittenEntry(), which maps one whole line to another. EntryRewrite, which
 * hands a line out in parts, is then held to the same results, while holdsEntry() and entryName()
 * are checked directly. The tests share no state and touch no files, so their order does not
 * matter.
 */
#include "transfer/extension_rewrite.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "errors/run_error.h"

namespace tamrik {
namespace {

// `archiveExt` is the new extension without its dot; an empty one asks for no change. `after` is
// the whole line, blanks included, since the padding is part of what is checked.
struct RewriteCase {
  std::string before;
  const char* archiveExt;
  std::string after;
};

// A mismatch does not stop the loop, so one run shows every failing line. The line is printed
// escaped, which makes tabs and high bytes visible.
void expectRewrites(const std::vector<RewriteCase>& cases) {
  for (const RewriteCase& c : cases)
    EXPECT_EQ(rewrittenEntry(c.before, c.archiveExt), c.after)
        << ::testing::PrintToString(c.before) << " with " << c.archiveExt;
}

// Only what follows the last dot of the last path part counts: a dot in a directory's name gives
// README no extension. Padding takes up the difference: in "FOO.ARJ  desc" the description starts
// at offset 9, and "FOO.7Z" is 6 bytes, so 3 blanks follow it.
TEST(ExtensionRewrite, TheNamesOwnExtensionReplacedWhole) {
  expectRewrites({
      {"FILE.ARC  A demo archive", "ZIP", "FILE.ZIP  A demo archive"},
      {"BAZ.GZ", "ZIP", "BAZ.ZIP"},
      {"FOO.ARJ  desc", "7Z", "FOO.7Z   desc"},
      {"FOO.TAR.GZ  desc", "ZIP", "FOO.TAR.ZIP desc"},
      {"A.B.C x", "ZIP", "A.B.ZIP x"},
      {"linux-2.0.36.tar.gz  Kernel source", "ZIP", "linux-2.0.36.tar.zip Kernel source"},
      {"C:\\BBS\\FILES.OLD\\ARC602.ARC  desc", "ZIP", "C:\\BBS\\FILES.OLD\\ARC602.ZIP  desc"},
      {"C:\\BBS\\FILES.OLD\\README  desc", "ZIP", "C:\\BBS\\FILES.OLD\\README  desc"},
      {"srv/files.old/arc602.arc  desc", "ZIP", "srv/files.old/arc602.zip  desc"},
      {"srv/files.d/README x", "ZIP", "srv/files.d/README x"},
      {"FILE.ARC [03] desc", "ZIP", "FILE.ZIP [03] desc"},
      {"FILE.ARC   12345  01-02-96  desc", "7Z", "FILE.7Z    12345  01-02-96  desc"},
      {"README   Read this. Now", "ZIP", "README   Read this. Now"},
      {"AB", "ZIP", "AB"},
      // An empty extension is replaced like any other.
      {"FILE.", "ZIP", "FILE.ZIP"},
      {"FILE.   x", "ZIP", "FILE.ZIP x"},
      {"FILE.ARC", "", "FILE.ARC"},
  });
}

// An old extension with no letters, as in "file.7", is not lower case, so the new one goes in as
// given: "ZIP", or "7z" where that was asked for. '@' and '{' lie just outside the letter ranges
// and catch a bound that is off by one.
TEST(ExtensionRewrite, LowerCaseKeptOnlyWhenTheOldOneWasAllLowerCase) {
  expectRewrites({
      {"cdplay.arc  CD player", "ZIP", "cdplay.zip  CD player"},
      {"a.7z x", "ZIP", "a.zip x"},
      {"File.Arc  x", "ZIP", "File.ZIP  x"},
      {"FILE.arC x", "ZIP", "FILE.ZIP x"},
      {"file.zip  x", "ZIP", "file.zip  x"},
      {"FILE.ZIP  x", "ZIP", "FILE.ZIP  x"},
      {"file.7  x", "ZIP", "file.ZIP x"},
      {"FILE.ARC  x", "7z", "FILE.7z   x"},
      // The letters alone tell the case: '@' and '{' are none.
      {"file.a@c  x", "ZIP", "file.zip  x"},
      {"file.{  x", "ZIP", "file.ZIP x"},
  });
}

// A longer extension eats blanks behind the name, but one stays if text follows: "FILE.AR x" has
// none to spare and grows by a byte. At the line's end all may go, so "FILE.A  " becomes
// "FILE.ZIP", and a shorter extension adds no padding there.
TEST(ExtensionRewrite, TheDescriptionKeepsItsColumnWhereThereIsRoom) {
  expectRewrites({
      {"FILE.AR   x", "ZIP", "FILE.ZIP  x"},
      {"FILE.AR x", "ZIP", "FILE.ZIP x"},
      {"FILE.AR", "ZIP", "FILE.ZIP"},
      {"FILE.AR  ", "ZIP", "FILE.ZIP "},
      {"FILE.AR ", "ZIP", "FILE.ZIP"},
      {"FILE.A  ", "ZIP", "FILE.ZIP"},
      {"FILE.ARC  x", "7Z", "FILE.7Z   x"},
      {"FILE.ARC", "7Z", "FILE.7Z"},
      {"PHOTO.JPEG  A photo", "ZIP", "PHOTO.ZIP   A photo"},
      {"FILE.ARC  x", "ARJX", "FILE.ARJX x"},
      {"PHOTO.JPEG x", "TIFF", "PHOTO.TIFF x"},
      // Neither is an 8.3 extension: the same rules, counted in bytes.
      {"PHOTO.JPEG   x", "TARGZ", "PHOTO.TARGZ  x"},
      {"PHOTO.JPEG x", "TARGZ", "PHOTO.TARGZ x"},
      {"BACKUP.TARGZ x", "JPEG", "BACKUP.JPEG  x"},
      {"backup.targz", "JPEG", "backup.jpeg"},
      // A tab is no padding: the line grows, or blanks go before it.
      {"FILE.C\tC source", "ZIP", "FILE.ZIP\tC source"},
      {"FILE.ARC\tx", "7Z", "FILE.7Z\tx"},  // no blank before a tab
      {"FILE.C  \tx", "ZIP", "FILE.ZIP \tx"},
  });
}

// The padding that gives way stands behind the closing quote: ".C" to ".ZIP" needs two bytes, but
// one of the two blanks must stay. Without a closing quote there is no name, so the line is kept.
TEST(ExtensionRewrite, QuotedNamesKeepTheirQuotes) {
  expectRewrites({
      {"\"MY FILE.ARC\"  desc", "ZIP", "\"MY FILE.ZIP\"  desc"},
      {"\"MY FILE.C\"  desc", "ZIP", "\"MY FILE.ZIP\" desc"},
      {"\"MY FILE.ARC\"", "7Z", "\"MY FILE.7Z\""},
      {"\"C:\\MY FILES\\A.ARC\" x", "ZIP", "\"C:\\MY FILES\\A.ZIP\" x"},
      {"\"MY FILES.D\\README\" x", "ZIP", "\"MY FILES.D\\README\" x"},
      {"\"MY FILE.ARC  desc", "ZIP", "\"MY FILE.ARC  desc"},
      {"\"\" x", "ZIP", "\"\" x"},
  });
}

// Several of these hold ".ARC" further on, so a rewrite that searched the whole line for an
// extension would fail here.
TEST(ExtensionRewrite, LinesThatHoldNoEntryStayAsTheyAre) {
  const std::string lines[] = {
      "",
      "     ",
      "|v1.2 notes",
      "+ continued.arc",
      ">MORE.ARC about it",
      "; comment.arc",
      "- FILE.ARC",
      "  indented.arc more",
      "\tcontinued.txt",
      "=====[24.12.26]=====",
      "\xC4\xC4\xC4 FILE.ARC \xC4\xC4\xC4",
      "\xDA\xC4.ARC",
      ".PROFILE x",
      "*.ARC",
      ")PAREN.ARC",
  };
  for (const std::string& line : lines)
    EXPECT_EQ(rewrittenEntry(line, "ZIP"), line) << ::testing::PrintToString(line);
}

// The rest of the line is the same each time, so the first byte alone decides. The high bytes need
// an unsigned comparison, as plain char may be signed; 0xA5 is the last one accepted here and 0xA6
// is refused.
TEST(ExtensionRewrite, WhichFirstBytesStartAnEntry) {
  for (const char* first : {"A", "z", "0", "9", "_", "$", "#", "!", "&", "@", "^", "~", "(", "{",
                            "'", "%", "\"", "\x80", "\x82", "\xA5"})
    EXPECT_TRUE(holdsEntry(std::string(first) + "X.ARC")) << ::testing::PrintToString(first);
  for (const char* first : {" ", "\t", "-", "+", "|", ">", ";", "=", ".", "*", ")", "}", "`", "[",
                            "/", ":", "\x7F", "\xA6", "\xB0", "\xC4", "\xDF", "\xFF", "\x1A"})
    EXPECT_FALSE(holdsEntry(std::string(first) + "X.ARC")) << ::testing::PrintToString(first);
  EXPECT_FALSE(holdsEntry(""));
}

TEST(ExtensionRewrite, ALineIsNeverGrownPastTheLongestOneRead) {
  const std::size_t longest = kMaxStringLength - 1;
  // 9 bytes and longest - 10 more make one less than the longest, so the one byte of growth just
  // fits.
  const std::string fits = "FILE.AR x" + std::string(longest - 10, 'd');
  EXPECT_EQ(rewrittenEntry(fits, "ZIP"), "FILE.ZIP x" + std::string(longest - 10, 'd'));
  // Already at the limit: the line keeps its old extension rather than losing its last byte.
  const std::string full = "FILE.AR x" + std::string(longest - 9, 'd');
  EXPECT_EQ(rewrittenEntry(full, "ZIP"), full);
}

// The rewrite as lines stream past: each line as rewrittenEntry makes it,
// given in parts of which only the new extension is not the line's own.
TEST(ExtensionRewrites, EachLineAsItStreamsPast) {
  // `only` lists the old extensions that may be replaced; left empty, it lets any be replaced.
  struct Case {
    const char* name;
    std::vector<std::string_view> before;
    std::vector<std::string_view> after;
    std::vector<std::string> only = {};
  };
  const Case cases[] = {
      {"all keep their length",
       {"FILE.ARC  x", "", "  more.arc", "DATA.ARC", "GAME.GZ    y"},
       {"FILE.ZIP  x", "", "  more.arc", "DATA.ZIP", "GAME.ZIP   y"}},
      {"some grow",
       {"A.ARC x", "B.GZ", "  c.arc", "D.C\tx", "E.ARC  y", "F.", ""},
       {"A.ZIP x", "B.ZIP", "  c.arc", "D.ZIP\tx", "E.ZIP  y", "F.ZIP", ""}},
      {"one shrinks", {"A.ARC x", "B.JPEG", "C.ARC"}, {"A.ZIP x", "B.ZIP", "C.ZIP"}},
      // --only: the old extension in any case, the whole of it; names
      // without one, directories and lists stay.
      {"only archives",
       {"A.arj x", "files.bbs Description File", "Doc.ALL  y", "PKZ204G.EXE z", "B.LZH",
        "C.ARJX", "README  r", "D.Arj  d"},
       {"A.zip x", "files.bbs Description File", "Doc.ALL  y", "PKZ204G.EXE z", "B.ZIP",
        "C.ARJX", "README  r", "D.ZIP  d"},
       {"ARJ", "LZH"}},
      {"only, lines growing", {"A.GZ", "B.GZ", "C.C", "D.Z x"}, {"A.ZIP", "B.ZIP", "C.C", "D.ZIP x"},
       {"GZ", "Z"}},
  };
  for (const Case& c : cases) {
    // One rewrite serves all lines of a case, so anything it carried over from one line to the
    // next would show.
    EntryRewrite rewrite("ZIP", c.only);
    std::vector<std::string> after;
    for (std::string_view line : c.before) {
      std::string written;
      rewrite.write(line, [&](std::string_view part) {
        // A part is the line's own bytes, or the few new ones.
        const bool own = part.empty() || (part.data() >= line.data() &&
                                          part.data() + part.size() <= line.data() + line.size());
        EXPECT_TRUE(own || part.size() <= 4) << c.name << ": " << part;
        written += part;
      });
      // Ties the streamed form to rewrittenEntry(); the comparison with `after` below catches both
      // being wrong alike.
      EXPECT_EQ(written, rewrittenEntry(line, "ZIP", c.only)) << c.name;
      after.push_back(written);
    }
    EXPECT_EQ(after, std::vector<std::string>(c.after.begin(), c.after.end())) << c.name;
  }
}

TEST(ExtensionRewrites, NoExtensionGivesEachLineAsItIs) {
  EntryRewrite rewrite("");
  EXPECT_FALSE(rewrite.active());
  const std::string_view line = "FILE.ARC  x";
  int parts = 0;
  rewrite.write(line, [&](std::string_view part) {
    // Same address, not just same text: the line is passed through without a copy.
    EXPECT_EQ(part.data(), line.data());
    EXPECT_EQ(part, line);
    ++parts;
  });
  // The checks above sit in the callback, so a write that never called it would otherwise pass.
  EXPECT_EQ(parts, 1);
}

// An empty quoted name is still a name, and differs from a line that has none.
TEST(EntryName, TheFirstWordOrTheQuotedName) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"FOO.ZIP  desc", "FOO.ZIP"},
      {"FOO.ZIP\tdesc", "FOO.ZIP"},
      {"FOO.ZIP", "FOO.ZIP"},
      {"\"My File.zip\" desc", "My File.zip"},
      {"\"\"", ""},
      {"\"open quote", std::nullopt},
      {"  continued", std::nullopt},
      {"|continued", std::nullopt},
      {"+continued", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [line, name] : cases) {
    const std::optional<std::string_view> found = entryName(line);
    // Copied into an optional string so that both sides compare by type and text, with "" kept
    // apart from nothing.
    EXPECT_EQ(found ? std::optional<std::string>(*found) : std::nullopt, name) << line;
  }
}

}  // namespace
}  // namespace tamrik
