/*
 * Seeds the generator; an error in storeSingle leaves the state unchanged.
 */
#include "runtime/random.h"

#include <bit>

namespace rt {

void seedRandom(Rng& rng, Extended x, const Where& where) {
  rng.state = std::bit_cast<std::uint32_t>(storeSingle(x, where));
}

}  // namespace rt
