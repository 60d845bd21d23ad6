/*
 * Builds the report text and sends it through a ReportChannel; only at a terminal do the prompt
 * and the wait for a key follow. The standard channel reads descriptor 0 and writes descriptor 1.
 */
#include "errors/fatal_report.h"

#include <cstdio>
#include <optional>

#include "errors/error_messages.h"

namespace tamrik {

std::string fatalReportText(const RunError& error) {
  char location[16];
  // Both halves are 16 bits wide, so two groups of four digits, the colon and the NUL take 10 of
  // the 16 bytes. kErrors with step 2 gives 0005:0002.
  std::snprintf(location, sizeof location, "%04X:%04X",
                static_cast<unsigned>(error.location().subsystem),
                static_cast<unsigned>(error.location().step));
  std::string text = "\r\n";
  text += errorMessageText(error.code());
  text += " in line No line number in module TAMRIKRN at address ";
  text += location;
  text += "\r\n";
  return text;
}

void printFatalReport(ReportChannel& channel, const RunError& error) {
  channel.write(fatalReportText(error));
  if (!channel.atTerminal()) return;
  channel.write("\r\nHit any key to return to system");
  channel.awaitKey();
  channel.write("\r\n");
}

void StandardReportChannel::write(std::string_view text) {
  io_.writeAll(1, text.data(), text.size());
}

bool StandardReportChannel::atTerminal() {
  return io_.isTerminal(0) && io_.isTerminal(1);
}

void StandardReportChannel::awaitKey() {
  const std::optional<termios> found = io_.getSettings(0);
  if (found) {
    termios quiet = *found;
    quiet.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    quiet.c_cc[VMIN] = 1;
    quiet.c_cc[VTIME] = 0;
    io_.setSettings(0, quiet);
  }
  // The pause comes before the discard so that keys still arriving are dropped too and do not
  // answer the prompt.
  io_.pause(kPauseMs);
  io_.discardInput(0);
  char key;
  io_.readWithin(0, &key, 1, -1);
  if (found) io_.setSettings(0, *found);
}

}  // namespace tamrik
