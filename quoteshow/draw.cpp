#include "quoteshow/draw.h"

#include <algorithm>
#include <bitset>
#include <cstdint>
#include <string>
#include <string_view>

#include "runtime/channels.h"
#include "runtime/clock.h"
#include "runtime/numbers.h"
#include "runtime/quote_layout.h"
#include "runtime/random.h"
#include "runtime/text.h"

namespace quoteshow {
namespace {

using rt::Extended;
using rt::Single;
using rt::Text;

using rt::quote_layout::kRecordLength;
using rt::quote_layout::startsWithFiveSpaces;

constexpr std::int16_t kQuoteChannel = 1;
constexpr Single kLastDrawable = static_cast<Single>(rt::quote_layout::kLastDrawableLine);
constexpr std::int32_t kLastFirstLine = rt::quote_layout::kLastDrawableLine - 1;
// Draws before the draw gives up on chance and takes the first pair that
// can be shown; far more than any file that has one needs.
constexpr std::uint32_t kMaxDraws = 65536;

// First lines already found blank, so a redraw of one costs no read.
class BlankFirstLines {
 public:
  [[nodiscard]] bool known(std::int32_t r) const { return seen_.test(index(r)); }
  void mark(std::int32_t r) { seen_.set(index(r)); }

 private:
  static std::size_t index(std::int32_t r) { return static_cast<std::size_t>((r - 1) / 2); }
  std::bitset<(kLastFirstLine + 1) / 2> seen_;
};

// Notes where the draw stops; the failing point is the caller's line.
rt::Where stoppedAt(DrawStep& step, DrawStep at, const rt::Where& where = rt::Where::current()) {
  step = at;
  return where;
}

// The quote file's records as the draw reads them: through the text field
// bound to channel 1, each pair read at most once if its first line
// starts blank.
class PairReader {
 public:
  PairReader(rt::ChannelTable& channels, std::int32_t length, DrawStep& step)
      : channels_(channels), length_(length), step_(step) {
    rt::bindField(channels_, kQuoteChannel, {{rt::quote_layout::kTextWidth, &field_}});
  }

  // Reads the pair at r into `pair`; false when its first line starts blank.
  bool tryPair(std::int32_t r, QuotePair& pair) {
    if (blank_.known(r)) return false;
    readRecord(r);
    // The test looks at the field in place: the line is copied out only
    // once it has passed.
    if (startsWithFiveSpaces(field_.view())) {
      blank_.mark(r);
      return false;
    }
    Text first;
    rt::assignText(first, field_.value());
    readRecord(r + 1);
    Text second;
    rt::assignText(second, field_.value());
    pair = {std::move(first), std::move(second)};
    return true;
  }

 private:
  // A record within the length counted must come whole: a file cut short
  // meanwhile (rewritten in place by another program) would show zeros as
  // a blank quotation.
  void readRecord(std::int32_t r) {
    rt::getRecord(channels_, kQuoteChannel, r);
    const std::int64_t inFile = std::int64_t{length_} - std::int64_t{r - 1} * kRecordLength;
    const std::int64_t due = std::min<std::int64_t>(kRecordLength, inFile);
    const bool cameWhole =
        static_cast<std::int64_t>(rt::recordBytesRead(channels_, kQuoteChannel)) >= due;
    if (!cameWhole) rt::raise(rt::err::kInputPastEnd, stoppedAt(step_, DrawStep::CutShort));
  }

  rt::ChannelTable& channels_;
  std::int32_t length_;
  DrawStep& step_;
  rt::TextVariable field_;
  BlankFirstLines blank_;
};

// Seeds the generator from the time of day: minutes + hours + seconds.
void seedFromTimeOfDay(rt::Program& program) {
  // The clock is read once for each part, minutes first, so near the turn
  // of a second the parts may come from different seconds; one reading
  // would draw other pairs at those moments.
  const Single minutes =
      rt::storeSingle(rt::textToNumber(rt::substring(rt::timeOfDay(program.os), 4, 2)));
  const Single hours =
      rt::storeSingle(rt::textToNumber(rt::substring(rt::timeOfDay(program.os), 1, 2)));
  const Single seconds =
      rt::storeSingle(rt::textToNumber(rt::substring(rt::timeOfDay(program.os), 7, 2)));
  const Single seed = rt::storeSingle((Extended{minutes} + hours) + seconds);
  rt::seedRandom(program.rng, seed);
}

// The record number a generator fraction draws from `span` lines.
Single drawn(Extended span, Extended fraction) {
  return rt::storeSingle(rt::intPart(span * fraction + 1));
}

// Beyond the limit a draw is thrown away, and on a long file nearly every
// draw is (399 in 400 on a file of 1 GiB). Whether it is follows from the
// generator's numerator alone, and the larger the numerator the larger
// the draw, so the first numerator that draws beyond the limit is found
// once, by bisection through the same arithmetic, and such a draw then
// costs a comparison.
std::uint32_t firstNumeratorBeyondLimit(Extended span) {
  std::uint32_t beyondLimit = 0x80000000U;  // no numerator
  if (span > 0) {
    std::uint32_t within = 0;  // draws 1 at most: within the limit
    while (beyondLimit - within > 1) {
      const std::uint32_t middle = within + (beyondLimit - within) / 2;
      (drawn(span, rt::fractionOf(middle)) > kLastDrawable ? beyondLimit : within) = middle;
    }
  }
  return beyondLimit;
}

// Draws record numbers until one names a pair that can be shown, for at
// most kMaxDraws draws; 0 when none did.
std::int32_t drawByChance(rt::Rng& rng, Extended span, std::int64_t wholeRecords,
                          const PairTest& showable) {
  const std::uint32_t beyondLimit = firstNumeratorBeyondLimit(span);
  for (std::uint32_t draw = 0; draw < kMaxDraws; ++draw) {
    const Extended fraction = rt::nextFraction(rng);
    if (rt::fractionNumerator(rng) >= beyondLimit) continue;
    const Single r = drawn(span, fraction);
    if (r > kLastDrawable) continue;
    // Parity: the program compares rightPart(numberToText(r), 1) with "0",
    // "2", "4", "6" and "8". Past the limit test r is a whole number from 1
    // to 32000, whose text ends in its units digit, so that is the parity of
    // r, and no draw makes the two texts of that comparison.
    const std::int32_t whole = rt::toWhole32(r);
    if (whole % 2 == 0) continue;
    // A pair whose second line lies beyond the end of the file is not shown.
    if (Extended{r} + 1 > wholeRecords) continue;
    if (showable(whole)) return whole;
  }
  return 0;
}

// Chance has not found a pair that can be shown: the first one there is.
std::int32_t firstShowablePair(std::int64_t wholeRecords, const PairTest& showable) {
  const auto lastFirst =
      static_cast<std::int32_t>(std::min<std::int64_t>(wholeRecords - 1, kLastFirstLine));
  for (std::int32_t r = 1; r <= lastFirst; r += 2) {
    if (showable(r)) return r;
  }
  return 0;
}

}  // namespace

QuotePair drawQuotePair(rt::Program& program) {
  DrawStep step = DrawStep::Open;
  return drawQuotePair(program, step);
}

DrawOutcome drawFrom(rt::Rng& rng, std::int32_t length, const PairTest& showable) {
  const Single lessOne = rt::storeSingle(Extended{static_cast<Extended>(length)} - 1);
  const Single lineCount = rt::storeSingle(Extended{lessOne} / kRecordLength);
  // Records whose 79 text bytes all lie within the file; 64 bits, as a
  // length near 2^31 - 1 plus 2 does not fit in 32.
  const std::int64_t wholeRecords = (std::int64_t{length} + 2) / kRecordLength;
  if (wholeRecords < 2) return {Settled::TooShort};
  const Extended span = lineCount;
  if (const std::int32_t r = drawByChance(rng, span, wholeRecords, showable); r != 0) {
    return {Settled::ByChance, r};
  }
  if (const std::int32_t r = firstShowablePair(wholeRecords, showable); r != 0) {
    return {Settled::FirstShowable, r};
  }
  return {Settled::NoneShowable};
}

namespace {

// One draw from one open of the quote file: its length, the draw and both
// lines of the pair all come from that file.
QuotePair drawFromOneOpen(rt::Program& program, DrawStep& step) {
  rt::ChannelTable& channels = program.channels;
  step = DrawStep::Open;
  // No lock: quoteprep replaces the quote file in one step, so there is
  // no half state to wait out, and no other user can hold a login up.
  rt::openRecordFile(channels, kQuoteChannel, rt::quote_layout::kQuoteFile, kRecordLength);

  step = DrawStep::Count;
  const std::int32_t length = rt::fileLength(channels, kQuoteChannel);

  PairReader reader(channels, length, step);
  seedFromTimeOfDay(program);
  step = DrawStep::Read;

  QuotePair pair;
  const DrawOutcome outcome =
      drawFrom(program.rng, length, [&](std::int32_t r) { return reader.tryPair(r, pair); });
  if (outcome.settled == Settled::TooShort) {
    const DrawStep tooShort = length == 0 ? DrawStep::Empty : DrawStep::TooShort;
    rt::raise(rt::err::kInputPastEnd, stoppedAt(step, tooShort));
  }
  if (outcome.settled == Settled::NoneShowable) {
    rt::raise(rt::err::kInputPastEnd, stoppedAt(step, DrawStep::AllBlank));
  }

  step = DrawStep::Close;
  rt::closeChannel(channels, kQuoteChannel);
  return pair;
}

// The channel of a read that failed, closed: only read, so nothing of the
// user's is lost with it; the number is free after a failed close too.
void closeAfterFailedRead(rt::Program& program, std::int16_t channel) {
  try {
    rt::closeChannel(program.channels, channel);
  } catch (const rt::RunError&) {
  }
}

}  // namespace

void readAgainWhileStale(rt::Program& program, std::int16_t channel, const std::string& name,
                         const std::function<void()>& read) {
  // A few times at most: a server that keeps saying so is failing.
  constexpr int kStaleTries = 8;
  for (int tries = 1;; ++tries) {
    try {
      read();
      return;
    } catch (const rt::RunError& error) {
      if (!error.staleHandle() || tries == kStaleTries) throw;
      closeAfterFailedRead(program, channel);
      rt::lookUpNamesAgain(program.os, name);
    }
  }
}

QuotePair drawQuotePair(rt::Program& program, DrawStep& step) {
  // A stale handle met after the open (a replace on another host of a
  // network file system) is met by drawing again from the name, the new
  // file: a pair is never made of two files' lines, and the draw follows
  // the length of the file its lines come from.
  QuotePair pair;
  const std::string name(rt::quote_layout::kQuoteFile);
  const auto draw = [&] {
    readAgainWhileStale(program, kQuoteChannel, name,
                        [&] { pair = drawFromOneOpen(program, step); });
  };
  try {
    draw();
  } catch (const rt::RunError&) {
    // A network client may still hold the status that a listing gave it
    // of the work file another host's replace has renamed into place, as
    // it was when just made: empty (GlusterFS), or short of a pair while
    // written. Such a file is looked at once more, the server answering,
    // and drawn from again.
    if (step != DrawStep::Empty && step != DrawStep::TooShort) throw;
    closeAfterFailedRead(program, kQuoteChannel);
    program.os.lookAfresh(name);
    draw();
  }
  return pair;
}

}  // namespace quoteshow
