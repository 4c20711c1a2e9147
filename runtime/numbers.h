// The numbers of the programs: variables are single-precision reals,
// expressions are evaluated in the x87 extended format.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

#include "runtime/run_error.h"
#include "runtime/text.h"

namespace rt {

using Single = float;
using Extended = long double;

static_assert(std::numeric_limits<Single>::digits == 24, "single precision is IEEE binary32");
static_assert(std::numeric_limits<Extended>::digits == 64,
              "the extended format needs a 64-bit significand");

// Stores an expression's value in a numeric variable: rounded to nearest
// even; 6 when too large, 5 for a value that is not a number. Too small a
// value becomes a subnormal or zero without an error.
//
// This and intPart are defined here, so that a loop over them keeps its
// values in the FPU's registers: an extended value passed to a function
// goes through memory, and a store and load of its 10 bytes stalls.
inline Single storeSingle(Extended x, const Where& where = Where::current()) {
  if (std::isnan(x)) raise(err::kIllegalCall, where);
  // From half an ulp above the largest single on, the value rounds to
  // infinity; the tie itself goes to the even side, which is 2^128.
  constexpr Extended kRoundsToInfinity = 0x1p128L - 0x1p103L;
  if (std::fabs(x) >= kRoundsToInfinity) raise(err::kOverflow, where);
  return static_cast<Single>(x);
}

// Converts to a 32-bit whole number, rounding to nearest even; 6 when out
// of range or not a number.
std::int32_t toWhole32(Extended x, const Where& where = Where::current());

// The largest whole number not greater than x.
inline Extended intPart(Extended x) {
  // Rounded to nearest, then one down if that went up; the sign of a zero
  // and values too large to have a fraction stay as they are. floor would
  // switch the FPU's rounding mode there and back, which costs the draw on
  // every number it draws.
  const Extended nearest = std::rint(x);
  return nearest > x ? nearest - 1 : nearest;
}

// The value of a decimal text ("-1.5E3", digits beyond the 18th cut off)
// or of an &-prefixed 16-bit whole number ("&HFF", "&O17", "&B101");
// reading stops at the first character that does not fit, and a text
// without digits gives 0. Never fails.
Extended textToNumber(const Text& t);

// Seven significant digits, a leading space for a number not negative,
// an exponent ("1E+7", "1.2E-7") only where the plain layout would need
// more than seven digits; 6 for an infinite value or not a number.
Text numberToText(Extended x, const Where& where = Where::current());

}  // namespace rt
