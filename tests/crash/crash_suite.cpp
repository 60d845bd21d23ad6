// The fault and crash suite: runs the program itself under strace on real
// lists and, for every system call of the run that touches a list or its
// directory, fails the Nth such call for every N, or kills the process
// there and runs the same transfer once more. After each run it checks
// that no entry was lost, that the outbound list's former text is intact
// and that no line was cut or glued to another; it prints one summary line
// and fails when any check did.
//
//   tamrik_crash_suite PATH-TO-TAMRIK [--quick]
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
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
    "close",  "unlink", "newfstatat", "fchmod",  "getdents64"};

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
  long runs = 0, points = 0, lost = 0, duplicated = 0, failures = 0;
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
  if (after != After::kKill && strangeLines(out, former, original) > 0)
    tally.fail(where, "a cut or glued line");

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
  if (after == After::kFailure && doubled)
    tally.fail(where, std::to_string(doubled) + " entries in both lists after a failure");
  std::lock_guard<std::mutex> hold(tally.mutex);
  tally.lost += lost;
  tally.duplicated += doubled;
  if (doubled) ++tally.duplicatedAt[where.substr(where.find(": ") + 2)];
}

void sweepFixture(const std::string& binary, const Fixture& fixture, Tally& tally) {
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
        if (fixture.sameList && !area.onlyTheListsAreLeft())
          tally.fail(where, "a file was left beside the list");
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
      if (!area.onlyTheListsAreLeft()) tally.fail(where, "a file was left beside a list");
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
  for (std::thread& worker : workers) worker.join();

  std::cout << "crash suite: " << tally.runs << " runs, " << tally.points
            << " injection points, " << tally.lost << " entries lost, " << tally.duplicated
            << " entries duplicated";
  if (!tally.duplicatedAt.empty()) {
    std::cout << " (after kills at:";
    for (const auto& [point, count] : tally.duplicatedAt) std::cout << " " << point;
    std::cout << ")";
  }
  std::cout << "\n" << (tally.failures == 0 ? 1 : 0) << " passed, "
            << (tally.failures == 0 ? 0 : 1) << " failed\n";
  return tally.failures == 0 && tally.lost == 0 ? 0 : 1;
}
