// The whole run of quoteprep: every line of the quote file made exactly 79
// characters, written with CR LF to the work file and echoed, then the
// work file put in the quote file's place in one step. A run that stops
// short of that says so in one line on the standard error, exit code 1.
#pragma once

#include <string_view>

#include "runtime/program.h"

namespace quoteprep {

void prepareQuotes(rt::Program& program);

// The same replace with an import's records (whole records, CR LF ended)
// in place of the quote file's lines, nothing on the screen. Where there is
// no quote file yet it makes one, as a new file of this user's. Returns
// after a complete replace; a stopped one ends the program.
void writeImported(rt::Program& program, std::string_view records);

}  // namespace quoteprep
