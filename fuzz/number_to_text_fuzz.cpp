// numberToText on any single-precision value, and on any extended value:
// a finite value raises nothing and gives the seven-digit layout (sign
// character, no leading zero before the point, no trailing point, zero or
// blank after it); an infinite value or not a number raises 6; and a
// single-precision value read back is within half a unit of its seventh
// significant digit.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz/fuzz_support.h"
#include "runtime/numbers.h"
#include "runtime/run_error.h"

namespace {

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

bool allDigits(const std::string& s) {
  for (const char c : s) {
    if (!isDigit(c)) return false;
  }
  return !s.empty();
}

void checkLayout(const rt::Text& t, rt::Extended x) {
  if (x == 0) {
    FUZZ_CHECK(t == " 0");
    return;
  }
  FUZZ_CHECK(t.size() >= 2);
  FUZZ_CHECK(t[0] == (rt::signBit(x) ? '-' : ' '));
  const std::size_t e = t.find('E');
  const std::string mantissa = t.substr(1, e == std::string::npos ? std::string::npos : e - 1);
  const std::size_t point = mantissa.find('.');
  const std::string whole = mantissa.substr(0, point);
  const std::string fraction = point == std::string::npos ? "" : mantissa.substr(point + 1);
  FUZZ_CHECK(whole.empty() || allDigits(whole));
  FUZZ_CHECK(fraction.empty() || allDigits(fraction));
  FUZZ_CHECK(!whole.empty() || !fraction.empty());
  FUZZ_CHECK(whole.empty() || whole[0] != '0');
  if (point != std::string::npos) {
    FUZZ_CHECK(!fraction.empty() && fraction.back() != '0');
  }
  // Seven significant digits at most; zeros right after the point are
  // not significant.
  const std::size_t leadingZeros = whole.empty() ? fraction.find_first_not_of('0') : 0;
  FUZZ_CHECK(leadingZeros != std::string::npos);
  FUZZ_CHECK(whole.size() + fraction.size() - leadingZeros <= 7);
  FUZZ_CHECK(fraction.size() <= 7);
  if (e == std::string::npos) {
    FUZZ_CHECK(whole.size() <= 7);
    return;
  }
  FUZZ_CHECK(whole.size() == 1);
  const std::string exponent = t.substr(e + 1);
  FUZZ_CHECK(exponent.size() >= 2 && (exponent[0] == '+' || exponent[0] == '-'));
  FUZZ_CHECK(allDigits(exponent.substr(1)) && exponent[1] != '0');
}

void checkSingle(float f) {
  if (!std::isfinite(f)) {
    int number = 0;
    try {
      (void)rt::numberToText(f);
    } catch (const rt::RunError& error) {
      number = error.number();
    }
    FUZZ_CHECK(number == rt::err::kOverflow);
    return;
  }
  const rt::Text t = rt::numberToText(f);
  checkLayout(t, f);
  const rt::Extended back = rt::textToNumber(t);
  const rt::Extended x = f;
  if (x == 0) {
    FUZZ_CHECK(back == 0);
    return;
  }
  // Half a unit in the seventh digit, with room for the rounding of the
  // power of ten.
  const double digit7 = std::pow(10.0, std::floor(std::log10(std::fabs(double{f}))) - 6);
  FUZZ_CHECK(rt::magnitude(back - x) <= 0.5 * digit7 * (1 + 1e-9));
}

void checkExtended(const std::uint8_t* bytes) {
  // The 80-bit encoding, little-endian: the significand, then the sign and
  // the exponent. An exponent that is not zero needs the integer bit,
  // without which the value is one the processor refuses to use, and a
  // zero exponent goes without it, as denormals do (and counts as 1).
  std::uint64_t significand = 0;
  for (int i = 7; i >= 0; --i) significand = significand << 8U | bytes[i];
  const unsigned exponent = (bytes[9] & 0x7FU) << 8U | bytes[8];
  if (exponent == 0x7FFF) return;  // infinite or not a number
  const std::uint64_t integerBit = std::uint64_t{1} << 63U;
  significand = exponent != 0 ? significand | integerBit : significand & ~integerBit;
  const int scale = static_cast<int>(exponent != 0 ? exponent : 1) - 16383 - 63;
  const rt::Extended absolute = rt::scaleBinary(rt::Extended(significand), scale);
  const rt::Extended x = (bytes[9] & 0x80U) != 0 ? -absolute : absolute;
  checkLayout(rt::numberToText(x), x);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size >= sizeof(float)) {
    float f = 0;
    std::memcpy(&f, data, sizeof f);
    checkSingle(f);
  }
  if (size >= sizeof(float) + 10) checkExtended(data + sizeof(float));
  return 0;
}
