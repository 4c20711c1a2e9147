#include "quoteshow/draw.h"

#include <algorithm>
#include <bitset>
#include <cstdint>

#include "runtime/channels.h"
#include "runtime/clock.h"
#include "runtime/files.h"
#include "runtime/numbers.h"
#include "runtime/random.h"

namespace quoteshow {
namespace {

using rt::Extended;
using rt::Single;
using rt::Text;

constexpr std::int16_t kQuoteChannel = 1;
constexpr std::int16_t kRecordLength = 81;
constexpr std::int16_t kLineWidth = 79;
constexpr Single kLastDrawable = 32000;
constexpr std::int32_t kLastFirstLine = 31999;
// Draws before the draw gives up on chance and takes the first pair that
// can be shown; far more than any file that has one needs.
constexpr std::uint32_t kMaxDraws = 65536;

bool isEvenDigit(const Text& d) {
  return d == "0" || d == "2" || d == "4" || d == "6" || d == "8";
}

bool startsBlank(const Text& line) {
  return rt::substring(line, 1, 5) == "     ";
}

// First lines already found blank, so a redraw of one costs no read.
class BlankFirstLines {
 public:
  [[nodiscard]] bool known(std::int32_t r) const { return seen_.test(index(r)); }
  void mark(std::int32_t r) { seen_.set(index(r)); }

 private:
  static std::size_t index(std::int32_t r) { return static_cast<std::size_t>((r - 1) / 2); }
  std::bitset<(kLastFirstLine + 1) / 2> seen_;
};

}  // namespace

QuotePair drawQuotePair(rt::Program& program) {
  rt::ChannelTable& channels = program.channels;
  // While quoteprep replaces the quote file, the draw neither reads a half
  // state nor creates an empty quote file in the gap.
  const rt::DirectoryLock lock(program.os, ".", rt::LockMode::Shared);
  rt::openRecordFile(channels, kQuoteChannel, "KV9LOGON.DAT", kRecordLength);

  const std::int32_t length = rt::fileLength(channels, kQuoteChannel);
  const Single lessOne = rt::storeSingle(Extended{static_cast<Extended>(length)} - 1);
  const Single lineCount = rt::storeSingle(Extended{lessOne} / kRecordLength);
  // Records whose 79 text bytes all lie within the file; 64 bits, as a
  // length near 2^31 - 1 plus 2 does not fit in 32.
  const std::int64_t wholeRecords = (std::int64_t{length} + 2) / kRecordLength;

  rt::TextVariable field;
  rt::bindField(channels, kQuoteChannel, {{kLineWidth, &field}});

  // The clock is read once for each part, as the program always did, so
  // near the turn of a second the parts may come from different seconds.
  // One reading would draw other pairs at those moments.
  const Single minutes =
      rt::storeSingle(rt::textToNumber(rt::substring(rt::timeOfDay(program.os), 4, 2)));
  const Single hours =
      rt::storeSingle(rt::textToNumber(rt::substring(rt::timeOfDay(program.os), 1, 2)));
  const Single seconds =
      rt::storeSingle(rt::textToNumber(rt::substring(rt::timeOfDay(program.os), 7, 2)));
  const Single seed = rt::storeSingle((Extended{minutes} + hours) + seconds);
  rt::seedRandom(program.rng, seed);

  if (wholeRecords < 2) rt::raise(rt::err::kInputPastEnd, rt::Where::current());

  BlankFirstLines blank;
  // Reads the pair at r; false when its first line starts blank.
  auto tryPair = [&](std::int32_t r, QuotePair& pair) {
    if (blank.known(r)) return false;
    rt::getRecord(channels, kQuoteChannel, r);
    Text first;
    rt::assignText(first, field.value());
    if (startsBlank(first)) {
      blank.mark(r);
      return false;
    }
    rt::getRecord(channels, kQuoteChannel, r + 1);
    Text second;
    rt::assignText(second, field.value());
    pair = {std::move(first), std::move(second)};
    return true;
  };

  QuotePair pair;
  const Extended span = lineCount;
  bool accepted = false;
  for (std::uint32_t draw = 0; draw < kMaxDraws && !accepted; ++draw) {
    const Single r = rt::storeSingle(rt::intPart(span * rt::nextFraction(program.rng) + 1));
    if (r > kLastDrawable) continue;
    if (isEvenDigit(rt::rightPart(rt::numberToText(r), 1))) continue;
    // A pair whose second line lies beyond the end of the file is not shown.
    if (Extended{r} + 1 > wholeRecords) continue;
    accepted = tryPair(rt::toWhole32(r), pair);
  }
  // Chance has not found a pair that can be shown: take the first one.
  const auto lastFirst =
      static_cast<std::int32_t>(std::min<std::int64_t>(wholeRecords - 1, kLastFirstLine));
  for (std::int32_t r = 1; !accepted && r <= lastFirst; r += 2) accepted = tryPair(r, pair);
  if (!accepted) rt::raise(rt::err::kInputPastEnd, rt::Where::current());

  rt::closeChannel(channels, kQuoteChannel);
  return pair;
}

}  // namespace quoteshow
