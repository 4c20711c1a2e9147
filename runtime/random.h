// The pseudo-random generator: a 32-bit linear congruential generator.
#pragma once

#include <cstdint>

#include "runtime/numbers.h"

namespace rt {

struct Rng {
  std::uint32_t state = 0xFFFFFFFFU;
};

// The state becomes the single-precision encoding of x; 6 when x is too
// large for single precision.
void seedRandom(Rng& rng, Extended x, const Where& where = Where::current());

// Steps the state; the result is its top 31 bits as a fraction, 0 <= u < 1.
Extended nextFraction(Rng& rng);

}  // namespace rt
