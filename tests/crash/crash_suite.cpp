// The fault and crash suite: runs the program itself under strace on real
// lists and, for every system call of the run that touches a list or its
// directory, fails the Nth such call for every N, or kills the process
// there and runs the same transfer once more, also with an uploader that
// takes no lock adding a line while the run waits in the outbound list's
// sync; and a board of two areas, killed at every point and its areas
// file run again. After each run it checks that no entry was lost or
// doubled, that the outbound list's former text is intact, that no line
// was cut or glued to another and that nothing was left beside the lists;
// it prints one summary line of those counts and fails on any of them.
//
//   tamrik_crash_suite PATH-TO-TAMRIK [--quick]
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "crash/list_audit.h"

namespace {

namespace fs = std::filesystem;
using tamrik::testing::Bytes;
using tamrik::testing::countEntries;
using tamrik::testing::entriesOf;
using tamrik::testing::hiddenTailOf;
using tamrik::testing::linesOf;
using tamrik::testing::numberedEntries;
using tamrik::testing::strangeLines;

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

Bytes readIfThere(const fs::path& path) {
  if (!fs::exists(path)) return std::nullopt;
  return readFile(path);
}

void writeFile(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string quote(const std::string& word) {
  std::string quoted = "'";
  for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// The line another program adds to the outbound list after a kill.
const std::string kOutsider = "OUTSIDE.ZIP  Added by another program";
// The line an uploader without a lock adds to the inbound list.
const std::string kUpload = "UPLOAD.ARC  Added without a lock";

// What the uploader adds to `text`, a list in `form`'s line ends: its line,
// after a line end where the list's last line has none.
std::string uploadAfter(const std::string& text, const std::string& form) {
  const std::string end = form.find('\r') == std::string::npos ? "\n" : "\r\n";
  const bool unended = !text.empty() && text.back() != '\n' && text.back() != '\x1A';
  return (unended ? end : "") + kUpload + end;
}

struct Fixture {
  std::string name;
  std::string inbound;
  Bytes outbound;  // before the run; for the same list, unused
  bool sameList;
};

std::vector<Fixture> fixtures(bool quick) {
  const std::string in = "NEW.ARC  New\r\n  more about it\r\nTWO.ARC  Two\r\n\x1A";
  std::vector<Fixture> all = {
      {"different directories", in, "OLD.ZIP  Old\r\n", false},
      {"same directory", in, std::nullopt, true},
      {"outbound ends in Ctrl-Z", in, "OLD.ZIP  Old\r\n\x1A", false},
      {"outbound lacks its last line end", in, "OLD.ZIP  Old", false},
      {"over one read block", numberedEntries(1, 2500), std::nullopt, false},
      {"unix form", "NEW.ARC  New\n  more about it\nTWO.ARC  Two", "OLD.ZIP  Old\n", false},
      {"text behind a Ctrl-Z", "NEW.ARC  New\r\n\x1ALATE.ARC  Added behind it\n",
       "OLD.ZIP  Old\r\n\x1AHIDDEN.ZIP  Behind the end\r\n", false},
  };
  if (quick) all.resize(2);
  return all;
}

const std::vector<std::string> kCalls = {
    "openat", "read",  "write",  "writev",     "pwrite64", "pread64",
    "lseek",  "fsync", "fdatasync", "ftruncate", "rename",  "fcntl",
    "close",  "unlink", "newfstatat", "fchmod",  "getdents64", "flock"};

// Errors that make sense for a call, with the numbers the error screen
// may show for them.
struct Error {
  const char* name;
  std::set<int> shown;
};
const std::vector<Error> kErrors = {
    {"ENOSPC", {61}}, {"EIO", {57}}, {"EACCES", {75, 70}}, {"EROFS", {70}}};

bool errorMakesSense(const std::string& call, const std::string& error) {
  const bool writes = call == "write" || call == "writev" || call == "pwrite64" ||
                      call == "fsync" || call == "fdatasync" || call == "ftruncate" ||
                      call == "rename" || call == "unlink" || call == "fchmod";
  if (error == "ENOSPC" || error == "EROFS") return writes || call == "openat";
  return true;
}

// One scratch area for one run of a fixture.
class Area {
 public:
  explicit Area(const Fixture& fixture) : fixture_(fixture) {
    char pattern[] = "/tmp/tcXXXXXX";
    root_ = ::mkdtemp(pattern);
    ::chmod(root_.c_str(), 0755);
    writeFile(inList(), fixture.inbound);
    fs::create_directories(root_ / "files");
    if (!fixture.sameList && fixture.outbound) writeFile(outList(), *fixture.outbound);
  }
  ~Area() {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  fs::path inList() const { return root_ / (fixture_.sameList ? "area" : "in") / "FILES.BBS"; }
  fs::path outList() const {
    return fixture_.sameList ? inList() : root_ / "files" / "FILES.BBS";
  }
  std::string words() const { return fixture_.sameList ? "area area zip" : "in files zip"; }
  // The paths whose system calls are failed: both lists, the files kept
  // beside them, and their directories.
  std::string tracedPaths() const {
    std::set<fs::path> paths;
    for (const fs::path& list : {inList(), outList()}) {
      paths.insert(list);
      paths.insert(list.parent_path());
      paths.insert(list.string() + ".tamrik-undo");
      paths.insert(list.string() + ".tamrik-new");
    }
    std::string options;
    for (const fs::path& path : paths) options += " -P " + quote(path.string());
    return options;
  }
  // Runs the program under strace, killed at `kill` (call:when), with the
  // outbound list's sync (the second fsync of the lists and the journal)
  // held back for a while; an uploader that takes no lock adds its line to
  // the inbound list the moment the append is in the outbound list, or
  // once the run is over if it never got so far. Whether the kill came.
  bool runWithUploader(const std::string& binary, const std::string& kill) const {
    const fs::path log = root_ / "strace.log";
    const std::string journal = outList().string() + ".tamrik-undo";
    const std::string call = kill.substr(0, kill.find(':'));
    const std::string command =
        "cd " + quote(root_.string()) + " && strace -f -qq -o " + quote(log.string()) +
        " -P " + quote(inList().string()) + " -P " + quote(outList().string()) + " -P " +
        quote(journal) + " -e trace=fsync," + call +
        " -e inject=fsync:delay_enter=300000:when=2 -e inject=" + call +
        ":signal=SIGKILL:when=" + kill.substr(kill.find(':') + 1) + " " + quote(binary) + " " +
        words() + " </dev/null >/dev/null";
    std::atomic<bool> over = false;
    std::thread runner([&] {
      [[maybe_unused]] const int status =
          std::system(("sh -c " + quote(command) + " >/dev/null 2>&1").c_str());
      over = true;
    });
    const std::size_t before = fixture_.outbound.value_or("").size();
    while (!over && readIfThere(outList()).value_or("").size() <= before)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    uploaderAppends();
    runner.join();
    const bool killed = readFile(log).find("killed by SIGKILL") != std::string::npos;
    fs::remove(log);
    return killed;
  }
  // The uploader's line, added at the end the usual way.
  void uploaderAppends() const {
    std::ofstream(inList(), std::ios::binary | std::ios::app)
        << uploadAfter(readIfThere(inList()).value_or(""), fixture_.inbound);
  }
  // Runs the program, under strace when `inject` is given; its screen.
  std::string run(const std::string& binary, const std::string& inject = "",
                  bool* injected = nullptr) const {
    const fs::path screen = root_ / "screen", log = root_ / "strace.log";
    std::string command = "cd " + quote(root_.string()) + " && ";
    if (!inject.empty())
      command += "strace -f -qq -o " + quote(log.string()) + tracedPaths() + " -e trace=" +
                 inject.substr(0, inject.find(':')) + " -e inject=" + inject + " ";
    command += quote(binary) + " " + words() + " </dev/null >" + quote(screen.string());
    // In a shell of its own, whose word about a killed child goes nowhere.
    [[maybe_unused]] const int status =
        std::system(("sh -c " + quote(command) + " >/dev/null 2>&1").c_str());
    if (injected) {
      const std::string traced = readFile(log);
      *injected = traced.find("INJECTED") != std::string::npos ||
                  traced.find("killed by SIGKILL") != std::string::npos;
    }
    const std::string shown = readFile(screen);
    fs::remove(screen);
    fs::remove(log);
    return shown;
  }
  // Another program adds a line to the outbound list the way the format
  // asks: at the first Ctrl-Z of its last 128 bytes, or at its end, after
  // a line end if its text lacks one, in the list's own form; text other
  // than padding behind that Ctrl-Z stays behind the line.
  void outsiderAppends() const {
    std::string text = readIfThere(outList()).value_or("");
    const std::string behind = tamrik::testing::hiddenTailOf(text);
    const std::size_t from = text.size() > 128 ? text.size() - 128 : 0;
    if (const std::size_t ctrlZ = text.find('\x1A', from); ctrlZ != std::string::npos)
      text.resize(ctrlZ);
    const std::string end = text.find('\r') == std::string::npos &&
                                    text.find('\n') != std::string::npos
                                ? "\n"
                                : "\r\n";
    if (!text.empty() && text.back() != '\n') text += end;
    writeFile(outList(), text + kOutsider + end + behind);
  }
  Bytes inbound() const { return readIfThere(inList()); }
  Bytes outbound() const { return readIfThere(outList()); }
  bool onlyTheListsAreLeft() const {
    for (const fs::path& list : {inList(), outList()})
      for (const char* beside : {".tamrik-undo", ".tamrik-new"})
        if (fs::exists(list.string() + beside)) return false;
    return true;
  }

 private:
  const Fixture& fixture_;
  fs::path root_;
};

int errorNumberShown(const std::string& screen) {
  const std::size_t at = screen.find("I'm sorry, Error #");
  return at == std::string::npos ? 0 : std::atoi(screen.c_str() + at + 18);
}

bool closingLineShown(const std::string& screen) {
  return screen.find("Thank you for using") != std::string::npos;
}

struct Tally {
  std::mutex mutex;
  long runs = 0, points = 0, lost = 0, duplicated = 0, cut = 0, leftBeside = 0, failures = 0;
  long uploaderKills = 0;
  long boardKills = 0;
  std::map<std::string, int> duplicatedAt;

  void fail(const std::string& where, const std::string& what) {
    std::lock_guard<std::mutex> hold(mutex);
    if (++failures <= 20) std::cout << "FAILED " << where << ": " << what << "\n";
  }
};

// What a check of the lists may take for granted.
enum class After {
  kFailure,   // a failed run: nothing may be doubled
  kFinished,  // a finished run: the inbound list is empty as well
  kKill,      // a killed run: only the next run puts a cut append back
};

// Checks the lists against the fixture; counts lost and doubled entries.
void checkLists(const Fixture& fixture, const Area& area, const std::string& where,
                After after, Tally& tally) {
  const std::vector<std::string> original = entriesOf(fixture.inbound);
  const std::vector<std::string> in = entriesOf(area.inbound());
  std::vector<std::string> out = linesOf(area.outbound());
  std::erase(out, kOutsider);
  std::vector<std::string> former;
  if (!fixture.sameList) {
    former = linesOf(fixture.outbound);
    // The former text of the outbound list comes first, unchanged.
    const std::string text = fixture.outbound.value_or("").substr(
        0, fixture.outbound.value_or("").find('\x1A'));
    const Bytes now = area.outbound();
    if (now && now->compare(0, text.size(), text) != 0)
      tally.fail(where, "the outbound list's former text changed");
    if (!now && fixture.outbound) tally.fail(where, "the outbound list is gone");
    // What stood behind its Ctrl-Z stays behind the new lines.
    const std::string behind = hiddenTailOf(fixture.outbound);
    if (after != After::kKill && !behind.empty() &&
        (!now || now->size() < behind.size() ||
         now->compare(now->size() - behind.size(), behind.size(), behind) != 0 ||
         now->find(behind) != now->size() - behind.size()))
      tally.fail(where, "the text behind the outbound list's Ctrl-Z changed");
  }
  // Every line is a whole line that belongs there.
  const long strange = after == After::kKill ? 0 : strangeLines(out, former, original);
  if (strange > 0) tally.fail(where, std::to_string(strange) + " cut or glued lines");
  // A failed run leaves the outbound list as it was, byte for byte, unless
  // every entry had moved already.
  if (after == After::kFailure && !fixture.sameList && area.outbound() != fixture.outbound &&
      !in.empty())
    tally.fail(where, "a failed run changed the outbound list");

  // Where each entry is now: behind the former text, or still inbound.
  const std::vector<std::string> moved(
      out.begin() + static_cast<long>(std::min(former.size(), out.size())), out.end());
  const auto [lost, counted] =
      countEntries(original, moved, fixture.sameList ? std::vector<std::string>{} : in);
  long doubled = counted;
  if (after == After::kFinished && !fixture.sameList && !in.empty())
    tally.fail(where, "the inbound list was not emptied");
  if (lost) tally.fail(where, std::to_string(lost) + " entries lost");
  if (after == After::kKill) doubled = 0;  // the next run settles these
  if (doubled)
    tally.fail(where, std::to_string(doubled) + " entries doubled" +
                          (after == After::kFailure ? " (in both lists after a failure)" : ""));
  std::lock_guard<std::mutex> hold(tally.mutex);
  tally.lost += lost;
  tally.duplicated += doubled;
  tally.cut += strange;
  if (doubled) ++tally.duplicatedAt[where.substr(where.find(": ") + 2)];
}

// Counts what a run left beside the lists: a journal or a new file.
void checkNothingBeside(const Area& area, const std::string& where, Tally& tally) {
  if (area.onlyTheListsAreLeft()) return;
  tally.fail(where, "a file was left beside a list");
  std::lock_guard<std::mutex> hold(tally.mutex);
  ++tally.leftBeside;
}

// The calls an uploader's run is killed at, from the start of the run on;
// its fsync is the one held back.
const std::vector<std::string> kUploaderKills = {
    "openat", "read", "write", "pwrite64", "pread64", "lseek",
    "ftruncate", "fcntl", "close", "unlink", "newfstatat"};

// An uploader without a lock adds a line while the run waits in the
// outbound list's sync, the run is killed at a later point (or finishes),
// and the same transfer runs again: every entry, the upload's too, must
// then be in the outbound list once.
void sweepUploader(const std::string& binary, const Fixture& fixture, Tally& tally) {
  Fixture uploaded = fixture;
  uploaded.inbound += uploadAfter(fixture.inbound, fixture.inbound);
  for (const std::string& call : kUploaderKills) {
    for (int nth = 1;; ++nth) {
      Area area(fixture);
      const std::string where = fixture.name + ": uploader, " + call + " killed at " +
                                std::to_string(nth);
      const bool killed = area.runWithUploader(binary, call + ":" + std::to_string(nth));
      const std::string screen = area.run(binary);
      {
        std::lock_guard<std::mutex> hold(tally.mutex);
        tally.runs += 2;
        if (killed) ++tally.points, ++tally.uploaderKills;
      }
      if (!closingLineShown(screen)) tally.fail(where, "the run after it did not finish");
      checkLists(uploaded, area, where, After::kFinished, tally);
      checkNothingBeside(area, where, tally);
      if (!killed) break;
    }
  }
}

void sweepFixture(const std::string& binary, const Fixture& fixture, Tally& tally) {
  if (!fixture.sameList) sweepUploader(binary, fixture, tally);
  for (const std::string& call : kCalls) {
    // Failures: every error that makes sense, at every position.
    for (const Error& error : kErrors) {
      if (!errorMakesSense(call, error.name)) continue;
      for (int nth = 1;; ++nth) {
        Area area(fixture);
        bool injected = false;
        const std::string inject =
            call + ":error=" + error.name + ":when=" + std::to_string(nth);
        const std::string screen = area.run(binary, inject, &injected);
        {
          std::lock_guard<std::mutex> hold(tally.mutex);
          ++tally.runs;
          if (injected) ++tally.points;
        }
        if (!injected) break;
        const std::string where = fixture.name + ": " + inject;
        const int shown = errorNumberShown(screen);
        const bool closed = closingLineShown(screen);
        if (closed == (shown != 0)) tally.fail(where, "neither or both endings shown");
        if (shown && !error.shown.count(shown) && call != "newfstatat" && call != "getdents64")
          tally.fail(where, "error " + std::to_string(shown) + " shown");
        checkLists(fixture, area, where, closed ? After::kFinished : After::kFailure, tally);
        // After the emptying's sync failed, no one knows whether the empty
        // list is on the disk: the journal stays for the next run, which
        // must settle it.
        if (call == "fsync" && !closed && area.inbound() == "" && !area.onlyTheListsAreLeft()) {
          const std::string again = area.run(binary);
          {
            std::lock_guard<std::mutex> hold(tally.mutex);
            ++tally.runs;
          }
          if (!closingLineShown(again)) tally.fail(where, "the run after it did not finish");
          checkLists(fixture, area, where + " (run again)", After::kFinished, tally);
        }
        checkNothingBeside(area, where, tally);
      }
    }
    // Kills at every position, then the same transfer once more.
    for (int nth = 1;; ++nth) {
      Area area(fixture);
      bool injected = false;
      const std::string inject = call + ":signal=SIGKILL:when=" + std::to_string(nth);
      area.run(binary, inject, &injected);
      {
        std::lock_guard<std::mutex> hold(tally.mutex);
        ++tally.runs;
        if (injected) ++tally.points;
      }
      if (!injected) break;
      const std::string where = fixture.name + ": " + inject;
      checkLists(fixture, area, where + " (killed)", After::kKill, tally);
      area.outsiderAppends();
      const std::string screen = area.run(binary);
      {
        std::lock_guard<std::mutex> hold(tally.mutex);
        ++tally.runs;
      }
      if (!closingLineShown(screen)) tally.fail(where, "the run after the kill did not finish");
      const std::vector<std::string> out = linesOf(area.outbound());
      if (std::count(out.begin(), out.end(), kOutsider) != 1)
        tally.fail(where, "the other program's line is not there once");
      checkLists(fixture, area, where, After::kFinished, tally);
      checkNothingBeside(area, where, tally);
    }
  }
}

// A board of two areas that share the scanned list, run from an areas
// file, each area with one of the checks.
class BoardArea {
 public:
  static constexpr const char* kFormer = "OLD.ZIP  Old\r\n";
  static constexpr const char* kFirst = "NEW.ARC  New\r\n  more about it\r\nOLD.ARC  Again\r\n";
  static constexpr const char* kSecond = "THREE.ARC  Three\r\nFOUR.ARC  Four\r\n";

  BoardArea() {
    char pattern[] = "/tmp/tbXXXXXX";
    root_ = ::mkdtemp(pattern);
    ::chmod(root_.c_str(), 0755);
    writeFile(list("in1"), kFirst);
    writeFile(list("in2"), kSecond);
    writeFile(list("files"), kFormer);
    writeFile(root_ / "in2" / "THREE.ARC", "");
    writeFile(root_ / "areas", "in1 files zip --duplicates\nin2 files zip --missing\n");
    ::chmod((root_ / "areas").c_str(), 0644);
  }
  ~BoardArea() {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  fs::path list(const char* directory) const { return root_ / directory / "FILES.BBS"; }
  // Runs the board, killed at `kill` (call:when) among the calls on its
  // lists, their directories and what is kept beside them, where given;
  // its screen, and in `killed` whether the kill came.
  std::string run(const std::string& binary, const std::string& kill, bool* killed) const {
    const fs::path screen = root_ / "screen", log = root_ / "strace.log";
    std::string command = "cd " + quote(root_.string()) + " && ";
    if (!kill.empty()) {
      command += "strace -f -qq -o " + quote(log.string());
      for (const char* directory : {"in1", "in2", "files"})
        for (const std::string& path :
             {list(directory).string(), list(directory).parent_path().string(),
              list(directory).string() + ".tamrik-undo", list(directory).string() + ".tamrik-new"})
          command += " -P " + quote(path);
      command += " -e trace=" + kill.substr(0, kill.find(':')) + " -e inject=" +
                 kill.substr(0, kill.find(':')) + ":signal=SIGKILL:when=" +
                 kill.substr(kill.find(':') + 1) + " ";
    }
    command += quote(binary) + " -a areas </dev/null >" + quote(screen.string());
    [[maybe_unused]] const int status =
        std::system(("sh -c " + quote(command) + " >/dev/null 2>&1").c_str());
    if (killed) *killed = readFile(log).find("killed by SIGKILL") != std::string::npos;
    const std::string shown = readFile(screen);
    fs::remove(screen);
    fs::remove(log);
    return shown;
  }
  bool onlyTheListsAreLeft() const {
    for (const char* directory : {"in1", "in2", "files"})
      for (const char* beside : {".tamrik-undo", ".tamrik-new"})
        if (fs::exists(list(directory).string() + beside)) return false;
    return true;
  }

 private:
  fs::path root_;
};

// The board is killed at every point of its run, between its two areas
// too, and the areas file is run again: every entry of both inbound lists
// must then be in the scanned list once, behind its former text.
void sweepBoard(const std::string& binary, Tally& tally) {
  const std::vector<std::string> original =
      entriesOf(std::string(BoardArea::kFirst) + BoardArea::kSecond);
  const std::vector<std::string> former = linesOf(std::string(BoardArea::kFormer));
  for (const std::string& call : kCalls) {
    for (int nth = 1;; ++nth) {
      BoardArea board;
      const std::string where = "board of two areas: " + call + " killed at " +
                                std::to_string(nth);
      bool killed = false;
      board.run(binary, call + ":" + std::to_string(nth), &killed);
      const std::string screen = board.run(binary, "", nullptr);
      {
        std::lock_guard<std::mutex> hold(tally.mutex);
        tally.runs += 2;
        if (killed) ++tally.points, ++tally.boardKills;
      }
      if (screen.find("2 areas, ") == std::string::npos || !closingLineShown(screen))
        tally.fail(where, "the board run after it did not finish");
      const Bytes out = readIfThere(board.list("files"));
      if (!out || out->compare(0, former.front().size(), former.front()) != 0)
        tally.fail(where, "the scanned list's former text changed");
      std::vector<std::string> lines = linesOf(out);
      const long strange = strangeLines(lines, former, original);
      if (strange > 0) tally.fail(where, std::to_string(strange) + " cut or glued lines");
      const std::vector<std::string> moved(
          lines.begin() + static_cast<long>(std::min(former.size(), lines.size())), lines.end());
      std::vector<std::string> held = entriesOf(readIfThere(board.list("in1")));
      for (const std::string& line : entriesOf(readIfThere(board.list("in2"))))
        held.push_back(line);
      if (!held.empty()) tally.fail(where, "an inbound list was not emptied");
      const auto [lost, doubled] = countEntries(original, moved, held);
      if (lost) tally.fail(where, std::to_string(lost) + " entries lost");
      if (doubled) tally.fail(where, std::to_string(doubled) + " entries doubled");
      const bool beside = !board.onlyTheListsAreLeft();
      if (beside) tally.fail(where, "a file was left beside a list");
      {
        std::lock_guard<std::mutex> hold(tally.mutex);
        tally.lost += lost;
        tally.duplicated += doubled;
        tally.cut += strange;
        if (beside) ++tally.leftBeside;
        if (doubled) ++tally.duplicatedAt[where];
      }
      if (!killed) break;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: tamrik_crash_suite PATH-TO-TAMRIK [--quick]\n";
    return 2;
  }
  const std::string binary = fs::absolute(argv[1]).string();
  const bool quick = argc > 2 && std::string(argv[2]) == "--quick";
  if (std::system("strace -V >/dev/null 2>&1") != 0) {
    std::cout << "crash suite: strace is not installed\n";
    return 2;
  }
  Tally tally;
  std::vector<std::thread> workers;
  const std::vector<Fixture> all = fixtures(quick);
  for (const Fixture& fixture : all)
    workers.emplace_back([&, fixture] { sweepFixture(binary, fixture, tally); });
  workers.emplace_back([&] { sweepBoard(binary, tally); });
  for (std::thread& worker : workers) worker.join();

  std::cout << "crash suite: " << tally.runs << " runs, " << tally.points
            << " injection points (" << tally.uploaderKills << " kills after an upload, "
            << tally.boardKills << " in a board of two areas), "
            << tally.lost << " entries lost, " << tally.duplicated << " entries duplicated, "
            << tally.cut << " lines cut or glued, " << tally.leftBeside
            << " files left beside the lists";
  if (!tally.duplicatedAt.empty()) {
    std::cout << " (after kills at:";
    for (const auto& [point, count] : tally.duplicatedAt) std::cout << " " << point;
    std::cout << ")";
  }
  // The figures printed are what decides: a sweep that injected nothing,
  // or no kill after an upload or in a board, proves nothing either; and
  // each sweep ends on a run past its last point, so there are more runs
  // than points.
  const bool passed = tally.failures == 0 && tally.lost == 0 && tally.duplicated == 0 &&
                      tally.cut == 0 && tally.leftBeside == 0 && tally.points > 0 &&
                      tally.uploaderKills > 0 && tally.boardKills > 0 &&
                      tally.runs > tally.points;
  std::cout << "\n" << (passed ? 1 : 0) << " passed, " << (passed ? 0 : 1) << " failed\n";
  return passed ? 0 : 1;
}
