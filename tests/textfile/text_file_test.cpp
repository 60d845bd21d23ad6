#include "textfile/text_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "append/file_replace.h"
#include "append/source_mark.h"
#include "append/writing_position.h"
#include "errors/error_of.h"
#include "errors/run_error.h"
#include "host/faulty_file_system.h"
#include "host/held_lock.h"
#include "host/scratch_dir.h"

namespace tamrik {
namespace {

using testing::Call;
using testing::errorOf;
using testing::FaultyFileSystem;
using testing::HeldLock;
using testing::InDirectory;
using testing::LockKind;
using testing::ScratchDir;
using testing::SleepsCounted;

std::vector<std::string> readAll(TextFileTable& files, const std::string& name) {
  files.openInput(name, 1);
  std::vector<std::string> lines;
  while (!files.atEnd(1)) lines.push_back(files.readLine(1));
  files.close(1);
  return lines;
}

struct TextFileTest : ::testing::Test {
  ScratchDir dir;
  InDirectory inside{dir.path()};
  TextFileTable files{systemFileSystem()};
};

TEST_F(TextFileTest, ReadingLines) {
  // A list with a CR anywhere is in DOS form: CR LF, a CR alone and a LF
  // alone each end a line.
  using Lines = std::vector<std::string>;
  const std::pair<std::string, Lines> cases[] = {
      {"A\r\nB\r\n", {"A", "B"}},
      {"A\r\nB", {"A", "B"}},
      {"A\rB\r", {"A", "B"}},
      {"A\r\r\n", {"A", ""}},
      {"A\r\n\r\n", {"A", ""}},
      {"A\r\nB\nC\n", {"A", "B", "C"}},  // a Unix tool added to a DOS list
      {"A\nB\r", {"A", "B"}},
      {"A\n\rB\r\n", {"A", "", "B"}},
      {std::string("A\0B\r\n", 5), {"AB"}},
      {std::string("A\0\0\x01" "C\0\xff" "B\r\n", 10), {"A\x01" "C\xff" "B"}},  // only NULs go
      {"", {}},
      {"\n\r", {"", ""}},
      {"  \tA  \r\n", {"  \tA  "}},
      // A Ctrl-Z ends the line it stands in, with a line end right after
      // it, and is dropped; what follows is read on.
      {"OLD.ARJ  a\r\n\x1ANEW.ARJ  b\n", {"OLD.ARJ  a", "NEW.ARJ  b"}},
      {"A\r\n\x1A" "B\r\n", {"A", "B"}},
      {"\x1ALATE.ARJ  x\r\n", {"LATE.ARJ  x"}},
      {"A\x1A" "B\r\n", {"A", "B"}},
      {"A\x1A\r\nB\r\n", {"A", "B"}},
      {"A\x1A\r\n\r\nB\r\n", {"A", "", "B"}},
      {"A\r\n\x1A\rB\r\n", {"A", "B"}},
      {"A\r\n\x1A\x1A\x1A", {"A"}},
      {"A\r\n\x1A\x1A" "B\r\n\x1A\r\nC", {"A", "B", "C"}},
      {"A\r\n\r\n\x1A", {"A", ""}},
      {"\x1A", {}},
      {"\x1A\r\n\x1A\n", {}},
      // Behind dropped NUL bytes it still stands at the line's start.
      {std::string("A\r\n\0\x1A\r\nB\r\n", 9), {"A", "B"}},
  };
  for (const auto& [bytes, lines] : cases) {
    dir.write("FILES.BBS", bytes);
    EXPECT_EQ(readAll(files, "FILES.BBS"), lines) << ::testing::PrintToString(bytes);
  }
}

TEST_F(TextFileTest, ReadingUnixFormLines) {
  // A LF and no CR: lines end at each LF.
  using Lines = std::vector<std::string>;
  const std::string overLimit(kMaxStringLength, 'x');
  const std::pair<std::string, Lines> cases[] = {
      {"A\nB\n", {"A", "B"}},
      {"A\nB", {"A", "B"}},
      {"\n", {""}},
      {"A\n\nB\n", {"A", "", "B"}},
      {std::string("A\0B\nC\n", 6), {"AB", "C"}},
      {"A\n\x1A" "B\n", {"A", "B"}},
      {"A\nB\x1A\nC\n", {"A", "B", "C"}},
      {"A\nB\x1A", {"A", "B"}},
      {std::string(600, 'u') + "\n" + std::string(510, 'v') + "\nW\n",
       {std::string(600, 'u'), std::string(510, 'v'), "W"}},
      {"A\n\x1A" "B\r\n", {"A", "B"}},  // the CR behind the Ctrl-Z makes it DOS form
      {"A", {"A"}},
  };
  for (const auto& [bytes, lines] : cases) {
    dir.write("FILES.BBS", bytes);
    EXPECT_EQ(readAll(files, "FILES.BBS"), lines) << ::testing::PrintToString(bytes);
  }
  // Lines added later are read in the form the list was read in: a CR
  // stays in a Unix-form line.
  dir.write("FILES.BBS", "A\rB\n");
  files.openInput("FILES.BBS", 1, LineForm::kUnix);
  EXPECT_EQ(files.readLine(1), "A\rB");
  files.close(1);
  dir.write("FILES.BBS", "A\n" + overLimit + "\n");
  files.openInput("FILES.BBS", 1);
  EXPECT_EQ(files.readLine(1), "A");
  EXPECT_EQ(errorOf([&] { files.readLine(1); }), kIllegalFunctionCall) << "the line-length limit";
  files.close(1);
}

// Lines of 100 bytes, CR LF included, and one shorter, `length` bytes in all.
std::string filler(std::size_t length) {
  std::string text;
  while (length - text.size() >= 200) text += std::string(98, 'f') + "\r\n";
  return text + std::string(length - text.size() - 2, 'f') + "\r\n";
}

std::vector<std::string> lastLines(std::vector<std::string> lines, std::size_t count) {
  return {lines.end() - static_cast<long>(count), lines.end()};
}

TEST_F(TextFileTest, LinesAcrossBlocks) {
  constexpr std::size_t kBlock = LineReader::kBlockSize;
  const std::string long600(600, 'x');
  const std::string crLast(510, 'y');  // its CR is a block's last byte, its LF the next one's first
  const std::string text = filler(kBlock - 300) + long600 + "\r\n" + filler(kBlock - 813) +
                           crLast + "\r\nNEXT\r\n";
  ASSERT_EQ(text.find(crLast) + crLast.size(), 2 * kBlock - 1);
  dir.write("FILES.BBS", text);
  const std::vector<std::string> lines = readAll(files, "FILES.BBS");
  EXPECT_NE(std::find(lines.begin(), lines.end(), long600), lines.end());
  EXPECT_EQ(lastLines(lines, 2), (std::vector<std::string>{crLast, "NEXT"}));
  dir.write("FILES.BBS", filler(kBlock - 512) + std::string(510, 'z') + "\r\n" + "A\r\n");
  EXPECT_EQ(lastLines(readAll(files, "FILES.BBS"), 2),
            (std::vector<std::string>{std::string(510, 'z'), "A"}));
  // A CR alone as a block's last byte ends its line; the next block's
  // first byte begins the next one.
  dir.write("FILES.BBS", filler(kBlock - 512) + std::string(511, 'w') + "\r" + "B\r\n");
  EXPECT_EQ(lastLines(readAll(files, "FILES.BBS"), 2),
            (std::vector<std::string>{std::string(511, 'w'), "B"}));
}

// Reads of the list's descriptor give `chunks` in turn, whatever the file
// holds, as a terminal does: an empty one is an end (a Ctrl-D), and the
// next read would wait for more typing.
class ChunkedReads : public FaultyFileSystem {
 public:
  explicit ChunkedReads(std::vector<std::string> chunks) : chunks_(std::move(chunks)) {}
  long read(int, void* data, std::size_t size) override {
    if (next_ == chunks_.size()) return 0;
    const std::string& chunk = chunks_[next_++];
    const std::size_t n = std::min(size, chunk.size());
    std::copy_n(chunk.data(), n, static_cast<char*>(data));
    return static_cast<long>(n);
  }

 private:
  std::vector<std::string> chunks_;
  std::size_t next_ = 0;
};

// The first end of the file ends the reading: nothing after it is asked
// for, line by line or all at once. Reads of one byte are lines' bytes.
TEST_F(TextFileTest, TheFirstEndOfTheFileEndsTheReading) {
  using Lines = std::vector<std::string>;
  const std::pair<std::vector<std::string>, Lines> cases[] = {
      {{"A\r\n", "", "B\r\n"}, {"A"}},
      {{"A", "", "B\r\n"}, {"A"}},
      {{"", "B\r\n"}, {}},
      {{"A", "\r", "\n", "B"}, {"A", "B"}},
  };
  dir.write("FILES.BBS", "");
  for (const auto& [chunks, lines] : cases) {
    SCOPED_TRACE(::testing::PrintToString(chunks));
    ChunkedReads oneByOne(chunks);
    TextFileTable byLine(oneByOne);
    EXPECT_EQ(readAll(byLine, "FILES.BBS"), lines);
    ChunkedReads allAtOnce(chunks);
    TextFileTable whole(allAtOnce);
    whole.openInput("FILES.BBS", 1);
    std::string bytes;
    std::vector<std::size_t> ends;
    whole.readAllLines(1, bytes, ends);
    whole.close(1);
    Lines taken;
    for (std::size_t i = 0, start = 0; i < ends.size(); start = ends[i++])
      taken.push_back(bytes.substr(start, ends[i] - start));
    EXPECT_EQ(taken, lines);
  }
}

TEST_F(TextFileTest, ReadErrors) {
  dir.write("FILES.BBS", "");
  files.openInput("FILES.BBS", 1);
  EXPECT_EQ(errorOf([&] { files.readLine(1); }), kInputPastEndOfFile);
  EXPECT_EQ(errorOf([&] { files.writeLine(1, "x"); }), kBadFileMode);
  EXPECT_EQ(errorOf([&] { files.openInput("FILES.BBS", 1); }), kFileAlreadyOpen);
  files.close(1);
  EXPECT_EQ(errorOf([&] { files.atEnd(1); }), kBadFileNameOrNumber);
  EXPECT_EQ(errorOf([&] { files.readLine(2); }), kBadFileNameOrNumber);
  files.close(1);  // a free number is ignored
  // The numbers are 1 to 255.
  for (const int number : {-1, 0, 256}) {
    EXPECT_EQ(errorOf([&] { files.openInput("FILES.BBS", number); }), kBadFileNameOrNumber)
        << number;
    EXPECT_EQ(errorOf([&] { files.atEnd(number); }), kBadFileNameOrNumber) << number;
    files.close(number);
  }
  files.openInput("FILES.BBS", 255);
  EXPECT_TRUE(files.atEnd(255));
  files.rollBack(255);  // no append: closed, as close does
  EXPECT_EQ(errorOf([&] { files.atEnd(255); }), kBadFileNameOrNumber);

  files.openOutput("OUT.BBS", 2);
  EXPECT_EQ(errorOf([&] { files.atEnd(2); }), kBadFileMode);
  EXPECT_EQ(errorOf([&] { files.readLine(2); }), kInputPastEndOfFile);
  EXPECT_EQ(errorOf([&] { files.syncAppend(2); }), kBadFileMode) << "no append";
  EXPECT_EQ(errorOf([&] { files.openAppend("out.bbs", 3); }), kFileAlreadyOpen)
      << "the same normalised name under another number";
  files.closeAll();
}

// Standard input closed for the length of a scope, so that the next
// descriptor opened is 0.
class StandardInputClosed {
 public:
  StandardInputClosed() : saved_(::fcntl(0, F_DUPFD_CLOEXEC, 3)) { ::close(0); }
  ~StandardInputClosed() {
    if (saved_ < 0) return;
    ::dup2(saved_, 0);
    ::close(saved_);
  }
  StandardInputClosed(const StandardInputClosed&) = delete;
  StandardInputClosed& operator=(const StandardInputClosed&) = delete;

 private:
  int saved_;
};

bool descriptorZeroOpen() { return ::fcntl(0, F_GETFD) != -1; }

// Opens give the lowest descriptor free, as an open that holds no other
// on its way does: with standard input closed, 0.
class LowestDescriptors : public FaultyFileSystem {
 public:
  int open(const std::string& path, int flags, mode_t mode) override {
    const int fd = FaultyFileSystem::open(path, flags, mode);
    if (fd < 0) return fd;
    const int lowest = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    const int error = errno;
    ::close(fd);
    return lowest >= 0 ? lowest : -error;
  }
};

// A run whose standard input was closed may have a list open as
// descriptor 0: it is read, written, rolled back and closed as any other.
TEST_F(TextFileTest, AListAtDescriptorZeroIsOneAsAnyOther) {
  dir.write("FILES.BBS", "A\r\n");
  LowestDescriptors fs;
  const StandardInputClosed closed;
  {
    TextFileTable table(fs);
    table.openInput("FILES.BBS", 1);
    ASSERT_EQ(table.file(1).handle, 0);
    EXPECT_EQ(table.readLine(1), "A");
  }
  EXPECT_FALSE(descriptorZeroOpen()) << "closed as the table goes";
  TextFileTable table(fs);
  table.openOutput("OUT.BBS", 1);
  ASSERT_EQ(table.file(1).handle, 0);
  table.writeLine(1, "B");
  table.close(1);
  EXPECT_FALSE(descriptorZeroOpen());
  const TextFileTable::LookedAt looked = table.lookBeforeAppend("FILES.BBS", 1);
  EXPECT_EQ(looked.fd, 0);
  if (looked.fd >= 0) fs.close(looked.fd);
  table.openAppend("FILES.BBS", 1);
  ASSERT_EQ(table.file(1).handle, 0);
  table.writeLine(1, "C");
  table.close(1);
  EXPECT_FALSE(descriptorZeroOpen());
  table.openAppend("FILES.BBS", 1);
  ASSERT_EQ(table.file(1).handle, 0);
  table.writeLine(1, "D");
  table.syncAppend(1);
  table.rollBack(1);
  EXPECT_FALSE(descriptorZeroOpen());
  EXPECT_EQ(dir.read("OUT.BBS"), "B\r\n");
  EXPECT_EQ(dir.read("FILES.BBS"), "A\r\nC\r\n");
  EXPECT_FALSE(dir.exists("FILES.BBS.tamrik-undo"));
  // Denied read and write, the list is opened for writing alone, to tell
  // a read-only one, and closed again.
  LowestDescriptors readOnly;
  readOnly.failAt(Call::kOpen, 1, EACCES);
  TextFileTable denied(readOnly);
  EXPECT_EQ(errorOf([&] { denied.openAppend("FILES.BBS", 1); }), kPathFileAccessError);
  EXPECT_FALSE(descriptorZeroOpen());
}

TEST_F(TextFileTest, LineLimits) {
  dir.write("FILES.BBS", std::string(32766, 'a') + "\r\n");
  EXPECT_EQ(readAll(files, "FILES.BBS")[0].size(), 32766u);
  dir.write("FILES.BBS", std::string(32767, 'a') + "\r\n");
  files.openInput("FILES.BBS", 1);
  EXPECT_EQ(errorOf([&] { files.readLine(1); }), kIllegalFunctionCall);
  files.close(1);
  // The same limit where a whole list is read at once, a block at a time,
  // for lines that lie within one block.
  for (const LineForm form : {LineForm::kDos, LineForm::kUnix}) {
    const std::string lineEnd(lineEndOf(form));
    for (const std::size_t length : {std::size_t{32766}, std::size_t{32767}}) {
      dir.write("FILES.BBS", "A" + lineEnd + std::string(length, 'a') + lineEnd + "B" + lineEnd);
      files.openInput("FILES.BBS", 1);
      std::string bytes;
      std::vector<std::size_t> ends;
      const int error = errorOf([&] { files.readAllLines(1, bytes, ends); });
      files.close(1);
      EXPECT_EQ(error, length < kMaxStringLength ? 0 : kIllegalFunctionCall) << length;
      if (error == 0) {
        EXPECT_EQ(ends, (std::vector<std::size_t>{1, 1 + length, 2 + length}));
      }
    }
  }
}

TEST_F(TextFileTest, OpenErrors) {
  dir.makeDirectory("AREA/FILES.BBS");
  ASSERT_EQ(::mkfifo((dir / "FIFO").c_str(), 0600), 0);
  dir.write("PLAIN", "x");
  const std::pair<std::string, int> inputs[] = {
      {"NOWHERE\\FILES.BBS", kPathNotFound},
      {"MISSING.BBS", kFileNotFound},
      {"AREA\\FILES.BBS", kPathFileAccessError},
      {"FIFO", kPathFileAccessError},
      {"/dev/zero", kPathFileAccessError},
      {"PLAIN\\FILES.BBS", kPathNotFound},
      {"D:\\FILES.BBS", kPathNotFound},
  };
  for (const auto& input : inputs) {
    const std::string& name = input.first;
    const int number = input.second;
    EXPECT_EQ(errorOf([&] { files.openInput(name, 1); }), number) << name;
    EXPECT_EQ(errorOf([&] { files.openAppend(name, 1); }),
              number == kFileNotFound ? 0 : number)
        << name;
    files.closeAll();
  }
  EXPECT_FALSE(dir.exists("FIFO.BBS"));
  EXPECT_TRUE(dir.exists("MISSING.BBS")) << "created by the append open";
}

// A system file system of its own, for the links its drive roots bound
// to go with it.
struct OwnSystem {
  std::unique_ptr<FileSystem> system = systemFileSystemOpeningBy(::openat);
};

// The host's calls, with those of chosen kinds on chosen paths failing:
// a disk or a file system in user space failing one place, or a directory
// changed between two looks at it.
class PathsFail : private OwnSystem, public FaultyFileSystem {
 public:
  struct Fault {
    Call call;
    std::string path;
    int error;
    int nth = 0;  // that call alone, as a failure that passes; 0: each one
  };
  explicit PathsFail(std::vector<Fault> faults)
      : FaultyFileSystem(*system), faults_(std::move(faults)) {}
  int open(const std::string& path, int flags, mode_t mode) override {
    const int error = failure(Call::kOpen, path);
    return error != 0 ? -error : FaultyFileSystem::open(path, flags, mode);
  }
  int statusOf(const std::string& path, FileStatus& out) override {
    const int error = failure(Call::kStatusOf, path);
    return error != 0 ? -error : FaultyFileSystem::statusOf(path, out);
  }
  int listDirectory(const std::string& path, std::vector<std::string>& names) override {
    const int error = failure(Call::kList, path);
    return error != 0 ? -error : FaultyFileSystem::listDirectory(path, names);
  }
  // A root is bounded after a look at it through these calls.
  int boundLinksWithin(const std::string& root) override {
    FileStatus status;
    if (const int rc = statusOf(root, status); rc < 0) return rc;
    return system->boundLinksWithin(root);
  }

 private:
  int failure(Call call, const std::string& path) {
    const int nth = ++calls_[{call, path}];
    for (const Fault& fault : faults_)
      if (fault.call == call && fault.path == path && (fault.nth == 0 || fault.nth == nth))
        return fault.error;
    return 0;
  }
  std::vector<Fault> faults_;
  std::map<std::pair<Call, std::string>, int> calls_;
};

// How a case opens its list: for input, output or an append, or the look
// before an append.
enum class Open { kInput, kOutput, kAppend, kLook };

// A failed open names the first place on the way to the list that is not
// as it should be, and why; the place as far as the lookup got where
// nothing more can be said.
TEST_F(TextFileTest, AFailedOpenNamesWhereAndWhy) {
  dir.write("Area/FILES.BBS", "A\r\n");
  dir.write("Area/sub/FILES.BBS", "A\r\n");
  dir.write("notes", "not a directory\n");
  dir.write("root/FILES.BBS", "A\r\n");
  ASSERT_EQ(::symlink("../Area", (dir / "root/out").c_str()), 0);
  ASSERT_EQ(::mkfifo((dir / "FIFO").c_str(), 0600), 0);
  ASSERT_EQ(::symlink("Area", (dir / "link").c_str()), 0);
  const std::string& top = dir.path();
  using Fault = PathsFail::Fault;
  using text_file_step::Step;
  constexpr Step kInput = text_file_step::kOpenInput, kOutput = text_file_step::kOpenOutput,
                 kAppend = text_file_step::kOpenAppend;
  const struct {
    const char* what;
    std::string name;
    std::string drives;
    std::vector<Fault> faults;
    int error;  // 0: opened
    Step step;
    std::string place;  // in the scratch directory
    HostCause cause;
    Open how = Open::kInput;
  } cases[] = {
      // The listing that failed the lookup works the second time.
      {"a lookup that failed, then found the list", "area\\FILES.BBS", "",
       {{Call::kList, top, EACCES, 1}}, kPathFileAccessError, kInput, "Area/FILES.BBS",
       HostCause::kPermissionDenied},
      {"a lookup that failed, then found its directory alone", "area\\NEW.BBS", "",
       {{Call::kList, top, EACCES, 1}}, kPathFileAccessError, kInput, "Area/NEW.BBS",
       HostCause::kNoSuchFile},
      {"a missing list", "area\\NEW.BBS", "", {}, kFileNotFound, kInput, "Area/NEW.BBS",
       HostCause::kNoSuchFile},
      {"a list that could not be examined, opened", "area\\FILES.BBS", "",
       {{Call::kStatusOf, dir / "Area/FILES.BBS", EPERM}}, 0, kInput, "", HostCause::kNone},
      {"a missing list's directory that could not be examined", "area\\NEW.BBS", "",
       {{Call::kStatusOf, dir / "Area", EPERM}}, kPathFileAccessError, kInput, "Area",
       HostCause::kNotPermitted},
      {"the same, for output", "area\\NEW.BBS", "", {{Call::kStatusOf, dir / "Area", EPERM}},
       kPathFileAccessError, kOutput, "Area", HostCause::kNotPermitted, Open::kOutput},
      {"the same, looked at before an append", "area\\NEW.BBS", "",
       {{Call::kStatusOf, dir / "Area", EPERM}}, kPathFileAccessError, kAppend, "Area",
       HostCause::kNotPermitted, Open::kLook},
      {"a missing directory that could not be examined", "MISSING\\FILES.BBS", "",
       {{Call::kStatusOf, dir / "MISSING", EPERM}}, kPathNotFound, kInput, "MISSING",
       HostCause::kNoSuchDirectory},
      {"a drive root below a file", "C:\\FILES.BBS", "C=" + dir / "notes/root", {},
       kPathNotFound, kInput, "notes", HostCause::kNotADirectory},
      {"a missing drive root", "C:\\FILES.BBS", "C=" + dir / "gone/root", {}, kPathNotFound,
       kInput, "gone", HostCause::kNoSuchDirectory},
      {"a missing drive root below a directory that could not be examined", "C:\\FILES.BBS",
       "C=" + dir / "gone/root", {{Call::kStatusOf, top, EPERM}}, kPathNotFound, kInput,
       "gone/root", HostCause::kNoSuchDirectory},
      {"a drive root that could not be examined", "C:\\FILES.BBS", "C=" + dir / "root",
       {{Call::kStatusOf, dir / "root", EPERM}}, kPathFileAccessError, kInput, "root",
       HostCause::kNotPermitted},
      {"a host path, whatever the root of drive C", dir / "Area/FILES.BBS",
       "C=" + dir / "gone/root", {}, 0, kInput, "", HostCause::kNone},
      {"a link below a drive root that leads out of it", "C:\\OUT\\SUB\\FILES.BBS",
       "C=" + dir / "root", {}, kPathFileAccessError, kInput, "root/out",
       HostCause::kRefusedLink},
      // A part the walk may not reach is a refused link only where it is one.
      {"a list denied below a directory denied", "area\\FILES.BBS", "",
       {{Call::kOpen, dir / "Area/FILES.BBS", EACCES}, {Call::kStatusOf, dir / "Area", EACCES}},
       kPathFileAccessError, kInput, "Area/FILES.BBS", HostCause::kPermissionDenied},
      {"a list input may not open", "area\\FILES.BBS", "",
       {{Call::kOpen, dir / "Area/FILES.BBS", EPERM}}, kPathFileAccessError, kInput,
       "Area/FILES.BBS", HostCause::kNotPermitted},
      {"a list output may not open", "area\\FILES.BBS", "",
       {{Call::kOpen, dir / "Area/FILES.BBS", EPERM}}, kPathFileAccessError, kOutput,
       "Area/FILES.BBS", HostCause::kNotPermitted, Open::kOutput},
      {"a missing list, looked at before an append", "area\\NEW.BBS", "", {}, 0, kAppend, "",
       HostCause::kNone, Open::kLook},
      {"a list the look before an append may not open", "area\\FILES.BBS", "",
       {{Call::kOpen, dir / "Area/FILES.BBS", EPERM}}, kPathFileAccessError, kAppend,
       "Area/FILES.BBS", HostCause::kNotPermitted, Open::kLook},
      // Only an append asks whether the list is read-only.
      {"a list output may not open but to write", "area\\FILES.BBS", "",
       {{Call::kOpen, dir / "Area/FILES.BBS", EACCES, 1}}, kPathFileAccessError, kOutput,
       "Area/FILES.BBS", HostCause::kPermissionDenied, Open::kOutput},
      {"a list an append may not open but to write", "area\\FILES.BBS", "",
       {{Call::kOpen, dir / "Area/FILES.BBS", EACCES, 1}}, kPathFileAccessError, kAppend,
       "Area/FILES.BBS", HostCause::kPermissionDenied, Open::kAppend},
      {"a list that may be neither read nor written, below a link the walk refused",
       "link\\FILES.BBS", "",
       {{Call::kOpen, dir / "link/FILES.BBS", EACCES, 1},
        {Call::kOpen, dir / "link/FILES.BBS", EPERM, 2}, {Call::kStatusOf, dir / "link", EACCES}},
       kPathFileAccessError, kAppend, "link", HostCause::kRefusedLink, Open::kAppend},
      {"a list whose making is not permitted", "area\\NEW.BBS", "",
       {{Call::kOpen, dir / "Area/NEW.BBS", EPERM, 2}}, kPathFileAccessError,
       text_file_step::kCreate, "Area/NEW.BBS", HostCause::kNotPermitted, Open::kOutput},
      // Refused before an open, which could wait on it or wake a writer waiting.
      {"a FIFO, never opened", "FIFO", "", {{Call::kOpen, dir / "FIFO", EIO}},
       kPathFileAccessError, text_file_step::kNotRegular, "FIFO", HostCause::kNotRegularFile},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PathsFail fs(c.faults);
    TextFileTable faulty(fs);
    if (!c.drives.empty()) faulty.setDrives(DriveMap::parse(c.drives));
    try {
      switch (c.how) {
        case Open::kInput: faulty.openInput(c.name, 1); break;
        case Open::kOutput: faulty.openOutput(c.name, 1); break;
        case Open::kAppend: faulty.openAppend(c.name, 1); break;
        case Open::kLook:
          if (const int fd = faulty.lookBeforeAppend(c.name, 1).fd; fd >= 0) fs.close(fd);
          break;
      }
      EXPECT_EQ(c.error, 0) << "opened";
    } catch (const RunError& error) {
      EXPECT_EQ(error.code(), c.error);
      EXPECT_EQ(error.location().step, c.step);
      EXPECT_EQ(error.hostPath(), dir / c.place);
      EXPECT_EQ(error.cause(), c.cause);
    }
    EXPECT_FALSE(dir.exists("Area/NEW.BBS"));
  }
}

TEST_F(TextFileTest, DeviceWords) {
  struct {
    const char* name;
    int input, output, append;
  } cases[] = {
      {"KYBD:\\FILES.BBS", 0, 54, 54}, {"SCRN:\\FILES.BBS", 54, 0, 54},
      {"CONS:\\FILES.BBS", 54, 0, 54}, {"LPT1:\\FILES.BBS", 54, 64, 54},
      {"COM1:\\FILES.BBS", 64, 64, 64}, {"PIPE:\\FILES.BBS", 68, 68, 68},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(errorOf([&] { files.openInput(c.name, 1); }), c.input) << c.name;
    files.closeAll();
    EXPECT_EQ(errorOf([&] { files.openOutput(c.name, 1); }), c.output) << c.name;
    if (c.output == 0) files.writeLine(1, "nothing reaches a screen");
    files.closeAll();
    EXPECT_EQ(errorOf([&] { files.openAppend(c.name, 1); }), c.append) << c.name;
    files.closeAll();
  }
  files.openInput("KYBD:\\FILES.BBS", 1);
  EXPECT_EQ(errorOf([&] { files.atEnd(1); }), kIllegalFunctionCall);
}

TEST_F(TextFileTest, WritingLines) {
  files.openOutput("NEW.BBS", 1);
  files.writeLine(1, "");
  files.writeLine(1, "A\nB\x1A");
  files.writeLine(1, std::string(300, 'w'));
  files.close(1);
  EXPECT_EQ(dir.read("NEW.BBS"), "\r\nA\nB\x1A\r\n" + std::string(300, 'w') + "\r\n");

  dir.write("OLD.BBS", "old text\r\n");
  files.openOutput("old.bbs", 1);
  files.close(1);
  EXPECT_EQ(dir.read("OLD.BBS"), "") << "an output open and close empties the file";
  files.openOutput("EMPTY.BBS", 1);
  files.close(1);
  EXPECT_EQ(dir.read("EMPTY.BBS"), "");
  struct stat made {};
  ASSERT_EQ(::stat((dir / "EMPTY.BBS").c_str(), &made), 0);
  EXPECT_EQ(made.st_mode & 07777, 0666 & ~systemFileSystem().creationMask())
      << "made as any program's new file";
  files.openOutput("LAST.BBS", 255);
  files.writeLine(255, "x");
  files.closeAll();
  EXPECT_EQ(dir.read("LAST.BBS"), "x\r\n") << "the last number's file closed too";
  // A line end the buffer's edge splits: its last byte is written too.
  files.openOutput("FULL.BBS", 1);
  files.writeLine(1, std::string(TextFile::kBufferSize - 1, 'x'));
  files.close(1);
  EXPECT_EQ(dir.read("FULL.BBS"), std::string(TextFile::kBufferSize - 1, 'x') + "\r\n");
}

// A list cut short between its size and the Ctrl-Z search: what the
// search reads is all there is, and the writing position is at its end.
TEST(WritingPosition, AListShorterThanItsSizeSaidEndsTheSearch) {
  const std::string list = "OLD\r\n";
  const auto cutShort = [&](char* data, std::size_t size, off_t offset) -> long {
    const auto at = static_cast<std::size_t>(offset);
    if (at >= list.size()) return 0;
    const std::size_t n = std::min(size, list.size() - at);
    std::copy_n(list.data() + at, n, data);
    return static_cast<long>(n);
  };
  const WritingPosition at = findWritingPosition(cutShort, 50, LineForm::kUnix);
  EXPECT_EQ(at.writeStart, 5);
  EXPECT_EQ(at.form, LineForm::kDos);
  EXPECT_FALSE(at.needsLineEnd);

  // Cut short after the Ctrl-Z search, the text before the writing position
  // comes up short: the first read that gives nothing ends the search on
  // EIO (the stand-in gives ENOSPC at its hundredth, where it would not).
  // The second list's last line end is a LF a longest line away from its
  // end, whose CR is read alone, last: only that read comes up short.
  const std::string lists[] = {"OLD\r\n" + std::string(300, 'x') + "\r\n",
                               "OLD\r\n" + std::string(32769, 'x')};
  for (const std::string& longer : lists) {
    SCOPED_TRACE(longer.size());
    int reads = 0;
    const auto cutAfterTheSearch = [&](char* data, std::size_t size, off_t offset) -> long {
      const auto from = static_cast<std::size_t>(offset);
      if (++reads > 1 && (size == 1 || longer.size() < 1000)) return reads < 100 ? 0 : -ENOSPC;
      const std::size_t n = std::min(size, longer.size() - from);
      std::copy_n(longer.data() + from, n, data);
      return static_cast<long>(n);
    };
    EXPECT_EQ(errorOf([&] {
                findWritingPosition(cutAfterTheSearch, static_cast<off_t>(longer.size()),
                                    LineForm::kDos);
              }),
              kDeviceIoError);
  }
}

// The last line end found where the search's blocks put it: a CR as a
// block's first byte, and a LF a longest line away from the end whose CR
// is the list's first byte.
TEST(WritingPosition, TheLastLineEndAtTheSearchsEdges) {
  const std::string lists[] = {"A\n\r" + std::string(4095, 'x'),
                               "\r\n" + std::string(32769, 'x')};
  for (const std::string& list : lists) {
    SCOPED_TRACE(list.size());
    const auto read = [&](char* data, std::size_t size, off_t offset) -> long {
      const std::size_t at = std::min(static_cast<std::size_t>(offset), list.size());
      const std::size_t n = std::min(size, list.size() - at);
      std::copy_n(list.data() + at, n, data);
      return static_cast<long>(n);
    };
    const WritingPosition at =
        findWritingPosition(read, static_cast<off_t>(list.size()), LineForm::kUnix);
    EXPECT_EQ(at.form, LineForm::kDos);
    EXPECT_TRUE(at.needsLineEnd);
  }
}

// Each read of the search failing in turn, with EPERM too (the one failure
// a test of -1 for -errno lets by, as a file system in user space or a
// denying fanotify watch gives it): the search ends on the error. The
// second list's last line end is a LF a longest line away from its end,
// whose CR is read alone.
TEST(WritingPosition, AFailedReadEndsTheSearch) {
  const std::string lists[] = {"OLD\r\n" + std::string(300, 'x') + "\r\n\x1A",
                               "OLD\r\n" + std::string(32769, 'x')};
  for (const std::string& list : lists) {
    for (const int error : {EIO, EPERM}) {
      int reads = 0;
      for (int nth = 1;; ++nth) {
        SCOPED_TRACE(::testing::Message() << list.size() << " bytes, errno " << error
                                          << ", read #" << nth);
        int calls = 0;
        const auto failing = [&](char* data, std::size_t size, off_t offset) -> long {
          if (++calls == nth) return -error;
          const std::size_t at = std::min(static_cast<std::size_t>(offset), list.size());
          const std::size_t n = std::min(size, list.size() - at);
          std::copy_n(list.data() + at, n, data);
          return static_cast<long>(n);
        };
        const int failed = errorOf([&] {
          findWritingPosition(failing, static_cast<off_t>(list.size()), LineForm::kDos);
        });
        if (calls < nth) {
          EXPECT_EQ(failed, 0) << "no read failed";
          break;
        }
        ++reads;
        EXPECT_NE(failed, 0);
      }
      EXPECT_GE(reads, 2) << "the Ctrl-Z search and the text before it";
    }
  }
}

TEST_F(TextFileTest, AppendPositions) {
  const std::string tail100(100, '\x1A');
  std::string zAt500(1000, 'x');
  zAt500[500] = '\x1A';
  const std::string before128 = "A\r\n\x1A" + std::string(200, 'y');
  const std::string t127(127, 't'), t128(128, 't');
  struct {
    std::string before;
    std::string after;  // once "NEW" has been appended
    bool endsMidLine;   // the text before the writing position
  } cases[] = {
      {"", "NEW\r\n", false},
      {"A\r\n", "A\r\nNEW\r\n", false},
      {"A\r\n\x1A", "A\r\nNEW\r\n", false},
      {"A\r\n" + tail100, "A\r\nNEW\r\n" + tail100.substr(5), false},
      {zAt500, zAt500 + "NEW\r\n", true},
      {before128, before128 + "NEW\r\n", true},
      {"A", "ANEW\r\n", true},
      {"A\x1A", "ANEW\r\n", true},
      {"A\r", "A\rNEW\r\n", false},
      {"A\n", "A\nNEW\n", false},
      {"A\nB\r\n", "A\nB\r\nNEW\r\n", false},
      // Only Ctrl-Z and NUL bytes behind the Ctrl-Z are written over; other
      // text there stays whole, behind the new lines.
      {std::string("A\r\n\x1A\0\0", 6), "A\r\nNEW\r\n", false},
      {"OLD\r\n\x1AJUNK\r\nMORE JUNK\r\n", "OLD\r\nNEW\r\n\x1AJUNK\r\nMORE JUNK\r\n", false},
      {"A\r\n\x1A" "B.ZIP  added by a Unix tool\n",
       "A\r\nNEW\r\n\x1A" "B.ZIP  added by a Unix tool\n", false},
      {"A\r\n\x1A\x1AX", "A\r\nNEW\r\n\x1A\x1AX", false},
      {"A\r\n\x1A" + t127, "A\r\nNEW\r\n\x1A" + t127, false},  // 128 from the end
      {"A\r\n\x1A" + t128, "A\r\n\x1A" + t128 + "NEW\r\n", true},  // 129: not looked for
  };
  for (const auto& c : cases) {
    dir.write("FILES.BBS", c.before);
    files.openAppend("FILES.BBS", 1);
    EXPECT_EQ(files.file(1).append->needsLineEnd(), c.endsMidLine);
    files.writeLine(1, "NEW");
    files.close(1);
    EXPECT_EQ(dir.read("FILES.BBS"), c.after) << ::testing::PrintToString(c.before);
  }
  std::remove((dir / "FILES.BBS").c_str());
  files.openAppend("FILES.BBS", 1);
  files.writeLine(1, "NEW");
  files.close(1);
  EXPECT_EQ(dir.read("FILES.BBS"), "NEW\r\n") << "created, then written from position 0";
}

TEST_F(TextFileTest, AppendTakesTheListsFormOrTheLinesForAnEmptyOne) {
  struct {
    std::string before;  // nullopt-like: "missing" for no list
    LineForm lines;
    std::string after;   // once "NEW" has been appended
  } cases[] = {
      {"missing", LineForm::kUnix, "NEW\n"},
      {"missing", LineForm::kDos, "NEW\r\n"},
      {"", LineForm::kUnix, "NEW\n"},
      {"\x1A", LineForm::kUnix, "NEW\n"},
      {"", LineForm::kDos, "NEW\r\n"},
      {"A\n", LineForm::kDos, "A\nNEW\n"},
      {"A\nB", LineForm::kDos, "A\nB\nNEW\n"},
      {"A\n\x1A", LineForm::kDos, "A\nNEW\n"},
      {"A\nB\x1A", LineForm::kDos, "A\nB\nNEW\n"},
      {"A\r\n", LineForm::kUnix, "A\r\nNEW\r\n"},
      {"A\r\nB", LineForm::kUnix, "A\r\nB\r\nNEW\r\n"},
      {"A\r\n\x1A", LineForm::kUnix, "A\r\nNEW\r\n"},
      {"A", LineForm::kUnix, "A\nNEW\n"},  // no line end: the lines' form
      {"A", LineForm::kDos, "A\r\nNEW\r\n"},
      {"A\r\nB\n", LineForm::kDos, "A\r\nB\nNEW\n"},  // the last line end decides
      {"A\nB\r", LineForm::kUnix, "A\nB\rNEW\r\n"},
      {"A\n\x1A" "B\r\n", LineForm::kDos, "A\nNEW\n\x1A" "B\r\n"},
      {"ZZ\n" + std::string(4095, 'q'), LineForm::kDos, "ZZ\n" + std::string(4095, 'q') + "\nNEW\n"},
      {"Z\r\n" + std::string(4095, 'q'), LineForm::kUnix,
       "Z\r\n" + std::string(4095, 'q') + "\r\nNEW\r\n"},
      {"\n" + std::string(9000, 'q'), LineForm::kDos, "\n" + std::string(9000, 'q') + "\nNEW\n"},
      // No line end as far back as a line can be long: the lines' form.
      {"A\r\n" + std::string(40000, 'q'), LineForm::kUnix,
       "A\r\n" + std::string(40000, 'q') + "\nNEW\n"},
  };
  for (const auto& c : cases) {
    std::remove((dir / "FILES.BBS").c_str());
    if (c.before != "missing") dir.write("FILES.BBS", c.before);
    files.openAppend("FILES.BBS", 1, {std::nullopt, 0644, c.lines});
    if (files.file(1).append->needsLineEnd()) files.writeLine(1, "");
    files.writeLine(1, "NEW");
    files.close(1);
    EXPECT_EQ(dir.read("FILES.BBS"), c.after) << ::testing::PrintToString(c.before);
  }
}

TEST_F(TextFileTest, RollBackPutsTheListBackExactly) {
  for (const std::string& before : {std::string("A\r\n\x1A\x1A\x1A"), std::string("A\r\nB"),
                                    std::string("A\r\n\x1AHIDDEN\r\n")}) {
    dir.write("FILES.BBS", before);
    files.openAppend("FILES.BBS", 1);
    for (int i = 0; i < 300; ++i) files.writeLine(1, "an entry that is written");
    files.rollBack(1);
    EXPECT_EQ(dir.read("FILES.BBS"), before);
  }
  files.openAppend("CREATED.BBS", 1);
  files.writeLine(1, "x");
  files.rollBack(1);
  EXPECT_FALSE(dir.exists("CREATED.BBS"));
}

// Whichever call of an append behind text after a Ctrl-Z, or of its
// rollback, fails, the next append finds the list as it was, or puts it
// back: that text once, whole, at the end. Lines shorter than that text
// have it written back partly over its own old place.
TEST_F(TextFileTest, AFailedRollbackBehindACtrlZIsPutBackByTheNextAppend) {
  const std::string before = "OLD\r\n\x1AHIDDEN.ZIP  Behind the end\r\n";
  for (const int lines : {1, 300})
    for (const Call call : {Call::kPwrite, Call::kTruncate, Call::kSync, Call::kWrite})
      for (int nth = 1;; ++nth) {
        dir.write("FILES.BBS", before);
        FaultyFileSystem faulty;
        faulty.failAt(call, nth, EIO);
        {
          TextFileTable failing(faulty);
          try {
            failing.openAppend("FILES.BBS", 1);
            for (int i = 0; i < lines; ++i) failing.writeLine(1, "A");
            failing.syncAppend(1);
            failing.finishAppend(1);
          } catch (const RunError&) {
          }
          failing.rollBack(1);
        }
        files.openAppend("FILES.BBS", 1);
        files.writeLine(1, "NEW");
        files.close(1);
        EXPECT_EQ(dir.read("FILES.BBS"), "OLD\r\nNEW\r\n" + before.substr(5))
            << lines << " lines, call " << static_cast<int>(call) << " #" << nth << " failed";
        EXPECT_FALSE(dir.exists("FILES.BBS.tamrik-undo"));
        if (!faulty.injected()) break;
      }
}

// Lines shorter than the text behind the Ctrl-Z, then more taken meanwhile:
// what a cut keeps of the later ones over that text (their bytes there
// without the list's new size, or with it) is told from another program's.
TEST_F(TextFileTest, LinesTakenMeanwhileOverTheTextBehindACtrlZAreTakenBackOut) {
  const std::string behind = "\x1AHIDDEN.ZIP  Behind the end\r\n";
  const std::string later = "LATER.ZIP  Taken while the run went on";
  const std::string written = "OLD\r\nA\r\n" + later + "\r\n";
  for (const std::string& cutTo :
       {written.substr(0, 5 + behind.size()),
        written.substr(0, 5 + behind.size()) + std::string(written.size() - 5 - behind.size(), '\0'),
        written + behind}) {
    dir.write("FILES.BBS", "OLD\r\n" + behind);
    {
      TextFileTable killed(systemFileSystem());
      killed.openAppend("FILES.BBS", 1);
      killed.writeLine(1, "A");
      killed.syncAppend(1);
      killed.writeLine(1, later);
      killed.syncAppend(1);
      killed.finishAppend(1);
    }  // killed before the journal went
    dir.write("FILES.BBS", cutTo);  // in place: the same file
    files.openAppend("FILES.BBS", 1);
    files.writeLine(1, "NEW");
    files.close(1);
    EXPECT_EQ(dir.read("FILES.BBS"), "OLD\r\nNEW\r\n" + behind)
        << ::testing::PrintToString(cutTo);
    EXPECT_FALSE(dir.exists("FILES.BBS.tamrik-undo"));
  }
}

TEST_F(TextFileTest, AppendCutOffByAKillIsPutBackByTheNextOne) {
  for (const std::string& before : {std::string("OLD\r\n\x1A"), std::string()}) {
    std::remove((dir / "FILES.BBS").c_str());
    if (!before.empty()) dir.write("FILES.BBS", before);
    {
      TextFileTable killed(systemFileSystem());
      killed.openAppend("FILES.BBS", 1);
      for (int i = 0; i < 100; ++i) killed.writeLine(1, "a line cut off");
      killed.syncAppend(1);
      EXPECT_TRUE(dir.exists("FILES.BBS.tamrik-undo"));
    }  // dropped like a killed process: no commit, no rollback
    ASSERT_NE(dir.read("FILES.BBS"), before);
    files.openAppend("FILES.BBS", 1);
    files.writeLine(1, "NEW");
    files.syncAppend(1);
    files.close(1);
    EXPECT_EQ(dir.read("FILES.BBS"), before.substr(0, before.size() ? 5 : 0) + "NEW\r\n");
    EXPECT_FALSE(dir.exists("FILES.BBS.tamrik-undo"));
  }
  dir.write("FILES.BBS", "OLD\r\n");
  dir.write("FILES.BBS.tamrik-undo", "TAMRIK UNDO 1\n0 5");  // cut off while written
  files.openAppend("FILES.BBS", 1);
  files.writeLine(1, "NEW");
  files.syncAppend(1);
  files.close(1);
  EXPECT_EQ(dir.read("FILES.BBS"), "OLD\r\nNEW\r\n") << "a torn journal is dropped";
  EXPECT_FALSE(dir.exists("FILES.BBS.tamrik-undo"));
}

// The host's calls, with the second look at the list opened again once a
// rebuild put a new file under its name failing: the first is the open's
// own, that it is a regular file; the second, that it is the file rebuilt.
class RebuiltListLookFails : public FaultyFileSystem {
 public:
  RebuiltListLookFails(std::string list, int error) : list_(std::move(list)), error_(error) {}
  int exchange(const std::string& a, const std::string& b) override {
    const int rc = FaultyFileSystem::exchange(a, b);
    rebuilt_ = rebuilt_ || rc == 0;
    return rc;
  }
  int rename(const std::string& from, const std::string& to) override {
    const int rc = FaultyFileSystem::rename(from, to);
    rebuilt_ = rebuilt_ || (rc == 0 && to == list_);
    return rc;
  }
  int open(const std::string& path, int flags, mode_t mode) override {
    const int fd = FaultyFileSystem::open(path, flags, mode);
    if (rebuilt_ && path == list_ && fd >= 0 && reopened_ < 0) reopened_ = fd;
    return fd;
  }
  int status(int fd, FileStatus& out) override {
    if (fd == reopened_ && ++looks_ == 2) return -error_;
    return FaultyFileSystem::status(fd, out);
  }

 private:
  std::string list_;
  int error_;
  bool rebuilt_ = false;
  int reopened_ = -1;
  int looks_ = 0;
};

// A look at the list rebuilt without a cut-off append that fails is that
// failure, not another file put under its name; the list stays rebuilt.
TEST_F(TextFileTest, AFailedLookAtTheRebuiltListIsThatFailure) {
  const struct {
    int error;
    int expected;
    HostCause cause;
  } cases[] = {{EIO, kDeviceIoError, HostCause::kIoError},
               {EPERM, kPathFileAccessError, HostCause::kNotPermitted}};
  for (const auto& c : cases) {
    dir.write("FILES.BBS", "OLD\r\n");
    {
      TextFileTable killed(systemFileSystem());
      killed.openAppend("FILES.BBS", 1);
      killed.writeLine(1, "CUT OFF");
      killed.syncAppend(1);
    }  // killed: the journal stays
    std::ofstream(dir / "FILES.BBS", std::ios::app | std::ios::binary) << "LATER\r\n";
    RebuiltListLookFails fs(dir / "FILES.BBS", c.error);
    TextFileTable failing(fs);
    try {
      failing.openAppend("FILES.BBS", 1);
      ADD_FAILURE() << "opened";
    } catch (const RunError& error) {
      EXPECT_EQ(error.code(), c.expected);
      EXPECT_EQ(error.location().step, text_file_step::kOpenAppend);
      EXPECT_EQ(error.cause(), c.cause);
    }
    EXPECT_EQ(dir.read("FILES.BBS"), "OLD\r\nLATER\r\n");
    EXPECT_FALSE(dir.exists("FILES.BBS.tamrik-undo"));
  }
}

// A piece's part past the old end is named before it is written down to a
// single byte: a kill after it leaves nothing of the append behind.
TEST_F(TextFileTest, EveryPieceOfAKilledAppendIsTakenOut) {
  using Pieces = std::vector<std::vector<std::string>>;  // the lines of each sync
  const struct {
    std::string before;
    Pieces pieces;
    std::string after;  // once the next append put NEW in
  } cases[] = {
      // A first piece of one byte.
      {"OLD\n", {{""}}, "OLD\nNEW\n"},
      // A later one of one byte over the old tail and one past it.
      {"OLD\r\n\x1A\x1A\x1A\x1A", {{"A"}, {""}}, "OLD\r\nNEW\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.before) + " " + ::testing::PrintToString(c.pieces));
    dir.write("FILES.BBS", c.before);
    {
      TextFileTable killed(systemFileSystem());
      killed.openAppend("FILES.BBS", 1);
      for (const auto& lines : c.pieces) {
        for (const std::string& line : lines) killed.writeLine(1, line);
        killed.syncAppend(1);
      }
    }  // dropped like a killed process: no commit, no rollback
    files.openAppend("FILES.BBS", 1);
    files.writeLine(1, "NEW");
    files.close(1);
    EXPECT_EQ(dir.read("FILES.BBS"), c.after);
    EXPECT_FALSE(dir.exists("FILES.BBS.tamrik-undo"));
  }
}

TEST_F(TextFileTest, AKilledAppendStandsOnceItsSourceWasEmptied) {
  enum class Since { kNothing, kSourceEmptied, kListSavedAnew };
  for (const Since since : {Since::kNothing, Since::kSourceEmptied, Since::kListSavedAnew}) {
    dir.write("IN.BBS", "A.ZIP x\r\n");
    dir.write("FILES.BBS", "OLD\r\n");
    {
      TextFileTable killed(systemFileSystem());
      killed.openAppend("FILES.BBS", 1, {testing::markOfFile(dir / "IN.BBS")});
      killed.writeLine(1, "A.ZIP x");
      killed.syncAppend(1);
      if (since == Since::kSourceEmptied) dir.write("IN.BBS", "");
    }  // killed before the journal went
    if (since == Since::kListSavedAnew) {
      // An editor's save: the same text in a new file, renamed over the list.
      dir.write("SAVED.BBS", dir.read("FILES.BBS"));
      ASSERT_EQ(std::rename((dir / "SAVED.BBS").c_str(), (dir / "FILES.BBS").c_str()), 0);
    }
    // The next run holds the same source, and judges the journal by it.
    const int source = ::open((dir / "IN.BBS").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(source, 0);
    files.openAppend("FILES.BBS", 1, {std::nullopt, 0644, LineForm::kDos, nullptr, source});
    files.close(1);
    ::close(source);
    EXPECT_EQ(dir.read("FILES.BBS"), since == Since::kNothing ? "OLD\r\n" : "OLD\r\nA.ZIP x\r\n")
        << (since == Since::kNothing ? "the source still holds the entry: the append goes"
            : since == Since::kSourceEmptied ? "the source was emptied: the append stands"
                                             : "the journal says nothing of a new file");
    EXPECT_FALSE(dir.exists("FILES.BBS.tamrik-undo"));
  }
}

TEST_F(TextFileTest, HostFailuresBecomeErrorNumbers) {
  dir.write("FILES.BBS", "A\r\nB\r\n");
  struct {
    Call call;
    int error;
    int expected;
  } reads[] = {
      {Call::kRead, EIO, kDeviceIoError},
      {Call::kRead, EACCES, kPathFileAccessError},
      {Call::kRead, EISDIR, kPathFileAccessError},
  };
  for (const auto& c : reads) {
    FaultyFileSystem fs;
    fs.failAt(c.call, 1, c.error);
    TextFileTable faulty(fs);
    faulty.openInput("FILES.BBS", 1);
    EXPECT_EQ(errorOf([&] { faulty.atEnd(1); }), c.expected);
  }
  struct {
    Call call;
    int error;
    int input, append;
  } opens[] = {
      {Call::kOpen, EACCES, 75, 75}, {Call::kOpen, EPERM, 75, 75},
      {Call::kOpen, EROFS, 70, 70},  {Call::kOpen, EMFILE, 53, 75},
      {Call::kOpen, ENXIO, 68, 68},  {Call::kOpen, ENOTDIR, 76, 76},
      {Call::kOpen, EIO, 57, 57},    {Call::kTryLock, EAGAIN, 0, 70},
      // A file system in user space may fail a seek with any errno.
      {Call::kSeek, EPERM, 0, 75},
  };
  for (const auto& c : opens) {
    FaultyFileSystem forInput, forAppend;
    forInput.failAt(c.call, 1, c.error);
    forAppend.failAt(c.call, 1, c.error);
    TextFileTable input(forInput), append(forAppend);
    append.setLockWait(0);
    EXPECT_EQ(errorOf([&] { input.openInput("FILES.BBS", 1); }), c.input) << c.error;
    EXPECT_EQ(errorOf([&] { append.openAppend("FILES.BBS", 1); }), c.append) << c.error;
  }
  // The look at the list once it is locked, the second at its descriptor.
  for (const auto& [error, expected] :
       {std::pair{EIO, kDeviceIoError}, std::pair{EPERM, kPathFileAccessError}}) {
    FaultyFileSystem fs;
    fs.failAt(Call::kStatus, 2, error);
    TextFileTable append(fs);
    EXPECT_EQ(errorOf([&] { append.openAppend("FILES.BBS", 1); }), expected) << error;
  }
  // The descriptor is gone whatever a close says; the failure it tells
  // is raised, but an interruption.
  const std::pair<int, int> closes[] = {
      {EIO, kDeviceIoError}, {EPERM, kPathFileAccessError}, {EINTR, 0}};
  for (const auto& [error, expected] : closes) {
    FaultyFileSystem fs;
    fs.failAt(Call::kClose, 1, error);
    TextFileTable faulty(fs);
    faulty.openOutput("OUT.BBS", 1);
    faulty.writeLine(1, "x");
    EXPECT_EQ(errorOf([&] { faulty.close(1); }), expected) << error;
    EXPECT_EQ(errorOf([&] { faulty.atEnd(1); }), kBadFileNameOrNumber) << error;
    EXPECT_EQ(dir.read("OUT.BBS"), "x\r\n") << error;
  }
  // An output's flush: the cut of what stood in the file, then the write.
  const struct {
    Call call;
    int error;
    int expected;
    HostCause cause;
  } flushes[] = {
      {Call::kWrite, ENOSPC, kDiskFull, HostCause::kDiskFull},
      {Call::kWrite, EDQUOT, kDiskFull, HostCause::kQuotaExceeded},
      {Call::kWrite, FaultyFileSystem::kShortWrite, kDiskFull, HostCause::kDiskFull},
      {Call::kWrite, FaultyFileSystem::kNothingWritten, kDiskFull, HostCause::kDiskFull},
      {Call::kWrite, EPERM, kPathFileAccessError, HostCause::kNotPermitted},
      {Call::kSeek, EPERM, kPathFileAccessError, HostCause::kNotPermitted},
      {Call::kTruncate, EPERM, kPathFileAccessError, HostCause::kNotPermitted},
      {Call::kTruncate, EIO, kDeviceIoError, HostCause::kIoError},
  };
  for (const auto& c : flushes) {
    SCOPED_TRACE(::testing::Message() << nameOf(c.call) << " fails with " << c.error);
    dir.write("OUT.BBS", "old text\r\n");
    FaultyFileSystem fs;
    fs.failAt(c.call, 1, c.error);
    TextFileTable faulty(fs);
    faulty.openOutput("OUT.BBS", 1);
    faulty.writeLine(1, "x");
    try {
      faulty.close(1);
      ADD_FAILURE() << "closed";
    } catch (const RunError& error) {
      EXPECT_EQ(error.code(), c.expected);
      EXPECT_EQ(error.cause(), c.cause);
    }
    EXPECT_EQ(errorOf([&] { faulty.atEnd(1); }), kBadFileNameOrNumber)
        << "a failed close frees the number";
  }
  // With nothing placed, nothing is written: a write that would fail is
  // never made.
  FaultyFileSystem writeFails;
  writeFails.failAt(Call::kWrite, 1, EIO);
  TextFileTable empty(writeFails);
  empty.openOutput("OUT.BBS", 1);
  EXPECT_EQ(errorOf([&] { empty.close(1); }), 0);
  EXPECT_EQ(dir.read("OUT.BBS"), "");
}

TEST_F(TextFileTest, ASharedLockWaitsOutAWriterAndKeepsNoReaderOut) {
  dir.write("FILES.BBS", "A\r\n");
  FileSystem& fs = systemFileSystem();
  const std::string path = dir / "FILES.BBS";
  const int reader = fs.open(path, O_RDONLY), other = fs.open(path, O_RDONLY);
  const int writer = fs.open(path, O_RDWR);
  EXPECT_EQ(fs.trySharedLock(reader), 0) << "taken on a descriptor open for reading alone";
  EXPECT_EQ(fs.trySharedLock(other), 0) << "readers share it";
  EXPECT_EQ(fs.tryLock(writer), -EAGAIN) << "a writer waits for them";
  fs.close(reader);
  fs.close(other);
  EXPECT_EQ(fs.tryLock(writer), 0);
  const int late = fs.open(path, O_RDONLY);
  EXPECT_EQ(fs.trySharedLock(late), -EAGAIN) << "and a reader for the writer";
  fs.close(late);
  fs.close(writer);
  HeldLock script(path, LockKind::kFlock);
  ASSERT_TRUE(script.held());
  const int listReader = fs.open(path, O_RDONLY);
  EXPECT_EQ(tryListLocks(fs, listReader, true), -EAGAIN) << "a flock(1) writer is waited out too";
  script.letGo();
  EXPECT_EQ(tryListLocks(fs, listReader, true), 0);
  fs.close(listReader);
}

TEST_F(TextFileTest, AppendWaitsForAnotherHolderOfEitherLock) {
  for (const LockKind kind : {LockKind::kFcntl, LockKind::kFlock}) {
    SCOPED_TRACE(testing::nameOf(kind));
    dir.write("FILES.BBS", "A\r\n");
    HeldLock holder(dir / "FILES.BBS", kind);
    ASSERT_TRUE(holder.held());
    SleepsCounted fs;
    TextFileTable waiting(fs);
    waiting.setLockWait(200);
    fs.holder = &holder;
    fs.letGoAt = 3;
    waiting.openAppend("FILES.BBS", 1);  // given up at the third sleep
    EXPECT_EQ(fs.pauses, 3);
    waiting.writeLine(1, "B");
    waiting.close(1);
    EXPECT_EQ(dir.read("FILES.BBS"), "A\r\nB\r\n");
    // One deadline for all the waits, in sleeps of 50 ms: one is left.
    HeldLock again(dir / "FILES.BBS", kind);
    ASSERT_TRUE(again.held());
    EXPECT_EQ(errorOf([&] { waiting.openAppend("FILES.BBS", 1); }), kPermissionDenied);
    EXPECT_EQ(fs.pauses, 4);
    EXPECT_EQ(dir.read("FILES.BBS"), "A\r\nB\r\n");
    EXPECT_FALSE(dir.exists("FILES.BBS.tamrik-undo"));
    // However little of the wait is left, it is slept.
    waiting.setLockWait(1);
    fs.holder = &again;
    fs.letGoAt = 5;
    waiting.openAppend("FILES.BBS", 1);
    waiting.close(1);
  }
}

TEST_F(TextFileTest, ALockWaitHoldsNeitherKindAndTakesBoth) {
  dir.write("FILES.BBS", "A\r\n");
  const int fd = ::open((dir / "FILES.BBS").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  for (const LockKind kind : {LockKind::kFcntl, LockKind::kFlock}) {
    SCOPED_TRACE(testing::nameOf(kind));
    HeldLock holder(dir / "FILES.BBS", kind);
    ASSERT_TRUE(holder.held());
    EXPECT_EQ(tryListLocks(systemFileSystem(), fd), -EAGAIN);
    holder.letGo();
    // What the refused try took is let go: the other kind is free.
    const LockKind other = kind == LockKind::kFcntl ? LockKind::kFlock : LockKind::kFcntl;
    EXPECT_TRUE(HeldLock(dir / "FILES.BBS", other).held());
  }
  EXPECT_EQ(tryListLocks(systemFileSystem(), fd), 0);
  EXPECT_EQ(tryListLocks(systemFileSystem(), fd), 0) << "its own locks again";
  for (const LockKind kind : {LockKind::kFcntl, LockKind::kFlock})
    EXPECT_FALSE(HeldLock(dir / "FILES.BBS", kind).held()) << testing::nameOf(kind);
  ::close(fd);
}

TEST_F(TextFileTest, ALockWaitThatLastsIsToldOnce) {
  dir.write("FILES.BBS", "A\r\n");
  HeldLock holder(dir / "FILES.BBS", LockKind::kFlock);
  ASSERT_TRUE(holder.held());
  const struct {
    int wait;
    std::vector<int> told;  // the sleeps done when it was told
  } cases[] = {{400, {}}, {2000, {10}}};
  for (const auto& c : cases) {
    SleepsCounted fs;
    TextFileTable waiting(fs);
    waiting.setLockWait(c.wait);
    std::vector<int> told;
    waiting.setLockNotice([&] { told.push_back(fs.pauses); });
    EXPECT_EQ(errorOf([&] { waiting.openAppend("FILES.BBS", 1); }), kPermissionDenied);
    EXPECT_EQ(told, c.told) << c.wait;
  }
}

// Looks, as the new file is put in the list's place, whether another
// program could take it up then.
class WatchedReplace : public FaultyFileSystem {
 public:
  int exchange(const std::string& a, const std::string& b) override {
    for (const LockKind kind : {LockKind::kFcntl, LockKind::kFlock})
      if (HeldLock(a, kind).held()) unlockedAtRename.push_back(testing::nameOf(kind));
    return FaultyFileSystem::exchange(a, b);
  }
  std::vector<std::string> unlockedAtRename;
};

TEST_F(TextFileTest, AReplacementIsLockedBeforeItBecomesTheList) {
  dir.write("FILES.BBS", "A\r\n");
  const int fd = ::open((dir / "FILES.BBS").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_EQ(tryListLocks(systemFileSystem(), fd), 0);
  FileStatus list;
  ASSERT_EQ(systemFileSystem().status(fd, list), 0);
  WatchedReplace fs;
  replaceFile(fs, dir / "FILES.BBS", fd, list, "A\r\nB\r\n");
  EXPECT_EQ(fs.unlockedAtRename, std::vector<std::string>{});
  EXPECT_EQ(dir.read("FILES.BBS"), "A\r\nB\r\n");
  for (const LockKind kind : {LockKind::kFcntl, LockKind::kFlock})
    EXPECT_TRUE(HeldLock(dir / "FILES.BBS", kind).held()) << "let go once it is in place";
  ::close(fd);
}

// The directory's owner takes the new file from under its name just before
// it becomes the list, and puts a link there. Where the new file is gone,
// the run must not end as if the list held its text: through the exchange
// the old list goes back; the plain rename (a file system that cannot
// exchange) cannot put it back, but says so. Where it was only moved, its
// text is under the name it was given, and the run ends as it would.
class TakesTheReplacement : public FaultyFileSystem {
 public:
  TakesTheReplacement(bool canExchange, bool keepsIt)
      : canExchange_(canExchange), keepsIt_(keepsIt) {}
  int exchange(const std::string& a, const std::string& b) override {
    if (!canExchange_) return -ENOSYS;
    plant(a);
    return FaultyFileSystem::exchange(a, b);
  }
  int rename(const std::string& from, const std::string& to) override {
    plant(from);
    return FaultyFileSystem::rename(from, to);
  }

 private:
  void plant(const std::string& made) {
    if (planted_) return;
    planted_ = true;
    if (keepsIt_) {
      EXPECT_EQ(::rename(made.c_str(), (made + ".moved").c_str()), 0);
    }
    const std::string link = made + ".link";
    EXPECT_EQ(::symlink("/etc/passwd", link.c_str()), 0);
    EXPECT_EQ(::rename(link.c_str(), made.c_str()), 0);
  }
  bool canExchange_;
  bool keepsIt_;
  bool planted_ = false;
};

TEST_F(TextFileTest, AReplacementTakenFromUnderTheRunEndsIt) {
  for (const bool keepsIt : {false, true}) {
    for (const bool canExchange : {true, false}) {
      SCOPED_TRACE(std::string(canExchange ? "exchanged" : "renamed") +
                   (keepsIt ? ", the new file moved" : ", the new file removed"));
      std::remove((dir / "FILES.BBS").c_str());
      dir.write("FILES.BBS", "A\r\n");
      const int fd = ::open((dir / "FILES.BBS").c_str(), O_RDWR | O_CLOEXEC);
      FileStatus list;
      ASSERT_EQ(systemFileSystem().status(fd, list), 0);
      TakesTheReplacement fs(canExchange, keepsIt);
      int raised = 0;
      try {
        replaceFile(fs, dir / "FILES.BBS", fd, list, "A\r\nB\r\n");
      } catch (const RunError& error) {
        raised = error.code();
        EXPECT_EQ(error.cause(), HostCause::kReplacementTaken);
      }
      EXPECT_EQ(raised, keepsIt ? 0 : kPathFileAccessError);
      if (keepsIt) {
        EXPECT_EQ(dir.read("FILES.BBS.tamrik-new.moved"), "A\r\nB\r\n") << "its text kept";
      } else if (canExchange) {
        EXPECT_EQ(dir.read("FILES.BBS"), "A\r\n") << "the old list put back";
        struct stat left {};
        EXPECT_TRUE(::lstat((dir / "FILES.BBS.tamrik-new").c_str(), &left) == 0 &&
                    S_ISLNK(left.st_mode))
            << "their link, left as it is";
      }
      ::close(fd);
      for (const char* left : {"FILES.BBS.tamrik-new", "FILES.BBS.tamrik-new.moved"})
        std::remove((dir / left).c_str());
    }
  }
}

// Someone who may write the directory puts a file of their own under the
// new file's name once it is written, before it takes the list's name:
// theirs is never made the list, with or without the exchange.
class PlantsUnderTheNewName : public FaultyFileSystem {
 public:
  explicit PlantsUnderTheNewName(bool canExchange) : canExchange_(canExchange) {}
  int statusOfName(const std::string& path, FileStatus& out) override {
    if (!planted_ && path.ends_with(".tamrik-new")) {
      planted_ = true;
      std::ofstream(path + ".theirs", std::ios::binary) << "THEIRS\r\n";
      std::rename((path + ".theirs").c_str(), path.c_str());
    }
    return FaultyFileSystem::statusOfName(path, out);
  }
  int exchange(const std::string& a, const std::string& b) override {
    return canExchange_ ? FaultyFileSystem::exchange(a, b) : -ENOSYS;
  }

 private:
  bool canExchange_;
  bool planted_ = false;
};

TEST_F(TextFileTest, AFilePlantedUnderTheNewNameIsNeverMadeTheList) {
  for (const bool canExchange : {true, false}) {
    SCOPED_TRACE(canExchange ? "exchanged" : "renamed");
    dir.write("FILES.BBS", "A\r\n");
    const int fd = ::open((dir / "FILES.BBS").c_str(), O_RDWR | O_CLOEXEC);
    FileStatus list;
    ASSERT_EQ(systemFileSystem().status(fd, list), 0);
    PlantsUnderTheNewName fs(canExchange);
    EXPECT_EQ(errorOf([&] { replaceFile(fs, dir / "FILES.BBS", fd, list, "A\r\nB\r\n"); }),
              kPathFileAccessError);
    EXPECT_EQ(dir.read("FILES.BBS"), "A\r\n");
    EXPECT_EQ(dir.read("FILES.BBS.tamrik-new"), "THEIRS\r\n") << "theirs, left as it is";
    ::close(fd);
    std::remove((dir / "FILES.BBS.tamrik-new").c_str());
  }
}

// The lock is the descriptor's, not the process's: a lockf lock taken
// through another descriptor, even in this process, is waited for.
TEST_F(TextFileTest, AppendLockIsItsDescriptorsAlone) {
  dir.write("FILES.BBS", "A\r\n");
  const int other = ::open((dir / "FILES.BBS").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(other, 0);
  ASSERT_EQ(::lockf(other, F_TLOCK, 0), 0);
  files.setLockWait(100);
  EXPECT_EQ(errorOf([&] { files.openAppend("FILES.BBS", 1); }), kPermissionDenied);
  EXPECT_EQ(dir.read("FILES.BBS"), "A\r\n");
  ::close(other);
}

}  // namespace
}  // namespace tamrik
