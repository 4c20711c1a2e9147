// The extended format as the processor has it: long double, where that is
// the x87 80-bit format (amd64, i386). See extended.h for the interface.
#pragma once

#include <cfloat>

#if LDBL_MANT_DIG == 64 && LDBL_MAX_EXP == 16384 && LDBL_MIN_EXP == -16381
#define KV9_HAVE_NATIVE_EXTENDED 1

#include <cmath>
#include <cstdint>
#include <limits>

#include "runtime/extended_base.h"
#include "runtime/run_error.h"

namespace rt {

using NativeExtended = long double;

static_assert(std::numeric_limits<Single>::digits == 24, "single precision is IEEE binary32");
static_assert(std::numeric_limits<NativeExtended>::digits == 64 &&
                  std::numeric_limits<NativeExtended>::has_denorm == std::denorm_present,
              "the native extended format is the x87 one");

inline bool isNaN(NativeExtended x) {
  return std::isnan(x);
}
inline bool isFinite(NativeExtended x) {
  return std::isfinite(x);
}
inline bool signBit(NativeExtended x) {
  return std::signbit(x);
}
inline NativeExtended magnitude(NativeExtended x) {
  return std::fabs(x);
}
inline NativeExtended scaleBinary(NativeExtended x, int n) {
  return std::ldexp(x, n);
}

// storeSingle and intPart are defined here, so that a loop over them keeps
// its values in the FPU's registers: an extended value passed to a
// function goes through memory, and a store and load of its 10 bytes
// stalls.
inline Single storeSingle(NativeExtended x, const Where& where = Where::current()) {
  if (std::isnan(x)) raise(err::kIllegalCall, where);
  // From half an ulp above the largest single on, the value rounds to
  // infinity; the tie itself goes to the even side, which is 2^128.
  constexpr NativeExtended kRoundsToInfinity = 0x1p128L - 0x1p103L;
  if (std::fabs(x) >= kRoundsToInfinity) raise(err::kOverflow, where);
  return static_cast<Single>(x);
}

inline NativeExtended intPart(NativeExtended x) {
  // Rounded to nearest, then one down if that went up; the sign of a zero
  // and values too large to have a fraction stay as they are. floor would
  // switch the FPU's rounding mode there and back, which costs the draw on
  // every number it draws.
  const NativeExtended nearest = std::rint(x);
  return nearest > x ? nearest - 1 : nearest;
}

std::int32_t toWhole32(NativeExtended x, const Where& where = Where::current());

DecimalDigits decimalDigits(NativeExtended x);

}  // namespace rt

#endif
