// The whole run of quoteprep: every line of the quote file made exactly 79
// characters, written with CR LF to the work file and echoed, then the
// work file put in the quote file's place in one step. A run that stops
// short of that says so in one line on the standard error, exit code 1.
#pragma once

#include "runtime/program.h"

namespace quoteprep {

void prepareQuotes(rt::Program& program);

}  // namespace quoteprep
