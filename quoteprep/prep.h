// The whole run of quoteprep: every line of the quote file made exactly 79
// characters, written with CR LF to the work file and echoed, then the
// work file put in the quote file's place in one step. A run that stops
// short of that says so in one line on the standard error, exit code 1.
#pragma once

#include <functional>
#include <string_view>

#include "runtime/program.h"

namespace quoteprep {

void prepareQuotes(rt::Program& program);

// Puts whole records (CR LF ended) in the work file, in one write a call.
using RecordWriter = std::function<void(std::string_view records)>;
// Fills the work file through the writer; false to give the replace up.
using RecordFill = std::function<bool(const RecordWriter& write)>;

// The same replace with an import's records, which `fill` writes, in place
// of the quote file's lines, nothing on the screen. Where there is no quote
// file yet it makes one, as a new file of this user's. True after a
// complete replace; false when `fill` gave up: the work file removed, the
// quote file as it was. A stopped one ends the program.
bool writeImported(rt::Program& program, const RecordFill& fill);

}  // namespace quoteprep
