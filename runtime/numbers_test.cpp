#include "runtime/numbers.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/testing/test_support.h"

namespace rt {
namespace {

constexpr Extended kInfinity = std::numeric_limits<Extended>::infinity();
constexpr Extended kNaN = std::numeric_limits<Extended>::quiet_NaN();

using testing::errorOf;

// --- Stores and whole numbers ----------------------------------------------

TEST(NumberStoreSingle, RoundsToNearestEvenAndRefusesWhatDoesNotFit) {
  constexpr Extended kTieWithInfinity = 0x1p128L - 0x1p103L;
  struct Case {
    Extended x;
    Single stored;
    int error;
  };
  const Case cases[] = {
      {1.5L, 1.5F, 0},
      {0.1L, 0.1F, 0},
      {1 + 0x1p-24L, 1.0F, 0},                     // a tie goes to the even neighbour...
      {1 + 3 * 0x1p-24L, 1 + 0x1p-22F, 0},         // ...up as well as down
      {1 + 0x1p-24L + 0x1p-60L, 1 + 0x1p-23F, 0},  // just above the tie
      {-2.5L, -2.5F, 0},
      {kTieWithInfinity - 0x1p64L, std::numeric_limits<Single>::max(), 0},
      {kTieWithInfinity, 0, 6},
      {-kTieWithInfinity, 0, 6},
      {1e39L, 0, 6},
      {kInfinity, 0, 6},
      {-kInfinity, 0, 6},
      {kNaN, 0, 5},
      {0x1p-149L, std::numeric_limits<Single>::denorm_min(), 0},  // too small: subnormal...
      {0x1p-150L, 0, 0},                                          // ...or zero, never an error
      {0x1p-150L + 0x1p-200L, std::numeric_limits<Single>::denorm_min(), 0},
      {1e-4000L, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "x = " << c.x);
    if (c.error == 0) {
      EXPECT_EQ(storeSingle(c.x), c.stored);
    } else {
      EXPECT_EQ(errorOf([&] { storeSingle(c.x); }), c.error);
    }
  }
}

TEST(NumberToWhole32, RoundsToNearestEvenWithinTheSignedRange) {
  struct Case {
    Extended x;
    std::int32_t whole;
    int error;
  };
  const Case cases[] = {
      {2.5L, 2, 0},
      {3.5L, 4, 0},
      {-2.5L, -2, 0},
      {-3.5L, -4, 0},
      {2.4L, 2, 0},
      {2.6L, 3, 0},
      {-0.4L, 0, 0},
      {31999, 31999, 0},
      {2147483647.4L, 2147483647, 0},
      {2147483647.5L, 0, 6},                 // rounds to 2^31
      {-2147483648.5L, -2147483647 - 1, 0},  // rounds to the even -2^31
      {-2147483648.6L, 0, 6},
      {1e10L, 0, 6},
      {kInfinity, 0, 6},
      {kNaN, 0, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "x = " << c.x);
    if (c.error == 0) {
      EXPECT_EQ(toWhole32(c.x), c.whole);
    } else {
      EXPECT_EQ(errorOf([&] { toWhole32(c.x); }), c.error);
    }
  }
}

TEST(NumberIntPart, RoundsTowardMinusInfinity) {
  const std::pair<Extended, Extended> cases[] = {
      {2.7L, 2},
      {5, 5},
      {3, 3},
      {-0.5L, -1},
      {-2.5L, -3},
      {1 - 0x1p-31L, 0},
      {32000 * (1 - 0x1p-31L) + 1, 32000},
      {-1e-4940L, -1},
      {0x1p63L + 2, 0x1p63L + 2},  // already whole
      {-0x1p70L, -0x1p70L},
  };
  for (const auto& [x, whole] : cases) EXPECT_EQ(intPart(x), whole) << "x = " << x;

  // The same as floor to the last bit, the sign of a zero included: halves
  // (where rounding to nearest meets the step down), the edge of 2^62, and
  // values of every size.
  std::vector<Extended> values = {0.0L,
                                  -0.0L,
                                  0.5L,
                                  -0.5L,
                                  1.5L,
                                  -1.5L,
                                  2.5L,
                                  -2.5L,
                                  0x1p62L,
                                  -0x1p62L,
                                  0x1p62L - 0.5L,
                                  -(0x1p62L - 0.5L),
                                  0x1p61L + 0.5L,
                                  -(0x1p61L + 0.5L),
                                  1e-4940L,
                                  -1e-4940L,
                                  std::numeric_limits<Extended>::infinity(),
                                  -std::numeric_limits<Extended>::infinity()};
  std::uint64_t state = 88172645463325252ULL;
  for (int i = 0; i < 200000; ++i) {
    state ^= state << 13U;
    state ^= state >> 7U;
    state ^= state << 17U;
    const int exponent = static_cast<int>(state % 140) - 70;
    const Extended x = std::ldexp(static_cast<Extended>(state >> 11U) / 0x1p53L, exponent);
    values.push_back((state & 1U) != 0 ? -x : x);
    values.push_back(std::round(values.back() * 2) / 2);  // a whole number or a half
  }
  for (const Extended x : values) {
    const Extended expected = std::floor(x);
    const Extended got = intPart(x);
    ASSERT_TRUE(got == expected && std::signbit(got) == std::signbit(expected)) << "x = " << x;
  }
  EXPECT_TRUE(std::isnan(intPart(std::numeric_limits<Extended>::quiet_NaN())));
}

// --- Text to number --------------------------------------------------------

struct Reading {
  std::string text;
  Extended value;
};

void expectReadings(const std::vector<Reading>& cases) {
  for (const Reading& c : cases) {
    EXPECT_EQ(textToNumber(c.text), c.value) << "text [" << c.text << "]";
  }
}

TEST(NumberTextToNumber, ReadsDecimalsUpToTheFirstCharacterThatDoesNotFit) {
  expectReadings({
      {"07", 7},
      {"08", 8},
      {"09", 9},
      {"00", 0},
      {"59", 59},
      {"  12", 12},
      {"\t\n 12", 12},
      {"\r12", 0},  // only blanks, tabs and line feeds are skipped
      {"12:34", 12},
      {"1 2", 1},
      {"1,5", 1},
      {"1.2.3", 1.2L},
      {"--1", 0},
      {"-3.5", -3.5L},
      {"+7", 7},
      {".5", 0.5L},
      {"-.25", -0.25L},
      {"0.000123", 0.000123L},
      {"123.45", 123.45L},
      {"1E3", 1000},
      {"1e3", 1000},
      {"2.5D-1", 0.25L},
      {"2.5d+1", 25},
      {"5E", 5},
      {"5E+", 5},
      {"5E-", 5},
      {"1E 3", 1},
      {"1.5E1x", 15},
      {"", 0},
      {"abc", 0},
      {".", 0},
      {"E5", 0},
      {"0.0E9999", 0},
  });
}

TEST(NumberTextToNumber, ASignAloneGivesZero) {
  for (const char* t : {"-", "+", "-.", "-0"}) {
    const Extended v = textToNumber(t);
    EXPECT_EQ(v, 0) << t;
    EXPECT_EQ(numberToText(v), " 0") << t;
  }
}

TEST(NumberTextToNumber, CutsDigitsBeyondThe18thButKeepsTheirMagnitude) {
  const std::string manyZeros(10000, '0');
  expectReadings({
      {"1" + std::string(21, '0'), 1e21L},
      {"123456789012345678901234567890", 123456789012345678e12L},
      {"0.00000001234567890123456789", 1.23456789012345678e-8L},
      {"1.99999999999999999999", 1.99999999999999999L},  // cut, not rounded up to 2
      // The exponent stops at 9999, so 10001 digits before the point still count.
      {"1" + manyZeros + "E-99999", 10},
      {"0." + manyZeros + "1E+99999", 0.01L},
  });
}

TEST(NumberTextToNumber, PowersOfTenAreRoundedOnce) {
  for (int n = 0; n <= 4931; ++n) {
    const std::string t = "1E" + std::to_string(n);
    ASSERT_EQ(textToNumber(t), std::strtold(t.c_str(), nullptr)) << t;
  }
}

TEST(NumberTextToNumber, MagnitudesAtTheEndsOfTheRange) {
  constexpr Extended k2To127 = 0x1p127L;
  expectReadings({
      {"1E4932", k2To127},  // magnitude 4933: 2^127, although 1E4932 would fit
      {"10E4931", k2To127},
      {"-1E4932", -k2To127},
      {"1E99999999", k2To127},
      {"1E-4934", 0},  // magnitude -4933 and below: 0
      {"0.01E-4932", 0},
      {"1E-99999", 0},
  });
  EXPECT_EQ(numberToText(textToNumber("1E5000")), " 1.701412E+38");

  // Just inside: the smallest magnitudes still come out, as subnormal numbers
  // close to the exact value, not as 0.
  for (const char* t : {"1E-4932", "1E-4933", "0.1E-4932", "123456789012345678E-4950"}) {
    const Extended v = textToNumber(t);
    const Extended exact = std::strtold(t, nullptr);
    EXPECT_GT(v, 0) << t;
    EXPECT_LT(std::fabs(v / exact - 1), 1e-15L) << t;
  }
}

TEST(NumberTextToNumber, ReadsThePrefixedForm) {
  expectReadings({
      {"&HFF", 255},      {"&hff", 255},
      {"&H7FFF", 32767},  {"&HFFFF", -1},
      {"&H8000", -32768}, {"&H00000000FF", 255},
      {"&H10000", 0},     {"&HFFFFF", 0},
      {"&H1Z", 1},        {"&HG", 0},
      {"&H", 0},          {"&", 0},
      {"&17", 15},        {"&O17", 15},
      {"&o17", 15},       {"&Q17", 15},
      {"&q17", 15},       {"&177777", -1},
      {"&200000", 0},     {"&8", 0},
      {"&78", 7},         {"&B101", 5},
      {"&b101", 5},       {"&B102", 2},
      {"&B2", 0},         {"  &H10", 16},
      {"-&H10", 0},  // a sign before & is a decimal without digits
  });
}

// --- Number to text --------------------------------------------------------

TEST(NumberToText, ShowsSevenSignificantDigits) {
  const std::pair<Extended, const char*> cases[] = {
      {0, " 0"},
      {-0.0L, " 0"},
      {7, " 7"},
      {-7, "-7"},
      {10, " 10"},
      {32000, " 32000"},
      {9999999, " 9999999"},
      {1e7L, " 1E+7"},
      {12345678, " 1.234568E+7"},
      {-12345678, "-1.234568E+7"},
      {12345670, " 1.234567E+7"},
      {12345678901.0L, " 1.234568E+10"},
      {123456.7L, " 123456.7"},
      {123456.7F, " 123456.7"},
      {12.5L, " 12.5"},
      {1.5L, " 1.5"},
      {0.5L, " .5"},
      {-0.25L, "-.25"},
      {0.1L, " .1"},
      {0.1F, " .1"},
      {1.0L / 3, " .3333333"},
      {1.0F / 3, " .3333333"},
      {2.0L / 3, " .6666667"},
      {0.1234567L, " .1234567"},
      {0.01234567L, " 1.234567E-2"},
      {0.012L, " .012"},
      {1.25e-5L, " .0000125"},
      {1.255e-5L, " 1.255E-5"},
      {0.0000001L, " .0000001"},
      {0.00000012L, " 1.2E-7"},
      {0.00000001L, " 1E-8"},
      {3.4e38L, " 3.4E+38"},
      {3.4e38F, " 3.4E+38"},
      {std::numeric_limits<Extended>::max(), " 1.189731E+4932"},
      {-std::numeric_limits<Extended>::denorm_min(), "-3.6452E-4951"},
  };
  for (const auto& [x, text] : cases) EXPECT_EQ(numberToText(x), text) << "x = " << x;
}

TEST(NumberToText, RoundsOnTheEighthDigitOfEighteen) {
  const std::pair<Extended, const char*> cases[] = {
      {1234566.5L, " 1234567"},  // 5 rounds up
      {1234567.5L, " 1234568"},
      {1234567.4999L, " 1234567"},
      {9999999.5L, " 1E+7"},  // the carry runs through every digit
      {99999995, " 1E+8"},
      {0.99999995L, " 1"},
      // Below the half, but 18 digits make it ...6500000000: up.
      {1234566.5L - 0x1p-43L, " 1234567"},
      // Far enough below the half to stay ...64999999999 in 18 digits: down.
      {1234566.5L - 0x1p-36L, " 1234566"},
  };
  for (const auto& [x, text] : cases) EXPECT_EQ(numberToText(x), text) << "x = " << x;
}

TEST(NumberToText, WholeNumbersUpTo32000AreASpaceAndTheirDigits) {
  for (int k = 1; k <= 32000; ++k) {
    // Appended, not " " + temporary: GCC 12 at -O3 sees a false overlap there (-Wrestrict).
    std::string expected = " ";
    expected += std::to_string(k);
    ASSERT_EQ(numberToText(k), expected);
  }
}

TEST(NumberToText, InfiniteOrNotANumberIsError6) {
  for (const Extended x : {kInfinity, -kInfinity, kNaN}) {
    EXPECT_EQ(errorOf([&] { numberToText(x); }), 6) << x;
  }
}

}  // namespace
}  // namespace rt
