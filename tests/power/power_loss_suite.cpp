// The power-loss suite: runs a whole transfer on a file system that keeps
// only what was synced and cuts the power before every call, and audits
// every state the disk may be left in (nothing pending kept, all of it,
// each prefix, each change alone, every subset where few are pending):
// after a finished run as it stands, and after a cut once the same transfer
// ran again, itself cut before each of its calls where it had a journal or
// a new file to settle. Cuts also follow a failed call, and an uploader
// without a lock adds a line before each call.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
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
  bool faults = false;  // also swept with a failed call before the cuts
  bool upload = false;  // also with an uploader adding a line
};

std::vector<Fixture> fixtures() {
  const std::string in = "NEW.ARC  New\r\n  more about it\r\nTWO.ARC  Two\r\n\x1A";
  std::string former;
  for (int i = 1; i <= 150; ++i) former += zipped(numberedEntries(1000 + i, 1));
  return {
      {"different directories", in, "OLD.ZIP  Old\r\n", false, true, true},
      {"same directory", in, std::nullopt, true, true},
      {"no outbound list", in, std::nullopt, false, true},
      {"outbound ends in Ctrl-Z", in, "OLD.ZIP  Old\r\n\x1A"},
      {"outbound lacks its last line end", in, "OLD.ZIP  Old"},
      {"lists over several blocks", numberedEntries(1, 300), former},
      {"same list over several blocks", numberedEntries(1, 300), std::nullopt, true},
      {"unix form", "NEW.ARC  New\n  more about it\nTWO.ARC  Two", "OLD.ZIP  Old\n"},
      {"text behind a Ctrl-Z", "NEW.ARC  New\r\n\x1ALATE.ARC  Added behind it\n",
       "OLD.ZIP  Old\r\n\x1AHIDDEN.ZIP  Behind the end\r\n", false, true, true},
      // The append stops one byte short of the old end, so the upload's
      // piece writes one byte over it; or one byte past it.
      {"Ctrl-Z padding one byte past the append", "A.ARC  a\r\n",
       "OLD.ZIP  Old\r\n" + std::string(11, '\x1A'), false, true, true},
      {"Ctrl-Z padding one byte short of the append", "A.ARC  a\r\n",
       "OLD.ZIP  Old\r\n" + std::string(9, '\x1A'), false, true, true},
  };
}

// The line the uploader adds, in the inbound lists' DOS form.
const std::string kUpload = "UPLOAD.ARC  Added while the run went on\r\n";

struct Tally {
  long rerun = 0, finished = 0, failedCalls = 0, uploads = 0;
  long lost = 0, doubled = 0, cut = 0, beside = 0, failures = 0;

  // The first few failures are told in full; all of them fail the suite.
  void fail(const std::string& where, const std::string& what) {
    if (++failures <= 20) ADD_FAILURE() << where << ": " << what;
  }
};

// What the run is given besides the lists: a call that fails, and the
// call before which the uploader adds its line.
struct Scenario {
  std::optional<Fault> fault;
  int nth = 0;
  long uploadBefore = 0;
};

class Board {
 public:
  Board(const Fixture& fixture, Tally& tally) : fixture_(fixture), tally_(tally) {}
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
  PowerFileSystem disk(const Scenario& scenario = {}) const {
    std::map<std::string, std::string> files{{inList(), fixture_.inbound}};
    if (!fixture_.sameList && fixture_.outbound) files[outList()] = *fixture_.outbound;
    PowerFileSystem fs({"/board", "/board/in", "/board/files", "/board/area"}, files);
    if (scenario.fault) fs.failAt(scenario.fault->call, scenario.nth, scenario.fault->error);
    if (scenario.uploadBefore > 0) fs.addLineBefore(scenario.uploadBefore, inList(), kUpload);
    return fs;
  }

  // The run not cut, then the power cut before each of its calls from the
  // failed one or the upload on; false when the run never came to the
  // call to fail.
  bool sweep(const Scenario& scenario, const std::string& name) {
    PowerFileSystem whole = disk(scenario);
    DriverRun run(words(), 1, false, whole);
    run.go();
    if (scenario.fault && whole.failedAt() == 0) return false;
    // A journal that may not be made leaves the append protected against
    // failures, not against cuts, as a list in a directory Tamrik may not
    // write is.
    const bool refused = scenario.fault &&
                         (scenario.fault->error == EACCES || scenario.fault->error == EPERM) &&
                         whole.trace()[static_cast<std::size_t>(whole.failedAt() - 1)].path ==
                             outList() + ".tamrik-undo";
    if (refused && scenario.fault->call == Call::kOpen) return true;
    // One that may not be removed (an append-only directory) stays, and
    // later runs leave it.
    journalMayStay_ = refused && scenario.fault->call == Call::kRemove;
    if (scenario.fault) ++tally_.failedCalls;
    if (scenario.uploadBefore > 0) ++tally_.uploads;
    // A finished run says its work is on the disk: whatever of the rest
    // a cut keeps, its result is there.
    if (run.errorShown() == 0)
      forEachSurvivor(whole, [&](const PowerFileSystem::Disk& state, const std::string& which) {
        if (!firstTime(state, whole.lineAdded(), true)) return;
        ++tally_.finished;
        PowerFileSystem asItIs(state);
        audit(asItIs, whole.lineAdded(), 0, true, name + ", finished, " + which);
      });
    const long first = scenario.fault ? whole.failedAt() + 1 : std::max(scenario.uploadBefore, 1L);
    for (long call = first; call <= whole.calls() + 1; ++call) {
      PowerFileSystem cutShort = disk(scenario);
      cutShort.cutBefore(call);
      DriverRun(words(), 1, false, cutShort).go();
      forEachSurvivor(cutShort, [&](const PowerFileSystem::Disk& state, const std::string& which) {
        runAgain(state, cutShort.lineAdded(), true,
                 name + ", cut before call " + std::to_string(call) + ", " + which);
      });
    }
    return true;
  }

  // The calls before which an upload is lost by design: after the run's
  // last look at the inbound list's size, up to its emptying.
  std::pair<long, long> emptyingWindow() const {
    PowerFileSystem whole = disk();
    const int inbound = whole.nodeOf(inList());
    DriverRun(words(), 1, false, whole).go();
    const auto& trace = whole.trace();
    long looked = 0;
    for (std::size_t i = 0; i < trace.size(); ++i) {
      if (trace[i].node != inbound) continue;
      if (trace[i].call == Call::kStatus) looked = static_cast<long>(i) + 1;
      if (trace[i].call == Call::kTruncate) return {looked, static_cast<long>(i) + 1};
    }
    return {0, 0};
  }
  long calls() const {
    PowerFileSystem whole = disk();
    DriverRun(words(), 1, false, whole).go();
    return whole.calls();
  }

 private:
  using Each = std::function<void(const PowerFileSystem::Disk&, const std::string&)>;
  static void forEachSurvivor(const PowerFileSystem& fs, const Each& each) {
    const std::vector<PowerFileSystem::Disk> states = PowerFileSystem::survivors(fs.cut());
    for (std::size_t state = 0; state < states.size(); ++state)
      each(states[state], "state " + std::to_string(state));
  }

  // Each state is audited once for what led to it.
  bool firstTime(const PowerFileSystem::Disk& state, bool uploaded, bool asItIs) {
    const std::size_t key = std::hash<std::string>{}(PowerFileSystem::fingerprint(state) +
                                                     (uploaded ? 'u' : '-') +
                                                     (asItIs ? 'a' : 'r') +
                                                     (journalMayStay_ ? 's' : '-'));
    return seen_.insert(key).second;
  }

  // Boots `state`, runs the same transfer and audits it; where the state
  // holds something beside the lists for the run to settle, that run is
  // cut before each of its calls too, and each state it leaves run again.
  void runAgain(const PowerFileSystem::Disk& state, bool uploaded, bool cutTheRecovery,
                const std::string& where) {
    if (!firstTime(state, uploaded, false)) return;
    PowerFileSystem after(state);
    DriverRun rerun(words(), 1, false, after);
    rerun.go();
    ++tally_.rerun;
    audit(after, uploaded, rerun.errorShown(), false, where);
    if (!cutTheRecovery || !somethingBeside(PowerFileSystem(state))) return;
    for (long call = 1; call <= after.calls(); ++call) {
      PowerFileSystem cutShort(state);
      cutShort.cutBefore(call);
      DriverRun(words(), 1, false, cutShort).go();
      forEachSurvivor(cutShort, [&](const PowerFileSystem::Disk& next, const std::string& which) {
        runAgain(next, uploaded, false,
                 where + ", its run cut before call " + std::to_string(call) + ", " + which);
      });
    }
  }

  std::vector<std::string> besideTheLists(const PowerFileSystem& disk) const {
    std::vector<std::string> strays;
    for (const std::string& directory : {directoryOf(inList()), directoryOf(outList())})
      for (const std::string& name : disk.names(directory))
        if (name != "FILES.BBS") strays.push_back(directory + "/" + name);
    std::sort(strays.begin(), strays.end());
    strays.erase(std::unique(strays.begin(), strays.end()), strays.end());
    return strays;
  }
  bool somethingBeside(const PowerFileSystem& disk) const { return !besideTheLists(disk).empty(); }

  // Checks the lists a finished run left, the run after a cut or one the
  // power was not cut in (`asItIs`: then its undo journal, whose removal
  // is not synced, may come back beside an emptied inbound list, for the
  // next run to drop); a failure names what it saw.
  void audit(const PowerFileSystem& after, bool uploaded, int errorShown, bool asItIs,
             const std::string& where) {
    if (errorShown != 0)
      tally_.fail(where, "the run after the cut showed error " + std::to_string(errorShown));
    const std::vector<std::string> original =
        entriesOf(fixture_.inbound + (uploaded ? kUpload : ""));
    const std::vector<std::string> in = entriesOf(after.contents(inList()));
    const Bytes outBytes = after.contents(outList());
    const std::vector<std::string> out = linesOf(outBytes);
    std::vector<std::string> former;
    if (!fixture_.sameList) {
      former = linesOf(fixture_.outbound);
      const std::string text =
          fixture_.outbound.value_or("").substr(0, fixture_.outbound.value_or("").find('\x1A'));
      if (!outBytes || outBytes->compare(0, text.size(), text) != 0)
        tally_.fail(where, "the outbound list's former text changed");
      // What stood behind its Ctrl-Z stays behind the new lines, once.
      const std::string behind = hiddenTailOf(fixture_.outbound);
      if (!behind.empty() && outBytes &&
          outBytes->find(behind) != outBytes->size() - std::min(behind.size(), outBytes->size()))
        tally_.fail(where, "the text behind the outbound list's Ctrl-Z changed: " +
                               ::testing::PrintToString(*outBytes));
    }
    const long strange = strangeLines(out, former, original) +
                         (fixture_.sameList ? 0 : strangeLines(in, {}, original));
    const std::vector<std::string> moved(
        out.begin() + static_cast<long>(std::min(former.size(), out.size())), out.end());
    const std::vector<std::string> held = fixture_.sameList ? std::vector<std::string>{} : in;
    const EntryCount count = countEntries(original, moved, held);
    // Only an upload that came after the emptying may still be inbound.
    const bool emptied = held.empty() || (uploaded && held == entriesOf(kUpload));
    if (!emptied) tally_.fail(where, "the inbound list was not emptied");
    std::vector<std::string> wanted;
    for (const std::string& line : original)
      if (std::find(held.begin(), held.end(), line) == held.end()) wanted.push_back(zipped(line));
    if (moved != wanted && count.lost == 0 && count.doubled == 0 && strange == 0)
      tally_.fail(where, "the entries moved are not the run's, in order: " +
                             ::testing::PrintToString(outBytes.value_or("")));
    std::vector<std::string> strays = besideTheLists(after);
    if ((asItIs && emptied) || journalMayStay_) std::erase(strays, outList() + ".tamrik-undo");
    if (!strays.empty()) tally_.fail(where, "left beside the lists: " + strays.front());
    tally_.beside += static_cast<long>(strays.size());
    tally_.lost += count.lost;
    tally_.doubled += count.doubled;
    tally_.cut += strange;
    if (count.lost + count.doubled + strange > 0)
      tally_.fail(where, std::to_string(count.lost) + " lost, " + std::to_string(count.doubled) +
                             " duplicated, " + std::to_string(strange) + " cut: outbound " +
                             ::testing::PrintToString(outBytes.value_or("")) + ", inbound " +
                             ::testing::PrintToString(after.contents(inList()).value_or("")));
  }

  const Fixture& fixture_;
  Tally& tally_;
  std::unordered_set<std::size_t> seen_;
  bool journalMayStay_ = false;
};

TEST(PowerLoss, NoCutLosesDoublesOrCutsAnEntry) {
  Tally tally;
  for (const Fixture& fixture : fixtures()) {
    Board board(fixture, tally);
    board.sweep({}, fixture.name);
    if (fixture.faults)
      for (const Fault& fault : everyCallFailing())
        for (int nth = 1;; ++nth) {
          const std::string name = std::string(fixture.name) + ", " + nameOf(fault.call) +
                                   " #" + std::to_string(nth) + " failed with errno " +
                                   std::to_string(fault.error);
          if (!board.sweep({fault, nth, 0}, name)) break;
        }
    if (fixture.upload) {
      const auto [looked, emptied] = board.emptyingWindow();
      const long calls = board.calls();
      for (long call = 1; call <= calls + 1; ++call)
        if (call <= looked || call > emptied)
          board.sweep({std::nullopt, 0, call},
                      std::string(fixture.name) + ", a line uploaded before call " +
                          std::to_string(call));
    }
  }
  std::cout << "power-loss suite: " << tally.rerun << " states run again after a cut, "
            << tally.finished << " states of finished runs, " << tally.failedCalls
            << " calls failed, " << tally.uploads << " lines uploaded, " << tally.lost
            << " entries lost, " << tally.doubled << " duplicated, " << tally.cut
            << " lines cut, " << tally.beside << " files left beside the lists\n";
  EXPECT_EQ(tally.failures, 0);
  EXPECT_EQ(tally.lost + tally.doubled + tally.cut + tally.beside, 0);
  // Each kind of state was reached, or the sweep is not what it says.
  EXPECT_GT(tally.rerun, 4000);
  EXPECT_GT(tally.finished, 30);
  EXPECT_GT(tally.failedCalls, 600);
  EXPECT_GT(tally.uploads, 70);
}

}  // namespace
}  // namespace tamrik::testing
