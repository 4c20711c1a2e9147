// The quote draw: an odd record number drawn at random, seeded from the
// time of day, until it names a pair of lines whose first does not start
// with five spaces.
#pragma once

#include "runtime/program.h"
#include "runtime/text.h"

namespace quoteshow {

struct QuotePair {
  rt::Text first;   // 79 bytes, as stored
  rt::Text second;  // 79 bytes, as stored
};

// Draws from "KV9LOGON.DAT" on channel 1 and closes it again. A file with
// no whole pair in it, or none that can be shown, raises 62.
QuotePair drawQuotePair(rt::Program& program);

}  // namespace quoteshow
