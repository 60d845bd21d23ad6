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

#include "host/held_lock.h"
#include "host/scratch_dir.h"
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
  // Keyed by path, so comparing two snapshots shows an entry added, removed or changed. The access
  // time is left out, because reading the files here may move it.
  std::map<std::string, std::string> seen;
  const auto note = [&](const std::filesystem::path& path) {
    // lstat describes a symbolic link itself and not its target, so a link swapped for a file
    // shows in the mode.
    struct stat st {};
    ::lstat(path.c_str(), &st);
    // The change time is set by the kernel and cannot be put back by a program, so a rewrite with
    // the same bytes and a restored modification time still differs.
    std::string look = std::to_string(st.st_mode) + " " + std::to_string(st.st_size) + " " +
                       std::to_string(st.st_mtim.tv_sec) + "." +
                       std::to_string(st.st_mtim.tv_nsec) + " " +
                       std::to_string(st.st_ctim.tv_sec) + "." +
                       std::to_string(st.st_ctim.tv_nsec);
    // Only regular files have their bytes read; a directory has none to stream, and opening a FIFO
    // would block.
    if (S_ISREG(st.st_mode)) {
      std::ifstream in(path, std::ios::binary);
      look += " " + std::string(std::istreambuf_iterator<char>(in), {});
    }
    seen[path.string()] = look;
  };
  // The iterator yields only what lies below the root, so the root is noted by itself. Its times
  // also give away a file that was made and removed again between two snapshots.
  note(root);
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) note(entry.path());
  return seen;
}

struct Ran {
  int status = -1;
  std::string output;  // standard output
  std::string errors;  // standard error
};

// The program in `directory` with these words, after the environment
// settings `env`; standard output and error are caught outside it.
Ran runIn(const std::string& directory, const std::vector<std::string>& words,
          const std::string& env = "") {
  // One directory serves every call, and each redirection truncates the file the run before it
  // left. As it lies apart from the area, the captures do not show in a snapshot of it.
  static const ScratchDir caught;
  // The settings stand before the program's name as shell assignments, so they hold for that one
  // process. They go in unquoted and must bring their own quotes where a value holds a semicolon,
  // while each word is quoted, so that an empty or blank one still arrives as an argument.
  std::string command = "cd " + shellQuote(directory) + " && " + env + " " + kProgram;
  for (const std::string& word : words) command += " " + shellQuote(word);
  // With both streams sent to files, the echoed exit status is what remains for std::stoi to read.
  // Should the cd fail, the program is skipped and the status is that of cd.
  command += " </dev/null >" + shellQuote(caught / "out") + " 2>" + shellQuote(caught / "err") +
             "; echo $?";
  Ran ran;
  ran.status = std::stoi(runCommand(command));
  ran.output = caught.read("out");
  ran.errors = caught.read("err");
  return ran;
}

// GoogleTest builds a new fixture object for each test, so every test starts from its own area
// with these two lists and cannot see what another one moved.
class CommandLine : public ::testing::Test {
 protected:
  void SetUp() override {
    area.write("upload/FILES.BBS", "NEW.ARJ  Just sent\r\n");
    area.write("files/FILES.BBS", "OLD.ZIP  Here before\r\n");
  }
  ScratchDir area;
};

// Each misuse and refusal, with its exit status and the one line standard
// error gets ("@" stands for the area), in a UTF-8 locale; none of them
// touches a list.
TEST_F(CommandLine, EveryRefusalInWordsTouchingNothing) {
  // An empty directory word joined to /FILES.BBS would name a list at the root of the file system.
  // Whether one was there already is noted first, so that a machine which has one does not fail
  // the check in the loop.
  const bool rootHadList = std::filesystem::exists("/FILES.BBS");
  area.write("journalled/FILES.BBS", "OLD.ZIP  Here before\r\n");
  // The journal is then given mode 0666 by chmod, which the umask does not reduce; being writable
  // by others is what the \"journalled\" row expects to see refused.
  area.write("journalled/FILES.BBS.tamrik-undo", "TAMRIK UNDO 3\n");
  ::chmod((area / "journalled/FILES.BBS.tamrik-undo").c_str(), 0666);
  // An empty `line` means that standard error must stay empty, and `env` comes last with a default
  // so that most rows can leave it out.
  struct Case {
    std::vector<std::string> words;
    int status;
    std::string line;
    std::string env = "";
  };
  const std::string usage = "tamrik: usage: ";
  const std::string twoDirectories = ": a run takes an inbound and an outbound directory";
  const Case cases[] = {
      {{"upload"}, 2, usage + "\"upload\" alone" + twoDirectories},
      {{"upload", ""}, 2, usage + "the outbound directory is empty"},
      {{"upload", "", "zip"}, 2, usage + "the outbound directory is empty"},
      {{"", "files"}, 2, usage + "the inbound directory is empty"},
      {{"upload", "  "}, 2, usage + "the outbound directory \"  \" is all blanks"},
      {{"upload", "\rfiles"}, 2, usage + "the outbound directory is empty"},
      {{"upload", "files", "zip", "--quiet"}, 2,
       usage + "a fourth word, \"--quiet\": a run takes two directories and an extension "
               "(options go before the directories)"},
      {{"upload", "files", "zip", "a", "b"}, 2,
       usage + "a fourth word, \"a\": a run takes two directories and an extension"},
      {{"upload", "files", "zipx"}, 2, usage + "the extension \"zipx\" is longer than three characters"},
      {{"upload", "files", "a+b"}, 2, usage + "the extension \"a+b\" holds \"+\", which no DOS extension may"},
      {{"upload", "files", "\xC3\xA9"}, 2,
       usage + "the extension \"\xC3\xA9\" holds \"\xC3\xA9\", which is more than one byte in UTF-8, "
               "not a character of a code page 437 list"},
      {{"upload", "files", "z\x1b"}, 2,
       usage + "the extension \"z\\x1b\" holds \"\\x1b\", which no DOS extension may"},
      {{"-x", "upload", "files"}, 2,
       usage + "the option \"-x\" is unknown (a directory whose name begins with \"-\" is typed "
               "as \"./-x\")"},
      {{"--help", "upload"}, 2, usage + "\"--help\" takes no other word"},
      {{"-n"}, 2, usage + "no directory" + twoDirectories},
      {{"-n", "upload"}, 2, usage + "\"upload\" alone" + twoDirectories},
      {{"-n", "upload", "files", "zip", "x"}, 2,
       usage + "a fourth word, \"x\": a run takes two directories and an extension"},
      {{"--dry-run", "upload", ""}, 2, usage + "the outbound directory is empty"},
      // Refused once the lists are looked for.
      {{"upload", "fiels"}, 76, "tamrik: error 76 (Path not found): @/fiels: no such directory"},
      {{"upload", "a+b"}, 64,
       "tamrik: error 64 (Bad file name): a+b\\FILES.BBS: the DOS name holds \"+\", which it may "
       "not (a host path is typed with a \"/\", as ./name)"},
      {{"upload", "journalled"}, 75,
       "tamrik: error 75 (Path/File access error): @/journalled/FILES.BBS.tamrik-undo: undo "
       "journal that others than its owner may write"},
      {{"C:\\BBS\\IN", "files"}, 76,
       "tamrik: error 76 (Path not found): /srv/nowhere: no such directory: the root of drive C: "
       "in TAMRIK_DRIVES",
       "TAMRIK_DRIVES='C=/srv/nowhere'"},
      {{"C:\\BBS\\IN", "files"}, 68,
       "tamrik: error 68 (Device unavailable): C:\\BBS\\IN\\FILES.BBS: TAMRIK_DRIVES: not a drive "
       "letter and = in \"\"",
       "TAMRIK_DRIVES='C=/srv;;'"},
      {{}, 0, ""},
      {{"--help"}, 0, ""},
      {{"-h"}, 0, ""},
      {{"/?"}, 0, ""},
      {{"--version"}, 0, ""},
  };
  // Taken once, after the lists and the journal's mode are set; every case is held to this same
  // state, so a change made by one case also fails those after it.
  const auto before = snapshot(area.path());
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.words));
    const Ran ran = runIn(area.path(), c.words, "LC_ALL=C.UTF-8 " + c.env);
    EXPECT_EQ(ran.status, c.status);
    std::string line = c.line;
    // Only the first \"@\" is replaced, which is enough as no row holds more than one.
    if (const std::size_t at = line.find('@'); at != std::string::npos)
      line.replace(at, 1, area.path());
    EXPECT_EQ(ran.errors, line.empty() ? "" : line + "\n");
    // A status above 2 is an error number, which the screen on standard output must show too.
    // Statuses 0 and 2 come with the syntax text, except for --version. The size is tested before
    // words[0] because one row has no words at all.
    if (c.status > 2) {
      EXPECT_NE(ran.output.find("Error # " + std::to_string(c.status)), std::string::npos);
    } else if (c.words.size() != 1 || c.words[0] != "--version") {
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
  // The extension word turns A.ARC into A.ZIP on the way, and the inbound list stays behind as an
  // empty file instead of being removed.
  EXPECT_EQ(runIn(area.path(), {"new uploads", "scanned files", "zip"}).status, 0);
  EXPECT_EQ(area.read("scanned files/FILES.BBS"), "B.ZIP  Two\r\nA.ZIP  One\r\n");
  EXPECT_EQ(area.read("new uploads/FILES.BBS"), "");
  // And as host paths, to a list in small letters.
  area.write("new uploads/files.bbs", "C.ARC  Three\r\n");
  // The emptied FILES.BBS is still there from the first run; it has to go so that files.bbs is the
  // one list in the directory. The run below gives no extension, so C.ARC keeps its own.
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

// Reads header lines up to and including the one that begins with \"lines: \", then takes the rest
// unparsed. Each header line must hold \": \"; \"form: DOS\" has its colon at 4, which gives the
// name \"form\" and the value \"DOS\".
DryReport parseDryRun(const std::string& output) {
  DryReport report;
  std::size_t at = 0;
  while (at < output.size()) {
    // On a last line without a line end, `end` is npos; substr then takes all that is left, and
    // `at` moves to the end of the output, which stops the loop.
    const std::size_t end = output.find('\n', at);
    const std::string line = output.substr(at, end - at);
    at = end == std::string::npos ? output.size() : end + 1;
    const std::size_t colon = line.find(": ");
    report.fields[line.substr(0, colon)] = line.substr(colon + 2);
    // Stopping here keeps entries out of the header fields, even those whose text holds \": \",
    // and leaves their line ends as they were printed.
    if (line.starts_with("lines: ")) break;
  }
  report.written = output.substr(at);
  return report;
}

// A directory the DOS rules refuse, a list's own path, -q and
// --if-present; and paths shown with one backslash, to paste.
TEST_F(CommandLine, WordsAsTheShellGivesThem) {
  area.write("file.area.1/FILES.BBS", "ONE.ARJ  first\r\n");
  const Ran hostWord = runIn(area.path(), {"-q", "file.area.1", "files"});
  EXPECT_EQ(hostWord.status, 0);
  EXPECT_EQ(hostWord.output, "") << "quiet";
  EXPECT_EQ(hostWord.errors, "");
  EXPECT_EQ(area.read("file.area.1/FILES.BBS"), "");
  const Ran listWords = runIn(area.path(), {"upload/files.bbs", "files/FILES.BBS", "zip"});
  EXPECT_EQ(listWords.status, 0);
  EXPECT_NE(listWords.output.find("Processing: upload/files.bbs ..."), std::string::npos)
      << "a host path as typed";
  // ONE.ARJ kept its extension because the first run named none; NEW.ARJ became NEW.ZIP through
  // the \"zip\" of the second.
  EXPECT_EQ(area.read("files/FILES.BBS"),
            "OLD.ZIP  Here before\r\nONE.ARJ  first\r\nNEW.ZIP  Just sent\r\n");
  area.makeDirectory("bare");
  // The directory exists and only its list is missing. With --if-present that is a silent success;
  // the same two directories without the option, further down, give error 53.
  const Ran absent = runIn(area.path(), {"--if-present", "-q", "bare", "files"});
  EXPECT_EQ(absent.status, 0);
  EXPECT_EQ(absent.output + absent.errors, "");
  const Ran absentDry = runIn(area.path(), {"-n", "--if-present", "bare", "files"});
  EXPECT_EQ(absentDry.status, 0);
  EXPECT_EQ(absentDry.output, "inbound list: " + area / "bare/FILES.BBS" +
                                  " (missing)\nnothing to do: there is no inbound list\n");
  EXPECT_EQ(runIn(area.path(), {"-q", "bare", "files"}).errors,
            "tamrik: error 53 (File not found): " + area / "bare/FILES.BBS" + ": no such file\n");

  // The doubled backslash is C++ escaping: the directory's name holds a single one, and the
  // messages must show it single as well.
  const std::string slashed = area / "back\\slash";
  area.write("back\\slash/upload/FILES.BBS", "NEW.ARJ  Just sent\r\n");
  const Ran dry = runIn(slashed, {"-n", "upload", "nowhere"});
  EXPECT_EQ(dry.errors,
            "tamrik: error 76 (Path not found): " + slashed + "/nowhere: no such directory\n");
  area.makeDirectory("back\\slash/files");
  EXPECT_EQ(parseDryRun(runIn(slashed, {"-n", "upload", "files"}).output).fields.at("inbound list"),
            slashed + "/upload/FILES.BBS");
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
  // The rows \"DOS\" and \"Unix\" both have a CR LF inbound list, so it is the outbound list that
  // decides their form. The kept tail counts the Ctrl-Z itself: 1 + 6 for HIDDEN + 2 blanks + 1
  // for y + 2 for CR LF = 12. The padding row needs the s suffix, as a plain literal would end at
  // its first NUL.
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
    // The directory is made even when the list is not, so that the missing outbound row meets a
    // missing file and not a missing path.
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
    // The report has this line only when something is kept, so its absence is compared as an empty
    // text.
    const auto kept = report.fields.find("kept behind the new lines");
    EXPECT_EQ(kept == report.fields.end() ? "" : kept->second, c.kept);

    // Dropping the leading -n leaves the same words for the real run, whose result is then
    // measured against the report.
    words.erase(words.begin());
    ASSERT_EQ(runIn(place.path(), words).status, 0);
    const std::string old = c.outbound.value_or("");
    // The expected list is the old one up to the writing position, the reported bytes, then the
    // kept tail. In the row with hidden text the Ctrl-Z stands at offset 12, so `behind` is the 12
    // bytes from there on. Where nothing is kept, whatever stood past the position must be gone.
    const std::size_t position = std::stoul(report.fields.at("writing position"));
    const std::string behind = *c.kept ? old.substr(old.find('\x1A')) : "";
    EXPECT_EQ(place.read("out/FILES.BBS"), old.substr(0, position) + report.written + behind);
    EXPECT_EQ(place.read("in/FILES.BBS"), "");
  }
}

TEST_F(CommandLine, DryRunOfOneListForBothAndOfNothingToDo) {
  // The literal is split after \\x1A because the B that follows is a hexadecimal digit and would
  // be read as part of the escape.
  area.write("both/FILES.BBS", "A.ARC  One\r\n\x1A" "B.ARC  Two\n");
  const Ran same = runIn(area.path(), {"-n", "both", "both", "zip"});
  EXPECT_EQ(same.status, 0);
  const DryReport report = parseDryRun(same.output);
  EXPECT_EQ(report.fields.at("outbound list"),
            area / "both/FILES.BBS" + " (the same list: it would be replaced by its lines alone)");
  // Entries on both sides of the Ctrl-Z are written, the Ctrl-Z itself is dropped, and the second
  // entry's LF becomes CR LF. As the list is replaced, the real run must leave exactly these bytes
  // with no older text before them.
  EXPECT_EQ(report.written, "A.ZIP  One\r\nB.ZIP  Two\r\n");
  EXPECT_EQ(runIn(area.path(), {"both", "both", "zip"}).status, 0);
  EXPECT_EQ(area.read("both/FILES.BBS"), report.written);

  // A line of blanks and a Ctrl-Z hold no entry to move. The report speaks of emptying the list,
  // yet the dry run must leave even these bytes alone.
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
  // A directory stands where the list should be, and is tried both as the inbound and as the
  // outbound side.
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
    // Taken anew for each case, because the real run that ends the loop body is checked for its
    // status alone. The dry run has to come first, so that it meets the same state as the run it
    // foretells.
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
  // The second area names a directory that does not exist (76) and the third meets the lock (70).
  // The exit status is 76 as the first failure in file order. NEW and LAST are the 2 entries
  // moved, and the two areas between them are the 2 that failed.
  area.write("areas", "upload files zip\nnone files\nin2 files\nin3 files zip\n");
  ::chmod((area / "areas").c_str(), 0644);
  // Stays in scope to the end of the test, so the lock outlasts the whole run and the program's
  // wait for it.
  const testing::HeldLock held(area / "in2/FILES.BBS", testing::LockKind::kFlock);
  const Ran ran = runIn(area.path(), {"--areas", "areas"});
  EXPECT_EQ(ran.status, 76);
  EXPECT_EQ(area.read("files/FILES.BBS"),
            "OLD.ZIP  Here before\r\nNEW.ZIP  Just sent\r\nLAST.ZIP  moved\r\n");
  EXPECT_EQ(area.read("upload/FILES.BBS"), "");
  EXPECT_EQ(area.read("in2/FILES.BBS"), "LOCKED.ARJ  kept\r\n");
  EXPECT_EQ(area.read("in3/FILES.BBS"), "");
  // With --areas the failure of a single area is looked for on standard output, as a line ended by
  // CR LF.
  EXPECT_NE(ran.output.find("error 70 (Permission denied): " + area / "in2/FILES.BBS" +
                            ": locked by another program\r\n"),
            std::string::npos)
      << ran.output;
  EXPECT_NE(ran.output.find("4 areas, 2 entries moved, 2 areas failed\r\n"), std::string::npos)
      << ran.output;
}

}  // namespace
}  // namespace tamrik
