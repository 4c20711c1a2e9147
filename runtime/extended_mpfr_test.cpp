// MPFR's form of the extended format as it stores a value: the significand
// by value, whatever the size of GMP's limbs and the machine's byte order.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/extended_mpfr.h"

namespace rt {
namespace {

using M = MpfrExtended;

// A significand whose every byte differs, so that limbs or bytes taken in
// the wrong order show.
constexpr std::uint64_t kMixed = 0x8877665544332211U;

TEST(MpfrLimbs, TheLeastSignificantLimbComesFirst) {
  EXPECT_EQ((mpfrLimbs::toLimbs<std::uint64_t, 1>(kMixed)), (std::array<std::uint64_t, 1>{kMixed}));
  EXPECT_EQ((mpfrLimbs::toLimbs<std::uint32_t, 2>(kMixed)),
            (std::array<std::uint32_t, 2>{0x44332211U, 0x88776655U}));
  EXPECT_EQ((mpfrLimbs::toLimbs<std::uint16_t, 4>(kMixed)),
            (std::array<std::uint16_t, 4>{0x2211U, 0x4433U, 0x6655U, 0x8877U}));
}

TEST(MpfrLimbs, BackAndForthKeepEveryBit) {
  for (const std::uint64_t s : {std::uint64_t{0}, std::uint64_t{1} << 63U, kMixed,
                                ~std::uint64_t{0}, std::uint64_t{0x8000000000000001U}}) {
    EXPECT_EQ((mpfrLimbs::fromLimbs(mpfrLimbs::toLimbs<std::uint64_t, 1>(s))), s);
    EXPECT_EQ((mpfrLimbs::fromLimbs(mpfrLimbs::toLimbs<std::uint32_t, 2>(s))), s);
    EXPECT_EQ((mpfrLimbs::fromLimbs(mpfrLimbs::toLimbs<std::uint16_t, 4>(s))), s);
  }
}

// Values MPFR computed and values made from their fields agree, and the
// fields read as the format defines them: 0.significand x 2^exponent.
TEST(MpfrStore, FieldsAreTheValuesBits) {
  struct Case {
    std::string what;
    M value;
    std::uint64_t significand;
    std::int32_t exponent;
  };
  const std::vector<Case> cases = {
      {"a whole number of 64 different bytes", M(std::uint64_t{kMixed}), kMixed, 64},
      {"1 + 2^-63, the last bit set", M(1) + scaleBinary(M(1), -63), 0x8000000000000001U, 1},
      {"-3", M(-3), 0xC000000000000000U, 2},
      {"the largest value", M::largest(), ~std::uint64_t{0}, 16384},
      {"the smallest subnormal", M::smallestSubnormal(), std::uint64_t{1} << 63U, -16444},
  };
  for (const Case& c : cases) {
    const M::Parts p = c.value.parts();
    EXPECT_EQ(p.significand, c.significand) << c.what;
    EXPECT_EQ(p.exponent, c.exponent) << c.what;
  }
}

TEST(MpfrStore, ConstantsAreTheValuesTheyName) {
  const M two = M(2);
  // (2 - 2^-63) x 2^16383
  EXPECT_EQ(M::largest(), scaleBinary(two - M::epsilon(), 16383));
  EXPECT_EQ(M::epsilon(), scaleBinary(M(1), -63));
  EXPECT_EQ(M::smallestNormal(), scaleBinary(M(1), -16382));
  EXPECT_EQ(M::smallestSubnormal(), scaleBinary(M(1), -16445));
  // Each half of the significand takes part: the low bit and the high one.
  EXPECT_EQ(M(std::uint64_t{kMixed}) - M(std::uint64_t{kMixed - 1}), M(1));
  EXPECT_EQ(M(std::uint64_t{kMixed}) / M(std::uint64_t{0x10000U}) * M(std::uint64_t{0x10000U}),
            M(std::uint64_t{kMixed}));
}

}  // namespace
}  // namespace rt
