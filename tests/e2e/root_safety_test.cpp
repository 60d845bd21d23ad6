// Root runs the program over areas that an unprivileged user (nobody) can
// write. Whatever that user plants under the names the program opens or
// makes, no file only root may read or change is read or changed; and the
// lists keep the owners the board gave them.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <iostream>
#include <limits>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "append/journal_format.h"
#include "append/source_mark.h"
#include "host/scratch_dir.h"
#include "tmux_screen.h"

namespace tamrik {
namespace {

using testing::kProgram;
using testing::ScratchDir;
using testing::runCommand;
using testing::shellQuote;

constexpr uid_t kNobody = 65534;
constexpr gid_t kNogroup = 65534;
const std::string kSecret = "ROOT ONLY secret line\r\n";
const std::string kEntries = "A.ARC first\r\nB.LZH second\r\n";
const std::string kRefused = "I'm sorry, Error # 75  has occured.";
const std::string kFinished = "Thank you for using";

// The scratch directory is root's; under it `board` belongs to nobody, who
// may plant anything in `board/in` and `board/files`.
struct BoardArea {
  BoardArea() {
    area.write("secret", kSecret);
    ::chmod((area / "secret").c_str(), 0600);
    area.makeDirectory("rootdir");
    ::chmod((area / "rootdir").c_str(), 0700);
    area.write("rootdir/FILES.BBS", kSecret);
    ::chmod((area / "rootdir/FILES.BBS").c_str(), 0600);
    area.makeDirectory("board/in");
    area.makeDirectory("board/files");
    for (const char* dir : {"board", "board/in", "board/files"}) give(dir);
    ::chmod(area.path().c_str(), 0755);
  }
  void give(const std::string& relative, uid_t owner = kNobody) const {
    EXPECT_EQ(::lchown((area / relative).c_str(), owner, kNogroup), 0) << relative;
  }
  // A file of nobody's.
  void plantFile(const std::string& relative, const std::string& bytes,
                 mode_t mode = 0644) const {
    area.write(relative, bytes);
    ::chmod((area / relative).c_str(), mode);
    give(relative);
  }
  // A link of `owner`'s (nobody's unless said) at `relative`, to `target`.
  void plantLink(const std::string& relative, const std::string& target,
                 uid_t owner = kNobody) const {
    EXPECT_EQ(::symlink(target.c_str(), (area / relative).c_str()), 0) << relative;
    give(relative, owner);
  }
  std::string run(const std::string& words, const std::string& as = "") const {
    return runCommand("cd " + shellQuote(area.path()) + " && " + as + kProgram + " " + words +
                      " </dev/null 2>&1");
  }
  // A journal, made by root, that says `list` held `before` until a run
  // that was killed appended the rest of its text.
  void journalFor(const std::string& list, const std::string& before) const {
    struct stat status {};
    ASSERT_EQ(::stat((area / list).c_str(), &status), 0);
    UndoRecord record;
    record.created = before.empty();
    record.size = record.writeStart = static_cast<off_t>(before.size());
    record.listDevice = status.st_dev;
    record.listInode = status.st_ino;
    const std::string appended = area.read(list).substr(before.size());
    record.pieces = {describePiece(record.writeStart, appended)};
    ASSERT_TRUE(testing::journalWritten(area / list, record));
  }
  // The inbound entries, a list of root's in nobody's directory, and a
  // journal that would empty it, with the given mode and owner.
  void rootsListWithJournal(const std::string& in, const std::string& out, mode_t mode,
                            uid_t owner) const {
    plantFile(in, kEntries);
    area.write(out, "ROOT'S LIST\r\n");
    journalFor(out, "");
    ::chmod((area / (out + ".tamrik-undo")).c_str(), mode);
    give(out + ".tamrik-undo", owner);
  }
  bool secretsUntouched() const {
    const auto untouched = [&](const std::string& relative) {
      struct stat status {};
      return area.read(relative) == kSecret && ::stat((area / relative).c_str(), &status) == 0 &&
             (status.st_mode & 07777) == 0600 && status.st_uid == 0;
    };
    return untouched("secret") && untouched("rootdir/FILES.BBS");
  }
  // Whether a list of the board's, not a planted link's target, holds it.
  bool secretInAList() const {
    for (const char* list : {"board/in/FILES.BBS", "board/files/FILES.BBS",
                             "board/area/FILES.BBS"}) {
      const std::filesystem::path path = area / list;
      if (std::filesystem::is_symlink(path) || std::filesystem::is_symlink(path.parent_path()))
        continue;
      if (area.read(list).find("ROOT ONLY") != std::string::npos) return true;
    }
    return false;
  }
  ScratchDir area;
};

struct Attack {
  const char* name;
  std::function<void(const BoardArea&)> plant;
  const char* words;
  // Lists and what they must still hold after the refusal.
  std::vector<std::pair<std::string, std::string>> unchanged;
};

TEST(RootOverABoard, NoPlantedNameReachesWhatOnlyRootMay) {
  ASSERT_EQ(::geteuid(), 0u) << "the attacks are tried as root";
  const std::string in = "board/in/FILES.BBS", out = "board/files/FILES.BBS";
  const std::vector<Attack> attacks = {
      {"inbound list is a link to a root-only file",
       [&](const BoardArea& b) { b.plantLink(in, b.area / "secret"); }, "board/in board/files",
       {}},
      {"outbound list is a link to a root-only file",
       [&](const BoardArea& b) {
         b.plantFile(in, kEntries);
         b.plantLink(out, b.area / "secret");
       },
       "board/in board/files", {{in, kEntries}}},
      {"outbound list is a dangling link into a root-only directory",
       [&](const BoardArea& b) {
         b.plantFile(in, kEntries);
         b.plantLink(out, b.area / "rootdir/NEW.BBS");
       },
       "board/in board/files", {{in, kEntries}}},
      {"inbound directory is a link to a root-only directory",
       [&](const BoardArea& b) {
         std::filesystem::remove(b.area / "board/in");
         b.plantLink("board/in", b.area / "rootdir");
       },
       "board/in board/files", {}},
      {"outbound directory is a link to a root-only directory",
       [&](const BoardArea& b) {
         b.plantFile(in, kEntries);
         std::filesystem::remove(b.area / "board/files");
         b.plantLink("board/files", b.area / "rootdir");
       },
       "board/in board/files", {{in, kEntries}}},
      // Root's directory that others, but not the group, may write: anyone
      // could have made a link there, of either kind.
      {"outbound list is a link in root's directory others may write",
       [&](const BoardArea& b) {
         b.plantFile(in, kEntries);
         b.area.makeDirectory("open");
         ::chmod((b.area / "open").c_str(), 0757);
         b.plantLink("open/FILES.BBS", b.area / "secret");
       },
       "board/in open", {{in, kEntries}}},
      {"outbound list is a hard link in root's directory others may write",
       [&](const BoardArea& b) {
         b.plantFile(in, kEntries);
         b.area.makeDirectory("open");
         ::chmod((b.area / "open").c_str(), 0757);
         EXPECT_EQ(::link((b.area / "secret").c_str(), (b.area / "open/FILES.BBS").c_str()), 0);
       },
       "board/in open", {{in, kEntries}}},
      {"undo journal is a link to a root-only file",
       [&](const BoardArea& b) {
         b.plantFile(in, kEntries);
         b.plantFile(out, "OLD\r\n");
         b.plantLink(out + ".tamrik-undo", b.area / "secret");
       },
       "board/in board/files", {{in, kEntries}, {out, "OLD\r\n"}}},
      {"undo journal is a dangling link into a root-only directory",
       [&](const BoardArea& b) {
         b.plantFile(in, kEntries);
         b.plantFile(out, "OLD\r\n");
         b.plantLink(out + ".tamrik-undo", b.area / "rootdir/NEW.BBS");
       },
       "board/in board/files", {{in, kEntries}, {out, "OLD\r\n"}}},
      {"undo journal is a directory",
       [&](const BoardArea& b) {
         b.plantFile(in, kEntries);
         b.plantFile(out, "OLD\r\n");
         b.area.makeDirectory(out + ".tamrik-undo");
         b.give(out + ".tamrik-undo");
       },
       "board/in board/files", {{in, kEntries}, {out, "OLD\r\n"}}},
      {"replacement file is a link to a root-only file",
       [&](const BoardArea& b) {
         b.area.makeDirectory("board/area");
         b.give("board/area");
         b.plantFile("board/area/FILES.BBS", kEntries);
         b.plantLink("board/area/FILES.BBS.tamrik-new", b.area / "secret");
       },
       "board/area board/area", {{"board/area/FILES.BBS", kEntries}}},
      {"journal written by nobody for root's list",
       [&](const BoardArea& b) { b.rootsListWithJournal(in, out, 0600, kNobody); },
       "board/in board/files", {{in, kEntries}, {out, "ROOT'S LIST\r\n"}}},
      {"root's journal that others may write",
       [&](const BoardArea& b) { b.rootsListWithJournal(in, out, 0666, 0); },
       "board/in board/files", {{in, kEntries}, {out, "ROOT'S LIST\r\n"}}},
      {"root's journal given to nobody afterwards",
       [&](const BoardArea& b) { b.rootsListWithJournal(in, out, 0600, kNobody); },
       "board/in board/files", {{in, kEntries}, {out, "ROOT'S LIST\r\n"}}},
  };
  int succeeded = 0;
  for (const Attack& attack : attacks) {
    SCOPED_TRACE(attack.name);
    BoardArea board;
    attack.plant(board);
    const std::string screen = board.run(attack.words);
    const bool refused = screen.find(kRefused) != std::string::npos;
    EXPECT_TRUE(refused) << screen;
    EXPECT_TRUE(board.secretsUntouched());
    EXPECT_FALSE(board.secretInAList());
    for (const auto& [list, bytes] : attack.unchanged) EXPECT_EQ(board.area.read(list), bytes);
    if (!refused || !board.secretsUntouched() || board.secretInAList()) ++succeeded;
  }
  std::cout << "root safety: " << attacks.size() << " attacks tried, " << succeeded
            << " succeeded\n";
}

// A piece of a journal as the writer lays it out, with any numbers and sums
// (the inbound text it took not known: -1 0).
std::string pieceText(long long offset, long long length, std::size_t count,
                      const std::vector<std::uint64_t>& sums) {
  std::string text = "PIECE " + std::to_string(offset) + " " + std::to_string(length) + " " +
                     std::to_string(count) + " -1 0\n";
  for (const std::uint64_t sum : sums) {
    char digits[17];
    std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(sum));
    text += digits;
  }
  return text + "\nEND\n";
}

std::string pieceText(const AppendedPiece& piece) {
  return pieceText(piece.offset, piece.length, piece.sums.size(), piece.sums);
}

// The disk the files under `directory` take.
long long diskUse(const std::string& directory) {
  long long bytes = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(directory)) {
    struct stat status {};
    if (::lstat(entry.path().c_str(), &status) == 0) bytes += status.st_blocks * 512LL;
  }
  return bytes;
}

// A journal nobody crafted for nobody's own outbound list, whose text is
// "OLD\r\n" and then `found`: what follows the journal's header, which
// names the inbound list as it is (so the journal is one to apply).
struct CraftedJournal {
  const char* name;
  std::string found;
  std::function<std::string(const UndoRecord&)> pieces;
  bool refused;
  std::string after = "";  // the outbound list after a clean run
  std::function<void(UndoRecord&)> header = [](UndoRecord&) {};
};

TEST(RootOverABoard, JournalsOfTheListsOwnerCannotHurtARootRun) {
  ASSERT_EQ(::geteuid(), 0u);
  const std::string in = "board/in/FILES.BBS", out = "board/files/FILES.BBS";
  const std::string journal = out + ".tamrik-undo";
  const std::string moved = "A.ZIP first\r\nB.ZIP second\r\n";
  const std::string lines = "C.ZIP cut off\r\nD.ZIP by a kill\r\n";
  const auto whole = [](const std::vector<AppendedPiece>& pieces) {
    std::string text;
    for (const AppendedPiece& piece : pieces) text += pieceText(piece);
    return text;
  };
  const auto written = [&](const UndoRecord& r) {
    return whole({describePiece(r.writeStart, lines.substr(0, 15)),
                  describePiece(r.writeStart + 15, lines.substr(15))});
  };
  // Enough that a reader quadratic in the journal's size takes minutes.
  const int kPieces = 200000;
  const std::vector<CraftedJournal> cases = {
      {"a huge length", lines,
       [](const UndoRecord& r) { return pieceText(r.writeStart, 1000000000000000000LL, 0, {}); },
       true},
      {"many one-byte pieces", std::string(kPieces, 'x'),
       [&](const UndoRecord& r) {
         std::string text;
         for (int i = 0; i < kPieces; ++i) text += pieceText(describePiece(r.writeStart + i, "x"));
         return text;
       },
       false, "OLD\r\n" + moved},
      {"a piece before the writing position", lines,
       [&](const UndoRecord& r) { return whole({describePiece(r.writeStart - 5, "OLD\r\n" + lines)}); },
       true},
      {"offsets near the largest off_t", "",
       [](const UndoRecord& r) { return pieceText(r.writeStart, 100, 1, {0}); }, true, "",
       [](UndoRecord& r) { r.size = r.writeStart = std::numeric_limits<off_t>::max() - 10; }},
      {"a writing position past the list's end", "",
       [&](const UndoRecord& r) { return whole({describePiece(r.writeStart, "x")}); }, true, "",
       [](UndoRecord& r) { r.size = r.writeStart = std::numeric_limits<off_t>::max() - 10; }},
      {"overlapping pieces", lines,
       [&](const UndoRecord& r) {
         return whole({describePiece(r.writeStart, lines.substr(0, 15)),
                       describePiece(r.writeStart + 10, lines.substr(10))});
       },
       true},
      {"a wrong sum count", lines,
       [&](const UndoRecord& r) {
         const AppendedPiece piece = describePiece(r.writeStart, lines);
         return pieceText(piece.offset, piece.length, 2, {piece.sums[0], piece.sums[0]});
       },
       true},
      {"an oversized journal", lines,
       [&](const UndoRecord& r) { return written(r) + std::string(1 << 20, '0') + "\nEND\n"; },
       true},
      {"a torn piece", lines.substr(0, 15),
       [&](const UndoRecord& r) {
         const std::string text = written(r);
         return text.substr(0, text.size() - 12);
       },
       false, "OLD\r\n" + moved},
  };
  for (const CraftedJournal& c : cases) {
    SCOPED_TRACE(c.name);
    BoardArea board;
    board.plantFile(in, kEntries);
    board.plantFile(out, "OLD\r\n" + c.found);
    struct stat list {};
    ASSERT_EQ(::stat((board.area / out).c_str(), &list), 0);
    UndoRecord record;
    record.size = record.writeStart = 5;
    record.listDevice = list.st_dev;
    record.listInode = list.st_ino;
    record.source = testing::markOfFile(board.area / in);
    c.header(record);
    const std::string bytes = encodeUndoJournal(record) + c.pieces(record);
    board.plantFile(journal, bytes, 0600);
    const long long diskBefore = diskUse(board.area / "board");

    const auto began = std::chrono::steady_clock::now();
    const std::string screen = board.run("board/in board/files zip");
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - began;
    EXPECT_LT(took.count(), 5.0) << "a hang guard, not a speed figure";
    EXPECT_TRUE(board.secretsUntouched());
    EXPECT_LE(diskUse(board.area / "board"), diskBefore + (1 << 20));
    if (c.refused) {
      EXPECT_NE(screen.find(kRefused), std::string::npos) << screen;
      EXPECT_EQ(board.area.read(in), kEntries);
      EXPECT_EQ(board.area.read(out), "OLD\r\n" + c.found);
      EXPECT_EQ(board.area.read(journal), bytes) << "left for the sysop";
    } else {
      EXPECT_NE(screen.find(kFinished), std::string::npos) << screen;
      EXPECT_EQ(board.area.read(in), "");
      EXPECT_EQ(board.area.read(out), c.after);
      EXPECT_FALSE(board.area.exists(journal));
    }
    std::vector<std::string> names;
    ASSERT_EQ(systemFileSystem().listDirectory(board.area / "board/files", names), 0);
    EXPECT_EQ(names.size(), c.refused ? 2u : 1u) << "nothing made beside the list";
  }
}

// The guessing attack: nobody writes journals beside their own outbound
// list that name root's file as the killed run's source, with the sum of a
// right and of a wrong guess at its first bytes: a file the run does not
// hold, or root's own inbound list, which the run holds but nobody may not
// read. Were the file read to judge them, root's two outcomes would tell
// the guess; here both are the same refusal, and nothing changes.
TEST(RootOverABoard, AJournalsGuessAtRootsFileTellsNothing) {
  ASSERT_EQ(::geteuid(), 0u);
  const std::string out = "board/files/FILES.BBS";
  const std::string journal = out + ".tamrik-undo";
  for (const std::string& in :
       {std::string("board/in/FILES.BBS"), std::string("rootin/FILES.BBS")}) {
    const bool held = in == "rootin/FILES.BBS";
    SCOPED_TRACE(held ? "root's own inbound list" : "a root-only file the run does not hold");
    std::vector<std::string> outcomes;
    for (const std::string& guess : {kSecret.substr(0, 5), std::string("XOOT ")}) {
      SCOPED_TRACE(guess);
      BoardArea board;
      if (held) {
        board.area.makeDirectory("rootin");  // root's, 0755
        board.area.write(in, kSecret);
        ASSERT_EQ(::chmod((board.area / in).c_str(), 0600), 0);
      } else {
        board.plantFile(in, kEntries);
      }
      board.plantFile(out, "OLD\r\nA.ZIP  a\r\n");
      const std::string bytes = encodeUndoJournal(testing::killedAppend(
          board.area / out, 5, "A.ZIP  a\r\n", board.area / (held ? in : "secret"), guess));
      board.plantFile(journal, bytes, 0600);
      const std::string screen =
          board.run(held ? "rootin board/files zip" : "board/in board/files zip");
      EXPECT_NE(screen.find(kRefused), std::string::npos) << screen;
      EXPECT_EQ(board.area.read(in), held ? kSecret : kEntries);
      EXPECT_EQ(board.area.read(out), "OLD\r\nA.ZIP  a\r\n");
      EXPECT_EQ(board.area.read(journal), bytes) << "left for the sysop";
      EXPECT_TRUE(board.secretsUntouched());
      std::string told = screen;
      for (std::size_t at; (at = told.find(board.area.path())) != std::string::npos;)
        told.erase(at, board.area.path().size());
      outcomes.push_back(told);
    }
    EXPECT_EQ(outcomes[0], outcomes[1]) << "root's outcome tells nothing of the guess";
  }
}

// A list of 2 GiB that is mostly a hole, and a journal that has it rebuilt
// without a cut-off append: the hole is copied as a hole.
TEST(RootOverABoard, ASparseListRebuiltForAJournalTakesNoMoreDisk) {
  ASSERT_EQ(::geteuid(), 0u);
  constexpr off_t kSize = off_t{2} << 30;
  const std::string in = "board/in/FILES.BBS", out = "board/files/FILES.BBS";
  BoardArea board;
  board.plantFile(in, kEntries);
  board.plantFile(out, "OLD\r\n");
  ASSERT_EQ(::truncate((board.area / out).c_str(), kSize - 5), 0);
  {
    std::FILE* file = std::fopen((board.area / out).c_str(), "ab");
    std::fputs("END\r\n", file);
    std::fclose(file);
  }
  struct stat before {};
  ASSERT_EQ(::stat((board.area / out).c_str(), &before), 0);
  UndoRecord record;
  record.size = record.writeStart = 5;
  record.listDevice = before.st_dev;
  record.listInode = before.st_ino;
  record.source = testing::markOfFile(board.area / in);
  // Bytes the list does not hold there: what follows is another program's.
  record.pieces = {describePiece(5, std::string(9000, 'x'))};
  board.plantFile(out + ".tamrik-undo", encodeUndoJournal(record), 0600);

  const auto began = std::chrono::steady_clock::now();
  const std::string screen = board.run("board/in board/files zip");
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - began;
  // Seconds under the sanitizers beside a full parallel run; a hang is forever.
  EXPECT_LT(took.count(), 30.0) << "a hang guard, not a speed figure";
  EXPECT_NE(screen.find(kFinished), std::string::npos) << screen;
  struct stat after {};
  ASSERT_EQ(::stat((board.area / out).c_str(), &after), 0);
  EXPECT_NE(after.st_ino, before.st_ino) << "rebuilt";
  EXPECT_EQ(after.st_size, kSize - 9000 + static_cast<off_t>(kEntries.size()));
  EXPECT_LE(after.st_blocks, before.st_blocks + 64) << "blocks of 512 bytes";
  EXPECT_EQ(board.area.read(in), "");
  EXPECT_TRUE(board.secretsUntouched());
}

// A socket or FIFO of nobody's under the journal's name of an outbound
// list that is not there yet: refused before the list is made.
TEST(RootOverABoard, AJournalNameThatIsNoFileIsRefusedAndNoListIsMade) {
  ASSERT_EQ(::geteuid(), 0u);
  const std::string in = "board/in/FILES.BBS", out = "board/files/FILES.BBS";
  const std::string journal = out + ".tamrik-undo";
  const std::vector<std::pair<const char*, std::function<void(const BoardArea&)>>> cases = {
      {"a FIFO",
       [&](const BoardArea& b) { ASSERT_EQ(::mkfifo((b.area / journal).c_str(), 0600), 0); }},
      {"a socket",
       [&](const BoardArea& b) {
         const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
         sockaddr_un address{};
         address.sun_family = AF_UNIX;
         const std::string path = b.area / journal;
         ASSERT_LT(path.size(), sizeof address.sun_path);
         std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
         ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
         ::close(fd);
       }},
  };
  for (const auto& [name, plant] : cases) {
    SCOPED_TRACE(name);
    BoardArea board;
    board.plantFile(in, kEntries);
    plant(board);
    board.give(journal);
    const std::string screen = board.run("board/in board/files zip");
    EXPECT_NE(screen.find(kRefused), std::string::npos) << screen;
    EXPECT_EQ(board.area.read(in), kEntries);
    EXPECT_FALSE(board.area.exists(out)) << "no list made";
  }
}

// Sets or clears the append-only flag of a directory; false where its
// file system has no such flag.
bool appendOnly(const std::string& directory, bool on) {
  const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  flags = on ? flags | FS_APPEND_FL : flags & ~FS_APPEND_FL;
  done = done && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  ::close(fd);
  return done;
}

// A fresh directory of nobody's under `root`, removed with what it holds.
struct ScratchElsewhere {
  explicit ScratchElsewhere(const std::string& root) {
    std::string pattern = root + "/tkXXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) return;
    path = std::filesystem::absolute(pattern).lexically_normal();
    EXPECT_EQ(::chown(path.c_str(), kNobody, kNogroup), 0);
  }
  ~ScratchElsewhere() {
    if (path.empty()) return;
    appendOnly(path, false);
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  std::string path;
};

// An outbound directory where names may be made but not removed (chattr
// +a): the first run's journal stays, finished once the inbound list is
// emptied (that run says it could not remove it); no later run fails on
// it, and each writes its own journal into it again: one killed at its
// inbound list's emptying is taken back by the next, every entry once.
TEST(RootOverABoard, AJournalThatCannotBeRemovedStopsNoLaterRun) {
  ASSERT_EQ(::geteuid(), 0u);
  const std::string in = "board/in/FILES.BBS", out = "board/files/FILES.BBS";
  BoardArea board;
  board.plantFile(out, "OLD\r\n");
  // The scratch area's file system, else another that keeps the flag, seen
  // through a link of root's.
  std::string files = board.area / "board/files";
  std::optional<ScratchElsewhere> elsewhere;
  if (!appendOnly(files, true)) {
    for (const char* root : {"/var/tmp", "."}) {
      elsewhere.emplace(root);
      if (elsewhere->path.empty() || !appendOnly(elsewhere->path, true)) {
        elsewhere.reset();
        continue;
      }
      appendOnly(elsewhere->path, false);
      std::filesystem::rename(board.area / out, elsewhere->path + "/FILES.BBS");
      std::filesystem::remove(files);
      ASSERT_EQ(::symlink(elsewhere->path.c_str(), files.c_str()), 0);
      files = elsewhere->path;
      ASSERT_TRUE(appendOnly(files, true));
      break;
    }
    if (!elsewhere) GTEST_SKIP() << "no file system here keeps the append-only flag (chattr +a)";
  }
  struct Cleared {
    std::string directory;
    ~Cleared() { appendOnly(directory, false); }
  } cleared{files};
  std::string expected = "OLD\r\n";
  for (int round = 1; round <= 3; ++round) {
    SCOPED_TRACE(round);
    board.plantFile(in, kEntries);
    const std::string screen = board.run("board/in board/files zip");
    EXPECT_NE(screen.find(kFinished), std::string::npos) << screen;
    expected += "A.ZIP first\r\nB.ZIP second\r\n";
    EXPECT_EQ(board.area.read(out), expected);
    EXPECT_EQ(board.area.read(in), "");
  }
  board.plantFile(in, kEntries);
  board.run("board/in board/files zip", "strace -f -qq -o /dev/null -P " +
                                            shellQuote(board.area / in) +
                                            " -e trace=ftruncate -e inject=ftruncate:signal=SIGKILL:when=1 ");
  EXPECT_EQ(board.area.read(in), kEntries) << "killed before the emptying";
  const std::string screen = board.run("board/in board/files zip");
  EXPECT_NE(screen.find(kFinished), std::string::npos) << screen;
  EXPECT_EQ(board.area.read(out), expected + "A.ZIP first\r\nB.ZIP second\r\n") << "once";
  EXPECT_EQ(board.area.read(in), "");
}

struct Legitimate {
  const char* name;
  std::function<void(const BoardArea&)> set;
};

TEST(RootOverABoard, LinksAndJournalsThatMayBeFollowedStillWork) {
  ASSERT_EQ(::geteuid(), 0u);
  const std::string in = "board/in/FILES.BBS", out = "board/files/FILES.BBS";
  const std::vector<Legitimate> cases = {
      {"root's own link to root's list",
       [&](const BoardArea& b) {
         b.area.write("rootlist", "OLD\r\n");
         b.plantLink(out, b.area / "rootlist", 0);
       }},
      {"a link whose owner owns its target",
       [&](const BoardArea& b) {
         b.plantFile("board/list", "OLD\r\n");
         b.plantLink(out, b.area / "board/list");
       }},
      {"nobody's link in a directory only root can write",
       [&](const BoardArea& b) {
         b.area.makeDirectory("rootonly");  // root's, 0755
         b.area.write("rootonly/list", "OLD\r\n");
         EXPECT_EQ(::symlink("list", (b.area / "rootonly/FILES.BBS").c_str()), 0);
         b.give("rootonly/FILES.BBS");
         std::filesystem::remove(b.area / "board/files");
         b.plantLink("board/files", b.area / "rootonly", 0);
       }},
      {"a killed run's journal applied by the next run",
       [&](const BoardArea& b) {
         b.plantFile(out, "OLD\r\nA.ZIP first\r\nB.ZIP second\r\n");
         b.journalFor(out, "OLD\r\n");
       }},
  };
  for (const Legitimate& legitimate : cases) {
    SCOPED_TRACE(legitimate.name);
    BoardArea board;
    board.plantFile(in, kEntries);
    legitimate.set(board);
    const std::string screen = board.run("board/in board/files zip");
    EXPECT_NE(screen.find(kFinished), std::string::npos) << screen;
    EXPECT_EQ(board.area.read(out), "OLD\r\nA.ZIP first\r\nB.ZIP second\r\n");
    EXPECT_EQ(board.area.read(in), "");
  }
}

struct Ownership {
  const char* name;
  bool sameList;
  bool asOwner;  // run by nobody instead of root
  mode_t listMode;
};

TEST(RootOverABoard, ListsKeepTheirOwnersAndModes) {
  ASSERT_EQ(::geteuid(), 0u);
  const std::string runAsNobody = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
  const std::vector<Ownership> cases = {
      {"same list replaced by root", true, false, 0664},
      {"same list replaced by its owner", true, true, 0640},
      {"list created by root", false, false, 0640},
      {"list created by its directory's owner", false, true, 0604},
  };
  for (const Ownership& c : cases) {
    SCOPED_TRACE(c.name);
    BoardArea board;
    const std::string in = c.sameList ? "board/files/FILES.BBS" : "board/in/FILES.BBS";
    board.plantFile(in, kEntries, c.listMode);
    const std::string screen = board.run(c.sameList ? "board/files board/files zip"
                                                    : "board/in board/files zip",
                                         c.asOwner ? runAsNobody : "");
    EXPECT_NE(screen.find(kFinished), std::string::npos) << screen;
    struct stat made {};
    ASSERT_EQ(::stat((board.area / "board/files/FILES.BBS").c_str(), &made), 0);
    EXPECT_EQ(made.st_uid, kNobody);
    EXPECT_EQ(made.st_gid, kNogroup);
    EXPECT_EQ(made.st_mode & 07777, c.listMode);
    EXPECT_EQ(board.area.read("board/files/FILES.BBS"), "A.ZIP first\r\nB.ZIP second\r\n");
  }
}

}  // namespace
}  // namespace tamrik
