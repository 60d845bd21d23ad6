// The one line a run leaves in the system log: what it moved, that there
// was nothing to do, or the error it ended on. Logging never fails a run,
// and the line is written only once the run is over.
#pragma once

#include <string>
#include <string_view>

namespace tamrik {

class RunLog {
 public:
  virtual ~RunLog() = default;
  // `priority` is a syslog(3) level (LOG_INFO, LOG_ERR).
  virtual void record(int priority, std::string_view line) = 0;
};

// syslog(3) under the ident "tamrik", facility LOG_USER.
RunLog& systemRunLog();
// Takes every line and keeps none.
RunLog& noRunLog();

// The line as it is logged: bytes that could end it or start a forged one
// (control characters) become '?'.
std::string loggedLine(std::string_view line);

}  // namespace tamrik
