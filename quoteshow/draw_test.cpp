#include "quoteshow/draw.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/numbers.h"
#include "runtime/random.h"
#include "runtime/testing/platform_wrapper.h"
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
  // A time of day whose hours, minutes and seconds add up to `seed`.
  QuotePair drawAtSeed(int seed) {
    const int hours = std::min(seed, 23);
    const int minutes = std::min(seed - hours, 59);
    return drawAt(hours, minutes, seed - hours - minutes);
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

// A second, plain implementation of the draw, written from its rules and
// sharing no code or formula with the draw: the generator on 32-bit
// integers, the span times the fraction in exact integer arithmetic, a
// record's presence by where its text ends, and the lines looked at in the
// file's bytes (zeros from the end of `bytes` up to `length`, as a sparse
// file reads).
namespace oracle {

// The generator's state after seeding with a whole number: the bits of its
// single-precision form.
std::uint32_t seeded(int seed) {
  return std::bit_cast<std::uint32_t>(static_cast<float>(seed));
}

std::uint32_t stepped(std::uint32_t state) {
  return state * 134775813U + 1U;
}

// The line count: (length - 1) / 81 in single precision. The quotient is
// rounded twice (to double, then to float), which gives the nearest float
// all the same: the binary digits of k / 81 repeat with no run of more than
// six equal bits, so no quotient lies near enough to a tie between floats.
float spanOf(std::int64_t length) {
  const auto lessOne = static_cast<float>(length - 1);
  return static_cast<float>(static_cast<double>(lessOne) / 81.0);
}

// floor(span * numerator / 2^31) + 1, exactly: span is m * 2^(e - 24) with
// m of 24 bits, so the product is m * numerator, below 2^55, over 2^(55 - e).
std::int64_t drawn(float span, std::uint32_t numerator) {
  int exponent = 0;
  const float fraction = std::frexp(span, &exponent);
  const auto mantissa = static_cast<std::uint64_t>(std::ldexp(fraction, 24));
  const int shift = 55 - exponent;
  if (shift >= 64) return 1;
  EXPECT_GT(shift, 0) << "a span beyond any quote file's";
  return static_cast<std::int64_t>((mantissa * numerator) >> shift) + 1;
}

// Whether record k's 79 text bytes all lie within the file.
bool present(std::int64_t length, std::int64_t k) {
  return (k - 1) * 81 + 79 <= length;
}

bool startsBlank(const std::string& bytes, std::int64_t k) {
  const auto at = static_cast<std::size_t>((k - 1) * 81);
  return at + 5 <= bytes.size() && bytes.compare(at, 5, "     ") == 0;
}

// The first record of the pair shown at `seed`, or 0 when none can be
// (error 62): draws while chance may find one, 65536 of them, then the
// first pair that can be shown, up to the last that can ever be drawn.
std::int64_t pairShown(const std::string& bytes, std::int64_t length, int seed) {
  if (!present(length, 2)) return 0;
  const float span = spanOf(length);
  std::uint32_t state = seeded(seed);
  for (int draw = 0; draw < 65536; ++draw) {
    state = stepped(state);
    const std::int64_t r = drawn(span, state >> 1U);
    if (r > 32000 || r % 2 == 0 || !present(length, r + 1) || startsBlank(bytes, r)) continue;
    return r;
  }
  for (std::int64_t r = 1; r <= 31999 && present(length, r + 1); r += 2) {
    if (!startsBlank(bytes, r)) return r;
  }
  return 0;
}

// Record k's text as the file holds it.
std::string textOf(const std::string& bytes, std::int64_t k) {
  std::string text(79, '\0');
  const auto at = static_cast<std::size_t>((k - 1) * 81);
  if (at < bytes.size()) {
    const std::size_t there = std::min<std::size_t>(79, bytes.size() - at);
    text.replace(0, there, bytes, at, there);
  }
  return text;
}

}  // namespace oracle

// The oracle's generator gives the states and fractions published for it.
TEST(DrawOracle, ItsGeneratorGivesThePublishedStates) {
  struct Case {
    std::uint32_t seededState;
    std::array<std::uint32_t, 3> draws;
  };
  const std::pair<int, Case> seeds[] = {
      {0, {0x00000000, {0x00000001, 0x08088406, 0xDC6DAC1F}}},
      {1, {0x3F800000, {0x3D800001, 0x3B888406, 0xDDEDAC1F}}},
      {60, {0x42700000, {0x0C300001, 0x04F88406, 0x8D1DAC1F}}},
      {141, {0x430D0000, {0x03410001, 0x9C4D8406, 0x55C6AC1F}}},
  };
  for (const auto& [seed, c] : seeds) {
    std::uint32_t state = oracle::seeded(seed);
    EXPECT_EQ(state, c.seededState) << seed;
    for (const std::uint32_t next : c.draws) EXPECT_EQ(state = oracle::stepped(state), next);
  }
  std::uint32_t start = 0xFFFFFFFFU;
  for (const std::uint32_t next : {0xF7F77BFCU, 0x33A35BEDU, 0x84FEFFA2U}) {
    EXPECT_EQ(start = oracle::stepped(start), next);
  }
  // 0.240234375, exactly: seed 1's first fraction draws 10 from 40 lines.
  EXPECT_EQ(oracle::drawn(40.0F, 0x3D800001U >> 1U), 10);
}

// Every seed on each file: the draw shows what the oracle computes, or
// error 62 where it finds nothing to show.
TEST_F(DrawTest, EverySeedShowsThePairTheOracleComputes) {
  std::set<int> allButLast;
  for (int k = 1; k < 31999; k += 2) allButLast.insert(k);
  const struct {
    const char* what;
    std::string file;
  } cases[] = {
      {"40 lines, the first blank", numberedFile(40, {1})},
      {"7 lines: the last has no partner", numberedFile(7, {1})},
      {"a fractional count", numberedFile(10, {1, 5}) + std::string(40, 'x')},
      {"a whole count and a byte", numberedFile(10, {1, 5}) + "x"},
      {"only pair 13 can be shown", numberedFile(20, {1, 3, 5, 7, 9, 11, 15, 17, 19})},
      {"the second line cut short", numberedFile(4).substr(0, 3 * 81 + 78)},
      // Chance finds nothing, and the pairs left have no second line.
      {"3 records, the first pair blank", numberedFile(3, {1})},
      {"5 records, the pairs blank", numberedFile(5, {1, 3})},
      {"2 records and 78 bytes", numberedFile(3).substr(0, 2 * 81 + 78)},
      // Only the last pair that can ever be drawn: by chance or after it.
      {"only pair 31999 can be shown", numberedFile(32004, allButLast)},
  };
  for (const auto& c : cases) {
    writeFile("KV9LOGON.DAT", c.file);
    const auto length = static_cast<std::int64_t>(c.file.size());
    for (int seed = 0; seed <= 141; ++seed) {
      SCOPED_TRACE(std::string(c.what) + ", seed " + std::to_string(seed));
      const std::int64_t r = oracle::pairShown(c.file, length, seed);
      QuotePair pair;
      const int error = rt::test::errorOf([&] { pair = drawAtSeed(seed); });
      ASSERT_EQ(error, r == 0 ? 62 : 0);
      if (r == 0) continue;
      ASSERT_EQ(pair.first, oracle::textOf(c.file, r));
      ASSERT_EQ(pair.second, oracle::textOf(c.file, r + 1));
    }
  }
}

TEST_F(DrawTest, LongFilesDrawWhatTheOracleComputes) {
  // Numbered lines where a pair can be shown, nothing (zero bytes) beyond:
  // most numbers drawn lie beyond the limit and are never looked at.
  const std::string lines = numberedFile(32001);
  for (const std::int64_t length : {std::int64_t{32001} * 81, std::int64_t{100} << 20,
                                    std::int64_t{1} << 30, std::int64_t{0x7FFFFFFF}}) {
    writeFile("KV9LOGON.DAT", lines);
    ASSERT_EQ(::truncate("KV9LOGON.DAT", length), 0);
    for (int seed = 0; seed <= 141; ++seed) {
      const std::int64_t expected = oracle::pairShown(lines, length, seed);
      const QuotePair pair = drawAtSeed(seed);
      ASSERT_EQ(pair.first, oracle::textOf(lines, expected))
          << "length " << length << ", seed " << seed;
      ASSERT_EQ(pair.second, oracle::textOf(lines, expected + 1))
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

// A network file system where another host replaces the quote file: the
// second read of a record puts the new file under the name, and it and the
// next `staleReads` - 1 reads say the handle is stale.
class ReplacedOnAnotherHost final : public rt::PlatformWrapper {
 public:
  ReplacedOnAnotherHost(rt::Platform& target, int staleReads, int refusal = ESTALE)
      : rt::PlatformWrapper(target), staleReads_(staleReads), refusal_(refusal) {}
  int readAt(int fd, std::uint64_t offset, unsigned char* buffer, std::size_t count,
             std::size_t& got) override {
    ++reads;
    if (reads == 2) {
      EXPECT_EQ(std::rename("NEW.DAT", "KV9LOGON.DAT"), 0);
    }
    if (reads >= 2 && staleReads_ > 0) {
      --staleReads_;
      return refusal_;
    }
    return target().readAt(fd, offset, buffer, count, got);
  }
  int reads = 0;

 private:
  int staleReads_;
  int refusal_;
};

TEST_F(DrawTest, AStaleHandleDrawsAgainFromTheNewFileNeverAPairOfTwo) {
  // The old text is "line k", the new one "new k": at midnight the first
  // draw is record 1, so the first line is read from the old file and the
  // second's read meets the stale handle.
  std::vector<std::string> fresh;
  for (int k = 1; k <= 6; ++k) fresh.push_back("new " + std::to_string(k));
  os.time = {0, 0, 0, 0};
  // GlusterFS says ESTALE, or ENOENT for the file gone.
  for (const auto& [stale, refusal] : {std::pair{1, ESTALE}, {3, ESTALE}, {1, ENOENT}}) {
    SCOPED_TRACE(stale);
    writeFile("KV9LOGON.DAT", numberedFile(4));
    writeFile("NEW.DAT", rt::test::quoteFile(fresh));
    ReplacedOnAnotherHost network(os, stale, refusal);
    rt::Program program(network);
    const QuotePair pair = drawQuotePair(program);
    EXPECT_EQ(pair.first, rt::test::padded("new 1"));
    EXPECT_EQ(pair.second, rt::test::padded("new 2"));
    EXPECT_TRUE(program.channels.empty());
  }
  // A server that keeps saying so is failing: the login says so.
  writeFile("KV9LOGON.DAT", numberedFile(4));
  writeFile("NEW.DAT", rt::test::quoteFile(fresh));
  ReplacedOnAnotherHost failing(os, 100);
  rt::Program program(failing);
  EXPECT_EQ(rt::test::errorOf([&] { drawQuotePair(program); }), rt::err::kFileSystem);
}

// A client whose cache keeps the handle of the file replaced on another
// host: from the second read on, every read says it is stale until the
// directory is read, which takes in the server's names.
class CachedUntilListed final : public rt::PlatformWrapper {
 public:
  using rt::PlatformWrapper::PlatformWrapper;
  int readAt(int fd, std::uint64_t offset, unsigned char* buffer, std::size_t count,
             std::size_t& got) override {
    if (++reads == 2) {
      EXPECT_EQ(std::rename("NEW.DAT", "KV9LOGON.DAT"), 0);
      stale = true;
    }
    if (stale) return ESTALE;
    return target().readAt(fd, offset, buffer, count, got);
  }
  int listDirectory(const std::string& dir, std::vector<rt::DirEntry>& entries) override {
    stale = false;
    return target().listDirectory(dir, entries);
  }
  int reads = 0;
  bool stale = false;
};

TEST_F(DrawTest, AStaleReadHasTheNamesReadAgainBeforeTheDrawStartsAgain) {
  writeFile("KV9LOGON.DAT", numberedFile(4));
  writeFile("NEW.DAT", numberedFile(6));
  os.time = {0, 0, 0, 0};
  CachedUntilListed network(os);
  rt::Program program(network);
  const QuotePair pair = drawQuotePair(program);
  EXPECT_EQ(pair.first, line(1));
  EXPECT_EQ(pair.second, line(2));
}

// A client that holds the status a listing gave it of the work file just
// made, or half written, renamed into place since by another host's
// replace: that length, until the name is looked at with the server
// answering.
class ShortUntilLookedAtAfresh final : public rt::PlatformWrapper {
 public:
  ShortUntilLookedAtAfresh(rt::Platform& target, std::uint64_t shown)
      : rt::PlatformWrapper(target), shown_(shown) {}
  int fileInfo(int fd, rt::FileInfo& info) override {
    const int rc = target().fileInfo(fd, info);
    if (rc == 0 && stale_) info.size = shown_;
    return rc;
  }
  int size(int fd, std::uint64_t& bytes) override {
    const int rc = target().size(fd, bytes);
    if (rc == 0 && stale_) bytes = shown_;
    return rc;
  }
  void lookAfresh(const std::string& path) override {
    if (path == "KV9LOGON.DAT") stale_ = false;
    target().lookAfresh(path);
  }

 private:
  std::uint64_t shown_;
  bool stale_ = true;
};

TEST_F(DrawTest, AStatusShortOfAPairIsLookedAtAfreshBeforeTheLoginSaysSo) {
  os.time = {0, 0, 0, 0};
  for (const std::uint64_t shown : {std::uint64_t{0}, std::uint64_t{100}}) {
    SCOPED_TRACE(shown);
    writeFile("KV9LOGON.DAT", numberedFile(4));
    ShortUntilLookedAtAfresh network(os, shown);
    rt::Program program(network);
    const QuotePair pair = drawQuotePair(program);
    EXPECT_EQ(pair.first, line(1));
    EXPECT_EQ(pair.second, line(2));
    EXPECT_TRUE(program.channels.empty());
    // A file that is empty stays so.
    writeFile("KV9LOGON.DAT", "");
    EXPECT_EQ(rt::test::errorOf([&] { drawQuotePair(program); }), rt::err::kInputPastEnd);
  }
}

TEST_F(DrawTest, ReadFailureIsRaisedAndTheChannelStaysOpen) {
  writeFile("KV9LOGON.DAT", numberedFile(4));
  os.time = {0, 0, 0, 0};
  rt::Program program(os);
  // The calls are the open, the length, the first line's record and then
  // the second line's, which fails.
  os.failOperation(4, EIO);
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
