#include "run/areas_file.h"

#include <cstdint>
#include <utility>

#include "errors/host_errors.h"
#include "errors/run_error.h"

namespace tamrik {
namespace {

// The file number the areas file is read under, apart from the lists'.
constexpr int kAreasFile = 3;
constexpr std::uint16_t kStepRefused = 70;
constexpr std::uint16_t kStepStatus = 71;

// A CR too: the file is read by LF line ends alone, so that no byte of it
// is read before it is judged, and a CR LF file's lines end in a CR.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// Closes the areas file whichever way the read leaves.
class OpenAreas {
 public:
  explicit OpenAreas(TextFileTable& files) : files_(files) {}
  ~OpenAreas() {
    try {
      files_.close(kAreasFile);
    } catch (const RunError&) {
      // Only read: closing it can lose nothing.
    }
  }
  OpenAreas(const OpenAreas&) = delete;
  OpenAreas& operator=(const OpenAreas&) = delete;

 private:
  TextFileTable& files_;
};

}  // namespace

std::optional<std::vector<std::string>> areaWordsOf(std::string_view line) {
  std::vector<std::string> words;
  std::size_t at = 0;
  while (true) {
    while (at < line.size() && isBlank(line[at])) ++at;
    if (at == line.size() || line[at] == '#') return words;
    std::string word;
    while (at < line.size() && !isBlank(line[at])) {
      if (line[at] != '"') {
        word += line[at++];
        continue;
      }
      const std::size_t close = line.find('"', at + 1);
      if (close == std::string_view::npos) return std::nullopt;
      word.append(line.substr(at + 1, close - at - 1));
      at = close + 1;
    }
    words.push_back(std::move(word));
  }
}

AreasFile readAreasFile(TextFileTable& files, const std::string& name,
                        const std::function<std::string(uid_t)>& userName) {
  AreasFile read;
  files.openInput(name, kAreasFile, LineForm::kUnix);
  const OpenAreas closed(files);
  const TextFile& file = files.file(kAreasFile);
  read.hostPath = file.hostPath;
  FileSystem& fs = files.fileSystem();
  FileStatus status;
  if (const int rc = fs.status(file.handle, status); rc < 0)
    raiseHostFailure(FileStep::kReadWrite, rc, {Subsystem::kRun, kStepStatus});
  // Whoever may write it steers every run it names, as root too.
  const uid_t running = fs.effectiveUser();
  std::string refusal;
  if (status.owner != running && status.owner != 0)
    refusal = "owned by " + userName(status.owner) + ", not by " +
              (running == 0 ? std::string("root") : userName(running) + " or root");
  else if ((status.mode & 022) != 0)
    refusal = "writable by others than its owner";
  if (!refusal.empty())
    throw RunError(kPathFileAccessError, {Subsystem::kRun, kStepRefused},
                   "the areas file is " + refusal)
        .at(read.hostPath);

  std::string bytes;
  std::vector<std::size_t> ends;
  files.readAllLines(kAreasFile, bytes, ends);
  std::size_t start = 0;
  for (std::size_t i = 0; i < ends.size(); start = ends[i], ++i) {
    const std::optional<std::vector<std::string>> words =
        areaWordsOf(std::string_view(bytes).substr(start, ends[i] - start));
    if (!words) {
      if (read.unsplitLine == 0) read.unsplitLine = i + 1;
      continue;
    }
    if (!words->empty()) read.areas.push_back({i + 1, *words});
  }
  return read;
}

}  // namespace tamrik
