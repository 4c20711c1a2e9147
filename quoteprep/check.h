// quoteprep --check: reads the quote file by the rewrite's own line rules
// and reports, line by line, what the rewrite would do that the user may
// not want. It changes nothing and creates no work file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "runtime/platform.h"
#include "runtime/text.h"

namespace quoteprep {

// Exit statuses of the check.
inline constexpr int kNothingFound = 0;
inline constexpr int kFound = 1;
inline constexpr int kCannotCheck = 2;

// The findings for a sequence of lines, as the rewrite reads them. The
// report is plain lines: "KV9LOGON.DAT:N: ..." for each finding, then one
// summary line. A byte of the file is only ever shown as its code page 437
// glyph, so nothing in the file can act on a terminal.
class QuoteCheck {
 public:
  // The next line, without its line end.
  void addLine(const rt::Text& line);
  // The findings about the file as a whole, then the summary.
  void finish();

  // What has been reported since the last take.
  std::string takeReport();
  [[nodiscard]] std::size_t pending() const { return report_.size(); }
  [[nodiscard]] std::uint64_t lines() const { return lines_; }
  [[nodiscard]] std::uint64_t findings() const { return findings_; }

 private:
  void report(std::uint64_t line, const std::string& text);
  void checkLineFeeds(const rt::Text& line);
  void checkCut(const rt::Text& line);
  void checkUtf8(const rt::Text& line);
  void checkTabs(const rt::Text& line);
  void checkFirstOfPair(const rt::Text& line);

  std::string report_;
  std::uint64_t lines_ = 0;
  std::uint64_t findings_ = 0;
  bool lineFeedsReported_ = false;
  bool utf8Reported_ = false;
};

// Checks KV9LOGON.DAT in the current directory: the report on the
// standard output, a complaint on standard error when the file cannot be
// read. Returns the exit status.
int checkQuoteFile(rt::Platform& os);

// checkQuoteFile, then the end of the process with its status.
[[noreturn]] void checkQuotes(rt::Platform& os);

}  // namespace quoteprep
