#include "run/run_log.h"

#include <syslog.h>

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

std::string loggedLine(std::string_view line) {
  std::string out(line);
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  return out;
}

RunLog& systemRunLog() {
  static SystemRunLog log;
  return log;
}

RunLog& noRunLog() {
  static NoRunLog log;
  return log;
}

}  // namespace tamrik
