/*
 * Checks seeding and stepping against known 32-bit states and fractions. A case starts from a
 * fresh Rng, sets its state through seedRandom or directly, or keeps the starting one, and then
 * steps it with nextFraction. Each draw builds on the state the last one left, so the order of
 * calls matters.
 */
#include "runtime/random.h"

#include <limits>
#include <optional>

#include <gtest/gtest.h>

// How a failure shows a value of the MPFR form.
#include "runtime/testing/rounded_decimal.h"

namespace rt {
namespace {

struct Draw {
  std::uint32_t state;
  Extended fraction;  // to 10 places
};

TEST(RandomFirstDraws, FollowTheGeneratorFromEachSeed) {
  struct Case {
    std::optional<Extended> seed;  // none: as the program starts
    std::uint32_t seeded;
    Draw draws[3];
  };
  // Seed 1 worked through: its single is 3F800000, one step gives 3D800001, and the shift drops
  // the last bit, leaving 1EC00000 / 2^31 = 0.240234375.
  const Case cases[] = {
      {std::nullopt,
       0xFFFFFFFF,
       {{0xF7F77BFC, 0.9686200609}, {0x33A35BED, 0.2017114116}, {0x84FEFFA2, 0.5195159693}}},
      {0, 0x00000000, {{0x00000001, 0}, {0x08088406, 0.0313799395}, {0xDC6DAC1F, 0.8610484670}}},
      {1,
       0x3F800000,
       {{0x3D800001, 0.240234375}, {0x3B888406, 0.2325518145}, {0xDDEDAC1F, 0.8669078420}}},
      {60,
       0x42700000,
       {{0x0C300001, 0.0476074219}, {0x04F88406, 0.0194170489}, {0x8D1DAC1F, 0.5512340139}}},
      {141,
       0x430D0000,
       {{0x03410001, 0.0127105713}, {0x9C4D8406, 0.6105577960}, {0x55C6AC1F, 0.3350627492}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seed ? ::testing::PrintToString(*c.seed) : "no seed");
    Rng rng;
    if (c.seed) seedRandom(rng, *c.seed);
    EXPECT_EQ(rng.state, c.seeded);
    for (const Draw& expected : c.draws) {
      const Extended u = nextFraction(rng);
      EXPECT_EQ(rng.state, expected.state);
      // The table's fractions are rounded to 10 places, so they may be off by half a unit of the
      // tenth, 5e-11.
      EXPECT_LE(magnitude(u - expected.fraction), 5e-11) << u;
    }
  }
}

TEST(RandomFirstDraws, SomeFractionsAreExact) {
  Rng rng;
  seedRandom(rng, 0);
  EXPECT_EQ(nextFraction(rng), 0);
  seedRandom(rng, 1);
  EXPECT_EQ(nextFraction(rng), 0.240234375);
  seedRandom(rng, 2);
  EXPECT_EQ(nextFraction(rng), 0.25);
}

TEST(RandomSeed, IsTheSinglePrecisionEncoding) {
  // 16777217 is 2^24 + 1, halfway between the singles 16777216 and 16777218. -0.0 keeps its sign
  // bit, so it seeds differently from 0.
  const std::pair<Extended, std::uint32_t> cases[] = {
      {1, 0x3F800000},        {1.0000001, 0x3F800001},  // a different single: a different state
      {-0.0, 0x80000000},     {-1, 0xBF800000},
      {16777217, 0x4B800000},                       // rounded to single first, ties to even
      {0.1, 0x3DCCCCCD},      {1e-45, 0x00000001},  // a subnormal single
  };
  for (const auto& [x, state] : cases) {
    Rng rng;
    seedRandom(rng, x);
    EXPECT_EQ(rng.state, state) << x;
  }
}

TEST(RandomSeed, TheSameSeedGivesTheSameSequence) {
  Rng first;
  Rng second;
  seedRandom(first, 77);
  for (int k = 0; k < 5; ++k) nextFraction(second);  // a state that must not survive
  seedRandom(second, 77);
  for (int k = 0; k < 100; ++k) ASSERT_EQ(nextFraction(first), nextFraction(second));
}

TEST(RandomSeed, TooLargeForSingleIsError6AndKeepsTheState) {
  // 1e39 is finite but above the largest single, about 3.4e38.
  for (const Extended& x : {Extended{1e39}, -std::numeric_limits<Extended>::infinity()}) {
    Rng rng;
    const Where here = Where::current();
    try {
      seedRandom(rng, x, here);
      ADD_FAILURE() << "no error";
    } catch (const RunError& e) {
      EXPECT_EQ(e.number(), 6);
      EXPECT_EQ(e.point(), here.line());
    }
    // Still the value a new Rng starts with: the error came before the assignment.
    EXPECT_EQ(rng.state, 0xFFFFFFFFU);
  }
}

TEST(RandomFraction, NeverReachesOne) {
  Rng rng;
  rng.state = 0x4D60AE66;  // steps to FFFFFFFF
  const Extended u = nextFraction(rng);
  EXPECT_EQ(rng.state, 0xFFFFFFFFU);
  // FFFFFFFF shifted right is 7FFFFFFF, so u is (2^31 - 1) / 2^31, the largest fraction there is.
  EXPECT_EQ(u, 1 - 0x1p-31);
  EXPECT_LT(u, 1);

  rng.state = 0x26B05733;  // steps to 00000000...
  EXPECT_EQ(nextFraction(rng), 0);
  EXPECT_EQ(nextFraction(rng), 0);  // ...and then to 00000001, whose lowest bit is dropped
}

}  // namespace
}  // namespace rt
