// The quote draw: an odd record number drawn at random, seeded from the
// time of day, until it names a pair of lines whose first does not start
// with five spaces.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "runtime/program.h"
#include "runtime/random.h"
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

// How a draw ends. It follows from the seeded generator and the quote file
// alone, so quoteprep can foretell every time of day's.
enum class Settled {
  ByChance,       // a drawn record number named a pair that can be shown
  FirstShowable,  // none in the draws allowed: the first such pair in the file
  TooShort,       // no whole pair in the file: error 62
  NoneShowable,   // every pair's first line starts with five spaces: error 62
};

struct DrawOutcome {
  Settled settled = Settled::TooShort;
  std::int32_t firstLine = 0;  // the pair's first record; 0 when none
};

// Whether the pair whose first line is record r (odd, its second line
// within the file) can be shown, its first line read as the caller reads it.
using PairTest = std::function<bool(std::int32_t)>;

// The draw on a quote file of `length` bytes from the generator as seeded:
// the record numbers drawn, in order, until `showable` accepts one.
DrawOutcome drawFrom(rt::Rng& rng, std::int32_t length, const PairTest& showable);

// Runs `read`, which opens `channel` on the file `name` and reads it; where
// a look or read meets a stale handle (the file replaced on another host
// of a network file system), closes the channel, has the names looked up
// again and runs it anew, the new file's from its open, a few times.
void readAgainWhileStale(rt::Program& program, std::int16_t channel, const std::string& name,
                         const std::function<void()>& read);

// Draws from "KV9LOGON.DAT" on channel 1 and closes it again. A file with
// no whole pair in it, or none that can be shown, raises 62. `step` follows
// the draw, so that after an error it says where the draw stopped.
QuotePair drawQuotePair(rt::Program& program, DrawStep& step);
QuotePair drawQuotePair(rt::Program& program);

}  // namespace quoteshow
