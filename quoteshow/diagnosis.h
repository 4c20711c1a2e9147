// What quoteshow says on standard error after the draw stopped: the file,
// what failed, the error number, and the cause where it is known, in the
// words quoteprep uses for the same failures.
#pragma once

#include <string>

#include "quoteshow/draw.h"
#include "runtime/platform.h"

namespace quoteshow {

// The line for a draw that stopped at `step` with `error`. An open refused
// with error 75 says which refusal it met (a missing file in a directory
// the user may not write, a link to no file, no regular file, a read-only
// file of the user's own, another user's file that may not be read): the
// number alone cannot tell them apart, so the name is looked at once more.
std::string drawFailure(rt::Platform& os, DrawStep step, int error);

// The line for a heading file whose close failed.
std::string headingCloseFailure(int error);

}  // namespace quoteshow
