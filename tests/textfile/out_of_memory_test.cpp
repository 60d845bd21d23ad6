// Opens that cannot have the memory for their file: the global operator
// new replaced, so that a test can make the next allocation of one size
// fail. A program of its own, so that no other test allocates through it.
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

#include "errors/run_error.h"
#include "host/scratch_dir.h"
#include "textfile/text_file.h"

namespace {

// The size whose next allocation fails; 0 for none.
std::atomic<std::size_t> failingSize{0};

}  // namespace

void* operator new(std::size_t size) {
  std::size_t armed = size;
  if (size != 0 && failingSize.compare_exchange_strong(armed, 0)) throw std::bad_alloc();
  if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
  throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return operator new(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }

namespace tamrik {
namespace {

// Refused with 7 before anything is opened or made, and the number stays
// free for the next open.
TEST(OutOfMemory, AnOpenWithoutTheMemoryForItsFileIsRefused) {
  testing::ScratchDir dir;
  testing::InDirectory inside(dir.path());
  dir.write("FILES.BBS", "A\r\n");
  TextFileTable files(systemFileSystem());
  for (const FileMode mode : {FileMode::kInput, FileMode::kOutput, FileMode::kAppend}) {
    SCOPED_TRACE(static_cast<int>(mode));
    const auto open = [&](const char* name) {
      switch (mode) {
        case FileMode::kInput: files.openInput(name, 1); break;
        case FileMode::kOutput: files.openOutput(name, 1); break;
        case FileMode::kAppend: files.openAppend(name, 1); break;
      }
    };
    failingSize = sizeof(TextFile);
    try {
      open(mode == FileMode::kInput ? "FILES.BBS" : "NEW.BBS");
      ADD_FAILURE() << "opened";
    } catch (const RunError& error) {
      EXPECT_EQ(error.code(), kOutOfMemory);
    }
    EXPECT_EQ(failingSize, 0u) << "the file's own allocation failed";
    EXPECT_FALSE(dir.exists("NEW.BBS"));
    open("FILES.BBS");
    files.close(1);
  }
  EXPECT_EQ(dir.read("FILES.BBS"), "") << "emptied by the output open alone";
}

}  // namespace
}  // namespace tamrik
