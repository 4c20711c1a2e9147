// What both forms of the extended format share (see extended.h).
#pragma once

#include <array>
#include <cstddef>

namespace rt {

// The programs' numeric variables.
using Single = float;

// |x| as 0.d1...d18 x 10^exponent, rounded to nearest; d1 is not zero.
struct DecimalDigits {
  static constexpr std::size_t kCount = 18;
  std::array<char, kCount> digit{};
  int exponent = 0;
};

}  // namespace rt
