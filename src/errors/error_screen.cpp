/*
 * Draws the error screen as a fixed sequence of Console positions, colours and texts, with its
 * rules built by repeatChar.
 */
#include "errors/error_screen.h"

#include <cstddef>
#include <cstdint>

#include "errors/run_error.h"

namespace tamrik {
namespace {

constexpr char kRule = '\xC4';  // ─
constexpr char kMark = '\xF0';  // ≡

}  // namespace

std::string repeatChar(int count, int code) {
  if (count < 0)
    throw RunError(kIllegalFunctionCall, {Subsystem::kErrors, 3});
  // The mask turns a negative char back into its byte: where char is signed kRule is -60, and -60
  // & 0xFF is 196, or 0xC4.
  return std::string(static_cast<std::size_t>(count),
                     static_cast<char>(code & 0xFF));
}

void showErrorScreen(Console& console, int errorNumber) {
  console.clear();
  console.locate(8, 3);
  console.setColor(15);
  console.printLine(repeatChar(72, kRule));

  console.setColor(12, 0);
  console.locate(10, 15);
  console.print("        I'm sorry, Error #");
  console.printNumber(static_cast<std::int16_t>(errorNumber));
  console.printLine(" has occured.");

  console.setColor(15, 0);
  console.locate(12, 9);
  console.printLine("Please check your command line syntax, make sure your paths");
  console.locate(13, 9);
  console.printLine("are correct and the FILES.BBS are there.");

  console.locate(16, 3);
  console.setColor(15);
  // 30 + 1 + 10 + 1 + 30 characters make 72, the width of the upper rule, so a name of another
  // length needs other rule lengths.
  console.print(repeatChar(30, kRule));
  console.setColor(11, 0);
  console.print(std::string(1, kMark));
  console.setColor(14);
  console.print("Tamrik v1b");
  console.setColor(11);
  console.print(std::string(1, kMark));
  console.setColor(15);
  console.printLine(repeatChar(30, kRule));
  console.setColor(7, 0);
}

}  // namespace tamrik
