// The extended format on every machine: MPFR at 64-bit precision, with the
// exponent range of the x87 80-bit format and its subnormal numbers (each
// result passed through mpfr_subnormalize), rounded to nearest with ties to
// even. See extended.h for the interface. Defined in extended_mpfr.cpp,
// which only builds where MPFR is installed; this header does not need it.
//
// A value is 16 bytes that copy as they are; an operation views it through
// MPFR's custom interface, its significand copied into limbs on the stack,
// so nothing is allocated.
#pragma once

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "runtime/extended_base.h"
#include "runtime/run_error.h"

namespace rt {

// The 64 bits of a significand as GMP's limbs hold them, whatever their
// size (64, 32 or fewer bits) and the machine's byte order: by value, the
// least significant limb first.
namespace mpfrLimbs {
template <std::unsigned_integral Limb, std::size_t N>
constexpr std::array<Limb, N> toLimbs(std::uint64_t significand) {
  constexpr unsigned kBits = std::numeric_limits<Limb>::digits;
  static_assert(N * kBits == 64, "N limbs of the size given hold the 64 bits exactly");
  std::array<Limb, N> limbs{};
  for (std::size_t i = 0; i < N; ++i) limbs.at(i) = static_cast<Limb>(significand >> (i * kBits));
  return limbs;
}

template <std::unsigned_integral Limb, std::size_t N>
constexpr std::uint64_t fromLimbs(const std::array<Limb, N>& limbs) {
  constexpr unsigned kBits = std::numeric_limits<Limb>::digits;
  static_assert(N * kBits == 64, "N limbs of the size given hold the 64 bits exactly");
  std::uint64_t significand = 0;
  for (std::size_t i = 0; i < N; ++i) significand |= std::uint64_t{limbs.at(i)} << (i * kBits);
  return significand;
}
}  // namespace mpfrLimbs

class MpfrExtended {
 public:
  // +0.
  MpfrExtended() = default;
  // Implicit, as conversions to long double are. Exact: every whole number
  // of up to 64 bits fits, and so does every float and double; a long
  // double wider than the format is rounded once.
  template <std::signed_integral T>
  MpfrExtended(T v) : MpfrExtended(static_cast<long long>(v), Whole{}) {}
  template <std::unsigned_integral T>
  MpfrExtended(T v) : MpfrExtended(static_cast<unsigned long long>(v), Whole{}) {}
  MpfrExtended(float v);
  MpfrExtended(double v);
  MpfrExtended(long double v);

  // The value's fields as MPFR's custom interface keeps them: the kind
  // (MPFR_NAN_KIND, MPFR_INF_KIND, MPFR_ZERO_KIND or MPFR_REGULAR_KIND,
  // negated for a negative value) and, for a regular value, the
  // significand, its top bit set, and the exponent e of 0.significand x 2^e.
  struct Parts {
    int kind;
    std::int32_t exponent;
    std::uint64_t significand;
  };
  [[nodiscard]] Parts parts() const { return {kind_, exponent_, significand_}; }

  static MpfrExtended infinity();
  static MpfrExtended quietNaN();
  static MpfrExtended largest();
  static MpfrExtended smallestNormal();
  static MpfrExtended smallestSubnormal();
  static MpfrExtended epsilon();
  static MpfrExtended fromDecimal(const char* text);

  friend MpfrExtended operator+(const MpfrExtended& a, const MpfrExtended& b);
  friend MpfrExtended operator-(const MpfrExtended& a, const MpfrExtended& b);
  friend MpfrExtended operator*(const MpfrExtended& a, const MpfrExtended& b);
  friend MpfrExtended operator/(const MpfrExtended& a, const MpfrExtended& b);
  friend MpfrExtended operator-(const MpfrExtended& a) {
    MpfrExtended r = a;
    r.kind_ = -r.kind_;  // a NaN's kind is 0
    return r;
  }
  MpfrExtended& operator+=(const MpfrExtended& b) { return *this = *this + b; }
  MpfrExtended& operator-=(const MpfrExtended& b) { return *this = *this - b; }
  MpfrExtended& operator*=(const MpfrExtended& b) { return *this = *this * b; }
  MpfrExtended& operator/=(const MpfrExtended& b) { return *this = *this / b; }

  friend bool operator==(const MpfrExtended& a, const MpfrExtended& b);
  friend bool operator<(const MpfrExtended& a, const MpfrExtended& b);
  friend bool operator<=(const MpfrExtended& a, const MpfrExtended& b);
  friend bool operator>(const MpfrExtended& a, const MpfrExtended& b) { return b < a; }
  friend bool operator>=(const MpfrExtended& a, const MpfrExtended& b) { return b <= a; }

  friend bool isNaN(const MpfrExtended& x) { return x.kind_ == kNaN; }
  friend bool isFinite(const MpfrExtended& x) {
    return x.kind_ != kNaN && x.kind_ != kInf && x.kind_ != -kInf;
  }
  friend bool signBit(const MpfrExtended& x) { return x.kind_ < 0; }
  friend MpfrExtended magnitude(const MpfrExtended& x) { return signBit(x) ? -x : x; }
  friend MpfrExtended scaleBinary(const MpfrExtended& x, int n);

 private:
  friend struct MpfrAccess;
  struct Whole {};
  MpfrExtended(long long v, Whole /*exact*/);
  MpfrExtended(unsigned long long v, Whole /*exact*/);

  // MPFR's kinds, checked against mpfr.h in extended_mpfr.cpp.
  static constexpr int kNaN = 0;
  static constexpr int kInf = 1;
  static constexpr int kZero = 2;

  std::uint64_t significand_ = 0;  // by value; MPFR sees it as limbs
  std::int32_t exponent_ = 0;
  int kind_ = kZero;
};

// The friends above, found by qualified names too (rt::isFinite(x)).
bool isNaN(const MpfrExtended& x);
bool isFinite(const MpfrExtended& x);
bool signBit(const MpfrExtended& x);
MpfrExtended magnitude(const MpfrExtended& x);
MpfrExtended scaleBinary(const MpfrExtended& x, int n);

MpfrExtended intPart(const MpfrExtended& x);
Single storeSingle(const MpfrExtended& x, const Where& where = Where::current());
std::int32_t toWhole32(const MpfrExtended& x, const Where& where = Where::current());
DecimalDigits decimalDigits(const MpfrExtended& x);

}  // namespace rt

// The format's limits, as std::numeric_limits<long double> gives them for
// the x87 format; the values are not constant expressions here.
template <>
class std::numeric_limits<rt::MpfrExtended> {
 public:
  static constexpr bool is_specialized = true;
  static constexpr bool is_signed = true;
  static constexpr bool is_integer = false;
  static constexpr bool is_exact = false;
  static constexpr bool has_infinity = true;
  static constexpr bool has_quiet_NaN = true;
  static constexpr bool is_iec559 = true;
  static constexpr int radix = 2;
  static constexpr int digits = 64;
  static constexpr int min_exponent = -16381;
  static constexpr int max_exponent = 16384;
  static constexpr std::float_round_style round_style = std::round_to_nearest;
  static rt::MpfrExtended infinity() { return rt::MpfrExtended::infinity(); }
  static rt::MpfrExtended quiet_NaN() { return rt::MpfrExtended::quietNaN(); }
  static rt::MpfrExtended max() { return rt::MpfrExtended::largest(); }
  static rt::MpfrExtended lowest() { return -rt::MpfrExtended::largest(); }
  static rt::MpfrExtended min() { return rt::MpfrExtended::smallestNormal(); }
  static rt::MpfrExtended denorm_min() { return rt::MpfrExtended::smallestSubnormal(); }
  static rt::MpfrExtended epsilon() { return rt::MpfrExtended::epsilon(); }
};
