// textToNumber and numberToText for either form of the extended format:
// numbers.cpp makes them for rt::Extended, the differential test for both
// forms. What does not depend on the form (reading the text, laying out
// the digits) is in numbers.cpp.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "runtime/extended.h"
#include "runtime/run_error.h"
#include "runtime/text.h"

namespace rt::number_text {

// --- Reading a text as a number --------------------------------------------

// What a text says, before any rounding.
struct Reading {
  enum class Form : std::uint8_t {
    kZero,     // no significant digit, or a magnitude below the range
    kWhole,    // the &-prefixed form: `whole`
    kHuge,     // a decimal magnitude from 10^4932 on: taken as 2^127
    kDecimal,  // digits x 10^power
  };
  Form form = Form::kZero;
  bool negative = false;
  std::int32_t whole = 0;
  std::uint64_t digits = 0;  // the first 18 significant digits
  int power = 0;             // digits x 10^power has a magnitude below 10^4932
};

Reading readText(const Text& t);

// The largest power of ten below the top of the extended range.
inline constexpr int kMaxPowerOfTen = 4932;

// 10^n for 28 <= n <= 4932 rounded once to a 64-bit significand, to nearest
// with ties to even: significand x 2^exponent.
struct BinaryPower {
  std::uint64_t significand;
  int exponent;
};
BinaryPower roundedPowerOfTen(int n);

// 10^n rounded once to the extended format, for 0 <= n <= 4932.
template <class E>
E powerOfTen(int n) {
  // Up to 10^19 a whole number of 64 bits; up to 10^27, 5^n * 2^n with
  // 5^n of at most 63 bits: exact, and no call of the C library's ldexp,
  // whose code the programs' runs would otherwise fault in.
  constexpr std::size_t kExactPowers = 28;
  static constexpr std::array<std::uint64_t, kExactPowers> kPowersOfFive = [] {
    std::array<std::uint64_t, kExactPowers> p{};
    std::uint64_t v = 1;
    for (std::uint64_t& e : p) {
      e = v;
      v *= 5;
    }
    return p;
  }();
  if (static_cast<std::size_t>(n) < kExactPowers) {
    const auto index = static_cast<std::size_t>(n);
    return E(kPowersOfFive.at(index)) * E(std::uint64_t{1} << index);
  }
  const BinaryPower p = roundedPowerOfTen(n);
  return scaleBinary(E(p.significand), p.exponent);
}

// d x 10^e for a magnitude d x 10^e below 10^4932: d multiplied by, or
// divided by, the power of ten.
template <class E>
E scaled(std::uint64_t d, int e) {
  const E mantissa(d);
  if (e >= 0) return mantissa * powerOfTen<E>(e);
  const int divisor = -e;
  if (divisor <= kMaxPowerOfTen) return mantissa / powerOfTen<E>(divisor);
  // 10^divisor itself is beyond the range: divide in two steps, the first
  // leaving a normal number, so that only the last one can underflow.
  return mantissa / powerOfTen<E>(divisor - kMaxPowerOfTen) / powerOfTen<E>(kMaxPowerOfTen);
}

template <class E>
E textToNumber(const Text& t) {
  const Reading r = readText(t);
  E value(0);
  switch (r.form) {
    case Reading::Form::kZero: break;
    case Reading::Form::kWhole: value = E(r.whole); break;
    case Reading::Form::kHuge: value = scaleBinary(E(1), 127); break;
    case Reading::Form::kDecimal: value = scaled<E>(r.digits, r.power); break;
  }
  return r.negative ? -value : value;
}

// --- Converting a real to a text -------------------------------------------

inline constexpr std::size_t kShownDigits = 7;

// The magnitude as 0.d1...dn x 10^exponent: d1 not zero, n from 1 to 7,
// trailing zeros dropped.
struct Digits {
  std::array<char, kShownDigits> digit{};
  std::size_t count = 0;
  int exponent = 0;
};

// Rounded on the 8th of 18 digits, so that a value just below a half in
// the 8th digit still rounds up when 18 digits make it one.
Digits sevenDigits(const DecimalDigits& d);

// The text of a whole number of up to seven digits (short enough to need
// no storage of its own).
Text wholeText(std::uint32_t magnitude, bool negative);
// The text of the seven digits, in the plain or the exponent layout.
Text laidOut(const Digits& n, bool negative, const Where& where);

template <class E>
Text numberToText(const E& x, const Where& where) {
  if (!isFinite(x)) raise(err::kOverflow, where);
  if (x == 0) return " 0";
  // Whole numbers of up to seven digits print as themselves, so the most
  // common numbers, counts and record numbers, skip the decimal rounding.
  constexpr std::int32_t kSevenDigitLimit = 10000000;
  if (magnitude(x) < kSevenDigitLimit && x == intPart(x)) {
    const std::int32_t whole = toWhole32(x, where);  // exact: whole and in range
    return wholeText(static_cast<std::uint32_t>(whole < 0 ? -whole : whole), whole < 0);
  }
  return laidOut(sevenDigits(decimalDigits(x)), x < 0, where);
}

}  // namespace rt::number_text
