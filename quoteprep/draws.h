// Which quotations quoteshow can ever draw, and how much of the day each
// comes up. The draw's seed is hours + minutes + seconds, 0 to 141, and the
// whole course of a draw follows from the seed and the quote file, so
// running the draw itself once per seed on the file's bytes tells every
// login's quotation in advance.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "quoteshow/draw.h"
#include "runtime/platform.h"

namespace quoteprep {

inline constexpr int kSeeds = 142;
inline constexpr std::uint32_t kSecondsADay = 86400;

// How many of the day's times (hh:mm:ss) give each seed.
std::array<std::uint32_t, kSeeds> secondsOfSeeds();

// The quote file as the draw reads it: its length in bytes and its bytes
// up to the last record the draw can reach (more may be given; none
// beyond are looked at).
struct DrawnFile {
  std::uint64_t length = 0;
  std::string_view head;
};

// How every seed's draw ends on that file. A file of 2 GiB or more is
// longer than quoteshow counts: every seed then ends as TooShort with
// `tooLarge` set.
struct SeedDraws {
  std::array<quoteshow::DrawOutcome, kSeeds> bySeed{};
  bool tooLarge = false;
};
SeedDraws drawEverySeed(const DrawnFile& file);

// The number of pairs in the file, of those that could be shown (within
// the draw's reach, their first line not starting with five spaces), and
// of those that some seed draws.
struct DrawnCount {
  std::uint64_t quotations = 0;
  std::uint64_t showable = 0;
  std::uint64_t drawn = 0;
};
DrawnCount countDrawn(const DrawnFile& file);

// The listing of quoteprep --draws for the file: a line for each quotation
// some time of day draws, with its share of the day, its seeds and its
// first line as glyphs; ranges of the quotations never drawn, with why;
// then one summary line.
std::string drawsListing(const DrawnFile& file);

// The quote file's length and its bytes as far as the draw reaches, read
// through `os`; a RunError when it cannot be read.
struct ReadQuoteFile {
  std::uint64_t length = 0;
  std::string head;
  [[nodiscard]] DrawnFile view() const { return {length, head}; }
};
ReadQuoteFile readForDraws(rt::Platform& os);

// What the import's summary adds where the time of day leaves quotations
// out that could be shown: how many it draws. Empty where it leaves none.
std::string drawnSummary(const DrawnCount& count);

// The note for --check on a quote file in the prepared layout where the
// time of day leaves quotations out that could be shown: how many it
// draws. Empty for any other file.
std::string drawnNote(rt::Platform& os);

// quoteprep --draws: the listing on the standard output and exit status 0,
// or a line on standard error and exit status 1 when the quote file cannot
// be read. Returns the exit status.
int listDraws(rt::Platform& os);

}  // namespace quoteprep
