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

// What the draw was doing, for the line that says why it stopped.
enum class DrawStep {
  Open,
  Count,     // the file's length
  Empty,     // the file holds no byte
  TooShort,  // no whole pair in the file
  Read,
  CutShort,  // a record came short of the length counted
  AllBlank,  // every pair's first line starts with five spaces
  Close,
};

// Draws from "KV9LOGON.DAT" on channel 1 and closes it again. A file with
// no whole pair in it, or none that can be shown, raises 62. `step` follows
// the draw, so that after an error it says where the draw stopped.
QuotePair drawQuotePair(rt::Program& program, DrawStep& step);
QuotePair drawQuotePair(rt::Program& program);

}  // namespace quoteshow
