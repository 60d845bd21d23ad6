// The line an error leaves on standard error and in the system log, for
// each cause the host can give, from the program itself: run as root (or
// as nobody) in a mount namespace of its own whose /dev/log is the test's
// socket, with a read-only mount or a full file system there where the
// cause needs one. And the error screen on terminals smaller than 80 by 25.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "host/held_lock.h"
#include "host/scratch_dir.h"
#include "log_socket.h"
#include "tmux_screen.h"

namespace tamrik {
namespace {

using testing::HeldLock;
using testing::inLogNamespace;
using testing::kProgram;
using testing::LockKind;
using testing::LogSocket;
using testing::runCommand;
using testing::Screen;
using testing::ScratchDir;
using testing::shellQuote;
using testing::TmuxWindow;

constexpr uid_t kNobody = 65534;
const std::string kAsNobody = "setpriv --reuid=65534 --regid=65534 --clear-groups ";

// The text of a datagram syslog(3) sent at LOG_ERR, or what came instead.
std::string errorLogged(const std::string& datagram) {
  const std::size_t text = datagram.find("]: ");
  if (datagram.rfind("<11>", 0) != 0 || text == std::string::npos) return "not an error: " + datagram;
  return datagram.substr(text + 3);
}

struct FailureLines : ::testing::Test {
  void SetUp() override {
    ASSERT_EQ(::geteuid(), 0u) << "mounts in a namespace and runs as nobody: needs root";
    ASSERT_TRUE(log.bound());
    ::chmod(area.path().c_str(), 0755);
    area.write("in/FILES.BBS", "A.ARC x\r\n");
    area.makeDirectory("files");
  }
  // What a run of `words` writes on standard error (standard output goes
  // away, as in the README's cron line), then its exit status.
  std::string run(const std::string& words, const std::string& setup = "",
                  const std::string& as = "") {
    return runCommand("cd " + shellQuote(area.path()) + " && " +
                      inLogNamespace(area / "log", setup, "exec " + as + kProgram + " " + words) +
                      " 2>&1 >/dev/null </dev/null; echo \"status $?\"");
  }
  ScratchDir area;
  LogSocket log{area / "log"};
};

struct Failure {
  const char* name;
  const char* words;
  std::string setup;  // in the namespace, before the run
  bool asNobody;
  int status;
  std::string path;  // relative to the area
  std::string cause;
};

TEST_F(FailureLines, EachCauseWithItsHostPath) {
  area.makeDirectory("bare");
  area.write("notes", "not a directory\n");
  area.write("ro/FILES.BBS", "OLD\r\n");
  area.write("full/FILES.BBS", "OLD\r\n");
  area.makeDirectory("dir/FILES.BBS");
  area.write("secret", "root's own\n");
  ::chmod((area / "secret").c_str(), 0600);
  area.makeDirectory("evil");
  ::chown((area / "evil").c_str(), kNobody, kNobody);
  ASSERT_EQ(::symlink((area / "secret").c_str(), (area / "evil/FILES.BBS").c_str()), 0);
  ::lchown((area / "evil/FILES.BBS").c_str(), kNobody, kNobody);
  area.write("shared/FILES.BBS", "B.ARC y\r\n");
  ::chmod((area / "shared").c_str(), 0777);
  ASSERT_EQ(::link((area / "shared/FILES.BBS").c_str(), (area / "shared/other").c_str()), 0);
  area.write("mine/FILES.BBS", "C.ARC z\r\n");
  ::chmod((area / "mine/FILES.BBS").c_str(), 0644);
  area.write("journalled/FILES.BBS", "OLD\r\n");
  area.write("journalled/FILES.BBS.tamrik-undo", "TAMRIK UNDO 3\n");
  ::chmod((area / "journalled/FILES.BBS.tamrik-undo").c_str(), 0600);
  ::chown((area / "journalled/FILES.BBS.tamrik-undo").c_str(), kNobody, kNobody);
  const std::string ro = shellQuote(area / "ro");
  const std::string full = shellQuote(area / "full");
  const Failure cases[] = {
      {"missing directory, as far as it was looked up", "uplaod/deeper files", "", false, 76,
       "uplaod", "no such directory"},
      {"missing list", "bare files", "", false, 53, "bare/FILES.BBS", "no such file"},
      {"a file where a directory should be", "notes/sub files", "", false, 76, "notes",
       "not a directory"},
      {"read-only file system", "in ro", "mount --bind " + ro + " " + ro +
       " && mount -o remount,bind,ro " + ro, false, 70, "ro/FILES.BBS", "read-only file system"},
      {"disk full", "in full zip", "mount -t tmpfs -o size=64k none " + full + " && printf 'OLD\\r\\n' >" +
       full + "/FILES.BBS && { dd if=/dev/zero of=" + full + "/pad bs=4k 2>/dev/null; true; }",
       false, 61, "full/FILES.BBS", "disk full"},
      {"permission denied", "mine files", "", true, 75, "mine/FILES.BBS",
       "permission denied for user nobody"},
      {"not a regular file", "dir files", "", false, 75, "dir/FILES.BBS", "not a regular file"},
      {"refused link", "evil files", "", false, 75, "evil/FILES.BBS",
       "refused link (another user's, to what it does not own)"},
      {"refused hard link", "shared files", "", false, 75, "shared/FILES.BBS",
       "refused hard link (more than one name, in a directory others may write)"},
      {"a journal another user wrote", "in journalled", "", false, 75,
       "journalled/FILES.BBS.tamrik-undo",
       "undo journal owned by nobody, not by the list's owner or root"},
  };
  for (const Failure& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string number = "error " + std::to_string(c.status) + " (";
    const std::string output = run(c.words, c.setup, c.asNobody ? kAsNobody : "");
    const std::string tail = area / c.path + ": " + c.cause;
    EXPECT_EQ(output.substr(0, output.find(" (")), "tamrik: error " + std::to_string(c.status))
        << output;
    EXPECT_NE(output.find("): " + tail + "\nstatus " + std::to_string(c.status) + "\n"),
              std::string::npos)
        << output;
    const std::string logged = errorLogged(log.next());
    EXPECT_EQ(logged.substr(0, number.size()), number) << logged;
    EXPECT_NE(logged.find(") with " + tail), std::string::npos) << logged;
    EXPECT_EQ(logged.size(), logged.find(") with ") + 7 + tail.size()) << logged;
  }
  EXPECT_EQ(area.read("secret"), "root's own\n");
  EXPECT_EQ(area.read("in/FILES.BBS"), "A.ARC x\r\n") << "no failure moved an entry";
}

TEST_F(FailureLines, ALockAnotherProgramHoldsIsNotAPermission) {
  const HeldLock holder(area / "in/FILES.BBS", LockKind::kFcntl);
  ASSERT_TRUE(holder.held());
  const std::string tail = area / "in/FILES.BBS" + ": locked by another program";
  EXPECT_EQ(run("in files"), "tamrik: error 70 (Permission denied): " + tail + "\nstatus 70\n");
  EXPECT_EQ(errorLogged(log.next()), "error 70 (Permission denied) with " + tail);
}

// The README's own cron line, word for word, as a POSIX sh runs it, with
// the program where the install puts it and /srv/bbs of its own. Cron
// mails whatever it writes: one line when a run fails, and nothing when it
// goes well or the board has had no upload yet.
TEST_F(FailureLines, TheReadmesCronLineWritesOnlyAFailure) {
  std::ifstream file(std::string(TAMRIK_SOURCE_DIR) + "/README.md");
  const std::string readme{std::istreambuf_iterator<char>(file), {}};
  const std::string schedule = "*/10 * * * * ";
  const std::size_t at = readme.find("\n" + schedule);
  ASSERT_NE(at, std::string::npos);
  const std::string cronLine =
      readme.substr(at + 1 + schedule.size(), readme.find('\n', at + 1) - at - 1 - schedule.size());
  const std::string cron = "sh -c \"$0\"; echo \"status $?\"";
  const std::string runs =
      "mount -t tmpfs none /usr/local/bin && cp " + kProgram + " /usr/local/bin/tamrik && " +
      "mount -t tmpfs none /srv && mkdir -p /srv/bbs/files && " + cron +
      " && mkdir /srv/bbs/incoming && " + cron +
      " && printf 'A.ARC x\\r\\n' >/srv/bbs/incoming/FILES.BBS && " + cron +
      " && cat /srv/bbs/files/FILES.BBS";
  EXPECT_EQ(runCommand("unshare --mount sh -c " + shellQuote(runs) + " " + shellQuote(cronLine) +
                       " 2>&1"),
            "tamrik: error 76 (Path not found): /srv/bbs/incoming: no such directory\n"
            "status 76\n"
            "status 0\n"
            "status 0\n"
            "A.ZIP x\r\n");
}

// The error screen in a terminal, and under it the line standard error
// gets, there the terminal; on a small terminal as much of the screen as
// fits, with its own number, exit status and log line.
struct SmallTerminal {
  const char* name;
  int rows;
  int columns;
  int numberRow;
  std::string numberText;  // how the number's row reads
};

TEST_F(FailureLines, ErrorScreenOnATerminalOfAnySize) {
  const SmallTerminal cases[] = {
      {"80 by 25", 25, 80, 10, std::string(22, ' ') + "I'm sorry, Error # 76  has occured."},
      // Handed back below the fifteenth row: the screen moved up one, and
      // one more for the line.
      {"15 rows", 15, 80, 8, std::string(22, ' ') + "I'm sorry, Error # 76  has occured."},
      {"40 columns", 25, 40, 11, " 76  has occured."},
  };
  const std::string line =
      "tamrik: error 76 (Path not found): " + area / "uplaod" + ": no such directory";
  ASSERT_LE(line.size(), 80u);
  for (const SmallTerminal& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string program =
        inLogNamespace(area / "log", "", "exec " + kProgram + " uplaod files");
    TmuxWindow window("clear; stty cols " + std::to_string(c.columns) + "; " + program +
                          "; echo $? >status",
                      area.path(), c.rows);
    ASSERT_TRUE(window.waitDone());
    const Screen screen = window.screen();
    EXPECT_EQ(screen.text(c.numberRow), c.numberText);
    int lineRow = 0;
    for (int row = 1; row <= c.rows; ++row) {
      if (screen.text(row).rfind("tamrik:", 0) == 0) {
        EXPECT_EQ(lineRow, 0) << "one line";
        lineRow = row;
        EXPECT_EQ(screen.text(row), line);
        continue;
      }
      EXPECT_EQ(screen.text(row).find("Illegal function call"), std::string::npos) << row;
      for (int column = c.columns + 1; column <= 80; ++column)
        ASSERT_EQ(screen.at(row, column).glyph, " ") << row << "," << column;
    }
    EXPECT_GT(lineRow, c.numberRow) << "under the screen";
    EXPECT_EQ(area.read("status"), "76\n");
    EXPECT_EQ(errorLogged(log.next()),
              "error 76 (Path not found) with " + area / "uplaod" + ": no such directory");
  }
}

}  // namespace
}  // namespace tamrik
