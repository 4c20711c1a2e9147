// quoteprep --heading TEXT: the heading file KV9QUOTE.DAT written from a
// UTF-8 text given on the command line, by the import's rules (code page
// 437, the look-alikes, at most 79 columns) and ended by CR LF, through a
// private work file put in the old file's place in one step.
#pragma once

#include <string>
#include <string_view>

#include "runtime/platform.h"

namespace quoteprep {

// The heading file's bytes for the text: its code page 437 line and CR LF;
// empty, with the problems for standard error in `problems`, when the
// text cannot be the heading.
struct HeadingFile {
  std::string bytes;
  std::string problems;  // one line each, then the summary
};
HeadingFile headingFileFor(std::string_view text);

// The whole option: the problems on standard error and exit status 1 with
// nothing changed, else the heading file written and one line on the
// standard output that says so.
[[noreturn]] void writeHeading(rt::Platform& os, const std::string& text);

}  // namespace quoteprep
