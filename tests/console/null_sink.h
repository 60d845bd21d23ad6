// A ConsoleSink that takes everything and keeps nothing.
#pragma once

#include <cstdint>
#include <string_view>

#include "console/console.h"

namespace tamrik::testing {

// Overrides the ConsoleSink calls with empty bodies, so code that needs a sink can run with no
// terminal behind it and no state to set up or check.
class NullSink : public ConsoleSink {
 public:
  void takeDisplay(int) override {}
  void putCells(int, int, std::string_view, std::uint8_t) override {}
  void scrollUp(std::uint8_t) override {}
  void clearAll(std::uint8_t) override {}
  void ringBell() override {}
  void writeRedirected(std::string_view) override {}
  void flush() override {}
  void handBack(int, int) override {}
};

}  // namespace tamrik::testing
