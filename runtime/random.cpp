#include "runtime/random.h"

#include <bit>

namespace rt {

void seedRandom(Rng& rng, Extended x, const Where& where) {
  rng.state = std::bit_cast<std::uint32_t>(storeSingle(x, where));
}

Extended nextFraction(Rng& rng) {
  rng.state = rng.state * 134775813U + 1U;  // modulo 2^32 by unsigned wrap-around
  return static_cast<Extended>(rng.state >> 1U) / 0x1p31L;
}

}  // namespace rt
