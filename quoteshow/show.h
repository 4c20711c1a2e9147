// The whole run of quoteshow: the draw, the heading line, seven lines at
// the cursor.
#pragma once

#include "runtime/program.h"

namespace quoteshow {

void showQuote(rt::Program& program);

}  // namespace quoteshow
