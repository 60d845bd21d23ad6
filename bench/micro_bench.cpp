// Google Benchmark measurements of the line reader, the extension rewrite
// and the console core. Run: build/gcc/bench/tamrik_micro_bench
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "console/console.h"
#include "console/null_sink.h"
#include "fuzz/memory_file_system.h"
#include "listtext/line_reader.h"
#include "transfer/extension_rewrite.h"

namespace {

std::string listOf(int entries) {
  std::string text;
  for (int i = 1; i <= entries; ++i)
    text += "FILE" + std::to_string(i) + ".ARC  Uploaded file number " + std::to_string(i) +
            ", a description\r\n";
  return text;
}

void BM_ReadLines(benchmark::State& state) {
  const std::string list = listOf(static_cast<int>(state.range(0)));
  tamrik::testing::MemoryFileSystem fs(list);
  for (auto _ : state) {
    fs.seek(tamrik::testing::MemoryFileSystem::kFd, 0, SEEK_SET);
    std::size_t lines = 0;
    const auto each = [&](std::string_view line) { lines += line.size() > 0 ? 1 : 0; };
    tamrik::LineReader(fs, tamrik::testing::MemoryFileSystem::kFd, tamrik::LineForm::kDos)
        .forEachLine(each);
    benchmark::DoNotOptimize(lines);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * list.size()));
}
BENCHMARK(BM_ReadLines)->Arg(1000)->Arg(100000);

// What the line reader is measured against: a bare scan for each CR over
// the same bytes.
void BM_MemchrScan(benchmark::State& state) {
  const std::string list = listOf(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    std::size_t lines = 0;
    for (const char* at = list.data(), *end = list.data() + list.size();
         (at = static_cast<const char*>(std::memchr(at, '\r', static_cast<std::size_t>(end - at))));
         ++at)
      ++lines;
    benchmark::DoNotOptimize(lines);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * list.size()));
}
BENCHMARK(BM_MemchrScan)->Arg(1000)->Arg(100000);

void BM_RewriteExtensions(benchmark::State& state) {
  std::vector<std::string> lines;
  for (int i = 0; i < state.range(0); ++i)
    lines.push_back("FILE" + std::to_string(i) + ".ARC  Uploaded file, a description");
  tamrik::EntryRewrite rewrite("ZIP");
  for (auto _ : state) {
    std::size_t bytes = 0;
    for (const std::string& line : lines)
      rewrite.write(line, [&](std::string_view part) { bytes += part.size(); });
    benchmark::DoNotOptimize(bytes);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_RewriteExtensions)->Arg(100000);

void BM_ConsolePrintLines(benchmark::State& state) {
  tamrik::testing::NullSink sink;
  tamrik::Console console(sink);
  console.start({80, 25, 1, 1, state.range(0) == 1});
  const std::string name = "C:\\BBS\\INCOMING\\FILES.BBS";
  for (auto _ : state) {
    console.setColor(11, 0);
    console.print("Processing: ");
    console.setColor(15, 0);
    console.print(name);
    console.setColor(31, 0);
    console.printLine(" ...");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ConsolePrintLines)->Arg(0)->Arg(1);

}  // namespace

int main(int argc, char** argv) {
  // Freed memory is kept for the next round instead of going back to the
  // kernel: the rounds measure the code, not the kernel handing out fresh
  // zeroed pages each time (a run of the program pays that once).
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  mallopt(M_MMAP_THRESHOLD, 1 << 30);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
