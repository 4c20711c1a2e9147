// The quote file's layout, which quoteshow reads, quoteprep writes and
// checks, and the tests build: written once, so the three cannot drift.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace rt::quote_layout {

// The files, all in the current directory.
inline constexpr char kQuoteFile[] = "KV9LOGON.DAT";        // the quotations, two lines each
inline constexpr char kHeadingFile[] = "KV9QUOTE.DAT";      // its first line heads the screen
inline constexpr char kWorkFile[] = "KV9LOGON.TEM";         // quoteprep's new quote file
inline constexpr char kHeadingWorkFile[] = "KV9QUOTE.TEM";  // quoteprep's new heading file
// Where a work file that a stopped run left beside no quotations is kept.
inline constexpr char kKeptWorkFile[] = "KV9LOGON.OLD";

// A record is one line: its text, padded with spaces, then CR LF.
inline constexpr std::int16_t kTextWidth = 79;
inline constexpr std::int16_t kRecordLength = kTextWidth + 2;

// The draw reaches no line beyond this one.
inline constexpr std::int32_t kLastDrawableLine = 32000;

// A quotation whose first line starts with this many spaces is never drawn:
// the way to keep one in the file but out of the draw.
inline constexpr std::size_t kHiddenMark = 5;

// Whether a line keeps its quotation out of the draw. A line shorter than
// the mark counts as it will be stored: padded with spaces.
inline bool startsWithFiveSpaces(std::string_view line) {
  const std::string_view head = line.substr(0, kHiddenMark);
  return std::all_of(head.begin(), head.end(), [](char c) { return c == ' '; });
}

}  // namespace rt::quote_layout
