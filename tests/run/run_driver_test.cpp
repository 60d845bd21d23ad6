#include "run/run_driver.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "append/journal_format.h"
#include "append/source_mark.h"
#include "console/recording_sink.h"
#include "host/faulty_file_system.h"
#include "host/held_lock.h"
#include "host/scratch_dir.h"
#include "run/driver_run.h"

namespace tamrik {
namespace {

using testing::DriverRun;
using testing::HeldLock;
using testing::LockKind;
using testing::rowText;
using testing::ScratchDir;

// The expected look of one row: its text, and the attribute of each run of
// cells, from the first column on.
struct RowLook {
  int row;
  std::string text;
  std::vector<std::pair<int, std::uint8_t>> attributes;  // (cells, attribute)
};

void expectRow(const Console& console, const RowLook& look) {
  SCOPED_TRACE(::testing::Message() << "row " << look.row);
  const std::string padded =
      look.text + std::string(80 - look.text.size(), ' ');
  EXPECT_EQ(rowText(console, look.row), padded);
  int column = 1;
  for (const auto& [cells, attribute] : look.attributes)
    for (int i = 0; i < cells; ++i, ++column)
      EXPECT_EQ(console.cell(look.row, column).attribute, attribute)
          << "column " << column;
}

const std::string kSyntaxBanner = "\xF0Tamrik v1 " + std::string(kSyntaxNotice);
const std::string kSyntaxLine =
    "Syntax: Tamrik [path to input list] [path to output list] [Default archive]";
const std::string kInputLine =
    "Input list = Inbound Files.bbs  Output list = Scanned files.bbs ";
const std::string kArchiveLine =
    "Default archive (optional) extension ALL files have been converted to.";

TEST(SyntaxScreen, CellByCellWithColours) {
  DriverRun r({}, 3);
  EXPECT_EQ(r.go(), 0);
  expectRow(r.console, {3, kSyntaxBanner, {{1, 0x0B}, {10, 0x0E}, {69, 0x03}}});
  expectRow(r.console, {4, "", {}});
  expectRow(r.console, {5, kSyntaxLine, {{75, 0x0F}}});
  expectRow(r.console, {6, "", {}});
  expectRow(r.console, {7, kInputLine, {{64, 0x0D}}});
  expectRow(r.console, {8, kArchiveLine, {{70, 0x0D}}});
  EXPECT_EQ(r.console.row(), 9);
  EXPECT_EQ(r.console.attribute(), 0x0D) << "no colour 7 on 0 after the syntax screen";
  EXPECT_EQ(r.sink.events.back(), "hand back 9,1");
}

TEST(SyntaxScreen, RedirectedBytes) {
  DriverRun r({}, 1, /*redirected=*/true);
  r.go();
  EXPECT_EQ(r.sink.redirected, kSyntaxBanner + "\r\n\r\n" + kSyntaxLine +
                                   "\r\n\r\n" + kInputLine + "\r\n" +
                                   kArchiveLine + "\r\n");
}

TEST(SyntaxScreen, ForAnExtensionWordNoNameCanTake) {
  DriverRun plain({}, 1, /*redirected=*/true);
  plain.go();
  for (const char* word : {"--dry-run", "zipx", "..", "a+b"}) {
    DriverRun r({"in", "files", word}, 1, /*redirected=*/true);
    EXPECT_EQ(r.go(), 2) << word;
    EXPECT_EQ(r.sink.redirected, plain.sink.redirected) << word;
    EXPECT_FALSE(r.run.reachedList) << word;
  }
}

TEST(RunScreen, BannerProgressAndClosingLine) {
  ScratchDir area;
  area.write("in/FILES.BBS", "A.ARC x\r\n");
  area.makeDirectory("files");
  const std::string in = area / "in", files = area / "files";
  DriverRun r({in, files, "zip"}, 1);
  EXPECT_EQ(r.go(), 0);
  // Host paths as typed, so that they can be pasted.
  const std::string inName = in + "/FILES.BBS", outName = files + "/FILES.BBS";
  const int inLength = static_cast<int>(inName.size());
  const int outLength = static_cast<int>(outName.size());
  expectRow(r.console, {1, "\xF0Tamrik v1 " + std::string(kRunNotice),
                        {{1, 0x0B}, {10, 0x0E}, {61, 0x03}}});
  expectRow(r.console, {2, "", {}});
  expectRow(r.console, {3, "Processing: " + inName + " ...",
                        {{12, 0x0B}, {inLength, 0x0F}, {4, 0x8F}}});
  expectRow(r.console, {4, "", {}});
  expectRow(r.console, {5, "Processing: " + outName + " ...",
                        {{12, 0x0B}, {outLength, 0x0F}, {4, 0x8F}}});
  expectRow(r.console, {6, "", {}});
  expectRow(r.console, {7, "Thank you for using \xF0Tamrik v1 ",
                        {{20, 0x0F}, {1, 0x0B}, {7, 0x0E}, {3, 0x03}}});
  EXPECT_EQ(r.console.row(), 8);
  EXPECT_EQ(r.console.attribute(), 0x07);
  EXPECT_EQ(area.read("files/FILES.BBS"), "A.ZIP x\r\n");
}

TEST(RunScreen, NothingToDo) {
  ScratchDir area;
  area.write("in/FILES.BBS", "\r\n\x1a");
  area.makeDirectory("files");
  DriverRun r({area / "in", area / "files"}, 1);
  EXPECT_EQ(r.go(), 0);
  EXPECT_EQ(rowText(r.console, 5), "Nothing to do, complete! " + std::string(55, ' '));
  EXPECT_EQ(r.console.cell(5, 1).attribute, 0x0F);
  EXPECT_EQ(r.console.cell(5, 16).attribute, 0x0C);
  EXPECT_EQ(rowText(r.console, 7).substr(0, 20), "Thank you for using ");
  EXPECT_EQ(area.read("in/FILES.BBS"), "");
  EXPECT_FALSE(area.exists("files/FILES.BBS")) << "the outbound list is not touched";
}

TEST(RunScreen, InboundListNameDosInCapitalsHostAsTyped) {
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"c:\\bbs\\in", "c:\\bbs\\files", "zip"}, "C:\\BBS\\IN\\FILES.BBS"},
      {{"C:\\IN\\", "D:\\OUT\\"}, "C:\\IN\\FILES.BBS"},
      {{"C:", "D:"}, "C:\\FILES.BBS"},
      {{"new uploads", "files"}, "NEW UPLOADS\\FILES.BBS"},
      {{"/srv/bbs/new uploads/", "files"}, "/srv/bbs/new uploads/FILES.BBS"},
      {{"C:/IN", "D:/OUT"}, "C:/IN\\FILES.BBS"},
      {{"C:\\IN\tD:\\OUT", "x"}, "C:\\IN\tD:\\OUT\\FILES.BBS"},
  };
  for (const auto& [typed, name] : cases) {
    DriverRun r(typed, 1, /*redirected=*/true);
    r.go();
    const std::string& out = r.sink.redirected;
    const std::size_t at = out.find("Processing: ");
    ASSERT_NE(at, std::string::npos) << name;
    EXPECT_EQ(out.substr(at + 12, name.size() + 4), name + " ...");
  }
}

TEST(RunScreen, LongListNamesFollowTheFitRule) {
  // 68 characters fill the row after "Processing: "; 69 start a new row.
  for (std::size_t length : {68u, 69u}) {
    const std::string dir = "C:\\" + std::string(length - 13, 'D') + "\\";
    DriverRun r({dir, "out"}, 1, /*redirected=*/true);
    r.go();
    const std::string name = dir + "FILES.BBS";
    ASSERT_EQ(name.size(), length);
    const std::string expected = length == 68
                                     ? "Processing: " + name + "\r\n ...\r\n"
                                     : "Processing: \r\n" + name + " ...\r\n";
    EXPECT_NE(r.sink.redirected.find(expected), std::string::npos);
  }
}

TEST(RunEnding, BreakKeysRestoredOnEveryEnding) {
  DriverRun r({"in", "out"});
  r.go();
  EXPECT_EQ(r.io.settingsHistory.size(), 2u);
  EXPECT_EQ(r.io.settings->c_lflag, termios{}.c_lflag);
}

TEST(SyntaxScreen, HelpWordsAndVersion) {
  DriverRun plain({}, 1, /*redirected=*/true);
  EXPECT_EQ(plain.go(), 0);
  const std::string help =
      plain.sink.redirected +
      "\r\nInput list and Output list are directories, each holding its FILES.BBS.\r\n"
      "  tamrik [options] input-directory output-directory [extension]\r\n"
      "  tamrik [options] -a areas-file\r\n"
      "  -n, --dry-run  show what a run would append, and change nothing\r\n"
      "  -q, --quiet    nothing on standard output unless the run fails\r\n"
      "  --if-present   no inbound list in its directory is nothing to do\r\n"
      "  --only LIST    rewrite only the old extensions of LIST (arc,arj,lzh)\r\n"
      "  --duplicates   tell entries already in the scanned list (=base: by base name)\r\n"
      "  --missing      tell entries whose file is in neither directory\r\n"
      "  -a, --areas    run every area of the areas file, one a line\r\n"
      "  --version      show the product line\r\n"
      "See the manual: man tamrik\r\n";
  for (const char* word : {"--help", "-h", "/?"}) {
    DriverRun r({word}, 1, /*redirected=*/true);
    EXPECT_EQ(r.go(), 0) << word;
    EXPECT_EQ(r.sink.redirected, help) << word;
  }
  for (const std::vector<std::string>& misuse :
       {std::vector<std::string>{"--help", "x"}, {"upload"}, {"upload", ""},
        {"upload", "files", "zip", "--quiet"}, {"--dry-run", "upload"}}) {
    DriverRun r(misuse, 1, /*redirected=*/true);
    SCOPED_TRACE(::testing::PrintToString(misuse));
    EXPECT_EQ(r.go(), 2);
    EXPECT_EQ(r.sink.redirected, plain.sink.redirected);
    EXPECT_FALSE(r.run.reachedList);
    EXPECT_TRUE(r.log.lines.empty());
  }

  DriverRun version({"--version"}, 1, /*redirected=*/true);
  version.go();
  EXPECT_EQ(version.sink.redirected, kSyntaxBanner + "\r\n");
}

TEST(DryRun, PlainLinesOnStandardOutputNoScreenNoLogNoChange) {
  ScratchDir area;
  area.write("in/FILES.BBS", "A.ARC x\r\n\x1b]0;owned\x07.ARC y\r\n");
  area.write("files/FILES.BBS", "OLD.ZIP z\n");
  const std::string in = area / "in", files = area / "files";
  for (const bool atTerminal : {false, true}) {
    DriverRun r({"-n", in, files, "zip"}, 1, /*redirected=*/!atTerminal);
    if (!atTerminal) r.io.terminals.erase(1);
    EXPECT_EQ(r.go(), 0);
    const std::string header = "inbound list: " + in + "/FILES.BBS\noutbound list: " + files +
                               "/FILES.BBS\nform: Unix\nwriting position: 10\n"
                               "rewritten: 1 line\n- A.ARC x\n+ A.ZIP x\nlines: 2 (1 entry)\n";
    // At a terminal a line cannot send a control sequence; elsewhere the
    // bytes are those the append writes.
    EXPECT_EQ(r.io.written[1], header + (atTerminal ? "A.ZIP x\n\\x1b]0;owned\\x07.ARC y\n"
                                                    : "A.ZIP x\n\x1b]0;owned\x07.ARC y\n"));
    EXPECT_TRUE(r.sink.redirected.empty());
    EXPECT_FALSE(r.run.gate.changed()) << "no host call that changes anything";
    EXPECT_TRUE(r.log.lines.empty());
  }
  EXPECT_EQ(area.read("in/FILES.BBS"), "A.ARC x\r\n\x1b]0;owned\x07.ARC y\r\n");
  EXPECT_EQ(area.read("files/FILES.BBS"), "OLD.ZIP z\n");

  DriverRun missing({"--dry-run", area / "nowhere", files});
  EXPECT_EQ(missing.go(), kPathNotFound);
  EXPECT_EQ(missing.errorShown(), kPathNotFound);
  EXPECT_TRUE(missing.log.lines.empty());
  EXPECT_TRUE(missing.io.written[1].empty()) << "no half listing before the error screen";
}

// With a journal beside the outbound list the dry run says what the run
// does with it first, and shows the position the run then writes at; it
// changes nothing, and the run does as it said.
TEST(DryRun, SaysWhatTheRunDoesWithAJournalBesideTheOutboundList) {
  ScratchDir area;
  const std::string killed = "NEW.ARJ  Just sent\r\n";  // cut off by a kill
  const std::string journal = area / "files/FILES.BBS.tamrik-undo";
  struct Case {
    const char* name;
    std::string journalBytes;  // empty: a killed run's own, of `source` at `at`
    int status;
    std::string says;  // the dry run's journal line, after the journal's name
    std::string source = "upload/FILES.BBS";
    off_t at = 22;
    std::string behind = "";  // behind a Ctrl-Z at `at`, which the append wrote over
  };
  const Case cases[] = {
      {"a killed append", "", 0,
       ": a killed run's append is taken out first (20 bytes); the position is where that "
       "leaves the list"},
      {"cut off in its header", "TAMRIK UNDO 3\n0 2", 0,
       ": its append was finished or never began; it is dropped"},
      {"not a journal", "left by someone", kPathFileAccessError, ""},
      {"of another inbound list", "", kPathFileAccessError, "", "other/FILES.BBS"},
      {"begun past the list's end", "", kPathFileAccessError, "", "upload/FILES.BBS", 500},
      {"a killed append that had written nothing", "", 0,
       ": a killed run's append is taken out first (0 bytes); the position is where that "
       "leaves the list",
       "upload/FILES.BBS", 42},
      {"a killed append over text behind a Ctrl-Z", "", 0,
       ": a killed run's append is taken out first (14 bytes); the position is where that "
       "leaves the list",
       "upload/FILES.BBS", 22, "\x1AHID\r\n"},
  };
  area.write("other/FILES.BBS", killed);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    area.write("upload/FILES.BBS", killed);
    area.write("files/FILES.BBS", "OLD.ZIP  Here before\r\n" + killed);
    std::string bytes = c.journalBytes;
    if (bytes.empty()) {
      UndoRecord record = testing::killedAppend(area / "files/FILES.BBS", c.at, killed,
                                                area / c.source, killed);
      record.size += static_cast<off_t>(c.behind.size());
      record.overwritten = c.behind;
      record.head = killed.substr(0, c.behind.size());
      bytes = encodeUndoJournal(record);
    }
    area.write("files/FILES.BBS.tamrik-undo", bytes);
    ASSERT_EQ(::chmod(journal.c_str(), 0600), 0);
    DriverRun dry({"-n", area / "upload", area / "files"}, 1, /*redirected=*/true);
    dry.io.terminals.erase(1);
    EXPECT_EQ(dry.go(), c.status);
    EXPECT_FALSE(dry.run.gate.changed()) << "no host call that changes anything";
    EXPECT_EQ(DriverRun({area / "upload", area / "files"}).go(), c.status) << "as the run itself";
    if (c.status != 0) continue;
    const std::string& said = dry.io.written[1];
    const auto field = [&](const std::string& name) {
      const std::size_t at = said.find("\n" + name + ": ") + name.size() + 3;
      return said.substr(at, said.find('\n', at) - at);
    };
    EXPECT_EQ(field("undo journal"), journal + c.says);
    if (!c.behind.empty()) {
      EXPECT_EQ(field("kept behind the new lines"),
                std::to_string(c.behind.size()) + " bytes from a Ctrl-Z on");
    }
    const std::size_t position = std::stoul(field("writing position"));
    const std::string written = said.substr(said.find('\n', said.find("\nlines: ") + 1) + 1);
    const std::string list = area.read("files/FILES.BBS");
    EXPECT_EQ(list.substr(position), written + c.behind) << "written where the dry run said";
    const std::string found = "OLD.ZIP  Here before\r\n" + killed;
    EXPECT_EQ(list, c.journalBytes.empty()
                        ? found.substr(0, static_cast<std::size_t>(c.at)) + killed + c.behind
                        : found + killed);
  }
}

// The host's calls in an outbound directory the run may not make files in,
// though it may write the list there: refused (EACCES), or not permitted
// (EPERM, as a directory marked append-only refuses it).
class NoJournalMayBeMade : public testing::FaultyFileSystem {
 public:
  explicit NoJournalMayBeMade(int error) : error_(error) {}
  int open(const std::string& path, int flags, mode_t mode) override {
    if ((flags & O_CREAT) != 0 && path.ends_with(".tamrik-undo")) return -error_;
    return FaultyFileSystem::open(path, flags, mode);
  }
  int mayCreateIn(const std::string&) override { return -error_; }

 private:
  int error_;
};

// A run that can write no undo journal still moves the entries, and says,
// where failures are told, that a kill meanwhile was not covered; so does
// its dry run.
TEST(RunLogLine, ARunWithoutAnUndoJournalSaysSo) {
  for (const int error : {EACCES, EPERM}) {
    SCOPED_TRACE(error);
    ScratchDir area;
    area.write("in/FILES.BBS", "A.ARC x\r\n");
    area.write("files/FILES.BBS", "OLD.ZIP z\r\n");
    const std::string in = area / "in", files = area / "files";
    NoJournalMayBeMade fs(error);
    DriverRun dry({"-n", in, files}, 1, /*redirected=*/true, fs);
    dry.io.terminals.erase(1);
    EXPECT_EQ(dry.go(), 0);
    EXPECT_NE(dry.io.written[1].find("\nundo journal: none may be made in " + files +
                                     ": the run appends without one, safe from failures but "
                                     "not from kills\n"),
              std::string::npos)
        << dry.io.written[1];
    DriverRun r({in, files}, 1, /*redirected=*/true, fs);
    EXPECT_EQ(r.go(), 0);
    const std::string line = "moved 1 entry from " + in + "/FILES.BBS to " + files +
                             "/FILES.BBS, without an undo journal: no undo journal may be made "
                             "in the directory of " + files + "/FILES.BBS";
    EXPECT_EQ(r.log.lines, std::vector<std::string>{std::to_string(LOG_WARNING) + " " + line});
    EXPECT_EQ(r.io.written[2], "tamrik: " + line + "\n");
    EXPECT_EQ(area.read("files/FILES.BBS"), "OLD.ZIP z\r\nA.ARC x\r\n");
    EXPECT_EQ(area.read("in/FILES.BBS"), "");
  }
}

// The host's calls with the directory at `path` refused to an open for
// reading, as a directory that may be searched but not listed refuses it.
class DirectoryUnreadable : public testing::FaultyFileSystem {
 public:
  DirectoryUnreadable(std::string path, int error) : path_(std::move(path)), error_(error) {}
  int open(const std::string& path, int flags, mode_t mode) override {
    if ((flags & O_DIRECTORY) != 0 && path == path_) return -error_;
    return FaultyFileSystem::open(path, flags, mode);
  }

 private:
  std::string path_;
  int error_;
};

// A list to be created has its name synced with its directory: where that
// cannot be opened, the run ends and takes the list away again, and its
// dry run promises no list it cannot make.
TEST(DryRun, PromisesNoListTheRunCannotCreate) {
  for (const int error : {EACCES, EPERM}) {
    SCOPED_TRACE(error);
    ScratchDir area;
    area.write("in/FILES.BBS", "A.ARC x\r\n");
    area.makeDirectory("files");
    const std::string in = area / "in", files = area / "files";
    DirectoryUnreadable fs(files, error);
    DriverRun dry({"-n", in, files}, 1, /*redirected=*/true, fs);
    const int status = dry.go();
    EXPECT_NE(status, 0);
    EXPECT_EQ(DriverRun({in, files}, 1, /*redirected=*/true, fs).go(), status);
    EXPECT_FALSE(area.exists("files/FILES.BBS"));
    EXPECT_EQ(area.read("in/FILES.BBS"), "A.ARC x\r\n");
  }
}

// The host's calls with the inbound directory taken away once it has been
// found to hold no list, as another program may.
class DirectoryGoesOnceFoundListless : public testing::FaultyFileSystem {
 public:
  explicit DirectoryGoesOnceFoundListless(std::string directory)
      : directory_(std::move(directory)) {}
  int open(const std::string& path, int flags, mode_t mode) override {
    const int fd = FaultyFileSystem::open(path, flags, mode);
    if (path == directory_ + "/FILES.BBS" && fd == -ENOENT) listless_ = true;
    return fd;
  }
  int statusOf(const std::string& path, FileStatus& out) override {
    const int rc = FaultyFileSystem::statusOf(path, out);
    if (listless_ && path == directory_) ::rmdir(directory_.c_str());
    return rc;
  }

 private:
  bool listless_ = false;
  std::string directory_;
};

// Under --if-present only a list missing from a directory that is there is
// nothing to do: where the directory went as the list was looked for, the
// dry run ends as the run does.
TEST(DryRun, TakesAMissingDirectoryForNoMissingListAsTheRunDoes) {
  int statuses[2] = {};
  for (const bool dryRun : {false, true}) {
    ScratchDir area;
    area.makeDirectory("in");
    area.write("files/FILES.BBS", "OLD.ZIP z\r\n");
    DirectoryGoesOnceFoundListless fs(area / "in");
    std::vector<std::string> words{"--if-present", area / "in", area / "files"};
    if (dryRun) words.insert(words.begin(), "-n");
    DriverRun r(words, 1, /*redirected=*/true, fs);
    statuses[dryRun] = r.go();
  }
  EXPECT_NE(statuses[0], 0);
  EXPECT_EQ(statuses[1], statuses[0]);
}

TEST(DryRun, WaitsForAWritersLockOnEitherListAsARunDoes) {
  ScratchDir area;
  area.write("in/FILES.BBS", "A.ARC x\r\n");
  area.write("files/FILES.BBS", "OLD.ZIP z\r\n");
  for (const char* locked : {"in/FILES.BBS", "files/FILES.BBS"})
    for (const LockKind kind : {LockKind::kFcntl, LockKind::kFlock}) {
      SCOPED_TRACE(std::string(locked) + ", " + testing::nameOf(kind));
      const HeldLock holder(area / locked, kind);
      ASSERT_TRUE(holder.held());
      DriverRun r({"-n", area / "in", area / "files"});
      r.run.files.setLockWait(100);
      EXPECT_EQ(r.go(), kPermissionDenied);
      EXPECT_EQ(r.errorShown(), kPermissionDenied);
    }
  EXPECT_EQ(area.read("in/FILES.BBS"), "A.ARC x\r\n");
  EXPECT_EQ(area.read("files/FILES.BBS"), "OLD.ZIP z\r\n");
}

TEST(RunLogLine, OneLineForEachOutcomeOnceAListIsReached) {
  ScratchDir area;
  area.write("in/FILES.BBS", "A.ARC x\r\nB.ARC y\r\n");
  area.write("empty/FILES.BBS", "");
  area.write("notes/FILES.BBS", "|Uploads\r\nA.ARC x\r\n  more about it\r\n");
  area.write("comment/FILES.BBS", "; nothing but this\r\n");
  area.makeDirectory("files");
  area.makeDirectory("bare");
  // The missing part as it was typed.
  const std::string nowhere = area / "nowhere";
  struct Case {
    std::vector<std::string> words;
    std::vector<std::string> lines;  // "priority text"
    std::string errorLine = "";      // on standard error, which is not a terminal
  };
  const std::string in = area / "in/FILES.BBS", out = area / "files/FILES.BBS";
  const Case cases[] = {
      {{}, {}},
      {{"--version"}, {}},
      // Refused before the lists.
      {{area / "in", area / "files", "-z"},
       {},
       "tamrik: usage: the extension \"-z\" begins with \"-\" (options go before the "
       "directories)\n"},
      {{area / "in", area / "files", "zip"},
       {std::to_string(LOG_INFO) + " moved 2 entries from " + in + " to " + out}},
      {{area / "empty", area / "files"},
       {std::to_string(LOG_INFO) + " nothing to do in " + area / "empty/FILES.BBS"}},
      {{area / "in", area / "files"},
       {std::to_string(LOG_INFO) + " nothing to do in " + in}},  // emptied by the first
      {{area / "notes", area / "files", "zip"},
       {std::to_string(LOG_INFO) + " moved 1 entry (3 lines) from " + area / "notes/FILES.BBS" +
        " to " + out}},
      {{area / "comment", area / "files"},
       {std::to_string(LOG_INFO) + " moved 0 entries (1 line) from " +
        area / "comment/FILES.BBS" + " to " + out}},
      {{area / "bare", area / "in"},
       {std::to_string(LOG_ERR) + " error 53 (File not found) with " + area / "bare/FILES.BBS" +
        ": no such file"},
       "tamrik: error 53 (File not found): " + area / "bare/FILES.BBS" + ": no such file\n"},
      {{area / "nowhere", area / "in"},
       {std::to_string(LOG_ERR) + " error 76 (Path not found) with " + nowhere +
        ": no such directory"},
       "tamrik: error 76 (Path not found): " + nowhere + ": no such directory\n"},
      {{"D:\\IN", area / "in"},
       {std::to_string(LOG_ERR) + " error 76 (Path not found) with D:\\IN\\FILES.BBS: " +
        "no such drive"},
       // Backslashes as typed, for pasting; the log doubles them.
       "tamrik: error 76 (Path not found): D:\\IN\\FILES.BBS: no such drive\n"},
      // A missing list is nothing to do when asked, a missing directory never.
      {{"--if-present", area / "bare", area / "files"},
       {std::to_string(LOG_INFO) + " nothing to do: no inbound list " + area / "bare/FILES.BBS"}},
      {{"--if-present", area / "nowhere", area / "in"},
       {std::to_string(LOG_ERR) + " error 76 (Path not found) with " + nowhere +
        ": no such directory"},
       "tamrik: error 76 (Path not found): " + nowhere + ": no such directory\n"},
      // Nothing to do looks at the outbound directory all the same.
      {{area / "empty", area / "fiels"},
       {std::to_string(LOG_ERR) + " error 76 (Path not found) with " + area / "fiels" +
        ": no such directory"},
       "tamrik: error 76 (Path not found): " + area / "fiels" + ": no such directory\n"},
      {{"--if-present", area / "bare", area / "fiels"},
       {std::to_string(LOG_ERR) + " error 76 (Path not found) with " + area / "fiels" +
        ": no such directory"},
       "tamrik: error 76 (Path not found): " + area / "fiels" + ": no such directory\n"},
  };
  for (const Case& c : cases) {
    DriverRun r(c.words, 1, /*redirected=*/true);
    r.go();
    EXPECT_EQ(r.log.lines, c.lines) << (c.words.empty() ? "" : c.words[0]);
    EXPECT_EQ(r.io.written[2], c.errorLine) << (c.words.empty() ? "" : c.words[0]);
  }
  // At a terminal the line stands under the error screen.
  DriverRun atTerminal({area / "bare", area / "in"}, 1);
  atTerminal.io.terminals.insert(2);
  EXPECT_EQ(atTerminal.go(), kFileNotFound);
  EXPECT_EQ(atTerminal.errorShown(), kFileNotFound);
  EXPECT_EQ(atTerminal.io.written[2],
            "tamrik: error 53 (File not found): " + area / "bare/FILES.BBS" + ": no such file\n");
  EXPECT_EQ(atTerminal.log.lines,
            std::vector<std::string>{std::to_string(LOG_ERR) + " error 53 (File not found) with " +
                                     area / "bare/FILES.BBS" + ": no such file"})
      << "logged all the same";
}

// What the checks find: in the dry run, then in the run's log line, on
// its screen, and on standard error unless that is a terminal the screen
// is on.
TEST(RunLogLine, TheChecksSayHowManyAndWhich) {
  const std::string inbound =
      "FOO.ARJ one\r\n  FOO.ZIP in a continuation line\r\nBAR.ARJ two\r\nfoo.lzh three\r\n";
  struct Case {
    std::vector<std::string> options;
    bool errorAtTerminal;
    std::string told;  // after the log line's counts and lists
    std::string dryRun;  // its lines for the checks
    bool onErrorOutput;
  };
  const std::string two = "2 duplicate entries: FOO.ZIP, foo.zip";
  const std::string one = "1 entry names no file: foo.zip";
  const Case cases[] = {
      {{"--duplicates", "--missing"}, false, "; " + two + "; " + one,
       "duplicates: " + two + "\nmissing files: " + one + "\n", true},
      {{"--missing", "--duplicates"}, true, "; " + two + "; " + one,
       "duplicates: " + two + "\nmissing files: " + one + "\n", false},
      // Under -q the screen says nothing: standard error does, terminal or not.
      {{"-q", "--duplicates"}, true, "; " + two, "duplicates: " + two + "\n", true},
      {{"--duplicates=base"}, false, "; 2 duplicate entries by base name: FOO.ZIP, foo.zip",
       "duplicates: 2 duplicate entries by base name: FOO.ZIP, foo.zip\n", true},
      // FOO.ARJ is not rewritten, and is there; foo.zip was foo.lzh, and
      // neither is.
      {{"--missing", "--only", "lzh"}, false, "; 2 entries name no file: BAR.ARJ, foo.zip",
       "missing files: 2 entries name no file: BAR.ARJ, foo.zip\n", true},
      {{}, false, "", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.options));
    ScratchDir area;
    area.write("in/FILES.BBS", inbound);
    area.write("in/FOO.ARJ", "");
    area.write("files/FILES.BBS", "FOO.ZIP old\r\n");
    area.write("files/bar.zip", "");
    std::vector<std::string> words = c.options;
    words.insert(words.end(), {area / "in", area / "files", "zip"});
    std::vector<std::string> dryWords = words;
    dryWords.insert(dryWords.begin(), "-n");
    DriverRun dry(dryWords, 1, /*redirected=*/true);
    dry.io.terminals.erase(1);
    EXPECT_EQ(dry.go(), 0);
    const std::string& listed = dry.io.written[1];
    const std::size_t checks = listed.find("entries)\n") + 9;
    EXPECT_EQ(listed.substr(checks, c.dryRun.size()), c.dryRun) << listed;
    EXPECT_EQ(listed.substr(checks + c.dryRun.size(), 4), "FOO.") << "then the lines";

    DriverRun r(words, 1, /*redirected=*/true);
    if (c.errorAtTerminal) r.io.terminals.insert(2);
    EXPECT_EQ(r.go(), 0);
    const std::string logLine = "moved 3 entries (4 lines) from " + area / "in/FILES.BBS" +
                                " to " + area / "files/FILES.BBS" + c.told;
    EXPECT_EQ(r.log.lines, std::vector<std::string>{std::to_string(LOG_INFO) + " " + logLine});
    EXPECT_EQ(r.io.written[2], c.onErrorOutput ? "tamrik: " + logLine + "\n" : "");
    // A line on the screen for each report, before the closing line.
    const std::string& screen = r.sink.redirected;
    std::string shown;
    for (std::size_t at = 0; (at = screen.find("\r\n", at)) != std::string::npos; at += 2) {
      const std::size_t next = screen.find("\r\n", at + 2);
      const std::string line = screen.substr(at + 2, next - at - 2);
      if (line.find("duplicate") == std::string::npos && line.find("no file") == std::string::npos)
        continue;
      shown += "; " + line;
      EXPECT_LT(at, screen.find("Thank you"));
    }
    const bool quiet = !c.options.empty() && c.options.front() == "-q";
    EXPECT_EQ(shown, quiet ? "" : c.told) << screen;
    EXPECT_EQ(area.read("in/FILES.BBS"), "");
    EXPECT_EQ(area.read("files/FILES.BBS").size(), 13 + inbound.size()) << "every entry moves";
  }
  // Checks that find nothing say so in the log alone.
  ScratchDir area;
  area.write("in/FILES.BBS", "NEW.ZIP  x\r\n");
  area.write("in/NEW.ZIP", "");
  area.write("files/FILES.BBS", "OLD.ZIP  y\r\n");
  DriverRun r({"--duplicates", "--missing", area / "in", area / "files"}, 1, /*redirected=*/true);
  EXPECT_EQ(r.go(), 0);
  ASSERT_EQ(r.log.lines.size(), 1u);
  EXPECT_NE(r.log.lines[0].find("; no duplicate entry; every entry names a file"),
            std::string::npos)
      << r.log.lines[0];
  EXPECT_EQ(r.io.written[2], "");
  EXPECT_EQ(r.sink.redirected.find("entry"), std::string::npos) << r.sink.redirected;
}

// A check that cannot be made comes after the move: the run ends as one
// that then met a failure, saying which check, and tells no report it
// could not make.
class ChecksRefused : public testing::FaultyFileSystem {
 public:
  ChecksRefused(ino_t outbound, std::string inbound)
      : outbound_(outbound), inbound_(std::move(inbound)) {}
  // The outbound list read once the inbound list is emptied: the
  // duplicate check's read alone.
  long pread(int fd, void* data, std::size_t size, off_t offset) override {
    struct stat list {}, emptied {};
    if (::fstat(fd, &list) == 0 && list.st_ino == outbound_ &&
        ::stat(inbound_.c_str(), &emptied) == 0 && emptied.st_size == 0)
      return -EIO;
    return FaultyFileSystem::pread(fd, data, size, offset);
  }
  int forEachName(const std::string&, const std::function<void(std::string_view)>&) override {
    return -EACCES;
  }

 private:
  ino_t outbound_;
  std::string inbound_;
};

TEST(RunLogLine, AChecksFailureComesAfterTheMove) {
  const struct {
    const char* check;
    int status;
    const char* told;  // after the outbound list
  } cases[] = {
      {"--duplicates", kDeviceIoError, ": input/output error: the duplicate check could not read it"},
      {"--missing", kPathFileAccessError,
       ": permission denied for user 0: the missing-file check could not list "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.check);
    ScratchDir area;
    area.write("in/FILES.BBS", "A.ARC x\r\n");
    area.write("files/FILES.BBS", "A.ZIP old\r\n");
    struct stat outbound {};
    ASSERT_EQ(::stat((area / "files/FILES.BBS").c_str(), &outbound), 0);
    ChecksRefused fs(outbound.st_ino, area / "in/FILES.BBS");
    DriverRun r({c.check, area / "in", area / "files", "zip"}, 1, /*redirected=*/true, fs);
    EXPECT_EQ(r.go(), c.status);
    EXPECT_EQ(area.read("files/FILES.BBS"), "A.ZIP old\r\nA.ZIP x\r\n");
    EXPECT_EQ(area.read("in/FILES.BBS"), "");
    EXPECT_NE(r.sink.redirected.find("Thank you"), std::string::npos);
    ASSERT_EQ(r.log.lines.size(), 1u);
    const std::string& logged = r.log.lines[0];
    const std::string moved = std::to_string(LOG_WARNING) + " moved 1 entry from " +
                              area / "in/FILES.BBS" + " to " + area / "files/FILES.BBS" +
                              ", then error " + std::to_string(c.status);
    EXPECT_EQ(logged.find(moved), 0u) << logged;
    EXPECT_NE(logged.find(area / "files/FILES.BBS" + c.told), std::string::npos) << logged;
    EXPECT_EQ(logged.find("duplicate entr"), std::string::npos) << "no report it did not make";
    EXPECT_EQ(logged.find("names a file"), std::string::npos);
    EXPECT_EQ(r.io.written[2], "tamrik: " + logged.substr(2) + "\n");
  }
}

TEST(RunLogLine, APermissionDeniedNamesTheUserTheRunIsMadeAs) {
  for (const auto& [error, words] :
       {std::pair<int, std::string>{EACCES, "permission denied for user bbs"},
        {EPERM, "not permitted for user bbs"}}) {
    ScratchDir area;
    area.write("in/FILES.BBS", "A.ARC x\r\n");
    area.makeDirectory("files");
    testing::FaultyFileSystem fs;
    fs.failAt(testing::Call::kOpen, 1, error);
    DriverRun r({area / "in", area / "files"}, 1, /*redirected=*/true, fs);
    r.run.userName = [](uid_t uid) { return "bbs" + std::to_string(uid); };
    EXPECT_EQ(r.go(), kPathFileAccessError);
    const std::string cause =
        area / "in/FILES.BBS" + ": " + words + std::to_string(fs.effectiveUser());
    EXPECT_EQ(r.io.written[2].find("tamrik: error 75 (Path/File access error): " + cause), 0u)
        << r.io.written[2];
    ASSERT_EQ(r.log.lines.size(), 1u);
    EXPECT_EQ(r.log.lines[0].find(std::to_string(LOG_ERR) +
                                  " error 75 (Path/File access error) with " + cause),
              0u)
        << r.log.lines[0];
  }
}

// A word the DOS rules refuse that names a directory here is a host path,
// whatever its second character; a drive's colon alone makes a DOS name.
TEST(DirectoryWords, ARefusedNameOfADirectoryHereIsAHostPath) {
  for (const char* word : {"a;b", "a9;b", "a;"}) {
    ScratchDir area;
    testing::InDirectory inside(area.path());
    area.write(std::string(word) + "/FILES.BBS", "A.ARC x\r\n");
    area.makeDirectory("files");
    DriverRun r({"-q", word, "files"}, 1, /*redirected=*/true);
    EXPECT_EQ(r.go(), 0) << word << " " << r.io.written[2];
    EXPECT_EQ(area.read("files/FILES.BBS"), "A.ARC x\r\n") << word;
  }
}

TEST(RunLogLine, NothingInANameCanEndTheLineOrBeginAControlSequence) {
  const std::pair<std::string, std::string> cases[] = {
      {"/a\nJan 1 evil: x\r\x1b[2J", "/a\\x0aJan 1 evil: x\\x0d\\x1b[2J"},
      {"\t\x7f", "\\x09\\x7f"},
      // C1 controls as an 8-bit terminal takes them: CSI, OSC, NEL.
      {"/a\x9b" "2J\x9d" "0;x\x07\x85", "/a\\x9b2J\\x9d0;x\\x07\\x85"},
      // NEL, U+2028 and U+2029 in UTF-8, escaped whole.
      {"a\xc2\x85" "b\xe2\x80\xa8" "c\xe2\x80\xa9", "a\\xc2\\x85b\\xe2\\x80\\xa8c\\xe2\\x80\\xa9"},
      // A UTF-8 character with a C1 byte in it goes whole too; one without
      // stays, and so do code page 437 letters from 160 on.
      {"\xc3\x84pfel/\xc3\xa9t\xc3\xa9/\xa0\xe1", "\\xc3\\x84pfel/\xc3\xa9t\xc3\xa9/\xa0\xe1"},
      // A lead byte without its continuation is a byte like any other.
      {"\xe2\x80", "\xe2\\x80"},
      // The edges of the control bytes: space, ~ and NBSP stay.
      {" \x1f~\x7f\x80\x9f\xa0", " \\x1f~\\x7f\\x80\\x9f\xa0"},
      // The edges of each lead byte's length, known by a C1 byte in its
      // last place: C0, C1 and F5 to FF begin no character.
      {"\xc1\x85|\xc2\x85|\xdf\x85", "\xc1\\x85|\\xc2\\x85|\\xdf\\x85"},
      {"\xe0\x80\x85|\xef\x80\x85", "\\xe0\\x80\\x85|\\xef\\x80\\x85"},
      {"\xf0\x80\x80\x85|\xf4\x80\x80\x85|\xf5\x80\x80\x85",
       "\\xf0\\x80\\x80\\x85|\\xf4\\x80\\x80\\x85|\xf5\\x80\\x80\\x85"},
      // A lead byte followed by what continues nothing begins no character.
      {"\xc2" "A\xc2\xc0", "\xc2" "A\xc2\xc0"},
      // Backslashes are doubled, so that an escape cannot be typed.
      {"C:\\IN\\x0a", "C:\\\\IN\\\\x0a"},
      {"/srv/bbs/files/FILES.BBS", "/srv/bbs/files/FILES.BBS"},
  };
  for (const auto& [line, logged] : cases) EXPECT_EQ(loggedLine(line), logged) << line;
}

}  // namespace
}  // namespace tamrik
