// The line reader's searches at a block's end, with every read block's last
// byte right before a page no access is allowed to: a search that reads one
// byte past its end stops the test on SIGSEGV in any build, not only under
// a sanitizer. A program of its own, so that no other test's memory is
// placed so.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdlib>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "host/scratch_dir.h"
#include "listtext/line_reader.h"
#include "textfile/text_file.h"

namespace {

constexpr std::size_t kBlock = tamrik::LineReader::kBlockSize;

// The pages a block takes, and the page of no access right behind them.
std::size_t pageSize() { return static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)); }
std::size_t mappedLength() { return (kBlock + pageSize() - 1) / pageSize() * pageSize(); }

// The blocks placed so, each at the end of its pages.
std::mutex guardedLock;
std::array<char*, 64> guarded{};

void* guardedBlock() {
  void* start = ::mmap(nullptr, mappedLength() + pageSize(), PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (start == MAP_FAILED) throw std::bad_alloc();
  char* const guard = static_cast<char*>(start) + mappedLength();
  if (::mprotect(guard, pageSize(), PROT_NONE) != 0) std::abort();
  const std::lock_guard<std::mutex> hold(guardedLock);
  const auto free = std::find(guarded.begin(), guarded.end(), nullptr);
  if (free == guarded.end()) std::abort();
  *free = guard - kBlock;
  return *free;
}

bool releaseGuarded(void* block) {
  const std::lock_guard<std::mutex> hold(guardedLock);
  const auto at = std::find(guarded.begin(), guarded.end(), block);
  if (block == nullptr || at == guarded.end()) return false;
  *at = nullptr;
  ::munmap(static_cast<char*>(block) + kBlock - mappedLength(), mappedLength() + pageSize());
  return true;
}

}  // namespace

void* operator new[](std::size_t size) {
  return size == kBlock ? guardedBlock() : ::operator new(size);
}
void operator delete[](void* block) noexcept {
  if (!releaseGuarded(block)) ::operator delete(block);
}
void operator delete[](void* block, std::size_t) noexcept { operator delete[](block); }

namespace tamrik {
namespace {

// Lines of `length` bytes in all, CR LF included.
std::string filler(std::size_t length) {
  std::string text;
  while (length - text.size() >= 200) text += std::string(98, 'f') + "\r\n";
  return text + std::string(length - text.size() - 2, 'f') + "\r\n";
}

// The list's lines, read whole at once, line by line, and in runs.
std::vector<std::string> linesOf(TextFileTable& files, const std::string& name) {
  files.openInput(name, 1);
  std::string bytes;
  std::vector<std::size_t> ends;
  files.readAllLines(1, bytes, ends);
  files.close(1);
  std::vector<std::string> lines;
  for (std::size_t i = 0, start = 0; i < ends.size(); start = ends[i++])
    lines.push_back(bytes.substr(start, ends[i] - start));
  files.openInput(name, 1);
  std::vector<std::string> oneByOne;
  while (!files.atEnd(1)) oneByOne.push_back(files.readLine(1));
  files.close(1);
  EXPECT_EQ(oneByOne, lines);
  // And with the lines that end in CR LF given in runs, as they lie.
  const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  std::string ended, expected;
  const auto each = [&](std::string_view line) { (ended += line) += "\r\n"; };
  const auto runs = [&](std::string_view run) { ended += run; };
  LineReader(systemFileSystem(), fd, LineForm::kDos).forEachLine(each, runs, "\r\n");
  ::close(fd);
  for (const std::string& line : lines) expected += line + "\r\n";
  EXPECT_EQ(ended, expected);
  return lines;
}

// The first block ends in `tail`, and `rest` follows in the next. A line
// running over the block's end is searched to it in 16, then 8, then one
// byte at a time; a CR as the block's last byte leaves it to the next block
// whether a LF follows.
TEST(BlockEdge, ASearchStopsAtTheBlocksEnd) {
  testing::ScratchDir dir;
  testing::InDirectory inside(dir.path());
  const struct {
    std::string tail, rest;
    std::vector<std::string> last;
  } cases[] = {
      {"x", "yz\r\nNEXT\r\n", {"xyz", "NEXT"}},
      {std::string(7, 'x'), "yz\r\nNEXT\r\n", {std::string(7, 'x') + "yz", "NEXT"}},
      {std::string(15, 'x'), "yz\r\nNEXT\r\n", {std::string(15, 'x') + "yz", "NEXT"}},
      {"xy\r", "\nNEXT\r\n", {"xy", "NEXT"}},
      {"xy\r", "NEXT\r\n", {"xy", "NEXT"}},
      // The second block's lines, from the end of the one over the edge to
      // its own end, 15 bytes past a multiple of 16: a run judged to it.
      {"xyz", "abcdefghijklmno\r\n" + filler(kBlock - 17),
       {std::string(98, 'f'), std::string(117, 'f')}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.tail + c.rest));
    dir.write("FILES.BBS", filler(kBlock - c.tail.size()) + c.tail + c.rest);
    TextFileTable files(systemFileSystem());
    const std::vector<std::string> lines = linesOf(files, "FILES.BBS");
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(std::vector<std::string>(lines.end() - 2, lines.end()), c.last);
  }
}

}  // namespace
}  // namespace tamrik
