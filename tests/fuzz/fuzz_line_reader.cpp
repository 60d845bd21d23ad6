// The text file layer on arbitrary list bytes: every line is read within
// the limits, and an append that is rolled back leaves the bytes as they
// were.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "errors/run_error.h"
#include "memory_file_system.h"
#include "textfile/text_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  // Line by line, and all at once (which takes plain lines a block at a
  // time): the same lines, or the same error.
  std::vector<std::string> oneByOne, allAtOnce;
  int oneByOneError = 0, allAtOnceError = 0;
  {
    tamrik::testing::MemoryFileSystem fs(bytes);
    tamrik::TextFileTable files(fs);
    try {
      files.openInput("C:\\F", 1);
      std::size_t total = 0;
      while (!files.atEnd(1)) {
        const std::string line = files.readLine(1);
        if (line.size() >= 32767) std::abort();
        total += line.size();
        oneByOne.push_back(line);
      }
      if (total > bytes.size()) std::abort();
    } catch (const tamrik::RunError& error) {
      if (error.code() != 5) std::abort();
      oneByOneError = error.code();
    }
  }
  {
    tamrik::testing::MemoryFileSystem fs(bytes);
    tamrik::TextFileTable files(fs);
    std::string text;
    std::vector<std::size_t> ends;
    try {
      files.openInput("C:\\F", 1);
      files.readAllLines(1, text, ends);
    } catch (const tamrik::RunError& error) {
      allAtOnceError = error.code();
    }
    for (std::size_t i = 0, start = 0; i < ends.size(); start = ends[i++])
      allAtOnce.push_back(text.substr(start, ends[i] - start));
  }
  if (oneByOneError != allAtOnceError) std::abort();
  if (oneByOneError == 0 && oneByOne != allAtOnce) std::abort();
  {
    tamrik::testing::MemoryFileSystem fs(bytes);
    tamrik::TextFileTable files(fs);
    files.openAppend("C:\\F", 1);
    files.writeLine(1, "ONE.ZIP  a line");
    files.writeLine(1, std::string(700, 'x'));
    files.rollBack(1);
    if (fs.bytes != bytes) std::abort();
  }
  return 0;
}
