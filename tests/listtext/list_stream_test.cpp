#include "listtext/list_stream.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "errors/run_error.h"
#include "host/scratch_dir.h"

namespace tamrik {
namespace {

constexpr std::size_t kBlock = LineReader::kBlockSize;

// Lines of `length` bytes in all, CR LF included.
std::string filler(std::size_t length) {
  std::string text;
  while (length - text.size() >= 200) text += std::string(98, 'f') + "\r\n";
  return text + std::string(length - text.size() - 2, 'f') + "\r\n";
}

class ListStreamTest : public ::testing::Test {
 protected:
  // The list holding `text`, open for reading.
  int listOf(const std::string& text) {
    dir.write("FILES.BBS", text);
    fd_ = ::open((dir / "FILES.BBS").c_str(), O_RDONLY | O_CLOEXEC);
    return fd_;
  }
  ~ListStreamTest() override {
    if (fd_ >= 0) ::close(fd_);
  }

  testing::ScratchDir dir;
  int fd_ = -1;
};

// Read again, the lines come ended as asked, those already so ended in
// runs as they lie: the same text as each line read first, ended so. Lines
// over a block's edge, a CR at its end, NUL and Ctrl-Z bytes, CR and LF
// alone, and a last line without its end are put together line by line.
TEST_F(ListStreamTest, ReadAgainGivesTheLinesReadFirstEndedAsAsked) {
  std::string big;
  while (big.size() < 2 * kBlock + 7) big += "FILE.ZIP  a description\r\n";
  const std::string mixed = "A.ZIP a\r\nB.ZIP b\nC.ZIP c\rD.ZIP\x1A\r\nE\0F\r\n\x1A\x1AG x";
  const std::string texts[] = {
      big,
      big + mixed,
      filler(kBlock - 3) + "xy\r\nNEXT\r\n",
      filler(kBlock - 2) + "\nNEXT\n",
      filler(kBlock - 5) + "xyz" + std::string(200, 'w') + "\r\n",
      "unix\nlines\r\nhere\n",
      // Each byte a run may not hold, inside 16 bytes judged at once and
      // in the few judged one by one behind them.
      "AB\nCDEFGHIJKLMNOPQRS\r\nT\r\n",
      "AB\rCDEFGHIJKLMNOPQRS\r\nT\r\n",
      "xxxxxxxxxxxxxxxxA\nB\r\n",
      "xxxxxxxxxxxxxxxxA\rB\r\n",
      std::string("xxxxxxxxxxxxxxxxA\0B\r\n", 21),
      "xxxxxxxxxxxxxxxxA\x1A" "B\r\n",
      "xxxxxxxxxxxxxxxxA\r\nB\n",
      "xxxxxxxxxxxxxxxA\n",
      "xxxxxxxxxxxxxxxxA\n",
      // A CR alone at the end of the first 16 bytes, and of the first 17.
      "0123456789abcde\rX\r\nNEXT\r\n",
      "0123456789abcdef\r\n\rX\r\n",
      "",
  };
  for (const std::string& text : texts) {
    for (const LineForm form : {LineForm::kDos, LineForm::kUnix}) {
      for (const std::string_view end : {"\r\n", "\n", ""}) {
        SCOPED_TRACE(::testing::PrintToString(text.substr(text.size() > 40 ? text.size() - 40 : 0)) +
                     (form == LineForm::kDos ? " DOS " : " Unix ") +
                     ::testing::PrintToString(std::string(end)));
        const ListStream stream(systemFileSystem(), listOf(text), form);
        std::vector<std::string> lines;
        StretchSum sum;
        const TextStretch stretch =
            stream.read(0, [&](std::string_view line) { lines.emplace_back(line); }, sum);
        EXPECT_EQ(stretch.to, static_cast<off_t>(text.size()));
        std::string expected, again;
        const std::string_view ending = end.empty() ? "|" : end;
        for (const std::string& line : lines) (expected += line) += ending;
        stream.readAgain(
            stretch, [&](std::string_view line) { (again += line) += ending; },
            [&](std::string_view run) { again += run; }, end);
        EXPECT_EQ(again, expected);
        ::close(fd_);
        fd_ = -1;
      }
    }
  }
}

// A list that grew while it was first read, by an uploader's appends, is
// read again in the blocks it was first read in: its first block ended
// where the list then ended, and a second read that took more into it
// would find a sum taken at another point and refuse a list that only
// grew.
TEST_F(ListStreamTest, ReadAgainInTheBlocksOfTheFirstReadHoweverTheListGrew) {
  std::string later;
  while (later.size() < 2 * kBlock) later += "LATE.ZIP  added while it was read\r\n";
  const ListStream stream(systemFileSystem(), listOf("FIRST.ZIP  there at the start\r\n"),
                          LineForm::kDos);
  std::vector<std::string> lines;
  StretchSum sum;
  const TextStretch stretch = stream.read(
      0,
      [&](std::string_view line) {
        if (lines.empty())
          std::ofstream(dir / "FILES.BBS", std::ios::binary | std::ios::app) << later;
        lines.emplace_back(line);
      },
      sum);
  ASSERT_GT(lines.size(), 1u) << "what was added while it was read, read too";
  std::vector<std::string> again;
  stream.readAgain(stretch, [&](std::string_view line) { again.emplace_back(line); });
  EXPECT_EQ(again, lines);
}

// What another program wrote over or cut away since the first read ends
// the second on 70, still being written, before a line of the block it is
// in; lines of the blocks before it are given.
TEST_F(ListStreamTest, TextWrittenOverOrCutAwayIsRefusedBeforeItsLines) {
  std::string text;
  while (text.size() < 3 * kBlock) text += "FILE.ZIP  a description\r\n";
  const struct {
    const char* name;
    std::size_t at;     // where the text is changed
    bool cut;           // cut there, or one byte written over
  } cases[] = {
      {"in the first block", 10, false},
      {"in the third block", 2 * kBlock + 10, false},
      {"cut in the third block", 2 * kBlock + 10, true},
      {"cut at a block's edge", 2 * kBlock, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ListStream stream(systemFileSystem(), listOf(text), LineForm::kDos);
    StretchSum sum;
    const TextStretch stretch = stream.read(0, [](std::string_view) {}, sum);
    if (c.cut) {
      std::filesystem::resize_file(dir / "FILES.BBS", c.at);
    } else {
      std::fstream(dir / "FILES.BBS", std::ios::binary | std::ios::in | std::ios::out)
          .seekp(static_cast<std::streamoff>(c.at))
          .put('X');
    }
    std::size_t given = 0;
    const auto each = [&](std::string_view line) {
      EXPECT_EQ(line, "FILE.ZIP  a description");
      given += line.size() + 2;
    };
    try {
      stream.readAgain(stretch, each);
      ADD_FAILURE() << "read again whole";
    } catch (const RunError& error) {
      EXPECT_EQ(error.code(), kPermissionDenied);
      EXPECT_EQ(error.cause(), HostCause::kStillBeingWritten);
    }
    EXPECT_LE(given, c.at / kBlock * kBlock) << "no line of the changed block";
    ::close(fd_);
    fd_ = -1;
  }
}

}  // namespace
}  // namespace tamrik
