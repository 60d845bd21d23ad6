#pragma once

#include <string>

#include "console/console.h"

namespace tamrik {

// `count` copies of the low byte of `code`; a negative count raises error 5.
std::string repeatChar(int count, int code);

// Clears the screen and draws the error screen for `errorNumber`.
void showErrorScreen(Console& console, int errorNumber);

}  // namespace tamrik
