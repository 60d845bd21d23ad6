// A ConsoleSink that records what the console asks of the display.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "console/console.h"
#include "errors/run_error.h"

namespace tamrik::testing {

class RecordingSink : public ConsoleSink {
 public:
  void takeDisplay(int height) override {
    events.push_back("take " + std::to_string(height));
  }
  void putCells(int row, int column, std::string_view characters,
                std::uint8_t attribute) override {
    events.push_back("put " + std::to_string(row) + "," +
                     std::to_string(column) + " " + std::string(characters) +
                     " @" + std::to_string(attribute));
  }
  void scrollUp(std::uint8_t attribute) override {
    events.push_back("scroll @" + std::to_string(attribute));
  }
  void clearAll(std::uint8_t attribute) override {
    // A display that fails as the error screen is drawn, as no display
    // size can make it fail.
    if (failClear) throw RunError(kIllegalFunctionCall, {Subsystem::kConsole, 2});
    events.push_back("clear @" + std::to_string(attribute));
  }
  void ringBell() override { events.push_back("bell"); }
  void writeRedirected(std::string_view bytes) override { redirected += bytes; }
  void flush() override {}
  void handBack(int row, int column) override {
    events.push_back("hand back " + std::to_string(row) + "," +
                     std::to_string(column));
  }

  std::vector<std::string> events;
  std::string redirected;
  bool failClear = false;
};

// The characters of one row of the console's grid.
inline std::string rowText(const Console& console, int row) {
  std::string text;
  for (int column = 1; column <= console.width(); ++column)
    text += static_cast<char>(console.cell(row, column).character);
  return text;
}

}  // namespace tamrik::testing
