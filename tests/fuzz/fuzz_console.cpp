// The console core fed arbitrary operations and text: the cursor never
// leaves the grid, and only out-of-range arguments raise.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "console/console.h"
#include "console/null_sink.h"
#include "errors/run_error.h"

namespace {

// Checks that no run of cells reaches past the grid.
class CheckingSink : public tamrik::testing::NullSink {
 public:
  void putCells(int row, int column, std::string_view text, std::uint8_t) override {
    // The limit is 81 because the sum names the column after the last cell: 80 cells from column 1
    // make 81 and pass, two from column 80 make 82 and abort.
    if (row < 1 || row > 25 || column < 1 || column + static_cast<int>(text.size()) > 81)
      std::abort();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  CheckingSink sink;
  tamrik::Console console(sink);
  // The remainders keep both start values in range, 1 to 25 and 1 to 80. The top bit of the first
  // byte counts twice: 0x80 gives 1 + 128 % 25 = 4 and sets the flag.
  console.start({80, 25, 1 + data[0] % 25, 1 + data[1] % 80, (data[0] & 0x80) != 0});
  for (std::size_t i = 2; i + 2 < size;) {
    const std::uint8_t op = data[i], a = data[i + 1], b = data[i + 2];
    i += 3;
    // The loop's test leaves `i` at most `size`, so this cannot wrap. Only the two printing cases
    // skip the text; after the others its bytes are read again as operations.
    const std::size_t length = std::min<std::size_t>(a, size - i);
    const std::string_view text(reinterpret_cast<const char*>(data + i), length);
    try {
      switch (op % 6) {
        case 0: console.print(text); i += length; break;
        case 1: console.printLine(text); i += length; break;
        case 2: console.setColor(a - 100, b - 100); break;
        case 3: console.locate(a - 100, b - 100); break;
        case 4: console.clear(); break;
        case 5: console.printNumber(static_cast<std::int16_t>(a << 8 | b)); break;
      }
    } catch (const tamrik::RunError& error) {
      // Only cases 2 and 3 may raise, and only error 5.
      if (error.code() != 5 || op % 6 < 2 || op % 6 > 3) std::abort();
    }
    if (console.row() < 1 || console.row() > 25 || console.column() < 1 ||
        console.column() > 81)
      std::abort();
  }
  console.finish();
  return 0;
}
