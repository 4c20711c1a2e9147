#include "runtime/numbers.h"

#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/testing/rounded_decimal.h"
#include "runtime/testing/test_support.h"

namespace rt {
namespace {

const Extended kInfinity = std::numeric_limits<Extended>::infinity();
const Extended kNaN = std::numeric_limits<Extended>::quiet_NaN();

using test::errorOf;

// Values are made in the format itself, from exact binary constants and
// decimal texts read with one rounding, never from long double literals:
// long double is the format only on x86.
Extended dec(const char* text) {
  return roundedDecimal<Extended>(text);
}

// --- Stores and whole numbers ----------------------------------------------

TEST(NumberStoreSingle, RoundsToNearestEvenAndRefusesWhatDoesNotFit) {
  const Extended kTieWithInfinity = 0x1p128 - 0x1p103;
  struct Case {
    Extended x;
    Single stored;
    int error;
  };
  const Case cases[] = {
      {1.5, 1.5F, 0},
      {dec("0.1"), 0.1F, 0},
      {1 + 0x1p-24, 1.0F, 0},                              // a tie goes to the even neighbour...
      {1 + 3 * 0x1p-24, 1 + 0x1p-22F, 0},                  // ...up as well as down
      {Extended{1} + 0x1p-24 + 0x1p-60, 1 + 0x1p-23F, 0},  // just above the tie
      {-2.5, -2.5F, 0},
      {kTieWithInfinity - 0x1p64, std::numeric_limits<Single>::max(), 0},
      {kTieWithInfinity, 0, 6},
      {-kTieWithInfinity, 0, 6},
      {1e39, 0, 6},
      {kInfinity, 0, 6},
      {-kInfinity, 0, 6},
      {kNaN, 0, 5},
      {0x1p-149, std::numeric_limits<Single>::denorm_min(), 0},  // too small: subnormal...
      {0x1p-150, 0, 0},                                          // ...or zero, never an error
      {0x1p-150 + 0x1p-200, std::numeric_limits<Single>::denorm_min(), 0},
      {dec("1e-4000"), 0, 0},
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
      {2.5, 2, 0},
      {3.5, 4, 0},
      {-2.5, -2, 0},
      {-3.5, -4, 0},
      {2.4, 2, 0},
      {2.6, 3, 0},
      {-0.4, 0, 0},
      {31999, 31999, 0},
      {2147483647.4, 2147483647, 0},
      {2147483647.5, 0, 6},                 // rounds to 2^31
      {-2147483648.5, -2147483647 - 1, 0},  // rounds to the even -2^31
      {-2147483648.6, 0, 6},
      {0x1p62, 0, 6},
      {1e10, 0, 6},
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

// The largest whole number not greater than x, found another way than
// intPart finds it: below 2^63, adding 2^63 with the sign of x and taking
// it away again rounds x to a whole number, to nearest; then one down
// where that went up.
Extended floorByHand(const Extended& x) {
  if (!isFinite(x) || !(magnitude(x) < 0x1p63) || x == 0) return x;
  const Extended big = signBit(x) ? -0x1p63 : 0x1p63;
  const Extended nearest = (x + big) - big;
  return nearest > x ? nearest - 1 : nearest;
}

TEST(NumberIntPart, RoundsTowardMinusInfinity) {
  const std::pair<Extended, Extended> cases[] = {
      {dec("2.7"), 2},
      {5, 5},
      {3, 3},
      {-0.5, -1},
      {-2.5, -3},
      {1 - 0x1p-31, 0},
      {32000 * (1 - 0x1p-31) + 1, 32000},
      {-dec("1e-4940"), -1},
      {Extended{0x1p63} + 2, Extended{0x1p63} + 2},  // already whole
      {-0x1p70, -0x1p70},
  };
  for (const auto& [x, whole] : cases) EXPECT_EQ(intPart(x), whole) << "x = " << x;

  // The same as floor to the last bit, the sign of a zero included: halves
  // (where rounding to nearest meets the step down), the edge of 2^62, and
  // values of every size.
  std::vector<Extended> values = {0.0,
                                  -0.0,
                                  0.5,
                                  -0.5,
                                  1.5,
                                  -1.5,
                                  2.5,
                                  -2.5,
                                  0x1p62,
                                  -0x1p62,
                                  Extended{0x1p62} - 0.5,
                                  -(Extended{0x1p62} - 0.5),
                                  Extended{0x1p61} + 0.5,
                                  -(Extended{0x1p61} + 0.5),
                                  Extended{0x1p63} - 1,
                                  -(Extended{0x1p63} - 1),
                                  Extended{0x1p63} - 0.5,
                                  -(Extended{0x1p63} - 0.5),
                                  dec("1e-4940"),
                                  -dec("1e-4940"),
                                  kInfinity,
                                  -kInfinity};
  std::uint64_t state = 88172645463325252ULL;
  for (int i = 0; i < 200000; ++i) {
    state ^= state << 13U;
    state ^= state >> 7U;
    state ^= state << 17U;
    const int exponent = static_cast<int>(state % 140) - 70;
    const Extended x = scaleBinary(static_cast<Extended>(state >> 11U), exponent - 53);
    values.push_back((state & 1U) != 0 ? -x : x);
    values.push_back(intPart(values.back() * 2) / 2);  // a whole number or a half
  }
  for (const Extended& x : values) {
    const Extended expected = floorByHand(x);
    const Extended got = intPart(x);
    ASSERT_TRUE(got == expected && signBit(got) == signBit(expected)) << "x = " << x;
  }
  EXPECT_TRUE(isNaN(intPart(kNaN)));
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
      {"1.2.3", dec("1.2")},
      {"--1", 0},
      {"-3.5", -3.5},
      {"+7", 7},
      {".5", 0.5},
      {"-.25", -0.25},
      {"0.000123", dec("0.000123")},
      {"123.45", dec("123.45")},
      {"1E3", 1000},
      {"1e3", 1000},
      {"2.5D-1", 0.25},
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
      {"1" + std::string(21, '0'), dec("1e21")},
      {"123456789012345678901234567890", dec("123456789012345678e12")},
      {"0.00000001234567890123456789", dec("1.23456789012345678e-8")},
      {"1.99999999999999999999", dec("1.99999999999999999")},  // cut, not rounded up to 2
      // The exponent stops at 9999, so 10001 digits before the point still count.
      {"1" + manyZeros + "E-99999", 10},
      {"0." + manyZeros + "1E+99999", dec("0.01")},
  });
}

TEST(NumberTextToNumber, PowersOfTenAreRoundedOnce) {
  for (int n = 0; n <= 4931; ++n) {
    const std::string t = "1E" + std::to_string(n);
    ASSERT_EQ(textToNumber(t), dec(t.c_str())) << t;
  }
}

TEST(NumberTextToNumber, MagnitudesAtTheEndsOfTheRange) {
  const Extended k2To127 = 0x1p127;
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
    const Extended exact = dec(t);
    EXPECT_GT(v, 0) << t;
    EXPECT_LT(magnitude(v / exact - 1), 1e-15) << t;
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
      {-0.0, " 0"},
      {7, " 7"},
      {-7, "-7"},
      {10, " 10"},
      {32000, " 32000"},
      {9999999, " 9999999"},
      {1e7, " 1E+7"},
      {12345678, " 1.234568E+7"},
      {-12345678, "-1.234568E+7"},
      {12345670, " 1.234567E+7"},
      {12345678901, " 1.234568E+10"},
      {dec("123456.7"), " 123456.7"},
      {123456.7F, " 123456.7"},
      {12.5, " 12.5"},
      {1.5, " 1.5"},
      {0.5, " .5"},
      {-0.25, "-.25"},
      {dec("0.1"), " .1"},
      {0.1F, " .1"},
      {Extended{1} / 3, " .3333333"},
      {1.0F / 3, " .3333333"},
      {Extended{2} / 3, " .6666667"},
      {dec("0.1234567"), " .1234567"},
      {dec("0.01234567"), " 1.234567E-2"},
      {dec("0.012"), " .012"},
      {dec("1.25e-5"), " .0000125"},
      {dec("1.255e-5"), " 1.255E-5"},
      {dec("0.0000001"), " .0000001"},
      {dec("0.00000012"), " 1.2E-7"},
      {dec("0.00000001"), " 1E-8"},
      {dec("3.4e38"), " 3.4E+38"},
      {3.4e38F, " 3.4E+38"},
      {std::numeric_limits<Extended>::max(), " 1.189731E+4932"},
      {-std::numeric_limits<Extended>::denorm_min(), "-3.6452E-4951"},
  };
  for (const auto& [x, text] : cases) EXPECT_EQ(numberToText(x), text) << "x = " << x;
}

TEST(NumberToText, RoundsOnTheEighthDigitOfEighteen) {
  const std::pair<Extended, const char*> cases[] = {
      {1234566.5, " 1234567"},  // 5 rounds up
      {1234567.5, " 1234568"},
      {dec("1234567.4999"), " 1234567"},
      {9999999.5, " 1E+7"},  // the carry runs through every digit
      {99999995, " 1E+8"},
      {dec("0.99999995"), " 1"},
      // Below the half, but 18 digits make it ...6500000000: up.
      {Extended{1234566.5} - 0x1p-43, " 1234567"},
      // Far enough below the half to stay ...64999999999 in 18 digits: down.
      {Extended{1234566.5} - 0x1p-36, " 1234566"},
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
  for (const Extended& x : {kInfinity, -kInfinity, kNaN}) {
    EXPECT_EQ(errorOf([&] { numberToText(x); }), 6) << x;
  }
}

}  // namespace
}  // namespace rt
