#pragma once

#include <string_view>

namespace tamrik {

// The text of an error code's entry in the message table, or
// "Unprintable error" for a code without one. The views are of static,
// NUL-terminated texts.
std::string_view errorMessageText(int code);

}  // namespace tamrik
