// Fails each host call of a run in turn, for every position it comes at,
// and checks that no entry was lost or left in both lists, and that a
// failed run left the outbound list byte for byte as it was.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "append/journal_format.h"
#include "append/source_mark.h"
#include "crash/list_audit.h"
#include "host/faulty_file_system.h"
#include "host/scratch_dir.h"
#include "run/driver_run.h"

namespace tamrik {
namespace {

using testing::Call;
using testing::DriverRun;
using testing::everyCallFailing;
using testing::Fault;
using testing::FaultyFileSystem;
using testing::InDirectory;
using testing::numberedEntries;
using testing::ScratchDir;
using testing::rowText;

using Bytes = std::optional<std::string>;  // nothing: no such file

struct Fixture {
  const char* name;
  std::string inbound;
  Bytes outbound;        // before the run; ignored for the same list
  bool sameList;
  std::string afterOut;  // the outbound list (or the same list) after success
};

// Every line's ".ARC" as the rewrite leaves it.
std::string zippedText(std::string text) {
  for (std::size_t at = 0; (at = text.find(".ARC", at)) != std::string::npos;)
    text.replace(at, 4, ".ZIP");
  return text;
}

std::vector<Fixture> fixtures() {
  const std::string in = "NEW.ARC  New\r\n  more\r\nTWO.ARC  Two\r\n\x1A";
  const std::string moved = "NEW.ZIP  New\r\n  more\r\nTWO.ZIP  Two\r\n";
  const std::string large = numberedEntries(1, 2500);  // over one read block
  return {
      {"apart", in, "OLD.ZIP  Old\r\n", false, "OLD.ZIP  Old\r\n" + moved},
      {"same", in, std::nullopt, true, moved},
      {"ctrl-z", in, "OLD.ZIP  Old\r\n\x1A", false, "OLD.ZIP  Old\r\n" + moved},
      {"no line end", in, "OLD.ZIP  Old", false, "OLD.ZIP  Old\r\n" + moved},
      {"over one read block", large, std::nullopt, false, zippedText(large)},
      {"nothing to do", "\r\n\r\n", "OLD.ZIP  Old\r\n", false, "OLD.ZIP  Old\r\n"},
      {"empty", "", "OLD.ZIP  Old\r\n", false, "OLD.ZIP  Old\r\n"},
  };
}

std::vector<Fault> faults() {
  std::vector<Fault> all = everyCallFailing();
  for (const Call call : {Call::kWrite, Call::kPwrite})
    for (const int how : {FaultyFileSystem::kShortWrite, FaultyFileSystem::kNothingWritten})
      all.push_back({call, how});
  return all;
}

// The calls on the lists' bytes and names, whose failure ends any run (a
// seek for data is not: where it fails, the bytes are read instead). A
// write that comes back short, or having written nothing, is no failure:
// the rest may be written again.
bool mustEndTheRun(const Fault& fault) {
  if (fault.error <= 0) return false;
  switch (fault.call) {
    case Call::kRead: case Call::kPread: case Call::kPwrite: case Call::kTruncate:
    case Call::kSync: case Call::kRename: case Call::kChangeMode:
      return true;
    default:
      return false;
  }
}

// The error screen's number for a failure of a call that is checked.
std::vector<int> numbersFor(int error) {
  switch (error) {
    case ENOSPC: return {kDiskFull};
    case EIO: return {kDeviceIoError};
    case EROFS: return {kPermissionDenied};
    case EACCES: return {kPathFileAccessError, kPermissionDenied};
    case EPERM: return {kPathFileAccessError, kPermissionDenied};
    default: return {kDiskFull};  // a short write, or one of nothing
  }
}

Bytes readIfThere(const ScratchDir& area, const std::string& relative) {
  if (!area.exists(relative)) return std::nullopt;
  return area.read(relative);
}

TEST(FaultSweep, NoFailureLosesAnEntryOrCutsALine) {
  int runs = 0, injected = 0, inBoth = 0, outboundChanged = 0;
  for (const Fixture& fixture : fixtures()) {
    for (const Fault& fault : faults()) {
      for (int nth = 1;; ++nth) {
        ScratchDir area;
        InDirectory inside(area.path());
        const std::string inList = fixture.sameList ? "area/FILES.BBS" : "in/FILES.BBS";
        const std::string outList = fixture.sameList ? inList : "files/FILES.BBS";
        area.write(inList, fixture.inbound);
        area.makeDirectory("files");
        if (!fixture.sameList && fixture.outbound) area.write(outList, *fixture.outbound);

        FaultyFileSystem fs;
        fs.failAt(fault.call, nth, fault.error);
        DriverRun r(fixture.sameList ? std::vector<std::string>{"area", "area", "zip"}
                                     : std::vector<std::string>{"in", "files", "zip"},
                    1, false, fs);
        r.go();
        ++runs;
        if (!fs.injected()) break;
        ++injected;

        SCOPED_TRACE(::testing::Message()
                     << fixture.name << ": " << testing::nameOf(fault.call)
                     << " #" << nth << " fails with " << fault.error);
        const Bytes in = readIfThere(area, inList), out = readIfThere(area, outList);
        const int shown = r.errorShown();
        const bool closed = rowText(r.console, 7).rfind("Thank you", 0) == 0;
        ASSERT_TRUE(closed != (shown != 0)) << "the closing line or the error screen";
        // Nothing read, written, synced, cut or renamed can fail unseen: a
        // run that went on past it would say its work is on the disk.
        if (mustEndTheRun(fault)) {
          EXPECT_FALSE(closed) << "a failed call the run went on past";
        }
        if (shown != 0 && fault.call != Call::kStatusOf && fault.call != Call::kList &&
            fault.call != Call::kStatus) {
          const std::vector<int> expected = numbersFor(fault.error);
          EXPECT_NE(std::find(expected.begin(), expected.end(), shown), expected.end())
              << "shown " << shown;
        }

        if (fixture.sameList) {
          ASSERT_TRUE(in == fixture.inbound || in == fixture.afterOut) << *in;
          if (closed) {
            EXPECT_EQ(in, fixture.afterOut);
          }
          std::vector<std::string> names;
          systemFileSystem().listDirectory(area / "area", names);
          EXPECT_EQ(names.size(), 1u) << "no new file left beside the list";
          continue;
        }
        // Either nothing changed, or every entry moved (a failure after the
        // emptying); never the entries in both lists, nor the outbound list
        // changed in any other way.
        const bool untouched = in == fixture.inbound && out == fixture.outbound;
        const bool moved = out == fixture.afterOut && in == "";
        if (!untouched && !moved) {
          ++(out == fixture.afterOut && in == fixture.inbound ? inBoth : outboundChanged);
          ADD_FAILURE() << "inbound " << ::testing::PrintToString(in) << " outbound "
                        << ::testing::PrintToString(out);
        }
        if (closed) {
          EXPECT_TRUE(moved);
        }
      }
    }
  }
  RecordProperty("runs", runs);
  RecordProperty("injected", injected);
  RecordProperty("in_both_lists", inBoth);
  RecordProperty("outbound_changed", outboundChanged);
  EXPECT_GT(injected, 500);
  EXPECT_EQ(inBoth, 0) << "failed runs that left entries in both lists";
  EXPECT_EQ(outboundChanged, 0) << "failed runs that changed the outbound list";
}


// Each look at a list the run holds, failed in turn: a run can go on only
// past the inbound list's growth check, which takes a failed look for no
// growth and leaves the question to the last look, made under the lease.
// Any other look that fails ends the run with the entries where they were,
// and ends a dry run, which has no growth check, all the same.
TEST(FaultSweep, AFailedLookAtAListEndsTheRunButAtTheGrowthCheck) {
  const struct {
    const char* list;
    bool dryRun;
    int looksAtLeast, mayGoOn;
  } lists[] = {{"in/FILES.BBS", false, 3, 1},
               {"files/FILES.BBS", false, 3, 0},
               {"in/FILES.BBS", true, 3, 0},
               {"files/FILES.BBS", true, 1, 0}};
  for (const auto& [list, dryRun, looksAtLeast, mayGoOn] : lists) {
    SCOPED_TRACE(::testing::Message() << list << (dryRun ? " in a dry run" : ""));
    // EPERM too: the one failure a test of -1 for -errno lets by.
    for (int error : {EIO, EPERM}) {
      SCOPED_TRACE(::testing::Message() << "errno " << error);
      int wentOn = 0, looks = 0;
      for (int nth = 1;; ++nth) {
        ScratchDir area;
        InDirectory inside(area.path());
        area.write("in/FILES.BBS", "NEW.ARC  New\r\n");
        area.write("files/FILES.BBS", "OLD.ZIP  Old\r\n");
        FaultyFileSystem fs;
        fs.statusOnlyOf(area / list);
        fs.failAt(Call::kStatus, nth, error);
        std::vector<std::string> words{"in", "files", "zip"};
        if (dryRun) words.insert(words.begin(), "-n");
        DriverRun r(words, 1, false, fs);
        const int status = r.go();
        if (!fs.injected()) break;
        ++looks;
        SCOPED_TRACE(::testing::Message() << "look #" << nth << " fails");
        if (status == 0) {
          ++wentOn;
          if (!dryRun) {
            EXPECT_EQ(area.read("files/FILES.BBS"), "OLD.ZIP  Old\r\nNEW.ZIP  New\r\n");
            EXPECT_EQ(area.read("in/FILES.BBS"), "");
          }
        } else {
          EXPECT_EQ(r.errorShown(), status);
          EXPECT_EQ(area.read("in/FILES.BBS"), "NEW.ARC  New\r\n");
          EXPECT_EQ(area.read("files/FILES.BBS"), "OLD.ZIP  Old\r\n");
        }
      }
      EXPECT_GE(looks, looksAtLeast);
      EXPECT_EQ(wentOn, mayGoOn) << "runs that went on past a failed look";
    }
  }
}

// A killed run's append, with an upload behind it, taken out by a rebuild
// before the entries move: of the outbound list, and of an inbound list
// whose journal names its own text. Each host call of that run failed in
// turn: the lists are as they were with the journal still there, or the
// append is out and the entries not yet moved, or they have moved; and a
// run after it leaves every entry once and nothing beside the lists.
TEST(FaultSweep, AFailureWhileAKilledAppendIsTakenOutLeavesItForTheNextRun) {
  const std::string late = "LATE.ZIP  Late\r\n";
  struct Case {
    const char* name;
    std::string in, out;  // the lists before; the journal is beside `journalOf`
    const char* journalOf;
    std::string takenOut;  // the list the journal is beside, its append taken out
    std::string movedOut;  // the outbound list once the entries have moved
    off_t at = 14;         // where the killed append began
    bool created = false;  // the killed run created the list, so taking it out removes it
  };
  // Two blocks of NUL bytes before the append: the rebuild keeps a hole.
  // They end no line, so the upload behind the append gets a line end
  // before it, as the append would have.
  const std::string sparse = "OLD.ZIP  Old\r\n" + std::string(8192, '\0');
  const Case cases[] = {
      {"beside the outbound list", "CUT.ARC  Cut\r\nNEW.ARC  New\r\n",
       "OLD.ZIP  Old\r\nCUT.ZIP  Cut\r\n" + late, "files", "OLD.ZIP  Old\r\n" + late,
       "OLD.ZIP  Old\r\n" + late + "CUT.ZIP  Cut\r\nNEW.ZIP  New\r\n"},
      {"beside the inbound list, of its own text", "OLD.ARC  Old\r\nCUT.ZIP  Cut\r\n" + late,
       "", "in", "OLD.ARC  Old\r\n" + late, "OLD.ZIP  Old\r\n" + late},
      // Killed once it had emptied its source: nothing to do, and the
      // journal goes once the emptying is known to be on the disk.
      {"of a run that had emptied its source", "", "OLD.ZIP  Old\r\nCUT.ZIP  Cut\r\n" + late,
       "files", "OLD.ZIP  Old\r\nCUT.ZIP  Cut\r\n" + late,
       "OLD.ZIP  Old\r\nCUT.ZIP  Cut\r\n" + late},
      {"beside a sparse outbound list", "CUT.ARC  Cut\r\nNEW.ARC  New\r\n",
       sparse + "CUT.ZIP  Cut\r\n" + late, "files", sparse + "\r\n" + late,
       sparse + "\r\n" + late + "CUT.ZIP  Cut\r\nNEW.ZIP  New\r\n",
       static_cast<off_t>(sparse.size())},
      {"beside an outbound list the killed run created", "CUT.ARC  Cut\r\nNEW.ARC  New\r\n",
       "CUT.ZIP  Cut\r\n", "files", "", "CUT.ZIP  Cut\r\nNEW.ZIP  New\r\n", 0, true},
  };
  int injected = 0, leftForTheNextRun = 0;
  for (const Case& c : cases) {
    for (const Fault& fault : faults()) {
      for (int nth = 1;; ++nth) {
        ScratchDir area;
        InDirectory inside(area.path());
        area.write("in/FILES.BBS", c.in);
        area.makeDirectory("files");
        if (!c.out.empty()) area.write("files/FILES.BBS", c.out);
        const std::string list = std::string(c.journalOf) + "/FILES.BBS";
        const std::string journal = list + ".tamrik-undo";
        UndoRecord killed = testing::killedAppend(area / list, c.at, "CUT.ZIP  Cut\r\n",
                                                  area / "in/FILES.BBS",
                                                  c.in.empty() ? "CUT.ARC  Cut\r\n" : c.in.substr(0, 14));
        killed.created = c.created;
        area.write(journal, encodeUndoJournal(killed));
        ASSERT_EQ(::chmod((area / journal).c_str(), 0600), 0);

        FaultyFileSystem fs;
        fs.failAt(fault.call, nth, fault.error);
        DriverRun r({"in", "files", "zip"}, 1, false, fs);
        r.go();
        if (!fs.injected()) break;
        ++injected;
        SCOPED_TRACE(::testing::Message() << c.name << ": " << testing::nameOf(fault.call) << " #"
                                          << nth << " fails with " << fault.error);
        const std::string inAfter = area.read("in/FILES.BBS");
        const Bytes outAfter = readIfThere(area, "files/FILES.BBS");
        const Bytes outBefore = c.out.empty() ? Bytes() : Bytes(c.out);
        const bool untouched = inAfter == c.in && outAfter == outBefore && area.exists(journal);
        // The append out of the list it was in, the other as it was.
        const bool takenBack = std::string(c.journalOf) == "files"
                                   ? (c.created ? !outAfter || (outAfter == "" && area.exists(journal))
                                                : outAfter == c.takenOut) &&
                                         inAfter == c.in
                                   : inAfter == c.takenOut && !outAfter;
        const bool done = inAfter.empty() && outAfter == c.movedOut;
        EXPECT_TRUE(untouched || takenBack || done)
            << "inbound " << ::testing::PrintToString(inAfter) << " outbound "
            << ::testing::PrintToString(outAfter);
        if (!done) ++leftForTheNextRun;
        // With nothing to move, only the journal's tidying is left, which
        // may fail and leave it for the next run; but not the sync that
        // must come before it.
        if (c.in.empty() ? fault.call == Call::kSync : mustEndTheRun(fault)) {
          EXPECT_NE(r.errorShown(), 0) << "a failed call the run went on past";
        }

        EXPECT_EQ(DriverRun({"in", "files", "zip"}).go(), 0);
        EXPECT_EQ(area.read("in/FILES.BBS"), "");
        EXPECT_EQ(readIfThere(area, "files/FILES.BBS"), c.movedOut) << "every entry once";
        // But a settled journal emptied in place where its removal failed,
        // which the next run through its list removes.
        for (const char* directory : {"in", "files"}) {
          std::vector<std::string> names;
          systemFileSystem().listDirectory(area / directory, names);
          const std::string settled = std::string(directory) + "/FILES.BBS.tamrik-undo";
          if (area.exists(settled) && area.read(settled).empty())
            names.erase(std::find(names.begin(), names.end(), "FILES.BBS.tamrik-undo"));
          EXPECT_EQ(names, std::vector<std::string>{"FILES.BBS"}) << "nothing left beside it";
        }
      }
    }
  }
  EXPECT_GT(injected, 200);
  EXPECT_GT(leftForTheNextRun, 0);
}


}  // namespace
}  // namespace tamrik
