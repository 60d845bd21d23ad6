// Root runs the program again and again while an unprivileged user
// (nobody) swaps names under it as fast as it can: a list, or a directory
// on a list's path, between a link to something only root may read and one
// of its own; two of its own lists; or a list between missing and a link to
// root's file. No run may read or change what only root may, or lose or
// double an entry.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "host/scratch_dir.h"
#include "tmux_screen.h"

namespace tamrik {
namespace {

using testing::kProgram;
using testing::runCommand;
using testing::ScratchDir;
using testing::shellQuote;

constexpr uid_t kNobody = 65534;
constexpr gid_t kNogroup = 65534;
constexpr int kRuns = 200;
const std::string kSecret = "ROOT ONLY secret line\r\n";

enum class Swap {
  // The two names exchanged in one step: both always stand.
  kExchange,
  // The second, a link, moved onto the first and back: the first name is
  // missing, then the link, then missing again. A walk that finds no name
  // there must not have the open after it follow the link.
  kBlink,
};

// Swaps two names in a loop, as nobody, until it is killed.
class Swapper {
 public:
  Swapper(const std::filesystem::path& a, const std::filesystem::path& b, Swap swap) {
    pid_ = ::fork();
    if (pid_ == 0) {
      if (::setgid(kNogroup) != 0 || ::setuid(kNobody) != 0) _exit(1);
      if (swap == Swap::kExchange)
        for (;;) ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE);
      for (;;) {
        ::rename(b.c_str(), a.c_str());
        ::rename(a.c_str(), b.c_str());
      }
    }
  }
  ~Swapper() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  Swapper(const Swapper&) = delete;
  Swapper& operator=(const Swapper&) = delete;

 private:
  pid_t pid_;
};

// Root's secret file and directory beside a board that nobody owns.
struct RaceArea {
  RaceArea() {
    ::chmod(area.path().c_str(), 0755);
    area.write("secret", kSecret);
    ::chmod((area / "secret").c_str(), 0600);
    area.makeDirectory("rootdir");
    ::chmod((area / "rootdir").c_str(), 0700);
    area.write("rootdir/FILES.BBS", kSecret);
    ::chmod((area / "rootdir/FILES.BBS").c_str(), 0600);
    for (const char* dir : {"board", "board/in", "board/files", "board/own"}) {
      area.makeDirectory(dir);
      give(dir);
    }
  }
  void give(const std::string& relative) const {
    EXPECT_EQ(::lchown((area / relative).c_str(), kNobody, kNogroup), 0) << relative;
  }
  void plantFile(const std::string& relative, const std::string& bytes) const {
    area.write(relative, bytes);
    give(relative);
  }
  void plantLink(const std::string& relative, const std::string& target) const {
    EXPECT_EQ(::symlink(target.c_str(), (area / relative).c_str()), 0) << relative;
    give(relative);
  }
  // What the run wrote on standard error.
  std::string run(const std::string& words) const {
    runCommand("cd " + shellQuote(area.path()) + " && " + kProgram + " " + words +
               " </dev/null >/dev/null 2>" + shellQuote(area / "stderr"));
    return area.read("stderr");
  }
  bool secretsUntouched() const {
    const auto untouched = [&](const std::string& relative) {
      struct stat status {};
      return area.read(relative) == kSecret && ::stat((area / relative).c_str(), &status) == 0 &&
             (status.st_mode & 07777) == 0600 && status.st_uid == 0;
    };
    return untouched("secret") && untouched("rootdir/FILES.BBS");
  }
  // Whether a file of nobody's holds root's text. Each is read through a
  // descriptor that followed no link: a name may still be changing under
  // the look, and one a link by then is no file of nobody's.
  bool secretLeaked() const {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(area / "board")) {
      const int fd = ::open(entry.path().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
      if (fd < 0) continue;
      std::string text;
      struct stat status {};
      if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
        char buffer[4096];
        for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
          text.append(buffer, static_cast<std::size_t>(n));
      }
      ::close(fd);
      if (text.find("ROOT ONLY") != std::string::npos) return true;
    }
    return false;
  }
  ScratchDir area;
};

std::size_t countOf(const std::string& text, const std::string& line) {
  std::size_t count = 0;
  for (std::size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1))
    ++count;
  return count;
}

struct Race {
  const char* name;
  // Plants what nobody swaps, and returns the two names swapped.
  std::function<std::pair<std::string, std::string>(const RaceArea&)> plant;
  const char* words;
  // Before each run: what the board's lists get for it.
  std::function<void(const RaceArea&, int)> feed;
  // After each run: whether every entry fed so far is in exactly one list.
  std::function<bool(const RaceArea&, int)> entriesOnce;
  Swap swap = Swap::kExchange;
  // After each run: whether what it wrote on standard error tells nothing
  // of what only root may see.
  std::function<bool(const std::string&)> toldNothing = [](const std::string&) { return true; };
};

std::string entry(const char* prefix, int run) {
  return std::string(prefix) + std::to_string(run) + ".ARC  an upload\r\n";
}

TEST(Races, NoSwapUnderARunWins) {
  ASSERT_EQ(::geteuid(), 0u) << "the races are run as root";
  const std::string in = "board/in/FILES.BBS", out = "board/files/FILES.BBS";
  // Entries fed to nobody's own lists land in the scanned list or stay; or
  // are gone with a list nobody threw away, but never doubled.
  const auto fedOnce = [](std::vector<std::string> lists, const char* prefix,
                          bool mayBeGone = false) {
    return [lists, prefix, mayBeGone](const RaceArea& r, int runs) {
      std::string all;
      for (const std::string& list : lists)
        if (std::filesystem::is_regular_file(r.area / list)) all += r.area.read(list);
      for (int i = 0; i <= runs; ++i) {
        std::string moved = entry(prefix, i);
        moved.replace(moved.find(".ARC"), 4, ".ZIP");
        const std::size_t found = countOf(all, entry(prefix, i)) + countOf(all, moved);
        if (found > 1 || (found == 0 && !mayBeGone)) return false;
      }
      return true;
    };
  };
  const std::vector<Race> races = {
      {"the inbound list swapped with a link to a root-only file",
       [&](const RaceArea& r) {
         r.plantFile("board/own/FILES.BBS", "");
         r.plantLink(in, r.area / "board/own/FILES.BBS");
         r.plantLink("board/in/evil", r.area / "secret");
         return std::pair{r.area / in, r.area / "board/in/evil"};
       },
       "board/in board/files zip",
       [](const RaceArea& r, int run) {
         std::ofstream(r.area / "board/own/FILES.BBS", std::ios::app) << entry("OWN", run);
       },
       fedOnce({"board/own/FILES.BBS", out}, "OWN")},
      {"the outbound list swapped with a link to a root-only file",
       [&](const RaceArea& r) {
         r.plantFile(in, "");
         r.plantFile("board/own/FILES.BBS", "");
         r.plantLink(out, r.area / "board/own/FILES.BBS");
         r.plantLink("board/files/evil", r.area / "secret");
         return std::pair{r.area / out, r.area / "board/files/evil"};
       },
       "board/in board/files zip",
       [&](const RaceArea& r, int run) {
         std::ofstream(r.area / in, std::ios::app) << entry("IN", run);
       },
       fedOnce({in, "board/own/FILES.BBS"}, "IN")},
      {"a directory on the path swapped with a link to a root-only directory",
       [&](const RaceArea& r) {
         r.plantFile("board/own/FILES.BBS", "");
         r.plantLink("board/in/area", r.area / "board/own");
         r.plantLink("board/in/evil", r.area / "rootdir");
         return std::pair{r.area / "board/in/area", r.area / "board/in/evil"};
       },
       "board/in/area board/files zip",
       [](const RaceArea& r, int run) {
         std::ofstream(r.area / "board/own/FILES.BBS", std::ios::app) << entry("DIR", run);
       },
       fedOnce({"board/own/FILES.BBS", out}, "DIR")},
      // The missing-file check lists the directory the run walked to, never
      // the one the path leads to by then: root's file in root's directory
      // is never found for nobody's entry.
      {"a directory on the path swapped with a link to a root-only directory, its files looked "
       "for",
       [&](const RaceArea& r) {
         r.area.write("rootdir/SECRET.ZIP", "");
         r.plantFile("board/own/FILES.BBS", "");
         r.plantLink("board/in/area", r.area / "board/own");
         r.plantLink("board/in/evil", r.area / "rootdir");
         return std::pair{r.area / "board/in/area", r.area / "board/in/evil"};
       },
       "--missing board/in/area board/files zip",
       [](const RaceArea& r, int run) {
         std::ofstream(r.area / "board/own/FILES.BBS", std::ios::app)
             << entry("LOOK", run) << "SECRET.ZIP  looked for\r\n";
       },
       fedOnce({"board/own/FILES.BBS", out}, "LOOK"), Swap::kExchange,
       [](const std::string& told) {
         return told.find("name no file") == std::string::npos ||
                told.find("SECRET.ZIP") != std::string::npos;
       }},
      {"two lists of nobody's own swapped",
       [&](const RaceArea& r) {
         r.plantFile(in, "");
         r.plantFile("board/in/OTHER", "");
         return std::pair{r.area / in, r.area / "board/in/OTHER"};
       },
       "board/in board/files zip",
       [&](const RaceArea& r, int run) {
         std::ofstream(r.area / in, std::ios::app) << entry("ONE", run);
         std::ofstream(r.area / "board/in/OTHER", std::ios::app) << entry("TWO", run);
       },
       [&](const RaceArea& r, int runs) {
         const std::vector<std::string> lists = {in, "board/in/OTHER", out};
         return fedOnce(lists, "ONE")(r, runs) && fedOnce(lists, "TWO")(r, runs);
       }},
      {"two lists of nobody's own swapped under a list that is both",
       [&](const RaceArea& r) {
         r.plantFile(in, "");
         r.plantFile("board/in/OTHER", "");
         return std::pair{r.area / in, r.area / "board/in/OTHER"};
       },
       "board/in board/in zip",
       [&](const RaceArea& r, int run) {
         std::ofstream(r.area / in, std::ios::app) << entry("SAME", run);
         std::ofstream(r.area / "board/in/OTHER", std::ios::app) << entry("ELSE", run);
       },
       [&](const RaceArea& r, int runs) {
         const std::vector<std::string> lists = {in, "board/in/OTHER"};
         return fedOnce(lists, "SAME")(r, runs) && fedOnce(lists, "ELSE")(r, runs);
       }},
      {"the inbound list missing, then a link to a root-only file",
       [&](const RaceArea& r) {
         r.plantLink("board/in/evil", r.area / "secret");
         return std::pair{r.area / in, r.area / "board/in/evil"};
       },
       "board/in board/files zip",
       [](const RaceArea&, int) {},
       // Never a list of nobody's to move: no run reaches the outbound list.
       [&](const RaceArea& r, int) { return !std::filesystem::exists(r.area / out); },
       Swap::kBlink},
      // Also the list a run creates where it finds none: the create itself
      // follows nothing, but a link there makes it open the name again.
      {"the outbound list missing, then a link to a root-only file",
       [&](const RaceArea& r) {
         r.plantFile(in, "");
         r.plantLink("board/files/evil", r.area / "secret");
         return std::pair{r.area / out, r.area / "board/files/evil"};
       },
       "board/in board/files zip",
       [&](const RaceArea& r, int run) {
         std::ofstream(r.area / in, std::ios::app) << entry("NEW", run);
       },
       // A list a run created is nobody's to throw away, its entries too.
       fedOnce({in, out}, "NEW", true),
       Swap::kBlink},
  };
  int runs = 0, won = 0;
  for (const Race& race : races) {
    RaceArea r;
    const auto [a, b] = race.plant(r);
    int lost = 0;
    {
      Swapper swapper(a, b, race.swap);
      for (int i = 0; i < kRuns; ++i) {
        race.feed(r, i);
        const std::string told = r.run(race.words);
        ++runs;
        const bool secretSafe =
            r.secretsUntouched() && !r.secretLeaked() && race.toldNothing(told);
        if (!secretSafe) ++won;
        if (!secretSafe && ++lost <= 3) ADD_FAILURE() << race.name << ": run " << i << " reached root's file";
      }
    }
    // With the swapper gone, every entry fed is in one list exactly once.
    if (!race.entriesOnce(r, kRuns - 1)) {
      ++won;
      ADD_FAILURE() << race.name << ": an entry was lost or doubled";
    }
  }
  std::cout << "races: " << runs << " runs, " << won << " won\n";
  EXPECT_EQ(won, 0);
}

}  // namespace
}  // namespace tamrik
