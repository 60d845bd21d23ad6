#include "run/command_words.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>

#include "errors/run_error.h"

namespace tamrik {
namespace {

struct WordsCase {
  std::vector<std::string> typed;
  const char* inputDir;
  const char* outputDir;
  const char* archiveExt;
};

TEST(CommandWords, SplitAndCompleted) {
  const WordsCase cases[] = {
      {{"c:\\bbs\\in", "c:\\bbs\\files", "zip"}, "C:\\BBS\\IN\\", "C:\\BBS\\FILES\\", "ZIP"},
      {{"C:\\IN   D:\\OUT   ZIP  "}, "C:\\IN\\", "D:\\OUT\\", "ZIP"},
      {{"C:\\IN"}, "C:\\IN\\", "\\", ""},
      {{"C:\\IN", "", ""}, "C:\\IN\\", "\\", ""},
      {{"C:\\IN\\", "D:\\OUT\\"}, "C:\\IN\\", "D:\\OUT\\", ""},
      {{"C:\\IN", "D:\\OUT", "ZIP", "EXTRA", "WORDS"}, "C:\\IN\\", "D:\\OUT\\", "ZIP"},
      {{"C:", "D:"}, "C:\\", "D:\\", ""},
      {{"C:\\IN,D:\\OUT"}, "C:\\IN,D:\\OUT\\", "\\", ""},
      {{"C:/IN", "D:/OUT"}, "C:/IN\\", "D:/OUT\\", ""},
      {{"C:\\IN", "D:\\OUT", "arj2"}, "C:\\IN\\", "D:\\OUT\\", "ARJ2"},
      {{"C:\\IN\tD:\\OUT"}, "C:\\IN\tD:\\OUT\\", "\\", ""},
      {{"\tc:\\in"}, "\tC:\\IN\\", "\\", ""},
      {{"  c:\\in"}, "C:\\IN\\", "\\", ""},
      {{"\x82t\xE9", "b"}, "\x82T\xE9\\", "B\\", ""},
  };
  for (const WordsCase& c : cases) {
    const std::string tail = readCommandTail(c.typed);
    SCOPED_TRACE(tail);
    ASSERT_FALSE(tail.empty());
    const CommandWords words = splitCommandWords(tail);
    EXPECT_EQ(words.inputDir, c.inputDir);
    EXPECT_EQ(words.outputDir, c.outputDir);
    EXPECT_EQ(words.archiveExt, c.archiveExt);
  }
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

TEST(CommandTail, EmptyWhenNothingButSpacesWasTyped) {
  EXPECT_EQ(readCommandTail({}), "");
  EXPECT_EQ(readCommandTail({""}), "");
  EXPECT_EQ(readCommandTail({"", ""}), "");
  EXPECT_EQ(readCommandTail({"   "}), "");
}

TEST(CommandTail, CutAtCarriageReturnTrailingSpacesKept) {
  EXPECT_EQ(readCommandTail({"ab\rcd"}), "AB");
  EXPECT_EQ(readCommandTail({"ab", ""}), "AB ");
}

TEST(CommandTail, TooLongRaisesFive) {
  EXPECT_EQ(readCommandTail({std::string(32767, 'a')}).size(), 32767u);
  try {
    readCommandTail({std::string(32768, 'a')});
    FAIL();
  } catch (const RunError& error) {
    EXPECT_EQ(error.code(), kIllegalFunctionCall);
  }
}

TEST(ListName, DirectoryThenFilesBbs) {
  EXPECT_EQ(makeListName("C:\\BBS\\IN\\"), "C:\\BBS\\IN\\FILES.BBS");
  EXPECT_EQ(makeListName("\\"), "\\FILES.BBS");
  EXPECT_THROW(makeListName(std::string(32760, 'A')), RunError);
}

}  // namespace
}  // namespace tamrik
