#include "quoteprep/draws.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/quote_layout.h"
#include "runtime/random.h"
#include "runtime/testing/test_platform.h"
#include "runtime/testing/test_support.h"

namespace quoteprep {
namespace {

using quoteshow::Settled;
using rt::test::quoteFile;
using rt::test::writeFile;

// A quote file of `count` numbered lines; those in `blank` start with five
// spaces.
std::string numbered(int count, const std::set<int>& blank = {}) {
  std::vector<std::string> lines = rt::test::numberedLines(count);
  for (const int k : blank) lines[static_cast<std::size_t>(k - 1)].insert(0, "     ");
  return quoteFile(lines);
}

DrawnFile whole(const std::string& bytes) {
  return {bytes.size(), bytes};
}

std::string allSeeds() {
  std::string out = "seeds";
  for (int s = 0; s < kSeeds; ++s) {
    out += ' ';
    out += std::to_string(s);
  }
  return out;
}

const std::string kTail = " never (the seed, hours + minutes + seconds, takes 142 values)\n";

TEST(Draws, EachSeedIsTheSumOfSoManyTimesOfDay) {
  const std::array<std::uint32_t, kSeeds> seconds = secondsOfSeeds();
  // Counted by hand: 1 = 0+0+1 in three orders; 2 = three with a 2 and
  // three with two 1s; 141 only 23:59:59, 140 its three neighbours.
  const struct {
    int seed;
    std::uint32_t times;
  } cases[] = {{0, 1}, {1, 3}, {2, 6}, {140, 3}, {141, 1}};
  for (const auto& c : cases)
    EXPECT_EQ(seconds[static_cast<std::size_t>(c.seed)], c.times) << c.seed;
  std::uint32_t day = 0;
  for (const std::uint32_t s : seconds) day += s;
  EXPECT_EQ(day, kSecondsADay);
}

// Sums of what the listing's rows say: each seed on one row, the seconds
// those rows give adding up to the day.
struct Rows {
  std::set<int> seeds;
  std::map<int, std::set<int>> seedsOf;  // by the row's line
  int seedMentions = 0;
  std::uint64_t seconds = 0;
  int drawnRows = 0;
  std::vector<std::string> others;
};

Rows rowsOf(const std::string& listing) {
  Rows rows;
  std::istringstream in(listing);
  for (std::string line; std::getline(in, line);) {
    const std::size_t open = line.find(" of the day (");
    if (open == std::string::npos) {
      rows.others.push_back(line);
      continue;
    }
    ++rows.drawnRows;
    const int at = std::stoi(line.substr(line.find(':') + 1));
    rows.seconds += std::stoull(line.substr(open + 13));
    std::istringstream seeds(line.substr(line.find("), seed") + 3));
    std::string word;
    seeds >> word;  // "seed" or "seeds"
    while (seeds >> word) {
      const bool last = word.back() == ':';
      rows.seeds.insert(std::stoi(word));
      rows.seedsOf[at].insert(std::stoi(word));
      ++rows.seedMentions;
      if (last) break;
    }
  }
  return rows;
}

// On 40 lines the span is 40 - 1/81; the generator's first fractions after
// seeding are published for seeds 0, 1, 60 and 141, and give, by hand:
// seed 0: 0 -> 1; then .0314 -> 2, .8610 -> 35.
// seed 1: .2402 -> 10, .2326 -> 10, .8669 -> 35.
// seed 60: .0476 -> 2, .0194 -> 1; then .5512 -> 23.
// seed 141: .0127 -> 1; then .6106 -> 25.
TEST(Draws, EverySeedDrawsWhatThePublishedFractionsGive) {
  const struct {
    const char* what;
    std::set<int> blank;
    int seed;
    int first;
  } cases[] = {
      {"seed 0, its first fraction 0", {}, 0, 1}, {"seed 1 skips two even draws", {}, 1, 35},
      {"seed 60, one even draw", {}, 60, 1},      {"seed 141", {}, 141, 1},
      {"seed 0, line 1 hidden", {1}, 0, 35},      {"seed 60, line 1 hidden", {1}, 60, 23},
      {"seed 141, line 1 hidden", {1}, 141, 25},  {"seed 1, line 1 hidden", {1}, 1, 35},
  };
  for (const auto& c : cases) {
    const std::string file = numbered(40, c.blank);
    const quoteshow::DrawOutcome d =
        drawEverySeed(whole(file)).bySeed[static_cast<std::size_t>(c.seed)];
    EXPECT_EQ(d.settled, Settled::ByChance) << c.what;
    EXPECT_EQ(d.firstLine, c.first) << c.what;
    // The listing's row for that line names the seed.
    EXPECT_EQ(rowsOf(drawsListing(whole(file))).seedsOf[c.first].count(c.seed), 1U) << c.what;
  }
}

TEST(Draws, ListsEachQuotationsShareAndWhyTheOthersNeverComeUp) {
  const std::string hidden = "     kept out";
  const struct {
    const char* what;
    std::string file;
    std::string listing;
  } cases[] = {
      {"one pair: every seed draws it", quoteFile({"Fall seven times,", "stand up eight."}),
       "KV9LOGON.DAT:1: 100.00% of the day (86400 seconds), " + allSeeds() +
           ": Fall seven times,\n"
           "KV9LOGON.DAT: 1 quotation, 1 drawn at some time of day and 0" +
           kTail},
      {"a hidden pair and a last line alone",
       quoteFile({"Fall seven times,", "stand up eight.", hidden, "x", "alone"}),
       "KV9LOGON.DAT:1: 100.00% of the day (86400 seconds), " + allSeeds() +
           ": Fall seven times,\n"
           "KV9LOGON.DAT:3: never shown: its first line starts with five spaces\n"
           "KV9LOGON.DAT:5: never shown: a last line without its partner\n"
           "KV9LOGON.DAT: 2 quotations, 1 drawn at some time of day and 1" +
           kTail},
      {"the glyphs of the bytes, trailing blanks dropped",
       quoteFile({std::string("\x01 caf\x82 \x1B[2J\0", 12), "second"}),
       "KV9LOGON.DAT:1: 100.00% of the day (86400 seconds), " + allSeeds() +
           ": \u263A caf\u00E9 \u2190[2J\u2400\n"
           "KV9LOGON.DAT: 1 quotation, 1 drawn at some time of day and 0" +
           kTail},
      {"every pair hidden", quoteFile({hidden, "a", hidden, "b"}),
       "KV9LOGON.DAT:1-4: never shown (2 quotations): their first lines start with five "
       "spaces\n"
       "KV9LOGON.DAT: no quotation can be shown: at every time of day quoteshow shows error "
       "62\n"
       "KV9LOGON.DAT: 2 quotations, 0 drawn at some time of day and 2" +
           kTail},
      {"one line", quoteFile({"alone"}),
       "KV9LOGON.DAT: holds no whole pair of lines: at every time of day quoteshow shows error "
       "62\n"},
      {"empty", "",
       "KV9LOGON.DAT: holds no whole pair of lines: at every time of day quoteshow shows error "
       "62\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(drawsListing(whole(c.file)), c.listing) << c.what;
}

TEST(Draws, ALongFileHasEverySeedOnOneRowAndTheLinesBeyondTheLimitNamed) {
  const std::string file = numbered(32003, {5, 7});
  const Rows rows = rowsOf(drawsListing(whole(file)));
  EXPECT_EQ(rows.seeds.size(), 142U);
  EXPECT_EQ(rows.seedMentions, 142);
  EXPECT_EQ(rows.seconds, kSecondsADay);
  EXPECT_EQ(static_cast<std::uint64_t>(rows.drawnRows), countDrawn(whole(file)).drawn);
  EXPECT_EQ(countDrawn(whole(file)).quotations, 16001U);
  ASSERT_GE(rows.others.size(), 2U);
  EXPECT_EQ(rows.others[rows.others.size() - 2],
            "KV9LOGON.DAT:32001-32003: never shown: beyond line 32000, the last "
            "that the draw reaches");
  EXPECT_EQ(rows.others.back(),
            "KV9LOGON.DAT: 16001 quotations, " + std::to_string(rows.drawnRows) +
                " drawn at some time of day and " + std::to_string(16001 - rows.drawnRows) +
                kTail.substr(0, kTail.size() - 1));
  const std::string hidden =
      "KV9LOGON.DAT:5-8: never shown (2 quotations): their first lines start "
      "with five spaces";
  EXPECT_NE(std::find(rows.others.begin(), rows.others.end(), hidden), rows.others.end());
}

// Where chance finds no pair that can be shown in all the draws it has,
// quoteshow shows the first one there is, and the listing says at which
// seeds. On a file near 2 GiB whose one pair that can be shown is its
// first, a draw lands on it by chance about once in 26 million: seed 0,
// whose first fraction is 0, and hardly another.
TEST(Draws, SeedsWhoseDrawsFindNothingByChanceAreNamed) {
  const std::string head = numbered(4, {3});
  const DrawnFile file{0x7FFFFFF0U, head};  // nothing beyond the head is read
  const SeedDraws draws = drawEverySeed(file);
  EXPECT_EQ(draws.bySeed[0].settled, Settled::ByChance);
  int fallBack = 0;
  for (const quoteshow::DrawOutcome& d : draws.bySeed) {
    EXPECT_EQ(d.firstLine, 1);
    fallBack += d.settled == Settled::FirstShowable ? 1 : 0;
  }
  EXPECT_GE(fallBack, 130);
  const std::string listing = drawsListing(file);
  const std::string named = "KV9LOGON.DAT:1: at seeds 1 2 ";
  EXPECT_NE(listing.find(named), std::string::npos) << listing;
  EXPECT_NE(listing.find(" the draw finds no quotation by chance, and quoteshow shows this one, "
                         "the first that can be shown\n"),
            std::string::npos);
  EXPECT_NE(listing.find("KV9LOGON.DAT:1: 100.00% of the day (86400 seconds)"), std::string::npos);
}

TEST(Draws, AFileOf2GiBOrMoreIsError6AtEveryTime) {
  const std::string head = numbered(2);
  const DrawnFile file{0x80000000U, head};
  EXPECT_EQ(drawsListing(file),
            "KV9LOGON.DAT: 2 GiB or longer, more than quoteshow counts: at every time of day it "
            "shows error 6\n");
  EXPECT_EQ(countDrawn(file).drawn, 0U);
}

class DrawsRun : public rt::test::InTempDir {
 protected:
  struct Ended {
    int exitCode = -1;
    std::string output;
    std::string errors;
  };
  static Ended run() {
    rt::TestPlatform os;
    Ended ended;
    ended.exitCode = listDraws(os);
    ended.output = os.output;
    ended.errors = os.errorOutput;
    return ended;
  }
};

TEST_F(DrawsRun, ListsTheQuoteFileHereAndChangesNothing) {
  const std::string file = quoteFile({"Fall seven times,", "stand up eight."});
  writeFile("KV9LOGON.DAT", file);
  const Ended ended = run();
  EXPECT_EQ(ended.exitCode, 0);
  EXPECT_EQ(ended.output, drawsListing(whole(file)));
  EXPECT_EQ(ended.errors, "");
  EXPECT_EQ(rt::test::readFile("KV9LOGON.DAT"), file);
  EXPECT_EQ(rt::test::namesIn("."), std::vector<std::string>{"KV9LOGON.DAT"});
}

TEST_F(DrawsRun, AMissingQuoteFileIsNamedAndNotMade) {
  const Ended ended = run();
  EXPECT_EQ(ended.exitCode, 1);
  EXPECT_EQ(ended.output, "");
  EXPECT_EQ(ended.errors,
            "quoteprep: there is no KV9LOGON.DAT here, so quoteshow would make it empty and show "
            "error 62 at every time of day; make it with: quoteprep --import FILE\n");
  EXPECT_TRUE(rt::test::namesIn(".").empty());
}

TEST_F(DrawsRun, ReadsNoFurtherThanTheDrawReaches) {
  // A long file's lines beyond the limit count only by its length.
  writeFile("KV9LOGON.DAT", numbered(32002));
  rt::TestPlatform os;
  const ReadQuoteFile file = readForDraws(os);
  EXPECT_EQ(file.length, 32002U * 81U);
  EXPECT_EQ(file.head.size(), 32000U * 81U);
}

// What --check adds: only for a file in the prepared layout, where the
// records quoteshow reads are its lines, and only where the time of day
// leaves out a quotation that could be shown.
TEST_F(DrawsRun, TheCheckNotesHowManyTheTimeOfDayLeavesOut) {
  const struct {
    const char* what;
    std::string file;
    std::string note;
  } cases[] = {
      {"one hidden, the other drawn", quoteFile({"a", "b", "     c", "d"}), ""},
      {"more than the seeds draw", numbered(400),
       "KV9LOGON.DAT: note: the time of day draws only " +
           std::to_string(countDrawn(whole(numbered(400))).drawn) +
           " of the 200 quotations that can be shown, as its seed (hours + minutes + seconds) "
           "takes 142 values; quoteprep --draws lists which\n"},
      {"not prepared", std::string(400, 'x') + "\r\n", ""},
      {"no line", "", ""},
  };
  for (const auto& c : cases) {
    writeFile("KV9LOGON.DAT", c.file);
    rt::TestPlatform os;
    EXPECT_EQ(drawnNote(os), c.note) << c.what;
  }
}

TEST(Draws, CountsWhatCouldBeShownAndWhatIsDrawn) {
  const struct {
    const char* what;
    std::string file;
    std::uint64_t quotations, showable, drawn;
  } cases[] = {
      {"one pair", numbered(2), 1, 1, 1},
      {"a hidden pair and a last line alone", numbered(5, {3}), 2, 1, 1},
      {"all hidden", numbered(4, {1, 3}), 2, 0, 0},
      {"beyond the limit", numbered(32004), 16002, 16000,
       static_cast<std::uint64_t>(rowsOf(drawsListing(whole(numbered(32004)))).drawnRows)},
  };
  for (const auto& c : cases) {
    const DrawnCount count = countDrawn(whole(c.file));
    EXPECT_EQ(count.quotations, c.quotations) << c.what;
    EXPECT_EQ(count.showable, c.showable) << c.what;
    EXPECT_EQ(count.drawn, c.drawn) << c.what;
  }
  // Where no pair can be shown the listing says so without drawing: the
  // draw itself, run in full, ends so too.
  const std::string hidden = numbered(4, {1, 3});
  rt::Rng rng;
  rt::seedRandom(rng, 7);
  const quoteshow::DrawOutcome inFull =
      quoteshow::drawFrom(rng, static_cast<std::int32_t>(hidden.size()), [&](std::int32_t r) {
        return !rt::quote_layout::startsWithFiveSpaces(
            std::string_view(hidden).substr(static_cast<std::size_t>(r - 1) * 81, 79));
      });
  EXPECT_EQ(inFull.settled, Settled::NoneShowable);
  EXPECT_EQ(drawEverySeed(whole(hidden)).bySeed[7].settled, Settled::NoneShowable);
  // 400 lines: more quotations than seeds.
  EXPECT_LE(countDrawn(whole(numbered(400))).drawn, 142U);
  EXPECT_EQ(drawnSummary({3, 2, 2}), "");
  EXPECT_EQ(drawnSummary({200, 200, 120}),
            "; the time of day draws only 120 of the 200 that can be shown (quoteprep --draws "
            "lists which)");
}

}  // namespace
}  // namespace quoteprep
