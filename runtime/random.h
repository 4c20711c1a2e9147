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

// The top 31 bits of the state: the numerator of its fraction.
inline std::uint32_t fractionNumerator(const Rng& rng) {
  return rng.state >> 1U;
}

// The fraction of a numerator, 0 <= u < 1.
inline Extended fractionOf(std::uint32_t numerator) {
  return static_cast<Extended>(numerator) / 0x1p31L;
}

// Steps the state; the result is its top 31 bits as a fraction, 0 <= u < 1.
// Defined here for the draw's loop (see storeSingle).
inline Extended nextFraction(Rng& rng) {
  rng.state = rng.state * 134775813U + 1U;  // modulo 2^32 by unsigned wrap-around
  return fractionOf(fractionNumerator(rng));
}

}  // namespace rt
