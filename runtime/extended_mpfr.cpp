#include <array>
#include <climits>
#include <cstddef>
#include <cstdint>

#include <mpfr.h>

#include "runtime/extended.h"

namespace rt {

// Each operation views its values as mpfr_t through MPFR's custom
// interface, and stores what the result's view says back into the result.
struct MpfrAccess {
  static constexpr mpfr_prec_t kPrecision = 64;
  // 0.1 x 2^-16444 = 2^-16445 is the x87 format's smallest subnormal, and
  // below 0.1 x 2^-16381 = 2^-16382, its smallest normal number,
  // mpfr_subnormalize keeps fewer bits, as many as the format has there.
  static constexpr mpfr_exp_t kMinExponent = -16444;
  static constexpr mpfr_exp_t kMaxExponent = 16384;

  static_assert(MpfrExtended::kNaN == MPFR_NAN_KIND && MpfrExtended::kInf == MPFR_INF_KIND &&
                MpfrExtended::kZero == MPFR_ZERO_KIND);
  static constexpr int kRegular = MPFR_REGULAR_KIND;
  static constexpr std::size_t kLimbs = mpfr_custom_get_size(kPrecision) / sizeof(mp_limb_t);

  // The exponent range is MPFR's state, one for each thread: set where it
  // is not the format's.
  static void useTheFormatsRange() {
    if (mpfr_get_emin() != kMinExponent) mpfr_set_emin(kMinExponent);
    if (mpfr_get_emax() != kMaxExponent) mpfr_set_emax(kMaxExponent);
  }

  // A value seen as an mpfr_t: its significand copied into limbs of the
  // machine's size, by value (GMP's order, whatever the byte order), on the
  // stack. The mpfr_t points into the view, so a view stays where it is.
  class View {
   public:
    explicit View(const MpfrExtended& x)
        : limbs_(mpfrLimbs::toLimbs<mp_limb_t, kLimbs>(x.significand_)) {
      // A negative kind is MPFR's own way to give the sign, outside its enum.
      // NOLINTNEXTLINE(clang-analyzer-optin.core.EnumCastOutOfRange)
      mpfr_custom_init_set(value_, x.kind_, x.exponent_, kPrecision, limbs_.data());
    }
    View(const View&) = delete;
    View& operator=(const View&) = delete;
    ~View() = default;
    operator mpfr_ptr() { return value_; }  // NOLINT(google-explicit-constructor): as mpfr_t is
    [[nodiscard]] std::uint64_t significand() const {
      return mpfrLimbs::fromLimbs<mp_limb_t, kLimbs>(limbs_);
    }

   private:
    std::array<mp_limb_t, kLimbs> limbs_;
    mpfr_t value_;
  };

  static void take(MpfrExtended& x, View& view) {
    x.kind_ = static_cast<int>(mpfr_custom_get_kind(view));
    if (x.kind_ == kRegular || x.kind_ == -kRegular) {
      x.exponent_ = static_cast<std::int32_t>(mpfr_custom_get_exp(view));
      x.significand_ = view.significand();
    } else {
      // Nothing of an earlier value stays in the fields.
      x.exponent_ = 0;
      x.significand_ = 0;
    }
  }

  static MpfrExtended make(int kind, std::int32_t exponent, std::uint64_t significand) {
    MpfrExtended x;
    x.kind_ = kind;
    x.exponent_ = exponent;
    x.significand_ = significand;
    return x;
  }

  // The value that `set` gives an mpfr_t, as the format holds it.
  template <class Set>
  static MpfrExtended rounded(Set set) {
    useTheFormatsRange();
    MpfrExtended r;
    View v(r);
    const int ternary = set(v);
    mpfr_subnormalize(v, ternary, MPFR_RNDN);
    take(r, v);
    return r;
  }

  template <class Op>
  static MpfrExtended binary(const MpfrExtended& a, const MpfrExtended& b, Op op) {
    View va(a);
    View vb(b);
    return rounded([&](mpfr_ptr r) { return op(r, va, vb, MPFR_RNDN); });
  }

  template <class Compare>
  static bool compare(const MpfrExtended& a, const MpfrExtended& b, Compare c) {
    View va(a);
    View vb(b);
    return c(va, vb) != 0;
  }
};

using A = MpfrAccess;

MpfrExtended::MpfrExtended(long long v, Whole /*exact*/)
    : MpfrExtended(A::rounded([&](mpfr_ptr r) { return mpfr_set_sj(r, v, MPFR_RNDN); })) {}
MpfrExtended::MpfrExtended(unsigned long long v, Whole /*exact*/)
    : MpfrExtended(A::rounded([&](mpfr_ptr r) { return mpfr_set_uj(r, v, MPFR_RNDN); })) {}
MpfrExtended::MpfrExtended(float v)
    : MpfrExtended(A::rounded([&](mpfr_ptr r) { return mpfr_set_flt(r, v, MPFR_RNDN); })) {}
MpfrExtended::MpfrExtended(double v)
    : MpfrExtended(A::rounded([&](mpfr_ptr r) { return mpfr_set_d(r, v, MPFR_RNDN); })) {}
MpfrExtended::MpfrExtended(long double v)
    : MpfrExtended(A::rounded([&](mpfr_ptr r) { return mpfr_set_ld(r, v, MPFR_RNDN); })) {}

MpfrExtended MpfrExtended::infinity() {
  return A::make(kInf, 0, 0);
}
MpfrExtended MpfrExtended::quietNaN() {
  return A::make(kNaN, 0, 0);
}
MpfrExtended MpfrExtended::largest() {
  return A::make(A::kRegular, A::kMaxExponent, ~std::uint64_t{0});
}
MpfrExtended MpfrExtended::smallestNormal() {
  return A::make(A::kRegular, -16381, std::uint64_t{1} << 63U);
}
MpfrExtended MpfrExtended::smallestSubnormal() {
  return A::make(A::kRegular, A::kMinExponent, std::uint64_t{1} << 63U);
}
MpfrExtended MpfrExtended::epsilon() {
  return A::make(A::kRegular, -62, std::uint64_t{1} << 63U);  // 2^-63
}
MpfrExtended MpfrExtended::fromDecimal(const char* text) {
  return A::rounded([&](mpfr_ptr r) { return mpfr_strtofr(r, text, nullptr, 10, MPFR_RNDN); });
}

MpfrExtended operator+(const MpfrExtended& a, const MpfrExtended& b) {
  return A::binary(a, b, mpfr_add);
}
MpfrExtended operator-(const MpfrExtended& a, const MpfrExtended& b) {
  return A::binary(a, b, mpfr_sub);
}
MpfrExtended operator*(const MpfrExtended& a, const MpfrExtended& b) {
  return A::binary(a, b, mpfr_mul);
}
MpfrExtended operator/(const MpfrExtended& a, const MpfrExtended& b) {
  return A::binary(a, b, mpfr_div);
}

bool operator==(const MpfrExtended& a, const MpfrExtended& b) {
  return A::compare(a, b, mpfr_equal_p);
}
bool operator<(const MpfrExtended& a, const MpfrExtended& b) {
  return A::compare(a, b, mpfr_less_p);
}
bool operator<=(const MpfrExtended& a, const MpfrExtended& b) {
  return A::compare(a, b, mpfr_lessequal_p);
}

MpfrExtended scaleBinary(const MpfrExtended& x, int n) {
  A::View v(x);
  return A::rounded([&](mpfr_ptr r) { return mpfr_mul_2si(r, v, n, MPFR_RNDN); });
}

MpfrExtended intPart(const MpfrExtended& x) {
  A::View v(x);
  return A::rounded([&](mpfr_ptr r) { return mpfr_floor(r, v); });
}

Single storeSingle(const MpfrExtended& x, const Where& where) {
  if (isNaN(x)) raise(err::kIllegalCall, where);
  A::View v(x);
  // From half an ulp above the largest single on, 2^128 - 2^103 (24 bits
  // set and the half below them), the value rounds to infinity.
  const MpfrExtended roundsToInfinity = A::make(A::kRegular, 128, 0xFFFFFF8000000000U);
  A::View bound(roundsToInfinity);
  if (mpfr_cmpabs(v, bound) >= 0) raise(err::kOverflow, where);
  return mpfr_get_flt(v, MPFR_RNDN);
}

std::int32_t toWhole32(const MpfrExtended& x, const Where& where) {
  static_assert(sizeof(int) == sizeof(std::int32_t));
  A::View v(x);
  // MPFR_RNDN rounds to nearest with ties to even; a NaN fits nothing.
  if (!mpfr_fits_sint_p(v, MPFR_RNDN)) raise(err::kOverflow, where);
  A::useTheFormatsRange();
  return static_cast<std::int32_t>(mpfr_get_si(v, MPFR_RNDN));
}

DecimalDigits decimalDigits(const MpfrExtended& x) {
  const MpfrExtended m = magnitude(x);
  A::View v(m);
  A::useTheFormatsRange();
  // The digits and a terminating zero; 7 at least, for "@NaN@".
  std::array<char, DecimalDigits::kCount + 2> printed{};
  mpfr_exp_t exponent = 0;
  mpfr_get_str(printed.data(), &exponent, 10, DecimalDigits::kCount, v, MPFR_RNDN);
  DecimalDigits out;
  for (std::size_t i = 0; i < DecimalDigits::kCount; ++i) out.digit.at(i) = printed.at(i);
  out.exponent = static_cast<int>(exponent);
  return out;
}

}  // namespace rt
