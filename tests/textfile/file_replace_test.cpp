#include "textfile/file_replace.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "errors/run_error.h"
#include "textfile/faulty_file_system.h"
#include "textfile/scratch_dir.h"

namespace tamrik {
namespace {

// An ACL in the kernel's form: its header, then each entry as tag,
// permissions and id.
std::string acl(std::initializer_list<std::pair<unsigned, unsigned>> entries,
                const std::string& header = std::string("\x02\0\0\0", 4)) {
  std::string text = header;
  for (const auto& [tag, permissions] : entries) {
    text += static_cast<char>(tag & 0xFF);
    text += static_cast<char>(tag >> 8);
    text += static_cast<char>(permissions);
    text += '\0';
    text += std::string("\x10\x27\0\0", 4);  // id 10000
  }
  return text;
}

// The owning group's entry (tag 4) loses its permissions, and only it; a
// form other than version 2's, or not whole entries, is not known.
TEST(OwningGroupOfAnAcl, IsEmptiedInTheKernelsFormAlone) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {acl({{0x01, 6}, {0x04, 6}, {0x08, 4}, {0x20, 4}}),
       acl({{0x01, 6}, {0x04, 0}, {0x08, 4}, {0x20, 4}})},
      // A tag whose high byte is set is another tag.
      {acl({{0x0104, 6}, {0x04, 7}}), acl({{0x0104, 6}, {0x04, 0}})},
      {acl({}), acl({})},
      {acl({{0x04, 6}}).substr(0, 11), std::nullopt},
      {acl({{0x04, 6}}) + "\x04", std::nullopt},
      {std::string("\x02\0\0", 3), std::nullopt},
      {"", std::nullopt},
      {acl({{0x04, 6}}, std::string("\x01\0\0\0", 4)), std::nullopt},
      {acl({{0x04, 6}}, std::string("\x02\0\0\x01", 4)), std::nullopt},
  };
  for (const auto& [given, emptied] : cases) {
    SCOPED_TRACE(::testing::PrintToString(given));
    std::string value = given;
    EXPECT_EQ(withoutOwningGroup(value), emptied.has_value());
    EXPECT_EQ(value, emptied.value_or(given));
  }
}

// The host's calls with writes that take nothing, truncations that fail,
// or reads of nothing that fail, as a row asks; each counted.
class StrictHost : public testing::FaultyFileSystem {
 public:
  bool writesTakeNothing = false;
  int writes = 0, truncations = 0, readsOfNothing = 0;
  long write(int fd, const void* data, std::size_t size) override {
    ++writes;
    if (writesTakeNothing) return 0;
    return FaultyFileSystem::write(fd, data, size);
  }
  int truncate(int, off_t) override {
    ++truncations;
    return -EIO;
  }
  long pread(int fd, void* data, std::size_t size, off_t offset) override {
    if (size == 0) return ++readsOfNothing, -EIO;
    return FaultyFileSystem::pread(fd, data, size, offset);
  }
};

// A replacement makes no call it does not need, so none can fail it: no
// truncation where the text ends in data, no read of nothing at a part's
// end; and a disk that takes nothing ends it as a full one, the file whole.
TEST(FileReplacement, MakesNoCallItNeedsNotAndEndsOnADiskThatTakesNothing) {
  testing::ScratchDir dir;
  dir.write("FILES.BBS", "A\r\n");
  const int fd = ::open((dir / "FILES.BBS").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  FileStatus list;
  ASSERT_EQ(systemFileSystem().status(fd, list), 0);
  {
    StrictHost fs;
    const TextPart parts[] = {{{}, fd, 0, 3}, {"B\r\n"}};
    replaceFile(fs, dir / "FILES.BBS", fd, list, parts);
    EXPECT_EQ(dir.read("FILES.BBS"), "A\r\nB\r\n");
    EXPECT_EQ(fs.truncations, 0);
    EXPECT_EQ(fs.readsOfNothing, 0);
  }
  ::close(fd);
  const int again = ::open((dir / "FILES.BBS").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_EQ(systemFileSystem().status(again, list), 0);
  StrictHost full;
  full.writesTakeNothing = true;
  try {
    replaceFile(full, dir / "FILES.BBS", again, list, "C\r\n");
    ADD_FAILURE() << "a replacement the disk took nothing of";
  } catch (const RunError& error) {
    EXPECT_EQ(error.code(), kDiskFull);
  }
  EXPECT_EQ(full.writes, 1) << "not asked again";
  EXPECT_EQ(dir.read("FILES.BBS"), "A\r\nB\r\n");
  std::vector<std::string> names;
  systemFileSystem().listDirectory(dir.path(), names);
  EXPECT_EQ(names, std::vector<std::string>{"FILES.BBS"}) << "nothing left beside it";
  ::close(again);
}

}  // namespace
}  // namespace tamrik
