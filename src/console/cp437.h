// Code page 437, the character set of the lists and of every printed text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tamrik {

// The byte's glyph, encoded in UTF-8.
std::string_view cp437Utf8(std::uint8_t byte);

}  // namespace tamrik
