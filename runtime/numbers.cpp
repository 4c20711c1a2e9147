/*
 * Converts between text and numbers with integer arithmetic, leaving the steps that depend on the
 * floating format to templates instantiated at the end for Extended. On the way in, readText skips
 * blanks and hands the rest to one of two parsers, which return a Reading: a 16-bit whole number,
 * up to 18 digits with a power of ten, or a mark for a huge value. On the way out, sevenDigits
 * must round before laidOut chooses the layout, because a carry can change the exponent. The
 * functions share no state beyond constants.
 */
#include "runtime/numbers.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstddef>
#include <string_view>

#include "runtime/number_text.h"

namespace rt {
namespace number_text {
namespace {

bool isDigit(unsigned char c) {
  return c >= '0' && c <= '9';
}

// Eighteen digits stay below 10^18, so the 64-bit accumulator cannot overflow.
constexpr int kMaxMantissaDigits = 18;
// Capping after every digit keeps exponent * 10 + 9 below 100000, however many digits the text
// has.
constexpr int kMaxExponent = 9999;
// Decimal magnitudes from here on are taken as 2^127, below minus it as 0.
constexpr int kHugeMagnitude = 4933;

// The value of a digit in bases up to 36; 36 for any other character.
unsigned digitValue(unsigned char c) {
  if (isDigit(c)) return c - unsigned{'0'};
  if (c >= 'A' && c <= 'Z') return c - unsigned{'A'} + 10;
  if (c >= 'a' && c <= 'z') return c - unsigned{'a'} + 10;
  return 36;
}

// The &-prefixed form, from the character after "&": a 16-bit pattern read
// as a signed whole number.
Reading prefixedNumber(const Text& t, std::size_t at) {
  unsigned base = 8;
  if (at < t.size()) {
    switch (t[at]) {
      case 'H':
      case 'h':
        base = 16;
        ++at;
        break;
      case 'O':
      case 'o':
      case 'Q':
      case 'q': ++at; break;
      case 'B':
      case 'b':
        base = 2;
        ++at;
        break;
      default: break;  // octal, and this is its first digit
    }
  }
  std::uint32_t value = 0;
  bool anyDigit = false;
  for (; at < t.size(); ++at) {
    const unsigned digit = digitValue(static_cast<unsigned char>(t[at]));
    if (digit >= base) break;
    value = value * base + digit;
    // Tested after each digit, so value is at most 0xFFFF before the next multiplication and
    // cannot overflow 32 bits. The limit is on the value, not the length: &H00000000FF is still
    // 255.
    if (value > 0xFFFFU) return {};
    anyDigit = true;
  }
  if (!anyDigit) return {};
  Reading r;
  r.form = Reading::Form::kWhole;
  // Two's complement by hand: 0x7FFF stays 32767, 0x8000 becomes 32768 - 65536 = -32768, and
  // 0xFFFF becomes -1.
  r.whole = static_cast<std::int32_t>(value) - (value >= 0x8000U ? 0x10000 : 0);
  return r;
}

Reading decimalNumber(const Text& t, std::size_t at) {
  // Past the end this gives 0, which is no sign, point, digit or exponent letter, so the loops
  // below stop there without bounds checks of their own.
  const auto charAt = [&](std::size_t i) {
    return i < t.size() ? static_cast<unsigned char>(t[i]) : static_cast<unsigned char>(0);
  };
  Reading r;
  if (charAt(at) == '+' || charAt(at) == '-') r.negative = t[at++] == '-';

  std::uint64_t d = 0;  // the first 18 significant digits
  int k = 0;
  int significantBeforePoint = 0;
  int zerosAfterPoint = 0;  // before the first significant digit
  bool point = false;
  bool significant = false;
  for (;; ++at) {
    const unsigned char c = charAt(at);
    if (c == '.' && !point) {
      point = true;
      continue;
    }
    if (!isDigit(c)) break;
    // Leading zeros use up none of the 18 digits; those after the point only lower the magnitude.
    if (!significant && c == '0') {
      if (point) ++zerosAfterPoint;
      continue;
    }
    significant = true;
    if (k < kMaxMantissaDigits) {
      d = d * 10 + (c - unsigned{'0'});
      ++k;
    }
    // Counted even for digits that were cut, so a 30-digit whole number keeps its size.
    if (!point) ++significantBeforePoint;
  }

  int exponent = 0;
  const unsigned char letter = charAt(at);
  // A letter with no digits after it leaves the exponent at 0, so "5E+" reads as 5.
  if (letter == 'E' || letter == 'e' || letter == 'D' || letter == 'd') {
    ++at;
    bool exponentNegative = false;
    if (charAt(at) == '+' || charAt(at) == '-') exponentNegative = t[at++] == '-';
    for (; isDigit(charAt(at)); ++at) {
      exponent = std::min(exponent * 10 + (charAt(at) - '0'), kMaxExponent);
    }
    if (exponentNegative) exponent = -exponent;
  }

  // With no significant digit the form stays at its default whatever the exponent says, so
  // "0.0E9999" is still zero.
  if (k > 0) {
    // The value is 0.ddd * 10^magnitude. "123.45" has magnitude 3 and k = 5, so digits 12345 and
    // power -2; "0.000123" has magnitude -3 and k = 3, so digits 123 and power -6.
    const int magnitude =
        (significantBeforePoint > 0 ? significantBeforePoint : -zerosAfterPoint) + exponent;
    if (magnitude >= kHugeMagnitude) {
      r.form = Reading::Form::kHuge;
    } else if (magnitude > -kHugeMagnitude) {
      r.form = Reading::Form::kDecimal;
      r.digits = d;
      r.power = magnitude - k;
    }
  }
  return r;
}

}  // namespace

Reading readText(const Text& t) {
  std::size_t at = 0;
  while (at < t.size() && (t[at] == ' ' || t[at] == '\t' || t[at] == '\n')) ++at;
  // Only an & directly after the blanks selects the prefixed form; "-&H10" goes to the decimal
  // parser, which finds no digits.
  if (at < t.size() && t[at] == '&') return prefixedNumber(t, at + 1);
  return decimalNumber(t, at);
}

// The result stands for top * 2^(low + n), with the highest bit of top set. n must be at least 28:
// 5^28 has 66 bits, while 5^27 has 63 and leaves no bit below the 64 kept to round on.
BinaryPower roundedPowerOfTen(int n) {
  // As 10^n = 5^n * 2^n, 5^n is formed exactly and rounded to 64 bits.
  // Little-endian 32-bit limbs; 5^4932 needs 11452 bits.
  std::array<std::uint32_t, 360> limb{};
  std::size_t used = 1;
  limb[0] = 1;
  for (int left = n; left > 0;) {
    const int step = std::min(left, 13);  // 5^13 fits in 32 bits
    std::uint64_t factor = 1;
    for (int k = 0; k < step; ++k) factor *= 5;
    std::uint64_t carry = 0;
    for (std::size_t i = 0; i < used; ++i) {
      // A 32-bit limb times at most 5^13, plus a carry below 2^32, fits in 64 bits.
      const std::uint64_t product = limb.at(i) * factor + carry;
      limb.at(i) = static_cast<std::uint32_t>(product);
      carry = product >> 32U;
    }
    if (carry != 0) limb.at(used++) = static_cast<std::uint32_t>(carry);
    left -= step;
  }

  // bit_width's type is int in newer libraries and the argument's in older.
  const auto topBits = static_cast<std::size_t>(std::bit_width(limb.at(used - 1)));
  const int bits = static_cast<int>(32 * (used - 1) + topBits);
  const auto bitAt = [&](int i) {
    const auto index = static_cast<std::size_t>(i);
    return (limb.at(index / 32) >> (index % 32)) & 1U;
  };
  int low = bits - 64;  // the lowest bit kept
  std::uint64_t top = 0;
  for (int i = bits - 1; i >= low; --i) top = (top << 1U) | bitAt(i);
  bool above = false;  // any bit set below the half
  for (int i = 0; i < low - 1 && !above; ++i) above = bitAt(i) != 0;
  const bool half = bitAt(low - 1) != 0;
  // Rounds to nearest, with an exact half going to the even neighbour.
  if (half && (above || (top & 1U) != 0)) {
    ++top;
    if (top == 0) {  // carried out of 64 bits
      top = std::uint64_t{1} << 63U;
      ++low;
    }
  }
  return {top, low + n};
}

// Rounds half up on the eighth digit alone and drops trailing zeros. One of the first seven digits
// must not be 0, or the trimming loop would find nothing to stop at.
Digits sevenDigits(const DecimalDigits& d) {
  std::uint32_t kept = 0;
  for (std::size_t i = 0; i < kShownDigits; ++i) {
    kept = kept * 10 + static_cast<std::uint32_t>(d.digit.at(i) - '0');
  }
  Digits out;
  out.exponent = d.exponent;
  if (d.digit.at(kShownDigits) >= '5') ++kept;
  // A carry through all seven digits: 9999999 followed by 5 becomes 1000000 with the exponent one
  // higher.
  if (kept == 10'000'000) {
    kept = 1'000'000;
    ++out.exponent;
  }
  for (std::size_t i = kShownDigits; i-- > 0;) {
    out.digit.at(i) = static_cast<char>('0' + kept % 10);
    kept /= 10;
  }
  out.count = kShownDigits;
  while (out.digit.at(out.count - 1) == '0') --out.count;
  return out;
}

Text wholeText(std::uint32_t magnitude, bool negative) {
  std::array<char, 16> whole{};
  whole[0] = negative ? '-' : ' ';
  auto* const end = std::to_chars(whole.data() + 1, whole.data() + whole.size(), magnitude).ptr;
  return {whole.data(), end};
}

// The digits are read as 0.ddd * 10^e, so e is the number of digits before the point: 12.5 is
// "125" with e = 2.
Text laidOut(const Digits& n, bool negative, const Where& where) {
  const int e = n.exponent;
  const int count = static_cast<int>(n.count);
  const auto digits = [&](int from, int to) {
    return std::string_view(n.digit.data() + from, static_cast<std::size_t>(to - from));
  };

  std::array<char, 32> out{};
  std::size_t used = 0;
  const auto put = [&](std::string_view part) {
    std::copy(part.begin(), part.end(), out.begin() + static_cast<std::ptrdiff_t>(used));
    used += part.size();
  };
  const auto zeros = [&](int many) {
    for (int i = 0; i < many; ++i) put("0");
  };

  put(negative ? "-" : " ");
  const int shown = static_cast<int>(kShownDigits);
  const bool whole = e >= count;
  if (whole && e <= shown) {
    put(digits(0, count));
    zeros(e - count);
  } else if (!whole && count - e <= shown) {
    // Plain fraction: .0000125 is "125" with e = -4, and 3 + 4 = 7 places just fit.
    if (e >= 1) {
      put(digits(0, e));
      put(".");
      put(digits(e, count));
    } else {
      put(".");
      zeros(-e);
      put(digits(0, count));
    }
  } else {
    put(digits(0, 1));
    if (count > 1) {
      put(".");
      put(digits(1, count));
    }
    // A number that is not whole gets here only with e below 0, since count is at most seven, so
    // its power is negative: "12" with e = -6 gives 1.2E-7.
    put(whole ? "E+" : "E-");
    std::array<char, 8> power{};
    const auto [end, ignored] =
        std::to_chars(power.data(), power.data() + power.size(), whole ? e - 1 : 1 - e);
    put(std::string_view(power.data(), static_cast<std::size_t>(end - power.data())));
  }
  return newText([&] { return Text(out.data(), used); }, where);
}

}  // namespace number_text

Extended textToNumber(const Text& t) {
  return number_text::textToNumber<Extended>(t);
}

Text numberToText(const Extended& x, const Where& where) {
  return number_text::numberToText(x, where);
}

}  // namespace rt
