// The extended format in which expressions are evaluated: a 64-bit
// significand with an explicit leading bit and a 15-bit exponent, the x87
// 80-bit format, with its subnormal numbers; every step rounds to it, to
// nearest with ties to even.
//
// One interface, two forms behind it, chosen when the project is built
// (CMake's KV9_EXTENDED):
// - NativeExtended (extended_x87.h) is long double where the compiler's
//   long double is that very format (amd64, i386): the processor does the
//   arithmetic.
// - MpfrExtended (extended_mpfr.h) is MPFR at 64-bit precision with the x87
//   format's exponent range and subnormals: the same results on every
//   machine.
// rt::Extended is the chosen one. The differential test (extended_test.cpp)
// holds the two to the same bits wherever both can be built.
//
// Every form E offers:
// - construction, implicit, from any integer of up to 64 bits, float,
//   double and long double: exact, but for a long double wider than the
//   format (rounded once);
// - + - * / (each result rounded once) and unary -; == != < <= > >= as
//   IEEE 754 compares (nothing equals a NaN);
// - isNaN, isFinite, signBit, magnitude (|x|), scaleBinary(x, n): x * 2^n
//   rounded once;
// - intPart(x): the largest whole number not greater than x;
// - storeSingle(x, where): rounded to single precision, to nearest even;
//   error 5 for a NaN, 6 for a value that rounds beyond the largest single;
//   too small a value becomes a subnormal or zero without an error;
// - toWhole32(x, where): rounded to a 32-bit whole number, to nearest
//   even; error 6 outside the signed range or for a NaN;
// - decimalDigits(x): |x| rounded to 18 significant decimal digits;
// - std::numeric_limits<E>.
#pragma once

#include "runtime/extended_base.h"
#include "runtime/extended_mpfr.h"
#include "runtime/extended_x87.h"

namespace rt {

#if KV9_EXTENDED_MPFR
using Extended = MpfrExtended;
#elif KV9_HAVE_NATIVE_EXTENDED
using Extended = NativeExtended;
#else
#error "long double is not the x87 extended format here: build with -DKV9_EXTENDED=mpfr"
#endif

}  // namespace rt
