#include "runtime/extended.h"

#if KV9_HAVE_NATIVE_EXTENDED

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdio>
#include <string_view>

namespace rt {

std::int32_t toWhole32(NativeExtended x, const Where& where) {
  // llrint rounds in the default mode, nearest with ties to even, in one
  // instruction; nearbyint saves and restores the whole FPU state.
  if (!(std::fabs(x) < 0x1p62L)) raise(err::kOverflow, where);
  const long long whole = std::llrint(x);
  if (whole < INT32_MIN || whole > INT32_MAX) raise(err::kOverflow, where);
  return static_cast<std::int32_t>(whole);
}

DecimalDigits decimalDigits(NativeExtended x) {
  std::array<char, 48> printed{};
  // d.ddddddddddddddddde+X: 18 significant digits, rounded to nearest.
  const int length = std::snprintf(printed.data(), printed.size(), "%.*Le",
                                   static_cast<int>(DecimalDigits::kCount) - 1, std::fabs(x));
  const std::string_view text(
      printed.data(), std::min(static_cast<std::size_t>(std::max(length, 0)), printed.size() - 1));

  DecimalDigits out;
  std::size_t taken = 0;
  std::size_t at = 0;
  for (; at < text.size() && text[at] != 'e'; ++at) {
    if (text[at] >= '0' && text[at] <= '9' && taken < DecimalDigits::kCount) {
      out.digit.at(taken++) = text[at];
    }
  }
  int power = 0;
  if (at + 1 < text.size()) {
    const char* first = text.data() + at + 1;
    if (*first == '+') ++first;
    std::from_chars(first, text.data() + text.size(), power);
  }
  out.exponent = power + 1;
  return out;
}

}  // namespace rt

#endif
