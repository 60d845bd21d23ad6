#include "run/command_words.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "errors/run_error.h"

namespace tamrik {
namespace {

struct WordsCase {
  std::vector<std::string> typed;
  WordsAsk ask;
  const char* inputDir;
  const char* outputDir;
  const char* archiveExt;
};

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

TEST(CommandWords, WhatIsNoRun) {
  const std::pair<std::vector<std::string>, WordsAsk> cases[] = {
      {{}, WordsAsk::kSyntax},
      {{"--help"}, WordsAsk::kHelp},
      {{"-h"}, WordsAsk::kHelp},
      {{"/?"}, WordsAsk::kHelp},
      {{"--version"}, WordsAsk::kVersion},
      {{"--help\r"}, WordsAsk::kHelp},
      // Misuses: the syntax screen and exit status 2.
      {{"upload"}, WordsAsk::kMisuse},
      {{""}, WordsAsk::kMisuse},
      {{"", ""}, WordsAsk::kMisuse},
      {{"upload", ""}, WordsAsk::kMisuse},
      {{"upload", "", "zip"}, WordsAsk::kMisuse},
      {{"", "files"}, WordsAsk::kMisuse},
      {{"upload", "   "}, WordsAsk::kMisuse},
      {{"upload", "\rfiles"}, WordsAsk::kMisuse},
      {{"upload", "files", "zip", "--quiet"}, WordsAsk::kMisuse},
      {{"upload", "files", "zip", "x", "y"}, WordsAsk::kMisuse},
      {{"upload", "files", "zipx"}, WordsAsk::kMisuse},
      {{"upload", "files", "--dry-run"}, WordsAsk::kMisuse},
      {{"--quiet", "upload", "files"}, WordsAsk::kMisuse},
      {{"-", "files"}, WordsAsk::kMisuse},
      {{"--", "upload", "files"}, WordsAsk::kMisuse},
      {{"--help", "x"}, WordsAsk::kMisuse},
      {{"--version", "x", "y"}, WordsAsk::kMisuse},
      {{"/?", "x"}, WordsAsk::kRun},  // a directory word like any other
      {{"-n"}, WordsAsk::kMisuse},
      {{"-n", "upload"}, WordsAsk::kMisuse},
      {{"-n", "upload", "files", "zip", "x"}, WordsAsk::kMisuse},
      {{"-n", "-n", "files"}, WordsAsk::kMisuse},
      {{"-n", "upload", ""}, WordsAsk::kMisuse},
      {{"-N", "upload", "files"}, WordsAsk::kMisuse},
  };
  for (const auto& [typed, ask] : cases)
    EXPECT_EQ(readCommandWords(typed).ask, ask) << ::testing::PrintToString(typed);
}

TEST(ArchiveExtWord, ADosExtensionWithoutItsDot) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"", ""},
      {"ZIP", "ZIP"},
      {".ZIP", "ZIP"},
      {"7Z", "7Z"},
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
      {"A*", std::nullopt},
      {"A?", std::nullopt},
      {"A\tB", std::nullopt},
      {"[Z]", std::nullopt},
      {"\x7F", std::nullopt},
  };
  for (const auto& [word, ext] : cases)
    EXPECT_EQ(archiveExtOf(word), ext) << ::testing::PrintToString(word);
}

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
      FAIL();
    } catch (const RunError& error) {
      EXPECT_EQ(error.code(), kIllegalFunctionCall);
    }
  }
}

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
  EXPECT_THROW(makeListName(std::string(32760, 'A')), RunError);
}

TEST(ListName, ShownInCapitals) {
  EXPECT_EQ(screenName("/srv/bbs/new uploads/FILES.BBS"), "/SRV/BBS/NEW UPLOADS/FILES.BBS");
  EXPECT_EQ(screenName("upload\\FILES.BBS"), "UPLOAD\\FILES.BBS");
  EXPECT_EQ(screenName("\x82t\xE9\\FILES.BBS"), "\x82T\xE9\\FILES.BBS");
}

}  // namespace
}  // namespace tamrik
