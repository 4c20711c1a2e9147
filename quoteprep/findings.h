// What quoteprep --check finds, as values: each finding its kind, where it
// is and the numbers it gives; its words are made in one place, from these
// and the layout's constants.
#pragma once

#include <cstdint>
#include <string>

namespace quoteprep {

enum class FindingKind {
  // The quote file's lines.
  LineFeedLineEnds,  // the line ends are LF alone
  LoneLineFeed,      // one LF inside a line
  Cut,               // longer than a record's text: count = length, at = bytes lost
  CutTakes,          // the cut at the longest line takes `count` bytes more
  CutAddsLine,       // an empty line that the cut of line `at` adds
  Utf8,              // at, count = sequence length, also = sequences, point
  Latin1,            // at, count = the byte
  Tab,               // at, also = TABs in the line
  Control,           // at, count = the byte, also = control bytes in the line
  Misread,           // a prepared record's byte a rewrite misreads: at, count = the byte
  BlankFirstLine,    // the pair of this line and the next is never shown
  FiveSpaces,        // the same, as the way to keep a quotation out
  CtrlZ,             // count = bytes after it, also = lines after it
  // The quote file as a whole.
  NoLine,
  NoPartner,
  BeyondDraw,  // lines from the first the draw cannot reach to `count`
  Edited,      // a line of `count` bytes among records
  NotPrepared,
  QuoteshowRefused,  // count = the error number; `shown` its cause
  // The heading file.
  HeadingLineFeed,
  HeadingLong,     // count = its bytes
  HeadingUtf8,     // as Utf8
  HeadingControl,  // as Control
  HeadingMissing,
  HeadingNoLine,
  HeadingUnreadable,  // count = the error number; `shown` its cause
  // The work file.
  WorkFileOnlyCopy,  // count = its bytes, beside an empty quote file
  WorkFileLeft,      // count = its bytes
};

struct Finding {
  FindingKind kind{};
  std::uint64_t line = 0;  // from 1; 0 for the file as a whole
  std::uint64_t at = 0;    // a byte of the line, from 1, or another line
  std::uint64_t count = 0;
  std::uint64_t also = 0;
  char32_t point = 0;
  std::string shown{};  // what of the file it shows, as glyphs, or a cause
  bool first = false;   // the first of its kind in the file: it says the fix
  bool note = false;    // what quoteprep will do, no finding
};

// The report's line for the finding: "FILE:LINE: words", "note: " before
// the words of a note, a line end after them.
std::string reportLine(const Finding& finding);

}  // namespace quoteprep
