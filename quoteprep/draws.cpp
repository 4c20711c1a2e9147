#include "quoteprep/draws.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <vector>

#include "quoteprep/printable.h"
#include "quoteprep/transfer.h"
#include "runtime/file_objects.h"
#include "runtime/numbers.h"
#include "runtime/os_errors.h"
#include "runtime/quote_layout.h"
#include "runtime/random.h"
#include "runtime/run_error.h"

namespace quoteprep {
namespace {

using quoteshow::Settled;
using rt::quote_layout::kQuoteFile;

constexpr auto kRecord = static_cast<std::uint64_t>(rt::quote_layout::kRecordLength);
constexpr auto kWidth = static_cast<std::size_t>(rt::quote_layout::kTextWidth);
constexpr auto kLastDrawable = static_cast<std::uint64_t>(rt::quote_layout::kLastDrawableLine);
// The draw reads no byte beyond its last record.
constexpr std::uint64_t kDrawnBytes = kLastDrawable * kRecord;
// drawFrom takes the length as a signed 32-bit number, so longer files are set apart before the
// cast.
constexpr std::uint64_t kLongestCounted = std::numeric_limits<std::int32_t>::max();

// Records whose text lies within the file, as the draw counts them.
std::uint64_t wholeRecords(std::uint64_t length) {
  // The 2 added lets a last record count when only its final two bytes are missing.
  return (length + 2) / kRecord;
}

std::string_view recordText(std::string_view head, std::uint64_t r) {
  // Lines count from 1, so r must not be 0. Past the end of the head the text is empty, and a
  // record cut short gives what there is of it.
  const std::uint64_t at = (r - 1) * kRecord;
  if (at >= head.size()) return {};
  return head.substr(static_cast<std::size_t>(at), kWidth);
}

std::string plural(std::uint64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// A share of the day's seconds in hundredths of a percent, rounded.
std::string percentOfDay(std::uint64_t seconds) {
  // Half the divisor is added so that the division rounds. For 60 seconds: (600000 + 43200) /
  // 86400 = 7 hundredths, written 0.07%, where the zero after the point comes from the padding
  // below.
  const std::uint64_t hundredths = (seconds * 10000 + kSecondsADay / 2) / kSecondsADay;
  // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) on a literal
  // added to a temporary string.
  std::string out = std::to_string(hundredths / 100);
  out += hundredths % 100 < 10 ? ".0" : ".";
  out += std::to_string(hundredths % 100);
  out += '%';
  return out;
}

std::string seedList(const std::vector<int>& seeds) {
  std::string out = seeds.size() == 1 ? "seed" : "seeds";
  for (const int s : seeds) {
    out += ' ';
    out += std::to_string(s);
  }
  return out;
}

// A record's text as a person sees it: its glyphs, trailing spaces dropped.
std::string shownText(std::string_view text) {
  std::string record(text);
  // A record cut short by the end of the file is filled with zero bytes, so that exportText gets a
  // whole one.
  record.resize(kWidth, '\0');
  std::string out = exportText(record + "\r\n");
  out.pop_back();
  return out;
}

// Why the quotations of a run of pairs are never drawn, or none: drawn.
enum class Never { Drawn, NoSeed, FiveSpaces, NoPartner, BeyondLimit };

// `one` chooses between singular and plural; the last two reasons read the same for both.
std::string_view whyNever(Never why, bool one) {
  switch (why) {
    case Never::NoSeed: return one ? "no time of day draws it" : "no time of day draws them";
    case Never::FiveSpaces:
      return one ? "its first line starts with five spaces"
                 : "their first lines start with five spaces";
    case Never::NoPartner: return "a last line without its partner";
    case Never::BeyondLimit: return "beyond line 32000, the last that the draw reaches";
    case Never::Drawn: break;
  }
  return {};
}

// Writes consecutive pairs never drawn for one reason as one line.
class NeverRuns {
 public:
  // Keeps a reference to the listing and appends to it only in flush. The caller must therefore
  // flush before writing a line of its own, or the lines come out of order, and once more at the
  // end, or the last run is lost.
  explicit NeverRuns(std::string& out) : out_(out) {}

  void add(Never why, std::uint64_t first, std::uint64_t last, std::uint64_t quotations) {
    // A new reason ends the run. Gaps in the line numbers are not noticed here: runs must arrive
    // in ascending order, with a flush wherever a drawn pair lies between them.
    if (open_ && why != why_) flush();
    if (!open_) first_ = first;
    open_ = true;
    why_ = why;
    last_ = last;
    count_ += quotations;
  }

  void flush() {
    if (open_) {
      out_ += std::string(kQuoteFile) + ":" + std::to_string(first_);
      if (last_ > first_ + 1 || (why_ == Never::BeyondLimit && last_ > first_)) {
        out_ += '-';
        out_ += std::to_string(last_);
      }
      out_ += ": never shown";
      // The count can be 0 here, when one line alone lies beyond the limit; like a count of 1 it
      // is not written.
      if (count_ > 1) out_ += " (" + plural(count_, "quotation", "quotations") + ")";
      out_ += ": ";
      out_ += whyNever(why_, count_ == 1 && why_ != Never::BeyondLimit);
      out_ += "\n";
    }
    open_ = false;
    // add sums into the count, so it must start again from 0 for the next run.
    count_ = 0;
  }

 private:
  std::string& out_;
  Never why_ = Never::Drawn;
  std::uint64_t first_ = 0;
  std::uint64_t last_ = 0;
  std::uint64_t count_ = 0;
  bool open_ = false;
};

// The seeds whose draw settles on each first line.
struct PairSeeds {
  // Seeds whose draw hit on this pair by chance.
  std::vector<int> byChance;
  // Seeds whose draw found nothing by chance and fell back on this pair.
  std::vector<int> firstShowable;
  // Seconds of the day that give a seed of either kind. As every seed has at least one second, 0
  // means that the pair is never drawn.
  std::uint64_t seconds = 0;
};

std::string drawnLine(std::uint64_t r, const PairSeeds& seeds, std::string_view text) {
  std::vector<int> all = seeds.byChance;
  all.insert(all.end(), seeds.firstShowable.begin(), seeds.firstShowable.end());
  // Each list is in ascending order but their seeds may interleave, so the joined list is sorted
  // again.
  std::sort(all.begin(), all.end());
  const std::string at = std::string(kQuoteFile) + ":" + std::to_string(r) + ": ";
  std::string out = at + percentOfDay(seeds.seconds) + " of the day (" +
                    plural(seeds.seconds, "second", "seconds") + "), " + seedList(all) + ": " +
                    escaped(shownText(text)) + "\n";
  if (!seeds.firstShowable.empty()) {
    out += at + "at " + seedList(seeds.firstShowable) +
           " the draw finds no quotation by chance, and quoteshow shows this one, the first "
           "that can be shown\n";
  }
  return out;
}

}  // namespace

std::array<std::uint32_t, kSeeds> secondsOfSeeds() {
  std::array<std::uint32_t, kSeeds> seconds{};
  for (std::size_t h = 0; h < 24; ++h) {
    for (std::size_t m = 0; m < 60; ++m) {
      // The largest sum is 23 + 59 + 59 = 141, so the array needs 142 places. Seed 0 comes only at
      // midnight, for one second; seed 1 comes in three.
      for (std::size_t s = 0; s < 60; ++s) ++seconds[h + m + s];
    }
  }
  return seconds;
}

SeedDraws drawEverySeed(const DrawnFile& file) {
  SeedDraws draws;
  if (file.length > kLongestCounted) {
    draws.tooLarge = true;
    return draws;
  }
  const quoteshow::PairTest showable = [&file](std::int32_t r) {
    return !rt::quote_layout::startsWithFiveSpaces(
        recordText(file.head, static_cast<std::uint64_t>(r)));
  };
  // Where no pair can be shown every seed's draw ends as its scan of the
  // pairs does, after all its draws: said without making them, which on
  // an emulated machine would take seconds.
  const std::uint64_t records = wholeRecords(file.length);
  // With no whole pair the shortcut below is not taken: the draw itself then says how it ends.
  bool any = records < 2;
  for (std::uint64_t r = 1; !any && r + 1 <= std::min(records, kLastDrawable); r += 2) {
    any = showable(static_cast<std::int32_t>(r));
  }
  if (!any) {
    draws.bySeed.fill({Settled::NoneShowable, 0});
    return draws;
  }
  for (int seed = 0; seed < kSeeds; ++seed) {
    // The generator as quoteshow seeds it from a time whose parts add up
    // to `seed`.
    rt::Rng rng;
    // Each seed gets a generator of its own, so no draw depends on the ones before it.
    rt::seedRandom(rng, static_cast<rt::Extended>(seed));
    draws.bySeed[static_cast<std::size_t>(seed)] =
        quoteshow::drawFrom(rng, static_cast<std::int32_t>(file.length), showable);
  }
  return draws;
}

DrawnCount countDrawn(const DrawnFile& file) {
  // The total takes in pairs beyond the last drawable line; the number that can be shown does not.
  DrawnCount count{wholeRecords(file.length) / 2, 0, 0};
  const std::uint64_t reached = std::min(wholeRecords(file.length), kLastDrawable) / 2;
  // For a file too long to be counted the loop does not run, and nothing is counted as showable.
  for (std::uint64_t j = 0; j < reached && file.length <= kLongestCounted; ++j) {
    if (!rt::quote_layout::startsWithFiveSpaces(recordText(file.head, 2 * j + 1))) {
      ++count.showable;
    }
  }
  std::vector<std::int32_t> drawn;
  for (const quoteshow::DrawOutcome& d : drawEverySeed(file).bySeed) {
    if (d.firstLine != 0) drawn.push_back(d.firstLine);
  }
  std::sort(drawn.begin(), drawn.end());
  count.drawn = static_cast<std::uint64_t>(std::unique(drawn.begin(), drawn.end()) - drawn.begin());
  return count;
}

std::string drawsListing(const DrawnFile& file) {
  const std::string name(kQuoteFile);
  const SeedDraws draws = drawEverySeed(file);
  // This comes before any use of bySeed, which is not filled in for such a file.
  if (draws.tooLarge) {
    return name +
           ": 2 GiB or longer, more than quoteshow counts: at every time of day it shows "
           "error 6\n";
  }
  const std::uint64_t records = wholeRecords(file.length);
  if (records < 2) {
    return name + ": holds no whole pair of lines: at every time of day quoteshow shows error 62\n";
  }
  const std::array<std::uint32_t, kSeeds> seconds = secondsOfSeeds();
  // One entry for each pair within the draw's reach, at most 16000.
  std::vector<PairSeeds> pairs(static_cast<std::size_t>(std::min(records, kLastDrawable) / 2));
  for (int seed = 0; seed < kSeeds; ++seed) {
    const quoteshow::DrawOutcome& d = draws.bySeed[static_cast<std::size_t>(seed)];
    if (d.firstLine == 0) continue;
    PairSeeds& p = pairs[static_cast<std::size_t>(d.firstLine - 1) / 2];
    (d.settled == Settled::ByChance ? p.byChance : p.firstShowable).push_back(seed);
    p.seconds += seconds[static_cast<std::size_t>(seed)];
  }

  std::string out;
  NeverRuns never(out);
  std::uint64_t drawn = 0;
  for (std::size_t j = 0; j < pairs.size(); ++j) {
    const std::uint64_t r = 2 * j + 1;
    const std::string_view text = recordText(file.head, r);
    if (pairs[j].seconds != 0) {
      // Writes the waiting run of undrawn pairs first, which keeps the listing in file order.
      never.flush();
      out += drawnLine(r, pairs[j], text);
      ++drawn;
    } else {
      // Five spaces are given as the reason ahead of the seeds, since no seed could show such a
      // pair.
      never.add(rt::quote_layout::startsWithFiveSpaces(text) ? Never::FiveSpaces : Never::NoSeed, r,
                r + 1, 1);
    }
  }
  // An odd last line past the limit is left to the run below, so that it is not reported twice.
  if (records % 2 == 1 && records <= kLastDrawable)
    never.add(Never::NoPartner, records, records, 1);
  if (records > kLastDrawable) {
    never.add(Never::BeyondLimit, kLastDrawable + 1, records, (records - kLastDrawable) / 2);
  }
  never.flush();

  const std::uint64_t quotations = records / 2;
  if (drawn == 0) {
    out += name + ": no quotation can be shown: at every time of day quoteshow shows error 62\n";
  }
  // Pairs beyond the limit are part of the total, and so of those never drawn.
  out += name + ": " + plural(quotations, "quotation", "quotations") + ", " +
         std::to_string(drawn) + " drawn at some time of day and " +
         std::to_string(quotations - drawn) +
         " never (the seed, hours + minutes + seconds, takes 142 values)\n";
  return out;
}

ReadQuoteFile readForDraws(rt::Platform& os) {
  rt::RandomAccessFile quote(os, kQuoteFile);
  if (const int rc = quote.open(); rc != 0) quote.fail(rt::FileCall::Open, rc);
  ReadQuoteFile file;
  file.length = quote.size();
  // Bounds the memory used for a long file; the length kept is still that of the whole file, which
  // the draw depends on.
  file.head.resize(static_cast<std::size_t>(std::min(file.length, kDrawnBytes)));
  // Fewer only when cut short meanwhile: the draw would meet zeros there.
  file.head.resize(quote.readAt(0, file.head));
  return file;
}

std::string drawnSummary(const DrawnCount& count) {
  // Empty when every quotation that can be shown is drawn. Otherwise the text opens with a
  // semicolon, to continue a sentence already begun.
  if (count.drawn == count.showable) return {};
  return "; the time of day draws only " + std::to_string(count.drawn) + " of the " +
         std::to_string(count.showable) + " that can be shown (quoteprep --draws lists which)";
}

std::string drawnNote(rt::Platform& os) {
  try {
    const ReadQuoteFile file = readForDraws(os);
    // recordText finds a line by its offset alone, so in any other layout the counts would not be
    // about the file's real lines.
    if (file.length % kRecord != 0 || !inPreparedLayout(file.head)) return {};
    const DrawnCount count = countDrawn(file.view());
    if (count.drawn == count.showable) return {};
    return std::string(kQuoteFile) + ": note: the time of day draws only " +
           std::to_string(count.drawn) + " of the " + std::to_string(count.showable) +
           " quotations that can be shown, as its seed (hours + minutes + seconds) takes 142 "
           "values; quoteprep --draws lists which\n";
  } catch (const rt::RunError&) {
    return {};  // the check has said why it cannot be read
  }
}

int listDraws(rt::Platform& os) {
  std::string text;
  std::string failure;
  try {
    // The file read is a temporary that lives until this statement ends, so the view is valid for
    // the whole of drawsListing; the text returned owns its bytes.
    text = drawsListing(readForDraws(os).view());
  } catch (const rt::RunError& error) {
    failure = error.number() == rt::err::kFileNotFound
                  ? "quoteprep: there is no KV9LOGON.DAT here, so quoteshow would make it empty "
                    "and show error 62 at every time of day; make it with: quoteprep --import "
                    "FILE"
                  : "quoteprep: KV9LOGON.DAT could not be read (error " +
                        std::to_string(error.number()) + ")";
  }
  // The listing is written only once it is complete, so a failed read puts nothing on the standard
  // output.
  if (failure.empty() && os.writeOutputChecked(text.data(), text.size()) != 0) {
    failure = "quoteprep: the listing could not all be written to the standard output";
  }
  // Both kinds of failure end here, with one line on the error output and status 1. A listing in
  // which no quotation is drawn is no failure and gives 0.
  if (!failure.empty()) {
    failure += "\n";
    os.writeErrorOutput(failure.data(), failure.size());
    return 1;
  }
  return 0;
}

}  // namespace quoteprep
