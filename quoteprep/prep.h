// The whole run of quoteprep: every line of the quote file made exactly 79
// characters, written with CR LF to the work file and echoed, then the
// work file put in the quote file's place. No message in any case.
#pragma once

#include "runtime/program.h"

namespace quoteprep {

void prepareQuotes(rt::Program& program);

}  // namespace quoteprep
