/*
 * Tests how the words typed after the program name become a CommandWords: what is asked, the
 * directories, the extension, the options, or the text of a misuse. Tables drive most tests, one
 * row for each command line, with the typed words traced so that a failure names its row. Later
 * tests take the steps singly: the extension rule, the cut and length limit of one word, and the
 * list name built from a directory and its form on screen. Message texts are compared whole, so a
 * changed wording must be changed here too.
 */
#include "run/command_words.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "errors/run_error.h"

namespace tamrik {
namespace {

// The expected fields are C strings, so they can hold no NUL; typed uses std::string because one
// row needs a NUL inside a word.
struct WordsCase {
  std::vector<std::string> typed;
  WordsAsk ask;
  const char* inputDir;
  const char* outputDir;
  const char* archiveExt;
};

// A word ends at its first carriage return or NUL, while blanks around it stay. The NUL row gives
// its length, 8 bytes for "out", the NUL and "more", since without it the literal would already
// stop at "out" and prove nothing. Directories keep their case and the extension is put in
// capitals without its dot. In the last row "-out" is a directory, because options end at the
// first word that is not one.
TEST(CommandWords, EachArgumentIsOneWordInItsCase) {
  const WordsCase cases[] = {
      {{"c:\\bbs\\in", "c:\\bbs\\files", "zip"}, WordsAsk::kRun, "c:\\bbs\\in",
       "c:\\bbs\\files", "ZIP"},
      {{"/srv/bbs/new uploads", "/srv/Files", ".zip"}, WordsAsk::kRun, "/srv/bbs/new uploads",
       "/srv/Files", "ZIP"},
      {{"C:\\IN\\", "D:\\OUT\\"}, WordsAsk::kRun, "C:\\IN\\", "D:\\OUT\\", ""},
      {{"in\rignored", std::string("out\0more", 8)}, WordsAsk::kRun, "in", "out", ""},
      {{"  in", "out  "}, WordsAsk::kRun, "  in", "out  ", ""},
      {{"\x82t\xE9", "b"}, WordsAsk::kRun, "\x82t\xE9", "b", ""},
      {{"-n", "in", "out"}, WordsAsk::kDryRun, "in", "out", ""},
      {{"--dry-run", "in", "out", "arj"}, WordsAsk::kDryRun, "in", "out", "ARJ"},
      {{"in", "-out"}, WordsAsk::kRun, "in", "-out", ""},
  };
  for (const WordsCase& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.typed));
    const CommandWords words = readCommandWords(c.typed);
    EXPECT_EQ(words.ask, c.ask);
    EXPECT_EQ(words.inputDir, c.inputDir);
    EXPECT_EQ(words.outputDir, c.outputDir);
    EXPECT_EQ(words.archiveExt, c.archiveExt);
  }
}

// A row that is no misuse expects an empty misuse text, so the field is compared in each row.
struct NoRunCase {
  std::vector<std::string> typed;
  WordsAsk ask;
  const char* misuse;  // the line's rule, for a misuse
};

// Several rows fix which fault is named when there are two. The number of words comes before their
// content: "" alone is reported as a single word, and "upload files --only arj" as a fourth word,
// though "--only" would also be refused as an extension. Of two empty directories the inbound one
// is named. An option that takes a value takes the next word whatever it is, so in "--only upload
// files" the word "upload" is judged as an extension and is too long. "--help" counts only as the
// first word; after "-q" it is an unknown option.
TEST(CommandWords, WhatIsNoRunAndWhy) {
  const NoRunCase cases[] = {
      {{}, WordsAsk::kSyntax, ""},
      {{"--help"}, WordsAsk::kHelp, ""},
      {{"-h"}, WordsAsk::kHelp, ""},
      {{"/?"}, WordsAsk::kHelp, ""},
      {{"--version"}, WordsAsk::kVersion, ""},
      {{"--help\r"}, WordsAsk::kHelp, ""},
      {{"/?", "x"}, WordsAsk::kRun, ""},  // a directory word like any other
      // Misuses: the syntax screen, the line, and exit status 2.
      {{"upload"}, WordsAsk::kMisuse,
       "\"upload\" alone: a run takes an inbound and an outbound directory"},
      {{""}, WordsAsk::kMisuse, "\"\" alone: a run takes an inbound and an outbound directory"},
      {{"", ""}, WordsAsk::kMisuse, "the inbound directory is empty"},
      {{"upload", ""}, WordsAsk::kMisuse, "the outbound directory is empty"},
      {{"upload", "", "zip"}, WordsAsk::kMisuse, "the outbound directory is empty"},
      {{"", "files"}, WordsAsk::kMisuse, "the inbound directory is empty"},
      {{"upload", "   "}, WordsAsk::kMisuse, "the outbound directory \"   \" is all blanks"},
      {{"upload", "files", " "}, WordsAsk::kMisuse, "the extension \" \" is all blanks"},
      {{"upload", "\rfiles"}, WordsAsk::kMisuse, "the outbound directory is empty"},
      {{"upload", "files", "zip", "--quiet"}, WordsAsk::kMisuse,
       "a fourth word, \"--quiet\": a run takes two directories and an extension (options go "
       "before the directories)"},
      {{"upload", "files", "zip", "x", "y"}, WordsAsk::kMisuse,
       "a fourth word, \"x\": a run takes two directories and an extension"},
      {{"upload", "files", "zipx"}, WordsAsk::kMisuse,
       "the extension \"zipx\" is longer than three characters"},
      {{"upload", "files", "--dry-run"}, WordsAsk::kMisuse,
       "the extension \"--dry-run\" begins with \"-\" (options go before the directories)"},
      {{"-", "files"}, WordsAsk::kMisuse,
       "the option \"-\" is unknown (a directory whose name begins with \"-\" is typed as "
       "\"./-\")"},
      {{"--", "upload", "files"}, WordsAsk::kMisuse,
       "the option \"--\" is unknown (a directory whose name begins with \"-\" is typed as "
       "\"./--\")"},
      {{"--help", "x"}, WordsAsk::kMisuse, "\"--help\" takes no other word"},
      {{"--version", "x", "y"}, WordsAsk::kMisuse, "\"--version\" takes no other word"},
      {{"-n"}, WordsAsk::kMisuse, "no directory: a run takes an inbound and an outbound directory"},
      {{"-n", "upload"}, WordsAsk::kMisuse,
       "\"upload\" alone: a run takes an inbound and an outbound directory"},
      {{"-n", "upload", "files", "zip", "x"}, WordsAsk::kMisuse,
       "a fourth word, \"x\": a run takes two directories and an extension"},
      {{"-n", "-n", "files"}, WordsAsk::kMisuse,
       "\"files\" alone: a run takes an inbound and an outbound directory"},
      {{"-n", "upload", ""}, WordsAsk::kMisuse, "the outbound directory is empty"},
      {{"-N", "upload", "files"}, WordsAsk::kMisuse,
       "the option \"-N\" is unknown (a directory whose name begins with \"-\" is typed as "
       "\"./-N\")"},
      {{"-q", "--help"}, WordsAsk::kMisuse,
       "the option \"--help\" is unknown (a directory whose name begins with \"-\" is typed as "
       "\"./--help\")"},
      // The options: a value each, and --areas in place of the directories.
      {{"--only", "upload", "files"}, WordsAsk::kMisuse,
       "--only \"upload\": the extension \"upload\" is longer than three characters"},
      {{"upload", "files", "--only"}, WordsAsk::kMisuse,
       "the extension \"--only\" begins with \"-\" (options go before the directories)"},
      {{"-n", "--only"}, WordsAsk::kMisuse,
       "\"--only\" takes the extensions the rewrite is limited to"},
      {{"--only=", "upload", "files"}, WordsAsk::kMisuse, "--only \"\" holds an empty extension"},
      {{"--only", "arj,,lzh", "upload", "files"}, WordsAsk::kMisuse,
       "--only \"arj,,lzh\" holds an empty extension"},
      {{"--only", "arj,zipx", "upload", "files"}, WordsAsk::kMisuse,
       "--only \"arj,zipx\": the extension \"zipx\" is longer than three characters"},
      {{"--onlyarj", "upload", "files"}, WordsAsk::kMisuse,
       "the option \"--onlyarj\" is unknown (a directory whose name begins with \"-\" is typed "
       "as \"./--onlyarj\")"},
      {{"upload", "files", "--only", "arj"}, WordsAsk::kMisuse,
       "a fourth word, \"arj\": a run takes two directories and an extension"},
      {{"--duplicates=name", "upload", "files"}, WordsAsk::kMisuse,
       "\"--duplicates=name\": --duplicates compares whole names, --duplicates=base names "
       "without their extensions"},
      {{"--missing=yes", "upload", "files"}, WordsAsk::kMisuse,
       "the option \"--missing=yes\" is unknown (a directory whose name begins with \"-\" is "
       "typed as \"./--missing=yes\")"},
      {{"--areas"}, WordsAsk::kMisuse, "\"--areas\" takes the areas file"},
      {{"-q", "-a"}, WordsAsk::kMisuse, "\"-a\" takes the areas file"},
      {{"--areas="}, WordsAsk::kMisuse, "the areas file is empty"},
      {{"-a", " "}, WordsAsk::kMisuse, "the areas file \" \" is all blanks"},
      {{"-a", "areas", "upload", "files"}, WordsAsk::kMisuse,
       "\"upload\" beside --areas: the areas file names the directories"},
  };
  for (const NoRunCase& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.typed));
    const CommandWords words = readCommandWords(c.typed);
    EXPECT_EQ(words.ask, c.ask);
    EXPECT_EQ(words.misuse, c.misuse);
  }
}

TEST(CommandWords, OptionsInAnyOrderBeforeTheWords) {
  // The expected values are given by position: ask, quiet, ifPresent, the two directories, the
  // extension, then further on areasFile, only and checks. A field put in the middle of
  // CommandWords shifts those behind it, and may still compile where the types agree. Empty braces
  // for checks expect that struct's own defaults. In the row "in", "-q" quiet stays false, as "-q"
  // comes after a directory and is the outbound one.
  const std::pair<std::vector<std::string>, CommandWords> cases[] = {
      {{"-q", "in", "out"}, {WordsAsk::kRun, true, false, "in", "out", "", "", "", {}, {}}},
      {{"--quiet", "--if-present", "in", "out", "zip"},
       {WordsAsk::kRun, true, true, "in", "out", "ZIP", "", "", {}, {}}},
      {{"--if-present", "-n", "-q", "in", "out"},
       {WordsAsk::kDryRun, true, true, "in", "out", "", "", "", {}, {}}},
      {{"in", "-q"}, {WordsAsk::kRun, false, false, "in", "-q", "", "", "", {}, {}}},
      {{"--only", "arj", "-q", "in", "out", "zip"},
       {WordsAsk::kRun, true, false, "in", "out", "ZIP", "", "", {"ARJ"}, {}}},
      {{"-a", "areas", "--if-present", "-n", "-q"},
       {WordsAsk::kDryRun, true, true, "", "", "", "", "areas", {}, {}}},
      {{"--duplicates", "--missing", "in", "out"},
       {WordsAsk::kRun, false, false, "in", "out", "", "", "", {}, {DuplicateRule::kName, true}}},
      {{"--missing", "-q", "--duplicates=base", "-a", "areas"},
       {WordsAsk::kRun, true, false, "", "", "", "", "areas", {}, {DuplicateRule::kBase, true}}},
      // The last one stands.
      {{"--duplicates=base", "--duplicates", "in", "out"},
       {WordsAsk::kRun, false, false, "in", "out", "", "", "", {}, {DuplicateRule::kName, false}}},
  };
  for (const auto& [typed, expected] : cases) {
    SCOPED_TRACE(::testing::PrintToString(typed));
    const CommandWords words = readCommandWords(typed);
    EXPECT_EQ(words.ask, expected.ask);
    EXPECT_EQ(words.quiet, expected.quiet);
    EXPECT_EQ(words.ifPresent, expected.ifPresent);
    EXPECT_EQ(words.inputDir, expected.inputDir);
    EXPECT_EQ(words.outputDir, expected.outputDir);
    EXPECT_EQ(words.archiveExt, expected.archiveExt);
    EXPECT_EQ(words.areasFile, expected.areasFile);
    EXPECT_EQ(words.only, expected.only);
    EXPECT_EQ(words.checks.duplicates, expected.checks.duplicates);
    EXPECT_EQ(words.checks.missing, expected.checks.missing);
  }
}

TEST(CommandWords, OptionsBeforeTheDirectories) {
  CommandWords words = readCommandWords({"-n", "--only", "arj,.Lzh", "upload", "files", "zip"});
  EXPECT_EQ(words.ask, WordsAsk::kDryRun);
  // The value is split at the comma and each part treated like the extension word: "arj" gives
  // ARJ, and ".Lzh" loses its dot and gives LZH. The order typed is kept.
  EXPECT_EQ(words.only, (std::vector<std::string>{"ARJ", "LZH"}));
  EXPECT_EQ(words.inputDir, "upload");
  EXPECT_EQ(words.archiveExt, "ZIP");
  EXPECT_TRUE(words.areasFile.empty());
  // The last --only stands.
  EXPECT_EQ(readCommandWords({"--only=arc", "--only=arj", "in", "out"}).only,
            std::vector<std::string>{"ARJ"});
  // The areas file may come as the next word, behind an equals sign, or after the short option;
  // the blank inside its name stays in all three.
  for (const std::vector<std::string>& typed :
       {std::vector<std::string>{"--areas", "/etc/tamrik areas"},
        std::vector<std::string>{"--areas=/etc/tamrik areas"},
        std::vector<std::string>{"--only", "zip", "-a", "/etc/tamrik areas"}}) {
    words = readCommandWords(typed);
    EXPECT_EQ(words.ask, WordsAsk::kRun) << ::testing::PrintToString(typed);
    EXPECT_EQ(words.areasFile, "/etc/tamrik areas");
    // With an areas file the run is valid without directories, and inputDir stays empty instead of
    // holding a default. The whole of words is assigned anew in each pass, so "upload" from above
    // cannot linger.
    EXPECT_TRUE(words.inputDir.empty());
  }
  EXPECT_EQ(readCommandWords({"-n", "-a", "areas"}).ask, WordsAsk::kDryRun);
}

// An empty word is a valid answer, the empty extension, and differs from nullopt, which is a
// refusal. Just one leading dot is dropped, before the rest is judged: ".ZIP" gives ZIP, "."
// leaves nothing and is refused, and "..ZIP" leaves ".ZIP", whose dot is not allowed. The limit of
// three counts what is left, so ".ZIP" passes and ".ZIPX" does not. The rows are in capitals
// already and say nothing of how small letters are treated.
TEST(ArchiveExtWord, ADosExtensionWithoutItsDot) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"", ""},
      {"ZIP", "ZIP"},
      {".ZIP", "ZIP"},
      {"7Z", "7Z"},
      {"09", "09"},
      {"Z", "Z"},
      {".Z", "Z"},
      {"A-B", "A-B"},
      {"$#!", "$#!"},
      {"(){", "(){"},
      {"}'%", "}'%"},
      {"~@^", "~@^"},
      {"_&`", "_&`"},
      {"\x82\xA0\xFF", "\x82\xA0\xFF"},
      {"\x80", "\x80"},  // the first letter of code page 437
      {"--DRY-RUN", std::nullopt},
      {"-Z", std::nullopt},
      {".-Z", std::nullopt},
      {"ZIPX", std::nullopt},
      {".ZIPX", std::nullopt},
      {".", std::nullopt},
      {"..", std::nullopt},
      {"..ZIP", std::nullopt},
      {"Z.P", std::nullopt},
      {"A+B", std::nullopt},
      {"A\"B", std::nullopt},
      {"A\\B", std::nullopt},
      {"A/B", std::nullopt},
      {"A:", std::nullopt},
      {"A[", std::nullopt},
      {"A*", std::nullopt},
      {"A?", std::nullopt},
      {"A\tB", std::nullopt},
      {"[Z]", std::nullopt},
      {"\x7F", std::nullopt},
  };
  for (const auto& [word, ext] : cases)
    EXPECT_EQ(archiveExtOf(word), ext) << ::testing::PrintToString(word);
}

// What the usage line says of an extension, and the bytes from 128 on: a
// character of code page 437 each, but in UTF-8 part of one of more bytes.
TEST(ArchiveExtWord, TheRefusalNamesTheCharacterInTheLocale) {
  // An empty refusal means that the word is accepted.
  struct Case {
    const char* word;
    bool utf8;
    const char* refusal;
  };
  // A forbidden character is named before the length. The z with the three-byte character makes
  // four bytes, yet the refusal is about that character, quoted with all its bytes and not just
  // the first. Likewise "..zip" leaves ".zip", four characters, and the dot is what is named. The
  // same two bytes C3 A9 pass when utf8 is false, as two characters of one byte each.
  const Case cases[] = {
      {"\x82", false, ""},
      {"\xC3\xA9", false, ""},
      {"\xC3\xA9", true,
       "the extension \"\xC3\xA9\" holds \"\xC3\xA9\", which is more than one byte in UTF-8, not "
       "a character of a code page 437 list"},
      {"z\xE2\x82\xAC", true,
       "the extension \"z\xE2\x82\xAC\" holds \"\xE2\x82\xAC\", which is more than one byte in "
       "UTF-8, not a character of a code page 437 list"},
      {"zip", true, ""},
      // UTF-8's bytes begin at 80; 7F is no character of an extension.
      {"\x80", true,
       "the extension \"\x80\" holds \"\x80\", which is more than one byte in UTF-8, not "
       "a character of a code page 437 list"},
      {"a\x7f", true, "the extension \"a\x7f\" holds \"\x7f\", which no DOS extension may"},
      {".", false, "the extension \".\" has nothing after its dot"},
      {"a+b", false, "the extension \"a+b\" holds \"+\", which no DOS extension may"},
      {"..zip", false, "the extension \"..zip\" holds \".\", which no DOS extension may"},
      {"zipx", false, "the extension \"zipx\" is longer than three characters"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.word));
    EXPECT_EQ(extensionRefusal(c.word, c.utf8), c.refusal);
    // The two functions must agree: a value comes back exactly when there is no refusal text.
    EXPECT_EQ(archiveExtOf(c.word, c.utf8).has_value(), std::string(c.refusal).empty());
  }
  // The flag has to reach the extension check through readCommandWords too: the same bytes are a
  // misuse with it, and without it an extension that the change to capitals leaves as it is.
  EXPECT_EQ(readCommandWords({"in", "out", "\xC3\xA9"}, true).ask, WordsAsk::kMisuse);
  EXPECT_EQ(readCommandWords({"in", "out", "\xC3\xA9"}, false).archiveExt, "\xC3\xA9");
}

// The longest word is 32767 bytes, and one more raises the error. The length is counted after the
// cut: the second failing row still has 32768 bytes before its carriage return.
TEST(CommandWord, CutAtCarriageReturnOrNulTooLongRaisesFive) {
  EXPECT_EQ(readCommandWord("ab\rcd"), "ab");
  EXPECT_EQ(readCommandWord(std::string("ab\0cd", 5)), "ab");
  EXPECT_EQ(readCommandWord("ab  "), "ab  ");
  EXPECT_EQ(readCommandWord(std::string(32767, 'a')).size(), 32767u);
  // The limit is each word's: three long words are a run's.
  const std::string longest(32767, 'a');
  EXPECT_EQ(readCommandWords({longest, longest}).ask, WordsAsk::kRun);
  for (const std::vector<std::string>& typed :
       {std::vector<std::string>{std::string(32768, 'a')},
        std::vector<std::string>{"in", std::string(32768, 'a') + "\r"}}) {
    try {
      readCommandWords(typed);
      // FAIL records the failure and returns from the test without throwing, so the catch below
      // sees just what readCommandWords raised.
      FAIL();
    } catch (const RunError& error) {
      EXPECT_EQ(error.code(), kIllegalFunctionCall);
    }
  }
}

// The directory's own form picks the separator. With a slash and neither a drive letter nor a
// backslash it is a host path and gets "/"; otherwise it gets a backslash, as plain "upload" does.
// A separator already at the end is not doubled, but it must be of the chosen kind: "d:/in/" is a
// DOS name, so its last slash does not count and a backslash is added. In "1:/x" the 1 is no
// letter, which leaves a host path.
TEST(ListName, FilesBbsBehindTheDirectoryOnce) {
  const std::pair<const char*, const char*> cases[] = {
      {"C:\\BBS\\IN", "C:\\BBS\\IN\\FILES.BBS"},
      {"C:\\BBS\\IN\\", "C:\\BBS\\IN\\FILES.BBS"},
      {"c:", "c:\\FILES.BBS"},
      {"\\", "\\FILES.BBS"},
      {"upload", "upload\\FILES.BBS"},
      {"/srv/bbs/upload", "/srv/bbs/upload/FILES.BBS"},
      {"/srv/bbs/upload/", "/srv/bbs/upload/FILES.BBS"},
      {"/", "/FILES.BBS"},
      {"new uploads/", "new uploads/FILES.BBS"},
      {"./upload", "./upload/FILES.BBS"},
      // A drive letter or a backslash makes it a DOS name.
      {"d:/in/", "d:/in/\\FILES.BBS"},
      {"a/b\\c", "a/b\\c\\FILES.BBS"},
      {"1:/x", "1:/x/FILES.BBS"},
  };
  for (const auto& [directory, name] : cases) EXPECT_EQ(makeListName(directory), name) << directory;
  // The directory alone is within the limit of a word, but the separator and the nine characters
  // of FILES.BBS bring the name to 32770, over 32767.
  EXPECT_THROW(makeListName(std::string(32760, 'A')), RunError);
}

// Host paths keep their case, since there a name in other letters may be another file. For DOS
// names just the bytes a to z change, so those from 128 on stay as typed.
TEST(ListName, ShownInCapitalsUnlessAHostPath) {
  EXPECT_EQ(screenName("/srv/bbs/new uploads/FILES.BBS"), "/srv/bbs/new uploads/FILES.BBS");
  EXPECT_EQ(screenName("upload\\FILES.BBS"), "UPLOAD\\FILES.BBS");
  EXPECT_EQ(screenName("\x82t\xE9\\FILES.BBS"), "\x82T\xE9\\FILES.BBS");
  // These four characters stand right beside the letter ranges. A range one too wide would turn
  // the backquote into "@" or the brace into "[".
  EXPECT_EQ(screenName("@`az{[\\FILES.BBS"), "@`AZ{[\\FILES.BBS") << "a to z alone";
}

}  // namespace
}  // namespace tamrik
