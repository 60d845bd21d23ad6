// Root runs the program over areas that an unprivileged user (nobody) can
// write. Whatever that user plants under the names the program opens or
// makes, no file only root may read or change is read or changed; and the
// lists keep the owners the board gave them.
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <gtest/gtest.h>

#include "textfile/scratch_dir.h"
#include "textfile/undo_journal.h"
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
    ASSERT_TRUE(writeUndoJournal(systemFileSystem(), area / list, record));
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
