// The report for a failure that no trap catches: plain text on standard
// output, then, when a person sits at the terminal, a key to go on.
#pragma once

#include <string>
#include <string_view>

#include "console/terminal_io.h"
#include "errors/run_error.h"

namespace tamrik {

// The report's text, from its first line end to its last.
std::string fatalReportText(const RunError& error);

class ReportChannel {
 public:
  virtual ~ReportChannel() = default;
  virtual void write(std::string_view text) = 0;
  // Both standard input and standard output are the terminal.
  virtual bool atTerminal() = 0;
  // A short pause, then the keys typed so far are dropped and one more key
  // is awaited, without echo.
  virtual void awaitKey() = 0;
};

// The channel on standard input and output of this process.
class StandardReportChannel final : public ReportChannel {
 public:
  static constexpr int kPauseMs = 300;

  explicit StandardReportChannel(TerminalIo& io) : io_(io) {}
  void write(std::string_view text) override;
  bool atTerminal() override;
  void awaitKey() override;

 private:
  TerminalIo& io_;
};

// Writes the report and, at the terminal, the prompt and its key.
void printFatalReport(ReportChannel& channel, const RunError& error);

}  // namespace tamrik
