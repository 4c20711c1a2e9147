#include "quoteshow/draw.h"

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/numbers.h"
#include "runtime/random.h"
#include "runtime/testing/test_platform.h"
#include "runtime/testing/test_support.h"
#include "runtime/text.h"

namespace quoteshow {
namespace {

using rt::test::exists;
using rt::test::readFile;
using rt::test::writeFile;

// A quote file of `count` records, "line k" for record k; the lines in
// `blank` start with five spaces.
std::string numberedFile(int count, const std::set<int>& blank = {}) {
  std::vector<std::string> lines = rt::test::numberedLines(count);
  for (const int k : blank) lines[static_cast<std::size_t>(k - 1)].insert(0, "     ");
  return rt::test::quoteFile(lines);
}

std::string line(int k) {
  return rt::test::padded("line " + std::to_string(k));
}

class DrawTest : public rt::test::InTempDir {
 protected:
  QuotePair drawAt(int hours, int minutes, int seconds) {
    os.time = {hours, minutes, seconds, 0};
    rt::Program program(os);
    QuotePair pair = drawQuotePair(program);
    EXPECT_TRUE(program.channels.empty());
    return pair;
  }
  int errorAt(int hours, int minutes, int seconds) {
    return rt::test::errorOf([&] { drawAt(hours, minutes, seconds); });
  }

  rt::TestPlatform os;
};

TEST_F(DrawTest, PairsForFixedTimes) {
  struct Case {
    const char* what;
    std::string file;
    int hours, minutes, seconds;
    int first;  // the expected pair is first, first + 1
  };
  const Case cases[] = {
      {"seed 0 always draws 1 first", numberedFile(40), 0, 0, 0, 1},
      {"seed 60, line 1 blank", numberedFile(40, {1}), 10, 20, 30, 23},
      {"the same sum, the same seed", numberedFile(40, {1}), 20, 10, 30, 23},
      {"seed 141, line 1 blank", numberedFile(40, {1}), 23, 59, 59, 25},
      {"odd count: 7 has no second line", numberedFile(7, {1}), 0, 0, 0, 5},
      {"fractional count used unchanged", numberedFile(10, {1, 5}) + std::string(40, 'x'), 0, 30,
       30, 3},
      {"whole count", numberedFile(10, {1, 5}) + "x", 0, 30, 30, 7},
      {"all first lines blank but one", numberedFile(20, {1, 3, 5, 7, 9, 11, 15, 17, 19}), 23, 59,
       59, 13},
      {"four spaces are not blank", "    " + numberedFile(2).substr(5), 0, 0, 0, 1},
  };
  for (const Case& c : cases) {
    writeFile("KV9LOGON.DAT", c.file);
    const QuotePair pair = drawAt(c.hours, c.minutes, c.seconds);
    const std::string at = c.file.substr(static_cast<std::size_t>(c.first - 1) * 81, 79);
    EXPECT_EQ(pair.first, at) << c.what;
    EXPECT_EQ(pair.second, c.file.substr(static_cast<std::size_t>(c.first) * 81, 79)) << c.what;
    EXPECT_EQ(readFile("KV9LOGON.DAT"), c.file) << c.what << ": the draw writes nothing";
  }
}

// The first record the draw takes on a file of `length` bytes whose first
// lines are none blank, with every number drawn computed in full.
int drawnInFull(std::int64_t length, int seed) {
  rt::Rng rng;
  rt::seedRandom(rng, seed);
  const rt::Single lessOne = rt::storeSingle(rt::Extended{static_cast<rt::Extended>(length)} - 1);
  const rt::Extended span = rt::storeSingle(rt::Extended{lessOne} / 81);
  const std::int64_t whole = (length + 2) / 81;
  for (int draw = 0; draw < 65536; ++draw) {
    const rt::Single r = rt::storeSingle(rt::intPart(span * rt::nextFraction(rng) + 1));
    if (r > 32000 || static_cast<int>(r) % 2 == 0 || rt::Extended{r} + 1 > whole) continue;
    return static_cast<int>(r);
  }
  return 1;
}

TEST_F(DrawTest, LongFilesDrawWhatEveryDrawComputedInFullGives) {
  // Numbered lines where a pair can be shown, nothing (zero bytes) beyond:
  // most numbers drawn lie beyond the limit and are never looked at.
  const std::string lines = numberedFile(32001);
  for (const std::int64_t length : {std::int64_t{32001} * 81, std::int64_t{100} << 20,
                                    std::int64_t{1} << 30, std::int64_t{0x7FFFFFFF}}) {
    writeFile("KV9LOGON.DAT", lines);
    ASSERT_EQ(::truncate("KV9LOGON.DAT", length), 0);
    for (int seed = 0; seed <= 141; ++seed) {
      const int hours = std::min(seed, 23);
      const int minutes = std::min(seed - hours, 59);
      const int expected = drawnInFull(length, seed);
      ASSERT_EQ(drawAt(hours, minutes, seed - hours - minutes).first, line(expected))
          << "length " << length << ", seed " << seed;
    }
  }
}

TEST(DrawParity, TheUnitsDigitOfTheTextOfEveryNumberPastTheLimitTest) {
  // The draw tests the parity of r where the program tests the last
  // character of numberToText(r): the same for every r that gets there.
  for (int r = 1; r <= 32000; ++r) {
    const char last = rt::rightPart(rt::numberToText(r), 1).at(0);
    const bool evenDigit = last == '0' || last == '2' || last == '4' || last == '6' || last == '8';
    ASSERT_EQ(evenDigit, r % 2 == 0) << r;
  }
}

TEST_F(DrawTest, HundredthsRoundTheSecondsUp) {
  writeFile("KV9LOGON.DAT", numberedFile(40, {1}));
  os.time = {10, 20, 29, 50};  // reads as 10:20:30, seed 60
  rt::Program program(os);
  EXPECT_EQ(drawQuotePair(program).first, line(23));
}

TEST_F(DrawTest, FilesWithoutAWholePairRaise62) {
  EXPECT_EQ(errorAt(0, 0, 0), 62);  // missing: created empty
  EXPECT_TRUE(exists("KV9LOGON.DAT"));
  EXPECT_EQ(readFile("KV9LOGON.DAT"), "");

  writeFile("KV9LOGON.DAT", numberedFile(1));
  EXPECT_EQ(errorAt(0, 0, 0), 62);
  // The second line's 79 text bytes must all be there.
  writeFile("KV9LOGON.DAT", numberedFile(2).substr(0, 81 + 78));
  EXPECT_EQ(errorAt(0, 0, 0), 62);
  writeFile("KV9LOGON.DAT", numberedFile(2).substr(0, 81 + 79));
  EXPECT_EQ(drawAt(0, 0, 0).second, line(2));
}

TEST_F(DrawTest, LengthsNearTheLimitDrawAsTheirNeighbours) {
  // Near 2^31 - 1 bytes the span is the same single-precision number for
  // all three lengths, so the same pair must come; the lengths themselves
  // plus 2 do not fit in 32 bits. The tail of the file is sparse.
  const std::string head = numberedFile(32002);
  std::string first;
  for (const std::int64_t length : {2147483645LL, 2147483646LL, 2147483647LL}) {
    writeFile("KV9LOGON.DAT", head);
    ASSERT_EQ(::truncate("KV9LOGON.DAT", static_cast<off_t>(length)), 0);
    const QuotePair pair = drawAt(1, 2, 3);
    if (first.empty()) first = pair.first;
    EXPECT_EQ(pair.first, first) << length;
    EXPECT_EQ(pair.first.substr(0, 5), "line ") << length;
  }
}

TEST_F(DrawTest, EndsWhenChanceCannotFindThePair) {
  // Only the last pair that can ever be shown has a first line to show.
  std::set<int> blank;
  for (int k = 1; k < 31999; k += 2) blank.insert(k);
  writeFile("KV9LOGON.DAT", numberedFile(32004, blank));
  const QuotePair pair = drawAt(12, 0, 0);
  EXPECT_EQ(pair.first, line(31999));
  EXPECT_EQ(pair.second, line(32000));

  blank.insert(31999);  // now nothing can be shown; 32001 lies beyond reach
  writeFile("KV9LOGON.DAT", numberedFile(32004, blank));
  EXPECT_EQ(errorAt(12, 0, 0), 62);
}

TEST_F(DrawTest, ReadFailureIsRaisedAndTheChannelStaysOpen) {
  writeFile("KV9LOGON.DAT", numberedFile(4));
  os.time = {0, 0, 0, 0};
  rt::Program program(os);
  os.failOperation(4, EIO);  // after the lock, the open and the length: the first record read
  try {
    drawQuotePair(program);
    ADD_FAILURE() << "no error";
  } catch (const rt::RunError& e) {
    EXPECT_EQ(e.number(), 72);
  }
  EXPECT_EQ(os.operationLog.back(), "readAt");
  EXPECT_NE(program.channels.find(1), nullptr);  // the end of the program closes it
}

}  // namespace
}  // namespace quoteshow
