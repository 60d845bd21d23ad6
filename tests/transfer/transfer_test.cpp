// Whole runs on real directories: what the lists hold afterwards.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "append/journal_format.h"
#include "append/source_mark.h"
#include "crash/list_audit.h"
#include "errors/run_error.h"
#include "host/faulty_file_system.h"
#include "host/scratch_dir.h"
#include "run/driver_run.h"
#include "transfer/inbound_intake.h"

namespace tamrik {
namespace {

using testing::DriverRun;
using testing::InDirectory;
using testing::ScratchDir;
using Bytes = std::optional<std::string>;

struct TransferTest : ::testing::Test {
  TransferTest() { area.makeDirectory("files"); }

  ScratchDir area;
  InDirectory inside{area.path()};

  // Runs Tamrik with `words`; the number on the error screen, or 0.
  int run(std::vector<std::string> words, FileSystem& fs = systemFileSystem()) {
    DriverRun r(std::move(words), 1, false, fs);
    r.go();
    return r.errorShown();
  }
};

TEST_F(TransferTest, MovesEntriesBehindTheOutboundText) {
  area.write("in/FILES.BBS", "NEW.ARC  New\r\n  more about it\r\n\x1A");
  area.write("files/FILES.BBS", "OLD.ZIP  Old\r\n\x1A");
  EXPECT_EQ(run({"in", "files", "zip"}), 0);
  EXPECT_EQ(area.read("files/FILES.BBS"),
            "OLD.ZIP  Old\r\nNEW.ZIP  New\r\n  more about it\r\n");
  EXPECT_EQ(area.read("in/FILES.BBS"), "");
}

TEST_F(TransferTest, WithoutArchiveExtensionLinesMoveAsRead) {
  area.write("in/FILES.BBS", "A.ARC\tx\r\nB\nC\r\n");
  EXPECT_EQ(run({"in", "files"}), 0);
  EXPECT_EQ(area.read("files/FILES.BBS"), "A.ARC\tx\r\nB\r\nC\r\n")
      << "a missing list is created; a lone LF ended a line";
}

TEST_F(TransferTest, SameListReplacedByItsLinesAlone) {
  area.write("area/FILES.BBS", "A.ARC x\r\nB.ARC y\r\n\x1A" "C.ARC after the end");
  ASSERT_EQ(::chmod((area / "area/FILES.BBS").c_str(), 0640), 0);
  EXPECT_EQ(run({"area", area.path() + "/./AREA", "zip"}), 0);
  EXPECT_EQ(area.read("area/FILES.BBS"), "A.ZIP x\r\nB.ZIP y\r\nC.ZIP after the end\r\n");
  struct stat st {};
  ::stat((area / "area/FILES.BBS").c_str(), &st);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  std::vector<std::string> names;
  systemFileSystem().listDirectory(area / "area", names);
  EXPECT_EQ(names, std::vector<std::string>{"FILES.BBS"}) << "nothing left beside it";
}

TEST_F(TransferTest, NothingAroundACtrlZIsDestroyed) {
  // What the inbound list holds, what the outbound list held, and what it
  // holds afterwards; the inbound list is always left empty, since every
  // line it held was moved.
  struct {
    std::string inbound, outbound, after;
  } cases[] = {
      {"OLD.ARJ  a\r\n\x1ANEW.ARJ  b\n", "", "OLD.ZIP  a\r\nNEW.ZIP  b\r\n"},
      {"\x1ALATE.ARJ  x\n", "A.ZIP  y\r\n", "A.ZIP  y\r\nLATE.ZIP  x\r\n"},
      {"A.ARJ  a\r\nB.ARJ  b\nC.ARJ  c\n", "", "A.ZIP  a\r\nB.ZIP  b\r\nC.ZIP  c\r\n"},
      {"N.ARJ  n\r\n", "OLD\r\n\x1AJUNK\r\nMORE JUNK, longer than the line\r\n",
       "OLD\r\nN.ZIP  n\r\n\x1AJUNK\r\nMORE JUNK, longer than the line\r\n"},
      {"N.ARJ  n\r\n", "OLD\r\n\x1A\x1A\x1A\x1A\x1A\x1A\x1A\x1A\x1A\x1A\x1A\x1A",
       "OLD\r\nN.ZIP  n\r\n\x1A\x1A"},
      {"N.ARJ  n\n", "OLD  unix\n\x1AU.ZIP  behind\n", "OLD  unix\nN.ZIP  n\n\x1AU.ZIP  behind\n"},
      {"N.ARJ  n\r\n", "OLD\r\nU.ZIP  unix\n", "OLD\r\nU.ZIP  unix\nN.ZIP  n\n"},
  };
  for (const auto& c : cases) {
    area.write("in/FILES.BBS", c.inbound);
    area.write("files/FILES.BBS", c.outbound);
    EXPECT_EQ(run({"in", "files", "zip"}), 0);
    EXPECT_EQ(area.read("files/FILES.BBS"), c.after) << ::testing::PrintToString(c.inbound);
    EXPECT_EQ(area.read("in/FILES.BBS"), "") << ::testing::PrintToString(c.inbound);
  }
}

TEST_F(TransferTest, NothingToDoOnlyWithoutAnything) {
  // Emptied all the same, down to a single byte.
  for (const std::string& inbound : {std::string("\x1A\x1A"), std::string(" \t\r\n\x1A\r\n"),
                                     std::string("\0\r\n\x1A", 4), std::string("\x1A")}) {
    area.write("in/FILES.BBS", inbound);
    DriverRun r({"in", "files", "zip"});
    EXPECT_EQ(r.go(), 0);
    EXPECT_EQ(r.log.lines.back().find("nothing to do"), 2u) << ::testing::PrintToString(inbound);
    EXPECT_FALSE(area.exists("files/FILES.BBS"));
    EXPECT_EQ(area.read("in/FILES.BBS"), "") << ::testing::PrintToString(inbound);
  }
  area.write("in/FILES.BBS", "\x1A\r\n  x\r\n");
  EXPECT_EQ(run({"in", "files"}), 0);
  EXPECT_EQ(area.read("files/FILES.BBS"), "  x\r\n") << "a line that holds a byte moves";
}

TEST_F(TransferTest, SameListKeepsItsForm) {
  for (const auto& [before, after] :
       {std::pair{"A.ARC x\nB.ARC y\n", "A.ZIP x\nB.ZIP y\n"},
        {"A.ARC x\r\nB.ARC y", "A.ZIP x\r\nB.ZIP y\r\n"},
        {"A.ARC x\nB.ARC y", "A.ZIP x\nB.ZIP y\n"}}) {
    area.write("area/FILES.BBS", before);
    EXPECT_EQ(run({"area", "area", "zip"}), 0);
    EXPECT_EQ(area.read("area/FILES.BBS"), after) << ::testing::PrintToString(before);
  }
}

TEST_F(TransferTest, ACreatedListTakesTheInboundListsForm) {
  // A list with no line end says nothing of its form: DOS, as a board's.
  for (const auto& [inbound, created] :
       {std::pair{"A.ARC x\nB.ARC y", "A.ZIP x\nB.ZIP y\n"},
        {"A.ARC x\r\nB.ARC y", "A.ZIP x\r\nB.ZIP y\r\n"},
        {"A.ARC x", "A.ZIP x\r\n"},
        {"A.ARC x\x1A", "A.ZIP x\r\n"}}) {
    std::remove((area / "files/FILES.BBS").c_str());
    area.write("in/FILES.BBS", inbound);
    EXPECT_EQ(run({"in", "files", "zip"}), 0);
    EXPECT_EQ(area.read("files/FILES.BBS"), created) << ::testing::PrintToString(inbound);
  }
}

TEST_F(TransferTest, UnixFormListMovesWhole) {
  std::string list, moved;
  for (int i = 0; i < 50000; ++i) {
    const std::string n = std::to_string(i);
    list += "F" + n + ".ARC  entry " + n + "\n";
    moved += "F" + n + ".ZIP  entry " + n + "\n";
  }
  area.write("in/FILES.BBS", list);
  area.write("files/FILES.BBS", "OLD.ZIP  old\n");
  EXPECT_EQ(run({"in", "files", "zip"}), 0);
  EXPECT_EQ(area.read("files/FILES.BBS"), "OLD.ZIP  old\n" + moved);
  EXPECT_EQ(area.read("in/FILES.BBS"), "");
}

TEST_F(TransferTest, NamesInSmallLettersLongAndDotted) {
  area.write("srv/incoming_uploads/files.bbs", "A.ARC x\r\n");
  area.write("srv/files/Files.Bbs", "OLD\r\n");
  EXPECT_EQ(run({area.path() + "/srv/incoming_uploads",
                 "srv\\incoming_uploads\\..\\.\\files", "zip"}),
            0);
  EXPECT_EQ(area.read("srv/files/Files.Bbs"), "OLD\r\nA.ZIP x\r\n");
  EXPECT_EQ(area.read("srv/incoming_uploads/files.bbs"), "");
}

TEST_F(TransferTest, MissingDirectoryOnEitherSideChangesNothing) {
  area.write("in/FILES.BBS", "A.ARC x\r\n");
  EXPECT_EQ(run({"nowhere", "in"}), kPathNotFound);
  EXPECT_EQ(run({"in", "nowhere", "zip"}), kPathNotFound);
  EXPECT_EQ(area.read("in/FILES.BBS"), "A.ARC x\r\n");
  EXPECT_EQ(run({"in", "D:\\FILES"}), kPathNotFound);
  EXPECT_EQ(run({"empty", "in"}), kPathNotFound);
  area.makeDirectory("empty");
  EXPECT_EQ(run({"empty", "in"}), kFileNotFound);
  EXPECT_FALSE(area.exists("empty/FILES.BBS"));
}

TEST_F(TransferTest, ListThatIsNotAFileChangesNothing) {
  area.write("in/FILES.BBS", "A.ARC x\r\n");
  area.makeDirectory("dir/FILES.BBS");
  EXPECT_EQ(run({"dir", "in"}), kPathFileAccessError);
  EXPECT_EQ(run({"in", "dir"}), kPathFileAccessError);
  EXPECT_EQ(area.read("in/FILES.BBS"), "A.ARC x\r\n");
}

TEST_F(TransferTest, EveryLineOfALongListInOrder) {
  std::string list, expected;
  for (int i = 1; i <= 1200; ++i) {
    list += "FILE" + std::to_string(i) + ".ARC  entry " + std::to_string(i) + "\r\n";
    expected += "FILE" + std::to_string(i) + ".ZIP  entry " + std::to_string(i) + "\r\n";
  }
  area.write("in/FILES.BBS", list);
  EXPECT_EQ(run({"in", "files", "zip"}), 0);
  EXPECT_EQ(area.read("files/FILES.BBS"), expected);
}

TEST_F(TransferTest, EmptyLinesMoveWithEntriesButAloneAreNothingToDo) {
  area.write("in/FILES.BBS", "\r\nA.ARC x\r\n\r\n");
  EXPECT_EQ(run({"in", "files", "zip"}), 0);
  EXPECT_EQ(area.read("files/FILES.BBS"), "\r\nA.ZIP x\r\n\r\n");

  area.write("in/FILES.BBS", "\r\n\r\n\x1A");
  EXPECT_EQ(run({"in", "files", "zip"}), 0);
  EXPECT_EQ(area.read("in/FILES.BBS"), "") << "emptied, Ctrl-Z and all";
  EXPECT_EQ(area.read("files/FILES.BBS"), "\r\nA.ZIP x\r\n\r\n");
}

TEST_F(TransferTest, OutboundLastLineWithoutItsLineEndIsEndedFirst) {
  area.write("in/FILES.BBS", "NEW x\r\n");
  area.write("files/FILES.BBS", "OLD y\x1A\x1A");
  EXPECT_EQ(run({"in", "files"}), 0);
  EXPECT_EQ(area.read("files/FILES.BBS"), "OLD y\r\nNEW x\r\n");
}

// Appends a line to the inbound list the first time the outbound list is
// synced, as an uploader that takes no lock would.
class LateUploader : public testing::FaultyFileSystem {
 public:
  // Adds a line at each of the first `lines` syncs.
  explicit LateUploader(std::string list, int lines = 1, std::string text = "LATE.ARC z\r\n")
      : list_(std::move(list)), left_(lines), text_(std::move(text)) {}
  int sync(int fd) override {
    if (left_ > 0) {
      --left_;
      ++added_;
      std::ofstream(list_, std::ios::binary | std::ios::app) << text_;
    }
    return FaultyFileSystem::sync(fd);
  }
  int added() const { return added_; }

 private:
  std::string list_;
  int left_;
  std::string text_;
  int added_ = 0;
};

TEST_F(TransferTest, LinesAddedDuringTheRunGoAlong) {
  // The list as read, what is added to it during the run, and what the
  // created outbound list holds afterwards. A line end added behind an
  // unended last line ends it, and is no empty line.
  const struct {
    const char* inbound;
    const char* added;
    const char* moved;
  } cases[] = {
      {"A.ARC x\r\n", "LATE.ARC z\r\n", "A.ZIP x\r\nLATE.ZIP z\r\n"},
      {"A.ARC x\r\n\x1A", "LATE.ARC z\r\n", "A.ZIP x\r\nLATE.ZIP z\r\n"},
      {"A.ARC x\r\nB.ARC y", "\r\n", "A.ZIP x\r\nB.ZIP y\r\n"},
      {"A.ARC x\r\nB.ARC y", "\n", "A.ZIP x\r\nB.ZIP y\r\n"},
      {"A.ARC x\r\nB.ARC y", "\r", "A.ZIP x\r\nB.ZIP y\r\n"},
      {"A.ARC x\r\nB.ARC y", "\r\nLATE.ARC z\r\n", "A.ZIP x\r\nB.ZIP y\r\nLATE.ZIP z\r\n"},
      {"A.ARC x\r\nB.ARC y", "\nLATE.ARC z\r\n", "A.ZIP x\r\nB.ZIP y\r\nLATE.ZIP z\r\n"},
      {"A.ARC x\r\nB.ARC y", "\r\n\r\n", "A.ZIP x\r\nB.ZIP y\r\n\r\n"},
      {"A.ARC x", "\n", "A.ZIP x\r\n"},
      {"A.ARC x\nB.ARC y", "\n", "A.ZIP x\nB.ZIP y\n"},
      {"A.ARC x\nB.ARC y", "\nLATE.ARC z\n", "A.ZIP x\nB.ZIP y\nLATE.ZIP z\n"},
      {"A.ARC x\nB.ARC y", "\n\n", "A.ZIP x\nB.ZIP y\n\n"},
      {"A.ARC x\r\nB.ARC y\r", "\nLATE.ARC z\r\n", "A.ZIP x\r\nB.ZIP y\r\nLATE.ZIP z\r\n"},
      {"A.ARC x\r\nB.ARC y", "\rLATE.ARC z\r\n", "A.ZIP x\r\nB.ZIP y\r\nLATE.ZIP z\r\n"},
      {"A", "\r\nLATE.ARC z\r\n", "A\r\nLATE.ZIP z\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::string(c.inbound) + " + " + c.added));
    area.write("in/FILES.BBS", c.inbound);
    std::remove((area / "files/FILES.BBS").c_str());
    LateUploader fs(area / "in/FILES.BBS", 1, c.added);
    EXPECT_EQ(run({"in", "files", "zip"}, fs), 0);
    EXPECT_EQ(area.read("files/FILES.BBS"), c.moved);
    EXPECT_EQ(area.read("in/FILES.BBS"), "");
  }
}

// From the outbound list's first sync on, when `added` is put behind the
// inbound list's unended last line, the list's `nth` read fails with
// `error` (every one of them where `nth` is 0).
class GrowthReadFailure : public LateUploader {
 public:
  GrowthReadFailure(const std::string& list, std::string added, int nth, int error)
      : LateUploader(list, added.empty() ? 0 : 1, added), nth_(nth), error_(error) {
    EXPECT_EQ(systemFileSystem().statusOf(list, list_), 0);
  }
  int sync(int fd) override {
    synced_ = true;
    return LateUploader::sync(fd);
  }
  long pread(int fd, void* data, std::size_t size, off_t offset) override {
    FileStatus file;
    if (synced_ && systemFileSystem().status(fd, file) == 0 && sameFile(file, list_) &&
        (++reads_ == nth_ || nth_ == 0))
      return -error_;
    return LateUploader::pread(fd, data, size, offset);
  }

 private:
  FileStatus list_;
  int nth_, error_;
  int reads_ = 0;
  bool synced_ = false;
};

// Each read of the growth that fails ends the run, the entries where they
// were: the look at the line end, its sum, and the lines behind it, read
// after the first read since the undo journal's sync writes the lines (EPERM
// being the one failure a test of -1 for -errno lets by). A look at the
// line end that reads nothing, the list cut short there meanwhile, is no
// failure: no line end is owed, and what follows is read as it stands. A
// list that did not grow is read again to write its lines once the undo
// journal is on the disk: a disk that fails it then puts everything back.
TEST_F(TransferTest, AFailedReadOfTheGrowthEndsTheRun) {
  const std::string in = "A.ARC x\r\nB.ARC y", late = "\r\nLATE.ARC z\r\n";
  const struct {
    std::string added;
    int nth, error, status;
    std::string inAfter, outAfter;
  } cases[] = {
      {late, 2, EPERM, kPathFileAccessError, in + late, "OLD.ZIP z\r\n"},
      {late, 3, EPERM, kPathFileAccessError, in + late, "OLD.ZIP z\r\n"},
      {late, 4, EPERM, kPathFileAccessError, in + late, "OLD.ZIP z\r\n"},
      {"", 0, EIO, kDeviceIoError, in, "OLD.ZIP z\r\n"},
      {late, 2, 0, 0, "", "OLD.ZIP z\r\nA.ZIP x\r\nB.ZIP y\r\n\r\nLATE.ZIP z\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.added) + " read " + std::to_string(c.nth));
    area.write("in/FILES.BBS", in);
    area.write("files/FILES.BBS", "OLD.ZIP z\r\n");
    GrowthReadFailure fs(area / "in/FILES.BBS", c.added, c.nth, c.error);
    EXPECT_EQ(run({"in", "files", "zip"}, fs), c.status);
    EXPECT_EQ(area.read("in/FILES.BBS"), c.inAfter);
    EXPECT_EQ(area.read("files/FILES.BBS"), c.outAfter);
  }
}

// Another program that takes no lock and writes over the inbound list in
// place (`bytes` at `offset`, or cuts it there where `bytes` is empty)
// just before the run's `nth` read of it: the first read tells the list's
// form, the second takes it, the third sums the lines for the undo journal
// and the fourth writes them.
class InPlaceWriter : public testing::FaultyFileSystem {
 public:
  InPlaceWriter(std::string list, int nth, off_t offset, std::string bytes)
      : list_(std::move(list)), nth_(nth), offset_(offset), bytes_(std::move(bytes)) {
    EXPECT_EQ(systemFileSystem().statusOf(list_, identity_), 0);
  }
  long pread(int fd, void* data, std::size_t size, off_t offset) override {
    FileStatus file;
    if (systemFileSystem().status(fd, file) == 0 && sameFile(file, identity_) &&
        ++reads_ == nth_) {
      if (bytes_.empty()) {
        std::filesystem::resize_file(list_, static_cast<std::uintmax_t>(offset_));
      } else {
        std::fstream out(list_, std::ios::binary | std::ios::in | std::ios::out);
        out.seekp(offset_);
        out << bytes_;
      }
    }
    return FaultyFileSystem::pread(fd, data, size, offset);
  }

 private:
  std::string list_;
  int nth_;
  off_t offset_;
  std::string bytes_;
  FileStatus identity_;
  int reads_ = 0;
};

// The lines the run writes are read again from the list, and must be the
// very ones it took and named in the undo journal: text written over or
// cut away meanwhile ends the run on 70 before a line of it is written,
// and the outbound list is put back as it was. The inbound list keeps
// what the other program left in it.
TEST_F(TransferTest, TextWrittenOverBetweenTheReadsEndsTheRunUnchanged) {
  const std::string in = "A.ARC x\r\nB.ARC y\r\n";
  const struct {
    const char* name;
    bool sameList;
    int nth;
    off_t offset;
    std::string bytes;
    std::string inAfter;
  } cases[] = {
      {"before the sums", false, 3, 9, "C", "A.ARC x\r\nC.ARC y\r\n"},
      {"before the writing", false, 4, 9, "C", "A.ARC x\r\nC.ARC y\r\n"},
      {"cut before the writing", false, 4, 9, "", "A.ARC x\r\n"},
      {"before a replacement", true, 3, 9, "C", "A.ARC x\r\nC.ARC y\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    area.write("in/FILES.BBS", in);
    area.write("files/FILES.BBS", "OLD.ZIP z\r\n");
    InPlaceWriter fs(area / "in/FILES.BBS", c.nth, c.offset, c.bytes);
    EXPECT_EQ(run({"in", c.sameList ? "in" : "files", "zip"}, fs), kPermissionDenied);
    EXPECT_EQ(area.read("in/FILES.BBS"), c.inAfter);
    EXPECT_EQ(area.read("files/FILES.BBS"), "OLD.ZIP z\r\n");
    EXPECT_FALSE(area.exists("files/FILES.BBS.tamrik-undo"));
    EXPECT_FALSE(area.exists("in/FILES.BBS.tamrik-new"));
  }
}

// Lines taken during the run are checked as those read first: their old
// names count too.
TEST_F(TransferTest, LinesAddedDuringTheRunAreChecked) {
  area.write("in/FILES.BBS", "A.ARC x\r\n");
  area.write("in/A.ARC", "");
  area.write("in/LATE.ARC", "");
  LateUploader fs(area / "in/FILES.BBS", 1, "LATE.ARC z\r\nA.ARC again\r\nNONE.ARC\r\n");
  DriverRun r({"--duplicates", "--missing", "in", "files", "zip"}, 1, false, fs);
  EXPECT_EQ(r.go(), 0);
  EXPECT_EQ(fs.added(), 1);
  ASSERT_EQ(r.log.lines.size(), 1u);
  EXPECT_NE(r.log.lines[0].find("moved 4 entries from "), std::string::npos) << r.log.lines[0];
  EXPECT_NE(r.log.lines[0].find("; 1 duplicate entry: A.ZIP; 1 entry names no file: NONE.ZIP"),
            std::string::npos)
      << r.log.lines[0];
}

// A writer that adds a line at every turn for longer than the run's bound:
// the run gives up, and every entry stays where it was.
TEST_F(TransferTest, AWriterThatNeverPausesLeavesEveryEntryInTheInboundList) {
  area.write("in/FILES.BBS", "A.ARC x\r\n");
  area.write("files/FILES.BBS", "OLD.ZIP y\r\n");
  LateUploader fs(area / "in/FILES.BBS", 300);
  EXPECT_EQ(run({"in", "files", "zip"}, fs), kPermissionDenied);
  EXPECT_GT(fs.added(), 100);
  std::string in = "A.ARC x\r\n";
  for (int i = 0; i < fs.added(); ++i) in += "LATE.ARC z\r\n";
  EXPECT_EQ(area.read("in/FILES.BBS"), in);
  EXPECT_EQ(area.read("files/FILES.BBS"), "OLD.ZIP y\r\n");
  EXPECT_FALSE(area.exists("files/FILES.BBS.tamrik-undo"));
}

// Another program that keeps rewriting the inbound list in place with the
// text it holds, from the outbound list's first sync on: the run finds the
// list cut to nothing at each of its looks, and whole again at each last
// look, under the lease.
class InPlaceRewriter : public testing::FaultyFileSystem {
 public:
  InPlaceRewriter(const std::string& list, std::string text) : text_(std::move(text)) {
    EXPECT_EQ(systemFileSystem().statusOf(list, list_), 0);
  }
  int sync(int fd) override {
    started_ = true;
    return FaultyFileSystem::sync(fd);
  }
  int lease(int fd, bool held) override {
    if (started_ && held) {
      EXPECT_EQ(::pwrite(fd, text_.data(), text_.size(), 0), static_cast<long>(text_.size()));
      lastLook_ = true;
    }
    return FaultyFileSystem::lease(fd, held);
  }
  int status(int fd, FileStatus& out) override {
    FileStatus file;
    if (started_ && !lastLook_ && systemFileSystem().status(fd, file) == 0 &&
        sameFile(file, list_) && file.size > 0) {
      EXPECT_EQ(::ftruncate(fd, 0), 0);
    }
    lastLook_ = false;
    return FaultyFileSystem::status(fd, out);
  }

 private:
  FileStatus list_;
  std::string text_;
  bool started_ = false, lastLook_ = false;
};

// A list cut short and written again no longer than it was holds nothing
// the run has not read: it is no growth, and the run ends at once.
TEST_F(TransferTest, AListRewrittenNoLongerThanItWasIsNoGrowth) {
  area.write("in/FILES.BBS", "A.ARC x\r\n");
  area.write("files/FILES.BBS", "OLD.ZIP y\r\n");
  InPlaceRewriter fs(area / "in/FILES.BBS", "A.ARC x\r\n");
  EXPECT_EQ(run({"in", "files", "zip"}, fs), 0);
  EXPECT_EQ(area.read("files/FILES.BBS"), "OLD.ZIP y\r\nA.ZIP x\r\n");
  EXPECT_EQ(area.read("in/FILES.BBS"), "");
}

// Appends to the inbound list just before the program looks at the list's
// size for the third time (after its read, before it empties it), or just
// before it asks for the lease of a last look: once, or at every one.
class UploaderBeforeTheEmptying : public testing::FaultyFileSystem {
 public:
  enum When { kThirdLook, kLastLook, kEveryLastLook };
  UploaderBeforeTheEmptying(std::string list, When when, std::string text)
      : list_(std::move(list)), when_(when), text_(std::move(text)) {}
  int status(int fd, FileStatus& out) override {
    if (when_ == kThirdLook && ++looks_ == 3) add();
    return FaultyFileSystem::status(fd, out);
  }
  int lease(int fd, bool held) override {
    if (held && (when_ == kEveryLastLook || (when_ == kLastLook && added_ == 0))) add();
    return FaultyFileSystem::lease(fd, held);
  }
  int added() const { return added_; }

 private:
  void add() {
    std::ofstream(list_, std::ios::binary | std::ios::app) << text_;
    ++added_;
  }
  std::string list_;
  When when_;
  std::string text_;
  int looks_ = 0;
  int added_ = 0;
};

// A list with nothing to move that grows before it is emptied: lines that
// hold an entry go along, empty lines alone leave nothing to do, and a
// writer that never pauses leaves the list as it made it.
TEST_F(TransferTest, LinesAddedToAnEmptyListAreNotEmptiedAway) {
  using When = UploaderBeforeTheEmptying::When;
  const struct {
    const char* inbound;
    When when;
    const char* added;
    int status;
    Bytes outAfter;
  } cases[] = {
      {"\r\n", When::kThirdLook, "LATE.ARC z\r\n", 0, "\r\nLATE.ZIP z\r\n"},
      {"", When::kThirdLook, "LATE.ARC z\r\n", 0, "LATE.ZIP z\r\n"},
      {"\r\n", When::kLastLook, "LATE.ARC z\r\n", 0, "\r\nLATE.ZIP z\r\n"},
      {"\r\n", When::kLastLook, "\r\n", 0, std::nullopt},
      {"\r\n", When::kEveryLastLook, "\r\n", kPermissionDenied, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::string(c.inbound) + " + " + c.added) + " when " +
                 std::to_string(static_cast<int>(c.when)));
    std::remove((area / "files/FILES.BBS").c_str());
    area.write("in/FILES.BBS", c.inbound);
    UploaderBeforeTheEmptying fs(area / "in/FILES.BBS", c.when, c.added);
    EXPECT_EQ(run({"in", "files", "zip"}, fs), c.status);
    if (c.outAfter) {
      EXPECT_EQ(area.read("files/FILES.BBS"), *c.outAfter);
    } else {
      EXPECT_FALSE(area.exists("files/FILES.BBS"));
    }
    if (c.status == 0) {
      EXPECT_EQ(area.read("in/FILES.BBS"), "");
    } else {
      EXPECT_GT(fs.added(), kGrowthRounds);
      std::string in = c.inbound;
      for (int i = 0; i < fs.added(); ++i) in += c.added;
      EXPECT_EQ(area.read("in/FILES.BBS"), in);
    }
  }
}

// Fails with EIO, once the inbound list is locked, the one call a row is
// about: the outbound list's lookup (its listing, and the looks at names
// it falls back on, until the next listing), the sync of the emptying, or
// a directory's sync.
class LateFailure : public testing::FaultyFileSystem {
 public:
  enum Kind { kLookup, kEmptyingSync, kDirectorySync };
  explicit LateFailure(Kind kind) : kind_(kind) {}
  bool failed() const { return failed_; }

  int tryLock(int fd) override {
    locked_ = true;
    return FaultyFileSystem::tryLock(fd);
  }
  int listDirectory(const std::string& path, std::vector<std::string>& names) override {
    lookingUp_ = kind_ == kLookup && locked_ && !failed_;
    if (lookingUp_) return fail();
    return FaultyFileSystem::listDirectory(path, names);
  }
  int statusOf(const std::string& path, FileStatus& out) override {
    return lookingUp_ ? -EIO : FaultyFileSystem::statusOf(path, out);
  }
  int open(const std::string& path, int flags, mode_t mode) override {
    const int fd = FaultyFileSystem::open(path, flags, mode);
    if (fd >= 0 && (flags & O_DIRECTORY) != 0) directories_.push_back(fd);
    return fd;
  }
  int truncate(int fd, off_t length) override {
    const int rc = FaultyFileSystem::truncate(fd, length);
    cutToNothing_ = rc == 0 && length == 0;
    return rc;
  }
  int sync(int fd) override {
    const bool directory =
        std::find(directories_.begin(), directories_.end(), fd) != directories_.end();
    if (locked_ && !failed_ &&
        ((kind_ == kEmptyingSync && cutToNothing_) || (kind_ == kDirectorySync && directory)))
      return fail();
    return FaultyFileSystem::sync(fd);
  }
  int close(int fd) override {
    std::erase(directories_, fd);
    return FaultyFileSystem::close(fd);
  }

 private:
  int fail() {
    failed_ = true;
    return -EIO;
  }
  Kind kind_;
  bool locked_ = false, failed_ = false, lookingUp_ = false, cutToNothing_ = false;
  std::vector<int> directories_;
};

// A failure at the end of a run ends it on the error, and leaves what the
// next run needs to settle the lists: that run then finishes, the entries
// in the outbound list once and nothing beside the lists.
TEST_F(TransferTest, AFailureAtTheEndEndsTheRunAndTheNextOneSettlesIt) {
  const std::string in = "A.ARC  a\r\nB.ARC  b\r\n", moved = "A.ZIP  a\r\nB.ZIP  b\r\n";
  struct {
    const char* name;
    LateFailure::Kind kind;
    bool sameList;
    Bytes inAfter, outAfter;  // after the failed run
    bool journal;             // left beside the outbound list
  } cases[] = {
      // Never taken for another list that is missing: the list would be
      // appended to itself.
      {"the outbound list's lookup", LateFailure::kLookup, true, in, in, false},
      {"the outbound list's lookup, two lists", LateFailure::kLookup, false, in, "OLD\r\n", false},
      // The emptying may not be on the disk: the journal tells the next run.
      {"the emptying's sync", LateFailure::kEmptyingSync, false, "", "OLD\r\n" + moved, true},
      // The old list or the new one stands, each whole.
      {"the replacement's directory sync", LateFailure::kDirectorySync, true, moved, moved,
       false},
      {"the journal's directory sync", LateFailure::kDirectorySync, false, in, "OLD\r\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string inList = c.sameList ? "area/FILES.BBS" : "in/FILES.BBS";
    const std::string outList = c.sameList ? inList : "files/FILES.BBS";
    area.write(inList, in);
    if (!c.sameList) area.write(outList, "OLD\r\n");
    const std::vector<std::string> words = c.sameList ? std::vector<std::string>{"area", "area", "zip"}
                                                      : std::vector<std::string>{"in", "files", "zip"};
    LateFailure fs(c.kind);
    EXPECT_EQ(run(words, fs), kDeviceIoError);
    EXPECT_TRUE(fs.failed());
    EXPECT_EQ(area.read(inList), c.inAfter);
    EXPECT_EQ(area.read(outList), c.outAfter);
    EXPECT_EQ(area.exists(outList + ".tamrik-undo"), c.journal);
    EXPECT_EQ(run(words), 0);
    EXPECT_EQ(area.read(outList), c.sameList ? moved : "OLD\r\n" + moved);
    if (!c.sameList) {
      EXPECT_EQ(area.read(inList), "");
    }
    std::vector<std::string> names;
    systemFileSystem().listDirectory(area / (c.sameList ? "area" : "files"), names);
    EXPECT_EQ(names, std::vector<std::string>{"FILES.BBS"}) << "nothing left beside it";
  }
}

// Another program empties the inbound list while the run waits in the
// outbound list's `failAt`th sync, which then fails.
class EmptiedAtTheOutboundSync : public testing::FaultyFileSystem {
 public:
  EmptiedAtTheOutboundSync(std::string inbound, std::string outbound, int failAt)
      : inbound_(std::move(inbound)), outbound_(std::move(outbound)), failAt_(failAt) {}
  int open(const std::string& path, int flags, mode_t mode) override {
    const int fd = FaultyFileSystem::open(path, flags, mode);
    if (fd >= 0 && path == outbound_ && (flags & O_ACCMODE) != O_RDONLY) outboundFd_ = fd;
    return fd;
  }
  int close(int fd) override {
    if (fd == outboundFd_) outboundFd_ = -1;
    return FaultyFileSystem::close(fd);
  }
  int sync(int fd) override {
    if (fd != outboundFd_ || done_) return FaultyFileSystem::sync(fd);
    if (++syncs_ < failAt_) return FaultyFileSystem::sync(fd);
    done_ = true;
    std::ofstream(inbound_, std::ios::binary | std::ios::trunc);
    return -EIO;
  }

 private:
  std::string inbound_, outbound_;
  int failAt_;
  int outboundFd_ = -1, syncs_ = 0;
  bool done_ = false;
};

// A failed run takes its append back out only while the entries are still
// in the inbound list: once someone else emptied it, the outbound list is
// the only place they are left. (The sync of the text written back behind
// the lines, after they are all in.)
TEST_F(TransferTest, AFailedRunKeepsTheEntriesTheInboundListNoLongerHolds) {
  area.write("in/FILES.BBS", "A.ARC  a\r\n");
  area.write("files/FILES.BBS", "OLD\r\n\x1AHIDDEN\r\n");
  EmptiedAtTheOutboundSync fs(area / "in/FILES.BBS", area / "files/FILES.BBS", 2);
  EXPECT_EQ(run({"in", "files", "zip"}, fs), kDeviceIoError);
  EXPECT_EQ(area.read("in/FILES.BBS"), "");
  EXPECT_EQ(area.read("files/FILES.BBS"), "OLD\r\nA.ZIP  a\r\n\x1AHIDDEN\r\n");
}

// A killed append from another list to this one is taken out before the
// list's entries move on, so that the other list's entries, still there,
// move once: in place, or through a rebuild where a line was added behind
// the append since. Only a run that holds that other list can judge it:
// one from this list ends on 75 and changes nothing until then.
TEST_F(TransferTest, AListTakesOutAKilledAppendToItBeforeItsEntriesMove) {
  const std::string other = "A.ARC  a\r\n", cutOff = "A.ZIP  a\r\n";
  for (const char* to : {"area", "files"}) {
    for (const auto& [since, after] : {std::pair<std::string, std::string>{"", ""},
                                       {"LATE.ARC  late\r\n", "LATE.ZIP  late\r\n"}}) {
      SCOPED_TRACE(std::string(to) + " " + ::testing::PrintToString(since));
      std::remove((area / "files/FILES.BBS").c_str());
      area.write("in/FILES.BBS", other);
      area.write("area/FILES.BBS", "OLD.ARC  old\r\n" + cutOff + since);
      area.write("area/FILES.BBS.tamrik-undo",
                 encodeUndoJournal(testing::killedAppend(area / "area/FILES.BBS", 14, cutOff,
                                                         area / "in/FILES.BBS", other)));
      ASSERT_EQ(::chmod((area / "area/FILES.BBS.tamrik-undo").c_str(), 0600), 0);

      const std::string journal = area.read("area/FILES.BBS.tamrik-undo");
      EXPECT_EQ(run({"area", to, "zip"}), kPathFileAccessError);
      EXPECT_EQ(area.read("area/FILES.BBS"), "OLD.ARC  old\r\n" + cutOff + since);
      EXPECT_EQ(area.read("area/FILES.BBS.tamrik-undo"), journal);
      EXPECT_EQ(run({"in", "area", "zip"}), 0);
      EXPECT_EQ(area.read("area/FILES.BBS"), "OLD.ARC  old\r\n" + since + cutOff)
          << "the cut-off append taken out, the other list's entry moved once";
      EXPECT_FALSE(area.exists("area/FILES.BBS.tamrik-undo"));
      EXPECT_EQ(run({"area", to, "zip"}), 0);
      EXPECT_EQ(area.read(std::string(to) + "/FILES.BBS"), "OLD.ZIP  old\r\n" + after + cutOff);
      if (std::string(to) != "area") {
        EXPECT_EQ(area.read("area/FILES.BBS"), "");
      }
      std::vector<std::string> names;
      systemFileSystem().listDirectory(area / "area", names);
      EXPECT_EQ(names, std::vector<std::string>{"FILES.BBS"}) << "nothing left beside it";
    }
  }
}

// A journal beside the inbound list that names the list itself as its
// source (only the list's owner could have written one) is acted on as the
// outbound list's would be: the cut-off append is taken out, in place or by
// a rebuild where lines came behind it, and the rest moves once.
TEST_F(TransferTest, AKilledAppendOfTheInboundListsOwnTextIsTakenOutBeforeItMoves) {
  const std::string before = "OLD.ARC  old\r\n", cutOff = "A.ZIP  a\r\n";
  for (const auto& [since, after] : {std::pair<std::string, std::string>{"", ""},
                                     {"LATE.ARC  late\r\n", "LATE.ZIP  late\r\n"}}) {
    SCOPED_TRACE(::testing::PrintToString(since));
    std::remove((area / "files/FILES.BBS").c_str());
    area.write("area/FILES.BBS", before + cutOff + since);
    area.write("area/FILES.BBS.tamrik-undo",
               encodeUndoJournal(testing::killedAppend(area / "area/FILES.BBS", 14, cutOff,
                                                       area / "area/FILES.BBS", before)));
    ASSERT_EQ(::chmod((area / "area/FILES.BBS.tamrik-undo").c_str(), 0600), 0);

    EXPECT_EQ(run({"area", "files", "zip"}), 0);
    EXPECT_EQ(area.read("files/FILES.BBS"), "OLD.ZIP  old\r\n" + after);
    EXPECT_EQ(area.read("area/FILES.BBS"), "");
    std::vector<std::string> names;
    systemFileSystem().listDirectory(area / "area", names);
    EXPECT_EQ(names, std::vector<std::string>{"FILES.BBS"}) << "nothing left beside it";
  }
  // One that may not be acted on ends the run, and its dry run, before
  // anything changes: the list's lines may hold what it would take out.
  std::remove((area / "files/FILES.BBS").c_str());
  area.write("area/FILES.BBS", before + cutOff);
  area.write("area/FILES.BBS.tamrik-undo", "left by someone");
  ASSERT_EQ(::chmod((area / "area/FILES.BBS.tamrik-undo").c_str(), 0600), 0);
  EXPECT_EQ(run({"-n", "area", "files", "zip"}), kPathFileAccessError);
  EXPECT_EQ(run({"area", "files", "zip"}), kPathFileAccessError);
  EXPECT_EQ(area.read("area/FILES.BBS"), before + cutOff);
  EXPECT_EQ(area.read("area/FILES.BBS.tamrik-undo"), "left by someone");
  EXPECT_FALSE(area.exists("files/FILES.BBS"));
}

// What a rebuild cut off by a crash left under the new file's name goes
// with the next append to the list, but only a file of ours: a link, a
// file with another name and another user's file stay.
TEST_F(TransferTest, AnAppendRemovesOnlyItsOwnLeftNewFile) {
  const std::string left = "files/FILES.BBS.tamrik-new";
  struct {
    const char* name;
    std::function<void()> plant;
    bool removed;
    bool asRoot = false;  // only root gives a file away
  } cases[] = {
      {"a file a rebuild left", [&] { area.write(left, "OLD\r\n"); }, true},
      {"a link", [&] { ASSERT_EQ(::symlink((area / "target").c_str(), (area / left).c_str()), 0); },
       false},
      {"a second name of a file",
       [&] { ASSERT_EQ(::link((area / "target").c_str(), (area / left).c_str()), 0); }, false},
      {"another user's file",
       [&] {
         area.write(left, "theirs\r\n");
         ASSERT_EQ(::chown((area / left).c_str(), 4321, 4321), 0);
       },
       false, true},
      // Cut off after it was given to the list's owner.
      {"a file a rebuild left, the list's owner's",
       [&] {
         ASSERT_EQ(::chown((area / "files/FILES.BBS").c_str(), 4321, 4321), 0);
         area.write(left, "OLD\r\n");
         ASSERT_EQ(::chown((area / left).c_str(), 4321, 4321), 0);
       },
       true, true},
  };
  for (const auto& c : cases) {
    if (c.asRoot && ::geteuid() != 0) continue;
    SCOPED_TRACE(c.name);
    area.write("target", "someone else's\r\n");
    area.write("in/FILES.BBS", "A.ARC  a\r\n");
    std::remove((area / "files/FILES.BBS").c_str());  // made anew: a row may give it away
    area.write("files/FILES.BBS", "OLD\r\n");
    std::remove((area / left).c_str());
    c.plant();
    EXPECT_EQ(run({"in", "files", "zip"}), 0);
    EXPECT_EQ(area.read("files/FILES.BBS"), "OLD\r\nA.ZIP  a\r\n");
    EXPECT_EQ(std::filesystem::exists(std::filesystem::symlink_status(area / left)), !c.removed);
    EXPECT_EQ(area.read("target"), "someone else's\r\n");
  }
}

}  // namespace
}  // namespace tamrik

namespace tamrik {
namespace {

// The host's calls with the inbound list's lease answered as `answers`
// says, try by try (the last answer standing for the rest), and a line
// added to the list under the first lease granted.
class LeaseAnswers : public testing::FaultyFileSystem {
 public:
  LeaseAnswers(std::vector<int> answers, std::string growth = "")
      : answers_(std::move(answers)), growth_(std::move(growth)) {}
  int lease(int fd, bool held) override {
    if (!held) {
      ++letGo;
      return 0;
    }
    const int rc = answers_[std::min(tries++, answers_.size() - 1)];
    // Made before the lease, the write is what the last look must see.
    if (rc == 0 && !growth_.empty()) {
      (void)!::pwrite(fd, growth_.data(), growth_.size(), lseek(fd, 0, SEEK_END));
      growth_.clear();
    }
    return rc;
  }
  void pause(int) override { ++pauses; }
  std::size_t tries = 0;
  int letGo = 0;
  int pauses = 0;

 private:
  std::vector<int> answers_;
  std::string growth_;
};

TEST_F(TransferTest, TheLastLookIsMadeUnderTheLease) {
  struct Case {
    const char* what;
    std::vector<int> answers;
    std::string growth;
    std::size_t tries;
    int letGo;
    bool warned;
  };
  const Case cases[] = {
      {"granted at once", {0}, "", 1, 1, false},
      {"granted after a few tries", {-EAGAIN, -EAGAIN, -EAGAIN, 0}, "", 4, 1, false},
      {"kept open throughout", {-EAGAIN}, "", 20, 0, true},
      {"no leases there", {-EINVAL}, "", 1, 0, true},
      {"not the running user's", {-EACCES}, "", 1, 0, true},
      {"a line found under the lease, then granted again", {0}, "LATE.ARJ  late\r\n", 2, 2,
       false},
  };
  for (const Case& c : cases) {
    area.write("in/FILES.BBS", "A.ARJ  a\r\n");
    area.write("files/FILES.BBS", "");
    LeaseAnswers fs(c.answers, c.growth);
    DriverRun r({"in", "files", "zip"}, 1, false, fs);
    EXPECT_EQ(r.go(), 0) << c.what;
    EXPECT_EQ(area.read("files/FILES.BBS"),
              "A.ZIP  a\r\n" + std::string(c.growth.empty() ? "" : "LATE.ZIP  late\r\n"))
        << c.what;
    EXPECT_EQ(area.read("in/FILES.BBS"), "") << c.what;
    EXPECT_EQ(fs.tries, c.tries) << c.what;
    EXPECT_EQ(fs.letGo, c.letGo) << c.what;
    EXPECT_EQ(fs.pauses, c.answers[0] == -EAGAIN ? static_cast<int>(c.tries) - 1 : 0) << c.what;
    const std::size_t warnings = static_cast<std::size_t>(
        std::count_if(r.log.lines.begin(), r.log.lines.end(), [](const std::string& line) {
          return line.find("without a write lease") != std::string::npos;
        }));
    EXPECT_EQ(warnings, c.warned ? 1u : 0u) << c.what;
  }
}

TEST_F(TransferTest, TheLeaseIsLetGoOnEveryPath) {
  // Granted, then the emptying fails: the lease goes before the rollback.
  area.write("in/FILES.BBS", "A.ARJ  a\r\n");
  area.write("files/FILES.BBS", "OLD\r\n");
  LeaseAnswers fs({0});
  fs.failAt(testing::Call::kTruncate, 1, EIO);
  DriverRun r({"in", "files", "zip"}, 1, false, fs);
  r.go();
  EXPECT_NE(r.errorShown(), 0);
  EXPECT_EQ(fs.tries, 1u);
  EXPECT_EQ(fs.letGo, 1);
  EXPECT_EQ(area.read("files/FILES.BBS"), "OLD\r\n");
  EXPECT_EQ(area.read("in/FILES.BBS"), "A.ARJ  a\r\n");

  // Granted, then the text behind the outbound list's Ctrl-Z, written back
  // under it, fails its sync: the move ends, and the lease goes with it.
  class SyncFailsUnderTheLease : public LeaseAnswers {
   public:
    SyncFailsUnderTheLease() : LeaseAnswers({0}) {}
    int sync(int fd) override {
      if (tries > 0 && !failed_) {
        failed_ = true;
        return -EIO;
      }
      return LeaseAnswers::sync(fd);
    }

   private:
    bool failed_ = false;
  };
  area.write("files/FILES.BBS", "OLD\r\n\x1AKEPT\n");
  SyncFailsUnderTheLease underLease;
  DriverRun failed({"in", "files", "zip"}, 1, false, underLease);
  failed.go();
  EXPECT_EQ(failed.errorShown(), kDeviceIoError);
  EXPECT_EQ(underLease.letGo, 1);
  EXPECT_EQ(area.read("files/FILES.BBS"), "OLD\r\n\x1AKEPT\n");
  EXPECT_EQ(area.read("in/FILES.BBS"), "A.ARJ  a\r\n");
}

TEST_F(TransferTest, ABigSparseListIsReadByItsText) {
  // Hang guard: reading its 8 GB of holes as NUL bytes takes half a minute.
  area.write("in/FILES.BBS", "A.ARJ  a\r\n");
  ASSERT_EQ(::truncate((area / "in/FILES.BBS").c_str(), off_t{8} << 30), 0);
  {
    std::ofstream tail(area / "in/FILES.BBS", std::ios::in | std::ios::out | std::ios::binary);
    tail.seekp((off_t{8} << 30) - 10);
    tail << "B.ARJ  b\r\n";
  }
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(run({"in", "files", "zip"}), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  const std::string moved = area.read("files/FILES.BBS");
  EXPECT_EQ(moved.substr(0, 10), "A.ZIP  a\r\n");
  EXPECT_EQ(moved.substr(moved.size() - 10), "B.ZIP  b\r\n");
}

// Another program cuts the inbound list short at its second stretch of data
// as the run, having found that stretch, looks for where it ends.
class CutAtTheSecondData : public testing::FaultyFileSystem {
 public:
  explicit CutAtTheSecondData(const std::string& list) {
    EXPECT_EQ(systemFileSystem().statusOf(list, list_), 0);
  }
  off_t seek(int fd, off_t offset, int whence) override {
    FileStatus file;
    if (whence == SEEK_HOLE && offset > 0 && systemFileSystem().status(fd, file) == 0 &&
        sameFile(file, list_)) {
      EXPECT_EQ(::ftruncate(fd, offset), 0);
    }
    return FaultyFileSystem::seek(fd, offset, whence);
  }

 private:
  FileStatus list_;
};

// What was cut away is not there to read: the list ends where it was cut,
// in the NUL bytes that fill the first line's block of the disk, which make
// an empty last line.
TEST_F(TransferTest, AListCutShortAtAHolesEndEndsThere) {
  area.write("in/FILES.BBS", "A.ARJ  a\r\n");
  ASSERT_EQ(::truncate((area / "in/FILES.BBS").c_str(), off_t{1} << 20), 0);
  {
    std::ofstream tail(area / "in/FILES.BBS", std::ios::in | std::ios::out | std::ios::binary);
    tail.seekp(off_t{1} << 20);
    tail << "B.ARJ  b\r\n";
  }
  CutAtTheSecondData fs(area / "in/FILES.BBS");
  EXPECT_EQ(run({"in", "files", "zip"}, fs), 0);
  EXPECT_EQ(area.read("files/FILES.BBS"), "A.ZIP  a\r\n\r\n");
  EXPECT_EQ(area.read("in/FILES.BBS"), "");
}

// The inbound list's first look for its data (SEEK_DATA) or for the hole
// behind it (SEEK_HOLE) fails with `error`.
class HoleLookFailure : public testing::FaultyFileSystem {
 public:
  HoleLookFailure(const std::string& list, int whence, int error) : whence_(whence), error_(error) {
    EXPECT_EQ(systemFileSystem().statusOf(list, list_), 0);
  }
  off_t seek(int fd, off_t offset, int whence) override {
    FileStatus file;
    if (whence == whence_ && !failed_ && systemFileSystem().status(fd, file) == 0 &&
        sameFile(file, list_)) {
      failed_ = true;
      return -error_;
    }
    return FaultyFileSystem::seek(fd, offset, whence);
  }

 private:
  FileStatus list_;
  int whence_, error_;
  bool failed_ = false;
};

// A failed look for the list's data or its holes ends the run on its own
// error, EPERM too (the one failure a test of -1 for -errno lets by, which
// a file system in user space may give), with nothing moved.
TEST_F(TransferTest, AFailedLookForTheListsDataEndsTheRun) {
  for (const int whence : {SEEK_DATA, SEEK_HOLE}) {
    const struct {
      int error, number;
      const char* cause;
    } failures[] = {{EIO, kDeviceIoError, ": input/output error"},
                    {EPERM, kPathFileAccessError, ": not permitted"}};
    for (const auto& [error, number, cause] : failures) {
      SCOPED_TRACE(::testing::Message() << "whence " << whence << ", errno " << error);
      area.write("in/FILES.BBS", "A.ARJ  a\r\n");
      area.write("files/FILES.BBS", "OLD.ZIP  o\r\n");
      HoleLookFailure fs(area / "in/FILES.BBS", whence, error);
      DriverRun r({"in", "files", "zip"}, 1, false, fs);
      r.go();
      EXPECT_EQ(r.errorShown(), number);
      ASSERT_FALSE(r.log.lines.empty());
      EXPECT_NE(r.log.lines.back().find(cause), std::string::npos) << r.log.lines.back();
      EXPECT_EQ(area.read("in/FILES.BBS"), "A.ARJ  a\r\n");
      EXPECT_EQ(area.read("files/FILES.BBS"), "OLD.ZIP  o\r\n");
    }
  }
}

// A list of one line without a line end, served from nothing: 200 MB of
// 'x' as far as the reader can tell.
class EndlessLine : public testing::FaultyFileSystem {
 public:
  static constexpr off_t kSize = 200'000'000;
  long pread(int fd, void* data, std::size_t size, off_t offset) override {
    if (fd != list_) return FaultyFileSystem::pread(fd, data, size, offset);
    const auto n = static_cast<std::size_t>(std::max<off_t>(0, std::min<off_t>(size, kSize - offset)));
    std::memset(data, 'x', n);
    return static_cast<long>(n);
  }
  off_t seek(int fd, off_t offset, int whence) override {
    if (fd == list_ && (whence == SEEK_DATA || whence == SEEK_HOLE)) return -EINVAL;
    return FaultyFileSystem::seek(fd, offset, whence);
  }
  int status(int fd, FileStatus& out) override {
    const int rc = FaultyFileSystem::status(fd, out);
    if (fd == list_) out.size = out.allocated = kSize;
    return rc;
  }
  int open(const std::string& path, int flags, mode_t mode) override {
    const int fd = FaultyFileSystem::open(path, flags, mode);
    if (path.find("FILES.BBS") != std::string::npos && list_ < 0) list_ = fd;
    return fd;
  }

 private:
  int list_ = -1;
};

TEST_F(TransferTest, ALineTooLongIsRefusedWithoutHoldingIt) {
  area.write("in/FILES.BBS", "x");
  EndlessLine fs;
  TextFileTable files(fs);
  InboundList inbound(files, "IN\\FILES.BBS");
  int error = 0;
  try {
    inbound.take();
  } catch (const RunError& e) {
    error = e.code();
  }
  EXPECT_EQ(error, kIllegalFunctionCall);
  EXPECT_EQ(inbound.lines(), 0u);
}

}  // namespace
}  // namespace tamrik
