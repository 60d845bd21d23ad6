// The power-loss suite: runs a whole transfer on a file system that keeps
// only what was synced, cuts the power before every call, and for every
// state the disk may be left in (nothing pending kept, all of it, each
// prefix, each change alone) boots again, runs the same transfer once more
// and checks that every entry is in the outbound list once, whole and in
// order, behind its former text, and that nothing is left beside the lists.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "crash/list_audit.h"
#include "power/power_file_system.h"
#include "run/driver_run.h"

namespace tamrik::testing {
namespace {

struct Fixture {
  const char* name;
  std::string inbound;
  Bytes outbound;  // before the run; for the same list, unused
  bool sameList = false;
};

std::vector<Fixture> fixtures() {
  const std::string in = "NEW.ARC  New\r\n  more about it\r\nTWO.ARC  Two\r\n\x1A";
  std::string former;
  for (int i = 1; i <= 150; ++i) former += zipped(numberedEntries(1000 + i, 1));
  return {
      {"different directories", in, "OLD.ZIP  Old\r\n"},
      {"same directory", in, std::nullopt, true},
      {"no outbound list", in, std::nullopt},
      {"outbound ends in Ctrl-Z", in, "OLD.ZIP  Old\r\n\x1A"},
      {"outbound lacks its last line end", in, "OLD.ZIP  Old"},
      {"lists over several blocks", numberedEntries(1, 300), former},
      {"same list over several blocks", numberedEntries(1, 300), std::nullopt, true},
      {"unix form", "NEW.ARC  New\n  more about it\nTWO.ARC  Two", "OLD.ZIP  Old\n"},
      {"text behind a Ctrl-Z", "NEW.ARC  New\r\n\x1ALATE.ARC  Added behind it\n",
       "OLD.ZIP  Old\r\n\x1AHIDDEN.ZIP  Behind the end\r\n"},
  };
}

struct Tally {
  long states = 0, lost = 0, doubled = 0, cut = 0, failures = 0;

  // The first few failures are told in full; all of them fail the suite.
  void fail(const std::string& where, const std::string& what) {
    if (++failures <= 20) ADD_FAILURE() << where << ": " << what;
  }
};

class Board {
 public:
  explicit Board(const Fixture& fixture) : fixture_(fixture) {}
  std::string inList() const {
    return fixture_.sameList ? "/board/area/FILES.BBS" : "/board/in/FILES.BBS";
  }
  std::string outList() const {
    return fixture_.sameList ? inList() : "/board/files/FILES.BBS";
  }
  std::vector<std::string> words() const {
    return fixture_.sameList ? std::vector<std::string>{"area", "area", "zip"}
                             : std::vector<std::string>{"in", "files", "zip"};
  }
  PowerFileSystem disk() const {
    std::map<std::string, std::string> files{{inList(), fixture_.inbound}};
    if (!fixture_.sameList && fixture_.outbound) files[outList()] = *fixture_.outbound;
    return PowerFileSystem({"/board", "/board/in", "/board/files", "/board/area"}, files);
  }

  // Checks the lists the run after a cut left; a failure names what it saw.
  void audit(PowerFileSystem& after, int errorShown, Tally& tally,
             const std::string& where) const {
    if (errorShown != 0)
      tally.fail(where, "the run after the cut showed error " + std::to_string(errorShown));
    const std::vector<std::string> original = entriesOf(fixture_.inbound);
    const std::vector<std::string> in = entriesOf(after.contents(inList()));
    const Bytes outBytes = after.contents(outList());
    const std::vector<std::string> out = linesOf(outBytes);
    std::vector<std::string> former;
    if (!fixture_.sameList) {
      former = linesOf(fixture_.outbound);
      const std::string text =
          fixture_.outbound.value_or("").substr(0, fixture_.outbound.value_or("").find('\x1A'));
      if (!outBytes || outBytes->compare(0, text.size(), text) != 0)
        tally.fail(where, "the outbound list's former text changed");
      // What stood behind its Ctrl-Z stays behind the new lines, once.
      const std::string behind = hiddenTailOf(fixture_.outbound);
      if (!behind.empty() && outBytes &&
          outBytes->find(behind) != outBytes->size() - std::min(behind.size(), outBytes->size()))
        tally.fail(where, "the text behind the outbound list's Ctrl-Z changed");
    }
    const long strange = strangeLines(out, former, original) +
                         (fixture_.sameList ? 0 : strangeLines(in, {}, original));
    const std::vector<std::string> moved(
        out.begin() + static_cast<long>(std::min(former.size(), out.size())), out.end());
    const EntryCount count =
        countEntries(original, moved, fixture_.sameList ? std::vector<std::string>{} : in);
    std::vector<std::string> wanted;
    for (const std::string& line : original) wanted.push_back(zipped(line));
    if (!fixture_.sameList && !in.empty()) tally.fail(where, "the inbound list was not emptied");
    if (moved != wanted && count.lost == 0 && count.doubled == 0 && strange == 0)
      tally.fail(where, "the entries are out of order");
    for (const std::string& directory : {directoryOf(inList()), directoryOf(outList())})
      if (after.names(directory) != std::vector<std::string>{"FILES.BBS"})
        tally.fail(where, "a file was left in " + directory);
    tally.lost += count.lost;
    tally.doubled += count.doubled;
    tally.cut += strange;
    if (count.lost + count.doubled + strange > 0)
      tally.fail(where, std::to_string(count.lost) + " lost, " + std::to_string(count.doubled) +
                            " duplicated, " + std::to_string(strange) + " cut: " +
                            ::testing::PrintToString(outBytes.value_or("")));
  }

 private:
  const Fixture& fixture_;
};

TEST(PowerLoss, NoCutLosesDoublesOrCutsAnEntry) {
  Tally tally;
  for (const Fixture& fixture : fixtures()) {
    const Board board(fixture);
    PowerFileSystem whole = board.disk();
    ASSERT_EQ(DriverRun(board.words(), 1, false, whole).go(), 0) << fixture.name;
    // Before each call, and once more after the last.
    for (long call = 1; call <= whole.calls() + 1; ++call) {
      PowerFileSystem cutShort = board.disk();
      cutShort.cutBefore(call);
      DriverRun(board.words(), 1, false, cutShort).go();
      const std::vector<PowerFileSystem::Disk> states =
          PowerFileSystem::survivors(cutShort.cut());
      for (std::size_t state = 0; state < states.size(); ++state) {
        PowerFileSystem after(states[state]);
        DriverRun rerun(board.words(), 1, false, after);
        rerun.go();
        ++tally.states;
        board.audit(after, rerun.errorShown(), tally,
                    std::string(fixture.name) + ", cut before call " + std::to_string(call) +
                        ", state " + std::to_string(state));
      }
    }
  }
  std::cout << "power-loss suite: " << tally.states << " crash states, " << tally.lost
            << " entries lost, " << tally.doubled << " duplicated, " << tally.cut
            << " lines cut\n";
  EXPECT_EQ(tally.failures, 0);
  EXPECT_GT(tally.states, 100);
}

}  // namespace
}  // namespace tamrik::testing
