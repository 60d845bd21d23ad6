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

// The line as it is logged, so that nothing in it can end it or begin a
// forged one: each control byte (below 32, 127, and 128 to 159), and each
// byte of a UTF-8 character that holds one, becomes \xNN (two small hex
// digits), and a backslash becomes \\; all else stays as it is.
std::string loggedLine(std::string_view line);
// The line as standard error and the dry run show it, for a sysop to
// paste: control bytes as loggedLine has them, a backslash as it is.
std::string shownLine(std::string_view line);

}  // namespace tamrik
