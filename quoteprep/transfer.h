// A user's text in and out of the quote file. Import turns UTF-8 text, as
// editors write it, into the records quoteprep writes; export turns the
// records back into such text. Both map by the screen's own table, so
// export then import gives every record back byte for byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/platform.h"

namespace quoteprep {

// Byte 0 shows as a blank, as byte 32 does; in a text it is this mark.
inline constexpr char32_t kNullMark = 0x2400;

// At most this many problems are listed; the count says how many more.
inline constexpr std::size_t kShownProblems = 20;

struct ImportProblem {
  std::uint64_t line = 0;    // from 1; 0 for the text as a whole
  std::uint64_t column = 0;  // from 1, where the character would stand
  std::string what;
};

struct Imported {
  std::string records;  // whole records: the text width, then CR LF
  std::uint64_t lines = 0;
  std::vector<ImportProblem> problems;  // the first kShownProblems
  std::uint64_t problemCount = 0;
};

// The records for a UTF-8 text with LF or CR LF line ends, the last line's
// end optional, and a byte order mark at the start skipped. Any problem
// means the records are not to be written.
Imported importText(std::string_view text);

// The heading's line for a text of one line by the same rules: its bytes,
// without padding or line end, in `records`; a TAB may start it, and its
// width is the row's. Any problem means it is not to be written.
Imported importHeadingLine(std::string_view text);

// "FILE:LINE:COLUMN: what", or "FILE: what" for the text as a whole, with
// nothing in it that could act on a terminal.
std::string problemLine(std::string_view file, const ImportProblem& problem);

// Whether the bytes are whole records, each ending CR LF.
bool inPreparedLayout(std::string_view file);

// The records as UTF-8 text: each record's trailing spaces dropped, each
// byte as its glyph (byte 0 as kNullMark), an LF after each.
std::string exportText(std::string_view records);

// The whole of a regular file; a RunError when it cannot be read.
std::string readWholeFile(rt::Platform& os, const std::string& name);

}  // namespace quoteprep

namespace quoteprep {

// quoteprep --import FILE: the problems on standard error and exit status 1
// with nothing changed, else the records through quoteprep's replace and
// one line on the standard output that says what was written.
[[noreturn]] void importQuotes(rt::Platform& os, const std::string& file);

// quoteprep --export: the quote file's text on the standard output; a line
// on standard error and exit status 1 when it cannot be read or is not in
// the prepared layout.
[[noreturn]] void exportQuotes(rt::Platform& os);

}  // namespace quoteprep
