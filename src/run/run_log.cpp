#include "run/run_log.h"

#include <syslog.h>

#include <algorithm>
#include <cstddef>

namespace tamrik {
namespace {

class SystemRunLog final : public RunLog {
 public:
  void record(int priority, std::string_view line) override {
    // No LOG_CONS: a missing log daemon costs the line, never the screen.
    ::openlog("tamrik", LOG_PID, LOG_USER);
    ::syslog(priority, "%s", loggedLine(line).c_str());
    ::closelog();
  }
};

class NoRunLog final : public RunLog {
 public:
  void record(int, std::string_view) override {}
};

}  // namespace

namespace {

// Bytes that end a line or begin a control sequence: C0, DEL, and C1 as an
// 8-bit terminal takes it.
bool isControl(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 || byte == 0x7F || (byte >= 0x80 && byte <= 0x9F);
}

// The length of the UTF-8 character `bytes` begin with, or 1 for a byte
// that begins none.
std::size_t characterLength(std::string_view bytes) {
  const auto lead = static_cast<unsigned char>(bytes[0]);
  const std::size_t length = lead >= 0xF0 && lead <= 0xF4   ? 4
                             : lead >= 0xE0 && lead <= 0xEF ? 3
                             : lead >= 0xC2 && lead <= 0xDF ? 2
                                                            : 1;
  if (bytes.size() < length) return 1;
  for (std::size_t i = 1; i < length; ++i)
    if ((static_cast<unsigned char>(bytes[i]) & 0xC0) != 0x80) return 1;
  return length;
}

// Control bytes as \xNN; with `backslashes`, a backslash as \\ too, so
// that every \x is an escape.
std::string escaped(std::string_view line, bool backslashes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(line.size());
  while (!line.empty()) {
    const std::string_view character = line.substr(0, characterLength(line));
    line.remove_prefix(character.size());
    // A character is escaped whole, so that a line in UTF-8 stays so: NEL
    // (C2 85), U+2028 and U+2029 (E2 80 A8, E2 80 A9) hold a C1 byte.
    if (std::any_of(character.begin(), character.end(), isControl)) {
      for (const char c : character) {
        const auto byte = static_cast<unsigned char>(c);
        out += "\\x";
        out += kHex[byte >> 4];
        out += kHex[byte & 0xF];
      }
    } else if (backslashes && character == "\\") {
      out += "\\\\";
    } else {
      out += character;
    }
  }
  return out;
}

}  // namespace

std::string loggedLine(std::string_view line) { return escaped(line, true); }

std::string shownLine(std::string_view line) { return escaped(line, false); }

RunLog& systemRunLog() {
  static SystemRunLog log;
  return log;
}

RunLog& noRunLog() {
  static NoRunLog log;
  return log;
}

}  // namespace tamrik
