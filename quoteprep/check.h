// quoteprep --check: reads the quote file by the rewrite's own line rules
// and reports, line by line, what the rewrite would do that the user may
// not want. It changes nothing and creates no work file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "quoteprep/findings.h"
#include "runtime/platform.h"
#include "runtime/text.h"

namespace quoteprep {

// Exit statuses of the check.
inline constexpr int kNothingFound = 0;
inline constexpr int kFound = 1;
inline constexpr int kCannotCheck = 2;

// The findings for a sequence of lines, as the rewrite reads them. The
// report is plain lines: "KV9LOGON.DAT:N: ..." for each finding, then one
// summary line; "...: note: ..." lines say what quoteprep will do and are
// no findings. A byte of the file is only ever shown as its code page 437
// glyph, and any code point that is not printable as U+XXXX, so nothing in
// the file can act on a terminal.
class QuoteCheck {
 public:
  // The next line, without its line end; `cutTook` the bytes after a
  // 255-byte line that its cut consumed; `record` when it is a prepared
  // record (79 bytes and CR LF), as the import writes them: a byte in it
  // that only shows as its glyph is then a note, as the import writes such
  // bytes from their glyphs.
  void addLine(const rt::Text& line, std::size_t cutTook = 0, bool record = false);
  // The file is in the prepared layout and its lines are its records, as
  // quoteshow reads them: every control byte among them is a glyph, and
  // one that a rewrite by lines would misread a note that says so.
  void judgeByRecords() { byRecords_ = true; }
  // How the line just added ended: its length, the bytes read for it (its
  // line end included) and what a cut took; for the notes on the layout.
  void lineEnded(std::size_t length, std::uint64_t consumed, std::size_t cutTook);
  // The data ends at a Ctrl-Z with `bytes` bytes (the Ctrl-Z included)
  // after it, which hold `lines` lines; `inLine` when it stands inside the
  // last line read rather than at the start of a line.
  void dataEndsAtCtrlZ(std::uint64_t bytes, std::uint64_t lines, bool inLine);
  // The heading file's first line, or why there is none.
  void addHeading(const rt::Text& line);
  // `cause` the words for the error, if any.
  void headingMissing(int error, const std::string& cause = {});
  // quoteshow's open of the quote file is refused with `error` (`cause` its
  // words), though the file can be read.
  void refusedToQuoteshow(int error, const std::string& cause);
  // A work file of `bytes` bytes beside a quote file of `quoteBytes`.
  void workFileBeside(std::uint64_t bytes, std::uint64_t quoteBytes);
  // The findings about the quote file as a whole.
  void endOfQuoteFile();
  // endOfQuoteFile if not yet done, then the summary.
  void finish();

  // What has been reported since the last take.
  std::string takeReport();
  [[nodiscard]] std::size_t pending() const { return report_.size(); }
  [[nodiscard]] std::uint64_t lines() const { return lines_; }
  [[nodiscard]] std::uint64_t findings() const { return findings_; }

 private:
  void add(const Finding& finding);
  void noteLayout();
  void checkLineFeeds(const rt::Text& line);
  void checkCut(const rt::Text& line);
  void checkUtf8(const rt::Text& line);
  void checkTabs(const rt::Text& line);
  void checkLatin1(const rt::Text& line);
  void checkControls(const rt::Text& line);
  void checkFirstOfPair(const rt::Text& line);
  void checkCutTook(std::size_t took);
  void checkAddedEmptyLine(const rt::Text& line);

  std::string report_;
  std::uint64_t lines_ = 0;
  std::uint64_t findings_ = 0;
  std::size_t lastLength_ = 0;
  bool lineFeedsReported_ = false;
  bool utf8Reported_ = false;
  bool latin1Reported_ = false;
  bool lineEndsSeen_ = false;    // a line ended by CR
  bool firstIsRecord_ = false;   // line 1 is 79 bytes and CR LF
  std::uint64_t otherLine_ = 0;  // the first line that is no such record
  std::size_t otherLength_ = 0;
  bool quoteEnded_ = false;
  bool record_ = false;  // the line being checked is a prepared record
  bool byRecords_ = false;
};

// Checks KV9LOGON.DAT in the current directory, the heading file
// KV9QUOTE.DAT and a work file KV9LOGON.TEM left beside them: the report
// on the standard output, a complaint on standard error when the quote
// file cannot be read. Returns the exit status.
int checkQuoteFile(rt::Platform& os);

}  // namespace quoteprep
