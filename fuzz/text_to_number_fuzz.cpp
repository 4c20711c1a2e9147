// textToNumber on any text: it raises nothing and gives a finite value;
// the prefixed form gives a 16-bit whole number; a decimal text without a
// significant digit gives 0, and one with a value well inside the
// extended range agrees with a reading of the same digits rounded once
// (the C library's strtold, or MPFR's where that is the form).
// numberToText of whatever comes back raises nothing either.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_support.h"
#include "runtime/numbers.h"
#include "runtime/testing/rounded_decimal.h"

namespace {

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// The decimal number at the start of t, after the blanks, rewritten for
// strtold, and whether its mantissa has a digit other than 0.
struct Decimal {
  std::string text;
  bool significant = false;
};

Decimal readDecimal(const std::string& t, std::size_t i) {
  Decimal d;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) d.text += t[i++];
  bool point = false;
  bool digit = false;
  for (; i < t.size(); ++i) {
    if (isDigit(t[i])) {
      digit = true;
      d.significant = d.significant || t[i] != '0';
    } else if (t[i] == '.' && !point) {
      point = true;
    } else {
      break;
    }
    d.text += t[i];
  }
  if (!digit) d.text += '0';
  if (i < t.size() && (t[i] == 'E' || t[i] == 'e' || t[i] == 'D' || t[i] == 'd')) {
    ++i;
    std::string exponent = "e";
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) exponent += t[i++];
    std::size_t digits = 0;
    for (; i < t.size() && isDigit(t[i]); ++i, ++digits) exponent += t[i];
    if (digits > 0) d.text += exponent;
  }
  return d;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string t(reinterpret_cast<const char*>(data), size);
  const rt::Extended v = rt::textToNumber(t);
  FUZZ_CHECK(rt::isFinite(v));
  (void)rt::numberToText(v);

  std::size_t i = 0;
  while (i < t.size() && (t[i] == ' ' || t[i] == '\t' || t[i] == '\n')) ++i;
  if (i < t.size() && t[i] == '&') {
    FUZZ_CHECK(v == rt::intPart(v) && v >= -32768 && v <= 32767);
    return 0;
  }
  const Decimal d = readDecimal(t, i);
  if (!d.significant) {
    FUZZ_CHECK(v == 0);
    return 0;
  }
  // Longer texts could hold exponents past the point where their growth
  // stops, which the C library does not know of.
  if (size > 4096) return 0;
  const rt::Extended expected = rt::roundedDecimal<rt::Extended>(d.text.c_str());
  if (!rt::isFinite(expected) || expected == 0) return 0;
  const int power = rt::decimalDigits(expected).exponent;  // about log10 |expected|
  if (power >= 4900 || power <= -4900) return 0;
  // 18 digits kept, the rest cut off, and a power of ten that may carry
  // rounding: far less than this.
  FUZZ_CHECK(rt::magnitude(v - expected) <= 1e-14 * rt::magnitude(expected));
  return 0;
}
