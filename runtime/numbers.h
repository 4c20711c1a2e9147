// The numbers of the programs: variables are single-precision reals,
// expressions are evaluated in the x87 extended format (extended.h, which
// also gives storeSingle, toWhole32 and intPart).
#pragma once

#include "runtime/extended.h"
#include "runtime/run_error.h"
#include "runtime/text.h"

namespace rt {

// The value of a decimal text ("-1.5E3", digits beyond the 18th cut off)
// or of an &-prefixed 16-bit whole number ("&HFF", "&O17", "&B101");
// reading stops at the first character that does not fit, and a text
// without digits gives 0. Never fails.
Extended textToNumber(const Text& t);

// Seven significant digits, a leading space for a number not negative,
// an exponent ("1E+7", "1.2E-7") only where the plain layout would need
// more than seven digits; 6 for an infinite value or not a number.
Text numberToText(const Extended& x, const Where& where = Where::current());

}  // namespace rt
