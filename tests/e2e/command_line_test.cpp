// The command line as the shell hands it over: each argument one word,
// misuses refused before anything is touched, and the dry run against what
// a real run then does.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "textfile/held_lock.h"
#include "textfile/scratch_dir.h"
#include "tmux_screen.h"

namespace tamrik {
namespace {

using testing::kProgram;
using testing::runCommand;
using testing::ScratchDir;
using testing::shellQuote;
using namespace std::string_literals;

// Every entry under a directory, with its bytes and times: what a run that
// touches nothing leaves as it was.
std::map<std::string, std::string> snapshot(const std::string& root) {
  std::map<std::string, std::string> seen;
  const auto note = [&](const std::filesystem::path& path) {
    struct stat st {};
    ::lstat(path.c_str(), &st);
    std::string look = std::to_string(st.st_mode) + " " + std::to_string(st.st_size) + " " +
                       std::to_string(st.st_mtim.tv_sec) + "." +
                       std::to_string(st.st_mtim.tv_nsec) + " " +
                       std::to_string(st.st_ctim.tv_sec) + "." +
                       std::to_string(st.st_ctim.tv_nsec);
    if (S_ISREG(st.st_mode)) {
      std::ifstream in(path, std::ios::binary);
      look += " " + std::string(std::istreambuf_iterator<char>(in), {});
    }
    seen[path.string()] = look;
  };
  note(root);
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) note(entry.path());
  return seen;
}

struct Ran {
  int status = -1;
  std::string output;  // standard output
};

// The program in `directory` with these words; standard output is caught
// outside it.
Ran runIn(const std::string& directory, const std::vector<std::string>& words) {
  static const ScratchDir caught;
  std::string command = "cd " + shellQuote(directory) + " && " + kProgram;
  for (const std::string& word : words) command += " " + shellQuote(word);
  command += " </dev/null >" + shellQuote(caught / "out") + " 2>/dev/null; echo $?";
  Ran ran;
  ran.status = std::stoi(runCommand(command));
  ran.output = caught.read("out");
  return ran;
}

class CommandLine : public ::testing::Test {
 protected:
  void SetUp() override {
    area.write("upload/FILES.BBS", "NEW.ARJ  Just sent\r\n");
    area.write("files/FILES.BBS", "OLD.ZIP  Here before\r\n");
  }
  ScratchDir area;
};

TEST_F(CommandLine, MisusesShowTheSyntaxScreenAndTouchNothing) {
  const bool rootHadList = std::filesystem::exists("/FILES.BBS");
  const std::pair<std::vector<std::string>, int> cases[] = {
      {{"upload"}, 2},
      {{"upload", ""}, 2},
      {{"upload", "", "zip"}, 2},
      {{"", "files"}, 2},
      {{"upload", "  "}, 2},
      {{"upload", "\rfiles"}, 2},
      {{"upload", "files", "zip", "--quiet"}, 2},
      {{"upload", "files", "zip", "a", "b"}, 2},
      {{"upload", "files", "zipx"}, 2},
      {{"--quiet", "upload", "files"}, 2},
      {{"-x", "upload", "files"}, 2},
      {{"--help", "upload"}, 2},
      {{"-n"}, 2},
      {{"-n", "upload"}, 2},
      {{"-n", "upload", "files", "zip", "x"}, 2},
      {{"--dry-run", "upload", ""}, 2},
      {{}, 0},
      {{"--help"}, 0},
      {{"-h"}, 0},
      {{"/?"}, 0},
      {{"--version"}, 0},
  };
  const auto before = snapshot(area.path());
  for (const auto& [words, status] : cases) {
    SCOPED_TRACE(::testing::PrintToString(words));
    const Ran ran = runIn(area.path(), words);
    EXPECT_EQ(ran.status, status);
    if (words.size() != 1 || words[0] != "--version") {
      EXPECT_NE(ran.output.find("Syntax: Tamrik"), std::string::npos);
    }
    EXPECT_EQ(snapshot(area.path()), before);
    if (!rootHadList) {
      EXPECT_FALSE(std::filesystem::exists("/FILES.BBS"));
    }
  }
}

TEST_F(CommandLine, HelpNamesTheDryRunAndTheManual) {
  const std::string help = runIn(area.path(), {"--help"}).output;
  EXPECT_NE(help.find("directories"), std::string::npos);
  EXPECT_NE(help.find("-n, --dry-run"), std::string::npos);
  EXPECT_NE(help.find("man tamrik"), std::string::npos);
}

TEST_F(CommandLine, AQuotedPathWithASpaceIsOneWord) {
  area.write("new uploads/FILES.BBS", "A.ARC  One\r\n");
  area.write("scanned files/FILES.BBS", "B.ZIP  Two\r\n");
  EXPECT_EQ(runIn(area.path(), {"new uploads", "scanned files", "zip"}).status, 0);
  EXPECT_EQ(area.read("scanned files/FILES.BBS"), "B.ZIP  Two\r\nA.ZIP  One\r\n");
  EXPECT_EQ(area.read("new uploads/FILES.BBS"), "");
  // And as host paths, to a list in small letters.
  area.write("new uploads/files.bbs", "C.ARC  Three\r\n");
  std::filesystem::remove(area / "new uploads/FILES.BBS");
  EXPECT_EQ(runIn("/", {area / "new uploads", area / "scanned files/"}).status, 0);
  EXPECT_EQ(area.read("scanned files/FILES.BBS"), "B.ZIP  Two\r\nA.ZIP  One\r\nC.ARC  Three\r\n");
  EXPECT_EQ(area.read("new uploads/files.bbs"), "");
}

// A dry run's report: its header lines by name, and the bytes it says the
// run writes.
struct DryReport {
  std::map<std::string, std::string> fields;
  std::string written;
};

DryReport parseDryRun(const std::string& output) {
  DryReport report;
  std::size_t at = 0;
  while (at < output.size()) {
    const std::size_t end = output.find('\n', at);
    const std::string line = output.substr(at, end - at);
    at = end == std::string::npos ? output.size() : end + 1;
    const std::size_t colon = line.find(": ");
    report.fields[line.substr(0, colon)] = line.substr(colon + 2);
    if (line.starts_with("lines: ")) break;
  }
  report.written = output.substr(at);
  return report;
}

TEST_F(CommandLine, DryRunShowsExactlyWhatTheRunAppendsAndChangesNothing) {
  struct Case {
    const char* name;
    std::string inbound;
    std::optional<std::string> outbound;  // none: missing
    std::string ext;
    const char* form;
    const char* kept;  // the header's line, or "" for none
  };
  const Case cases[] = {
      {"DOS", "A.ARC  One\r\nB.ARC  Two\r\n", "OLD.ZIP  x\r\n", "", "DOS", ""},
      {"Unix", "A.ARC  One\r\n", "OLD.ZIP  x\nMORE.ZIP  y\n", "", "Unix", ""},
      {"missing outbound", "A.ARC  One\n  more\n", std::nullopt, "", "Unix", ""},
      {"text behind a Ctrl-Z", "A.ARC  One\r\n", "OLD.ZIP  x\r\n\x1AHIDDEN  y\r\n", "", "DOS",
       "12 bytes from a Ctrl-Z on"},
      {"padding behind a Ctrl-Z", "A.ARC  One\r\n", "OLD.ZIP  x\r\n\x1A\x1A\0\0"s, "", "DOS", ""},
      {"an unended last line", "A.ARC  One\n", "OLD.ZIP  x", "", "Unix", ""},
      {"an extension word", "a.arc  One\r\nFOO.TAR.GZ  Two\r\n|rule\r\n", "OLD.ZIP  x\n",
       ".7z", "Unix", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir place;
    place.write("in/FILES.BBS", c.inbound);
    place.makeDirectory("out");
    if (c.outbound) place.write("out/FILES.BBS", *c.outbound);
    std::vector<std::string> words = {"-n", "in", "out"};
    if (!c.ext.empty()) words.push_back(c.ext);

    const auto before = snapshot(place.path());
    const Ran dry = runIn(place.path(), words);
    EXPECT_EQ(dry.status, 0);
    EXPECT_EQ(snapshot(place.path()), before) << "a dry run changes nothing";
    const DryReport report = parseDryRun(dry.output);
    EXPECT_EQ(report.fields.at("inbound list"), place / "in/FILES.BBS");
    EXPECT_EQ(report.fields.at("outbound list"),
              place / "out/FILES.BBS" + (c.outbound ? "" : " (missing: it would be created)"));
    EXPECT_EQ(report.fields.at("form"), c.form);
    const auto kept = report.fields.find("kept behind the new lines");
    EXPECT_EQ(kept == report.fields.end() ? "" : kept->second, c.kept);

    words.erase(words.begin());
    ASSERT_EQ(runIn(place.path(), words).status, 0);
    const std::string old = c.outbound.value_or("");
    const std::size_t position = std::stoul(report.fields.at("writing position"));
    const std::string behind = *c.kept ? old.substr(old.find('\x1A')) : "";
    EXPECT_EQ(place.read("out/FILES.BBS"), old.substr(0, position) + report.written + behind);
    EXPECT_EQ(place.read("in/FILES.BBS"), "");
  }
}

TEST_F(CommandLine, DryRunOfOneListForBothAndOfNothingToDo) {
  area.write("both/FILES.BBS", "A.ARC  One\r\n\x1A" "B.ARC  Two\n");
  const Ran same = runIn(area.path(), {"-n", "both", "both", "zip"});
  EXPECT_EQ(same.status, 0);
  const DryReport report = parseDryRun(same.output);
  EXPECT_EQ(report.fields.at("outbound list"),
            area / "both/FILES.BBS" + " (the same list: it would be replaced by its lines alone)");
  EXPECT_EQ(report.written, "A.ZIP  One\r\nB.ZIP  Two\r\n");
  EXPECT_EQ(runIn(area.path(), {"both", "both", "zip"}).status, 0);
  EXPECT_EQ(area.read("both/FILES.BBS"), report.written);

  area.write("blank/FILES.BBS", "  \r\n\x1A");
  const auto before = snapshot(area.path());
  const Ran nothing = runIn(area.path(), {"-n", "blank", "files"});
  EXPECT_EQ(nothing.status, 0);
  EXPECT_EQ(nothing.output, "inbound list: " + area / "blank/FILES.BBS" +
                                "\nnothing to do: the inbound list would be emptied\n");
  EXPECT_EQ(snapshot(area.path()), before);
}

TEST_F(CommandLine, DryRunEndsOnTheErrorsOfARun) {
  area.makeDirectory("bare");
  area.makeDirectory("dir/FILES.BBS");
  const std::pair<std::vector<std::string>, int> cases[] = {
      {{"bare", "files"}, 53},
      {{"nowhere", "files"}, 76},
      {{"upload", "nowhere"}, 76},
      {{"dir", "files"}, 75},
      {{"upload", "dir"}, 75},
      {{"upload", "a+b"}, 64},
      {{"upload", "D:\\FILES"}, 76},
      {{"KYBD:", "files"}, 5},
      {{"upload", "SCRN:"}, 54},
  };
  for (const auto& [words, status] : cases) {
    SCOPED_TRACE(::testing::PrintToString(words));
    std::vector<std::string> dry = {"--dry-run"};
    dry.insert(dry.end(), words.begin(), words.end());
    const auto before = snapshot(area.path());
    const Ran ran = runIn(area.path(), dry);
    EXPECT_EQ(ran.status, status);
    EXPECT_NE(ran.output.find("Error # " + std::to_string(status)), std::string::npos);
    EXPECT_EQ(snapshot(area.path()), before);
    EXPECT_EQ(runIn(area.path(), words).status, status) << "as the run itself";
  }
}

// A whole board from one areas file, as cron runs it: an area whose list
// another program keeps locked fails alone, after its wait, and the areas
// around it move.
TEST_F(CommandLine, ABoardRunsEveryAreaAndEndsOnTheFirstFailure) {
  area.write("in2/FILES.BBS", "LOCKED.ARJ  kept\r\n");
  area.write("in3/FILES.BBS", "LAST.LZH  moved\r\n");
  area.write("areas", "upload files zip\nnone files\nin2 files\nin3 files zip\n");
  ::chmod((area / "areas").c_str(), 0644);
  const testing::HeldLock held(area / "in2/FILES.BBS", testing::LockKind::kFlock);
  const Ran ran = runIn(area.path(), {"--areas", "areas"});
  EXPECT_EQ(ran.status, 76);
  EXPECT_EQ(area.read("files/FILES.BBS"),
            "OLD.ZIP  Here before\r\nNEW.ZIP  Just sent\r\nLAST.ZIP  moved\r\n");
  EXPECT_EQ(area.read("upload/FILES.BBS"), "");
  EXPECT_EQ(area.read("in2/FILES.BBS"), "LOCKED.ARJ  kept\r\n");
  EXPECT_EQ(area.read("in3/FILES.BBS"), "");
  EXPECT_NE(ran.output.find("error 70 (Permission denied): " + area / "in2/FILES.BBS" +
                            ": locked by another program\r\n"),
            std::string::npos)
      << ran.output;
  EXPECT_NE(ran.output.find("4 areas, 2 entries moved, 2 areas failed\r\n"), std::string::npos)
      << ran.output;
}

}  // namespace
}  // namespace tamrik
