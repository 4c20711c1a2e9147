// The two forms of the extended format against each other, bit for bit:
// MPFR's (the form of every machine whose long double is not the x87
// format) against the x87 hardware's, on every operation the runtime
// uses, on random operands from a fixed seed and on the edge cases.
#include <bit>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iomanip>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/extended.h"
#include "runtime/number_text.h"
#include "runtime/run_error.h"
#include "runtime/testing/rounded_decimal.h"

namespace rt {
namespace {

using N = NativeExtended;
using M = MpfrExtended;

// --- What a value is, the same for both forms ------------------------------

struct Value {
  // The format's kinds of value. Reducing both forms to this one description is what lets results
  // of two unrelated types be compared with a single ==.
  enum class Kind : std::uint8_t { kNaN, kInfinite, kZero, kFinite };
  Kind kind = Kind::kZero;
  bool negative = false;          // not kept for a NaN
  std::uint64_t significand = 0;  // a finite value: top bit set...
  int exponent = 0;               // ...and the value significand x 2^exponent
  // Compares every member, so valueOf must leave significand and exponent at their defaults for
  // anything that isn't finite. Zeros of different sign count as different here, unlike with == on
  // the numbers themselves.
  bool operator==(const Value&) const = default;
};

// Lets gtest and Differences show a value exactly: 1 prints as 0x8000000000000000p-63. The stream
// goes back to decimal after the significand because callers go on writing to it.
std::ostream& operator<<(std::ostream& out, const Value& v) {
  switch (v.kind) {
    case Value::Kind::kNaN: return out << "NaN";
    case Value::Kind::kInfinite: return out << (v.negative ? "-inf" : "inf");
    case Value::Kind::kZero: return out << (v.negative ? "-0" : "0");
    case Value::Kind::kFinite: break;
  }
  return out << (v.negative ? "-" : "") << "0x" << std::hex << v.significand << std::dec << "p"
             << v.exponent;
}

// Takes the bytes apart as the x87 stores them: 8 bytes of significand, least significant first,
// then 2 bytes of sign and exponent. Any bytes after these ten are padding and are left out, since
// they may differ between equal values.
Value valueOf(N x) {
  std::array<unsigned char, sizeof(N)> raw{};
  std::memcpy(raw.data(), &x, sizeof x);
  std::uint64_t significand = 0;
  std::memcpy(&significand, raw.data(), sizeof significand);
  // Byte 9 holds the sign and the exponent's high bits. For -2 the bytes are 0xC0 and 0x00, giving
  // 0xC000: the sign bit and a field of 0x4000, that is 16384 for an exponent of 1.
  const unsigned signAndExponent = raw[9] * 256U + raw[8];
  const unsigned field = signAndExponent & 0x7FFFU;
  Value v;
  v.negative = (signAndExponent & 0x8000U) != 0;
  if (field == 0x7FFF) {
    // The x87 stores the leading 1 of the significand, so an infinity is 0x8000000000000000 rather
    // than 0. Shifting that bit out leaves the fraction, which is zero for an infinity and nonzero
    // for a NaN.
    v.kind = (significand << 1U) == 0 ? Value::Kind::kInfinite : Value::Kind::kNaN;
    if (v.kind == Value::Kind::kNaN) v.negative = false;
    return v;
  }
  // The kind is still the default kZero, and the sign has already been set, so -0 stays distinct
  // from 0.
  if (significand == 0) return v;  // a zero
  v.kind = Value::Kind::kFinite;
  // A subnormal number's exponent field is 0 and counts as 1.
  v.exponent = static_cast<int>(field == 0 ? 1 : field) - 16383 - 63;
  // Brings the top bit up so that a value has one description only. The smallest subnormal has
  // significand 1 and exponent -16445; shifted by 63 it becomes 2^63 with exponent -16508, which
  // is also what the MPFR form gives.
  const int shift = std::countl_zero(significand);
  v.significand = significand << static_cast<unsigned>(shift);
  v.exponent -= shift;
  return v;
}

// MPFR's kind carries the sign of the number, so the sign is read first and the switch works on
// the absolute kind. The result must follow the same conventions as the x87 overload, or equal
// values would be reported as different.
Value valueOf(const M& x) {
  const M::Parts p = x.parts();
  Value v;
  v.negative = p.kind < 0;
  switch (p.kind < 0 ? -p.kind : p.kind) {
    case 0:
      v.kind = Value::Kind::kNaN;
      v.negative = false;
      break;
    case 1: v.kind = Value::Kind::kInfinite; break;
    case 2: v.kind = Value::Kind::kZero; break;
    default:
      v.kind = Value::Kind::kFinite;
      v.significand = p.significand;
      // Parts reads the significand as a fraction below 1, while Value reads it as a whole number,
      // 2^64 times larger. For 1 the parts are 2^63 and exponent 1, which become 2^63 and -63.
      v.exponent = p.exponent - 64;
      break;
  }
  return v;
}

// An x87 value from its fields.
N fromFields(bool negative, unsigned exponentField, std::uint64_t significand) {
  // Starts from zeros so that the padding is defined. The inverse of valueOf(N), except that the
  // exponent field is taken raw, with its bias of 16383. A normal value needs the top bit of the
  // significand set, a subnormal one needs field 0 and that bit clear.
  std::array<unsigned char, sizeof(N)> raw{};
  std::memcpy(raw.data(), &significand, sizeof significand);
  const unsigned signAndExponent = (negative ? 0x8000U : 0U) | (exponentField & 0x7FFFU);
  raw[8] = static_cast<unsigned char>(signAndExponent & 0xFFU);
  raw[9] = static_cast<unsigned char>(signAndExponent >> 8U);
  N x = 0;
  std::memcpy(&x, raw.data(), sizeof x);
  return x;
}

// The same value in the MPFR form; checked to be the same bits.
M asMpfr(N x) {
  // The check is the test OperandsConvertExactly. The other comparisons pass their operands
  // through here, so when that test fails, their differences may come from the conversion and not
  // from the operation.
  return {x};
}

// --- Random operands from a fixed seed -------------------------------------

class Random {
 public:
  std::uint64_t next() {
    // splitmix64
    state_ += 0x9E3779B97F4A7C15ULL;
    // These steps are one-to-one on 64 bits, and the odd increment takes the state through all
    // 2^64 values before it repeats.
    std::uint64_t z = state_;
    z = (z ^ (z >> 30U)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27U)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31U);
  }
  // 0 <= r < n
  int below(int n) { return static_cast<int>(next() % static_cast<std::uint64_t>(n)); }
  // Both ends are included: between(1, 63) draws below(63), 0 to 62, and adds 1. The count high -
  // low + 1 must be positive and fit an int.
  int between(int low, int high) { return low + below(high - low + 1); }
  // True for the draws 0 to percent - 1 out of 0 to 99, so chance(30) holds in about 30 cases of
  // 100.
  bool chance(int percent) { return below(100) < percent; }

  // A significand with its top bit set; often with only a few bits set at
  // the top, so that sums and products land on ties and exact results.
  std::uint64_t significand() {
    // The forced top bit makes this a valid significand for a normal number; subnormal() shifts it
    // away again.
    std::uint64_t s = next() | (std::uint64_t{1} << 63U);
    if (chance(30)) {
      // Keeping 1 to 63 bits makes the shift 63 to 1. Keeping 0 would shift by 64, which is
      // undefined for a 64-bit value.
      const int kept = between(1, 63);
      s &= ~std::uint64_t{0} << static_cast<unsigned>(64 - kept);
    }
    // With every bit set, rounding up carries through the whole significand and into the exponent.
    if (chance(5)) s |= (std::uint64_t{1} << 63U) - 1;  // all ones
    return s;
  }

  // A normal value with a binary exponent in [low, high].
  N normal(int low, int high) {
    // Exponents from -16382 to 16383 give the fields 1 to 32766, those of the normal numbers; 0
    // and 32767 on either side stand for subnormals and for infinities and NaNs.
    const int e = between(low, high);
    return fromFields(chance(50), static_cast<unsigned>(e + 16383), significand());
  }
  // A shift of at least 1 clears the top bit, as field 0 requires, and one of at most 63 leaves at
  // least the lowest bit, so the result is never zero.
  N subnormal() {
    return fromFields(chance(50), 0, significand() >> static_cast<unsigned>(between(1, 63)));
  }

  // A value of any kind the format holds: mostly of ordinary size, also of
  // every size up to the ends of the range, subnormal and special.
  N any() {
    // One draw is held against running totals: 55% of ordinary size, 25% from the whole normal
    // range, and 5% each for subnormals, the bottom of the range, the top and the special values.
    // ArithmeticRoundsTheSame counts on enough results reaching both ends.
    const int pick = below(100);
    if (pick < 55) return normal(-70, 70);
    if (pick < 80) return normal(-16382, 16383);
    if (pick < 85) return subnormal();
    if (pick < 90) return normal(-16382, -16300);
    if (pick < 95) return normal(16300, 16383);
    return special();
  }

  // The list is built on the first call and shared by all generators; only the choice from it uses
  // this generator's state.
  N special() {
    static const std::vector<N> kSpecial = specials();
    return kSpecial.at(static_cast<std::size_t>(below(static_cast<int>(kSpecial.size()))));
  }

  // Holds both signs of zero, infinity and the extremes, the whole numbers around 2^63 and 2^64
  // where the 64 bits of the significand run out, the largest subnormal, and the neighbours of 1
  // on both sides. Public because EveryPairOfSpecialValues takes the list itself.
  static std::vector<N> specials() {
    return {
        0.0L,
        -0.0L,
        1.0L,
        -1.0L,
        0.5L,
        2.0L,
        3.0L,
        0x1p63L,
        0x1p64L,
        0x1p63L - 1,
        0x1p64L - 1,
        std::numeric_limits<N>::infinity(),
        -std::numeric_limits<N>::infinity(),
        std::numeric_limits<N>::quiet_NaN(),
        std::numeric_limits<N>::max(),
        -std::numeric_limits<N>::max(),
        std::numeric_limits<N>::min(),
        -std::numeric_limits<N>::min(),
        std::numeric_limits<N>::denorm_min(),
        -std::numeric_limits<N>::denorm_min(),
        std::numeric_limits<N>::min() - std::numeric_limits<N>::denorm_min(),
        std::numeric_limits<N>::epsilon(),
        1 + std::numeric_limits<N>::epsilon(),
        1 - std::numeric_limits<N>::epsilon() / 2,
    };
  }

  // A second operand for a: of any size, or near a's size (operands far
  // apart and close together both test the rounding of a sum), or at a
  // tie with a (half a unit in a's last place), or a itself, negated or
  // moved by an ulp or two.
  N partner(N a) {
    const int pick = below(100);
    // A zero, an infinity or a NaN has no last place to aim at, so it gets an operand of any kind.
    if (!std::isfinite(a) || a == 0 || pick < 30) return any();
    int e = 0;
    // frexp gives a fraction in [0.5, 1), so the leading bit of a is worth 2^(e-1); hence the e -
    // 1 below.
    std::frexp(a, &e);
    // Reaching 70 either way goes past the 64 bits of a significand, so some operands overlap and
    // others lie wholly below the last place of the larger one.
    if (pick < 65) return normal(e - 1 - 70, e - 1 + 70);
    if (pick < 80) {
      // Half an ulp of a, or just above or below it.
      N half = std::ldexp(1.0L, e - 65);
      // The last place of a is worth 2^(e-64), half of it 2^(e-65): for a = 1, e is 1 and the half
      // is 2^-64. One step off that value breaks the tie, which shows whether bits far below the
      // last place still decide the rounding.
      if (chance(30)) half = std::nextafter(half, chance(50) ? 0.0L : 1.0L);
      return chance(50) ? half : -half;
    }
    if (pick < 90) {
      N b = a;
      // Takes none, one or two steps, with the direction drawn anew for each, so two steps may
      // also lead back to a.
      for (int k = below(3); k > 0; --k) b = std::nextafter(b, chance(50) ? 0.0L : a * 2);
      // With either sign possible, both a + b and a - b get to cancel nearly all leading bits.
      return chance(50) ? b : -b;
    }
    // Sizes whose products and quotients meet the ends of the range.
    return normal(-16382 - e + 1, -16300 - e + 1);
  }

 private:
  // Fixed, so each new Random repeats the same sequence and a failure can be reproduced. An added
  // or removed draw changes the operands that follow it.
  std::uint64_t state_ = 20240917;
};

// --- Comparing the results -------------------------------------------------

// Collects the first few differences and counts all of them.
class Differences {
 public:
  explicit Differences(std::string what) : what_(std::move(what)) {}
  // A copy would report the same differences a second time when destroyed.
  Differences(const Differences&) = delete;
  Differences& operator=(const Differences&) = delete;
  // The verdict is given here, at the end of the scope, as one gtest failure however many checks
  // went wrong. A test that wants a verdict per operation must therefore declare the object inside
  // its loop.
  ~Differences() {
    EXPECT_EQ(count_, 0) << what_ << ": " << count_ << " differences in " << checked_
                         << " checks; the first ones:\n"
                         << first_.str();
  }

  // Calls describe only for the first ten differences, so the hundreds of thousands of matching
  // checks build no text. The descriptions share one stream, so a describe that switches to hex
  // has to switch back.
  template <class Describe>
  void check(bool same, Describe describe) {
    ++checked_;
    if (same) return;
    if (++count_ <= 10) {
      describe(first_);
      first_ << "\n";
    }
  }

 private:
  std::string what_;
  long checked_ = 0;
  long count_ = 0;
  std::ostringstream first_;
};

// Words joined by spaces (appended, not + temporaries: GCC 12 at -O3 sees
// a false overlap there, -Wrestrict).
std::string named(const char* a, const char* b, const char* c) {
  std::string s = a;
  s += ' ';
  s += b;
  s += ' ';
  s += c;
  return s;
}

// A result or the error it raised.
template <class T>
struct Outcome {
  // Holds a value exactly when error is 0; after an error it is empty and must not be
  // dereferenced.
  std::optional<T> value;
  int error = 0;
};

// Turns a RunError into its number, so that failing alike counts as agreeing. Other exceptions
// pass through and fail the test.
template <class F>
auto outcome(F f) -> Outcome<decltype(f())> {
  try {
    return {f(), 0};
  } catch (const RunError& e) {
    return {std::nullopt, e.number()};
  }
}

// Random operand pairs for each arithmetic operation, and operands for
// each of the others: together a few seconds in a sanitizer build.
constexpr int kPairs = 250000;
constexpr int kOperands = 100000;

TEST(ExtendedForms, TheLimitsAreTheSame) {
  using NL = std::numeric_limits<N>;
  using ML = std::numeric_limits<M>;
  // Each limit goes through valueOf, as the two types have no comparison in common that would show
  // a zero's sign or match two NaNs.
  EXPECT_EQ(valueOf(ML::infinity()), valueOf(NL::infinity()));
  EXPECT_EQ(valueOf(ML::quiet_NaN()), valueOf(NL::quiet_NaN()));
  EXPECT_EQ(valueOf(ML::max()), valueOf(NL::max()));
  EXPECT_EQ(valueOf(ML::lowest()), valueOf(NL::lowest()));
  EXPECT_EQ(valueOf(ML::min()), valueOf(NL::min()));
  EXPECT_EQ(valueOf(ML::denorm_min()), valueOf(NL::denorm_min()));
  EXPECT_EQ(valueOf(ML::epsilon()), valueOf(NL::epsilon()));
  // If numeric_limits had no specialization for M, the general template would supply 0 for these
  // three without any compile error.
  EXPECT_EQ(ML::digits, NL::digits);
  EXPECT_EQ(ML::min_exponent, NL::min_exponent);
  EXPECT_EQ(ML::max_exponent, NL::max_exponent);
}

TEST(ExtendedForms, OperandsConvertExactly) {
  Random random;
  Differences d("long double to MPFR");
  for (int i = 0; i < kOperands; ++i) {
    const N x = random.any();
    d.check(valueOf(asMpfr(x)) == valueOf(x), [&](std::ostream& out) {
      out << "conversion of " << valueOf(x) << " gives " << valueOf(asMpfr(x));
    });
  }
}

// Plain function pointers are enough because the lambdas in the table capture nothing. Each pair
// must perform the operation its name gives, since the name is what a failure prints.
struct Operation {
  const char* name;
  N (*native)(N, N);
  M (*mpfr)(const M&, const M&);
};

const Operation kOperations[] = {
    {"+", [](N a, N b) { return a + b; }, [](const M& a, const M& b) { return a + b; }},
    {"-", [](N a, N b) { return a - b; }, [](const M& a, const M& b) { return a - b; }},
    {"*", [](N a, N b) { return a * b; }, [](const M& a, const M& b) { return a * b; }},
    {"/", [](N a, N b) { return a / b; }, [](const M& a, const M& b) { return a / b; }},
};

TEST(ExtendedForms, ArithmeticRoundsTheSame) {
  for (const Operation& op : kOperations) {
    // Created anew for each operation, so the four of them see the same operand pairs.
    Random random;
    Differences d(named("a", op.name, "b"));
    int subnormal = 0;
    int overflow = 0;
    for (int i = 0; i < kPairs; ++i) {
      const N a = random.any();
      const N b = random.partner(a);
      const N expected = op.native(a, b);
      const M got = op.mpfr(asMpfr(a), asMpfr(b));
      d.check(valueOf(got) == valueOf(expected), [&](std::ostream& out) {
        out << valueOf(a) << " " << op.name << " " << valueOf(b) << ": x87 " << valueOf(expected)
            << ", MPFR " << valueOf(got);
      });
      if (std::fpclassify(expected) == FP_SUBNORMAL) ++subnormal;
      // Only an infinity made from finite operands is an overflow; b != 0 leaves out division by
      // zero.
      if (std::isinf(expected) && std::isfinite(a) && std::isfinite(b) && b != 0) ++overflow;
    }
    // The operands reach the ends of the range.
    EXPECT_GT(subnormal, 100) << op.name;
    // These two counts guard the test itself: if a change to any() or partner() stopped reaching
    // the ends of the range, the comparison would still pass but would no longer cover them.
    EXPECT_GT(overflow, 100) << op.name;
  }
}

TEST(ExtendedForms, EveryPairOfSpecialValues) {
  Random random;
  std::vector<N> specials = Random::specials();
  // With the 24 listed values these make 144, and every ordered pair is tried: 20736 for each
  // operation. The small normals give subnormal differences and vanishing products, the large ones
  // overflowing sums and products.
  for (int i = 0; i < 40; ++i) specials.push_back(random.subnormal());
  for (int i = 0; i < 40; ++i) specials.push_back(random.normal(-16382, -16370));
  for (int i = 0; i < 40; ++i) specials.push_back(random.normal(16370, 16383));
  for (const Operation& op : kOperations) {
    Differences d(named("special a", op.name, "b"));
    for (const N a : specials) {
      for (const N b : specials) {
        const N expected = op.native(a, b);
        const M got = op.mpfr(asMpfr(a), asMpfr(b));
        d.check(valueOf(got) == valueOf(expected), [&](std::ostream& out) {
          out << valueOf(a) << " " << op.name << " " << valueOf(b) << ": x87 " << valueOf(expected)
              << ", MPFR " << valueOf(got);
        });
      }
    }
  }
}

TEST(ExtendedForms, ComparesTheSame) {
  Random random;
  Differences d("comparisons");
  for (int i = 0; i < kOperands; ++i) {
    const N a = random.any();
    // Draws a itself or its negative in a fifth of the cases, since independent operands would
    // hardly ever be equal. This also sets 0 against -0, which compare equal, and a NaN against
    // itself, which does not.
    const N b = random.chance(20) ? (random.chance(50) ? a : -a) : random.partner(a);
    const M ma = asMpfr(a);
    const M mb = asMpfr(b);
    // All six are checked because a NaN breaks the usual links between them: a < b and a >= b are
    // then both false, so neither can stand in for the other.
    const std::array<bool, 6> expected = {a == b, a != b, a<b, a <= b, a> b, a >= b};
    const std::array<bool, 6> got = {ma == mb, ma != mb, ma<mb, ma <= mb, ma> mb, ma >= mb};
    d.check(got == expected, [&](std::ostream& out) {
      out << "comparing " << valueOf(a) << " with " << valueOf(b);
    });
  }
}

TEST(ExtendedForms, SignsAndMagnitudesAgree) {
  Random random;
  Differences d("isNaN, isFinite, signBit, magnitude, -x, scaleBinary");
  for (int i = 0; i < kOperands; ++i) {
    const N x = random.any();
    const M m = asMpfr(x);
    // The wide range spans the whole format: 2^33000 takes even the smallest subnormal, 2^-16445,
    // past the largest value, and 2^-33000 takes the largest value below the smallest subnormal.
    const int n = random.chance(50) ? random.between(-70, 70) : random.between(-33000, 33000);
    // The sign is compared only for numbers, as Value doesn't keep a NaN's sign either.
    d.check(isNaN(m) == isNaN(x) && isFinite(m) == isFinite(x) &&
                (isNaN(x) || signBit(m) == signBit(x)) &&
                valueOf(magnitude(m)) == valueOf(magnitude(x)) && valueOf(-m) == valueOf(-x) &&
                valueOf(scaleBinary(m, n)) == valueOf(scaleBinary(x, n)),
            [&](std::ostream& out) { out << valueOf(x) << " (scaled by 2^" << n << ")"; });
  }
}

TEST(ExtendedForms, WholeNumbersAndSinglesConvertExactly) {
  Random random;
  Differences d("conversions from whole numbers and singles");
  const std::uint64_t edges[] = {0,
                                 1,
                                 0x7FFFFFFF,
                                 0x80000000,
                                 0xFFFFFFFF,
                                 0x7FFFFFFFFFFFFFFF,
                                 0x8000000000000000,
                                 0xFFFFFFFFFFFFFFFF};
  for (int i = 0; i < kOperands; ++i) {
    // The edges come first, then random numbers shifted right by 0 to 63 places, so that short
    // numbers turn up as often as long ones.
    const std::uint64_t bits =
        i < static_cast<int>(std::size(edges)) ? edges[i] : random.next() >> random.below(64);
    const auto u64 = bits;
    const auto i64 = static_cast<std::int64_t>(bits);
    const auto u32 = static_cast<std::uint32_t>(bits);
    const auto i32 = static_cast<std::int32_t>(bits);
    const auto i16 = static_cast<std::int16_t>(bits);
    // Reads the bits as a float instead of converting the number, which also brings in subnormals,
    // infinities and NaNs.
    const auto f = std::bit_cast<float>(u32);
    const auto g = std::bit_cast<double>(u64);
    // Each source type has at most 64 significant bits, so no conversion here may round. The same
    // bits give different values: sixty-four ones are 2^64 - 1 as uint64 but -1 as int64.
    const std::array<std::pair<N, M>, 7> pairs = {{
        {static_cast<N>(u64), M(u64)},
        {static_cast<N>(i64), M(i64)},
        {static_cast<N>(u32), M(u32)},
        {static_cast<N>(i32), M(i32)},
        {static_cast<N>(i16), M(i16)},
        {static_cast<N>(f), M(f)},
        {static_cast<N>(g), M(g)},
    }};
    for (const auto& pair : pairs) {
      d.check(valueOf(pair.second) == valueOf(pair.first), [&](std::ostream& out) {
        out << "bits 0x" << std::hex << bits << std::dec << " as uint64, int64, uint32, int32, "
            << "int16, float and double: x87 " << valueOf(pair.first) << ", MPFR "
            << valueOf(pair.second);
      });
    }
  }
}

TEST(ExtendedForms, IntPartIsTheSame) {
  Random random;
  Differences d("intPart");
  // 2^63 - 0.5 is the largest value with a fraction: it takes up all 64 bits, and from 2^63 on the
  // format holds whole numbers only. The zeros and halves matter for the sign of a zero result,
  // which valueOf keeps apart.
  std::vector<N> xs = {0.0L,          -0.0L,          0.5L,
                       -0.5L,         1.5L,           -2.5L,
                       0x1p62L,       0x1p63L - 0.5L, -(0x1p63L - 0.5L),
                       0x1p63L,       -0x1p63L,       0x1p64L - 1,
                       -(0x1p64L - 1)};
  for (int i = 0; i < kOperands; ++i) {
    N x = random.chance(70) ? random.normal(-70, 70) : random.any();
    // Doubling, rounding and halving snaps x to a multiple of a half: 2.3 becomes 4.6, then 5,
    // then 2.5.
    if (random.chance(20)) x = std::round(x * 2) / 2;  // a whole number or a half
    xs.push_back(x);
  }
  for (const N x : xs) {
    const N expected = intPart(x);
    const M got = intPart(asMpfr(x));
    d.check(valueOf(got) == valueOf(expected), [&](std::ostream& out) {
      out << "intPart(" << valueOf(x) << "): x87 " << valueOf(expected) << ", MPFR "
          << valueOf(got);
    });
  }
}

TEST(ExtendedForms, StoresToSingleRoundAndFailTheSame) {
  Random random;
  Differences d("storeSingle");
  // The edges: ties at the largest single's last place, the bound of
  // error 6, subnormal singles and the half of the smallest.
  const N tieWithInfinity = 0x1p128L - 0x1p103L;
  // The largest single is 2^128 - 2^104 and the next step would be 2^128, so tieWithInfinity is
  // the midpoint. Likewise 2^-150 lies midway between 0 and the smallest single 2^-149, 3 x 2^-150
  // between the two smallest, and 2^-126 - 2^-150 between the largest subnormal single and the
  // smallest normal one.
  std::vector<N> xs = {tieWithInfinity,
                       std::nextafter(tieWithInfinity, 0.0L),
                       -tieWithInfinity,
                       -std::nextafter(tieWithInfinity, 0.0L),
                       0x1p-149L,
                       0x1p-150L,
                       std::nextafter(0x1p-150L, 1.0L),
                       std::nextafter(0x1p-150L, 0.0L),
                       3 * 0x1p-150L,
                       0x1p-126L - 0x1p-150L,
                       -0.0L,
                       std::numeric_limits<N>::quiet_NaN(),
                       std::numeric_limits<N>::infinity(),
                       -std::numeric_limits<N>::infinity()};
  for (int i = 0; i < kOperands; ++i) {
    const int pick = random.below(100);
    N x = 0;
    if (pick < 40) {
      x = random.normal(-150, 128);
    } else if (pick < 60) {
      // A single's tie: 24 bits (or fewer, for a subnormal single), a one
      // below them, and maybe something further below.
      const int e = random.between(-150, 127);
      // The mask keeps bits 63 to 40, the 24 bits of a single; bit 39, set next, is then exactly
      // half of the last place.
      const std::uint64_t top = (random.next() | (std::uint64_t{1} << 63U)) & ~((~0ULL) >> 24U);
      std::uint64_t s = top | (std::uint64_t{1} << 39U);
      // A bit somewhere in 0 to 38 lifts the value just above the tie. Conversion by way of a
      // double, which keeps bits 63 to 11, would lose one in 0 to 10 and round a false tie.
      if (random.chance(30)) s |= std::uint64_t{1} << static_cast<unsigned>(random.below(39));
      x = fromFields(random.chance(50), static_cast<unsigned>(e + 16383), s);
    } else if (pick < 75) {
      // Runs from the subnormal singles down to values far too small for any single.
      x = random.normal(-200, -120);
    } else {
      x = random.any();
    }
    xs.push_back(x);
  }
  for (const N x : xs) {
    const auto expected = outcome([&] { return storeSingle(x); });
    const auto got = outcome([&] { return storeSingle(asMpfr(x)); });
    // Compares bits, so that 0 and -0 differ and equal NaNs match. The error is tested first
    // because after one there is no value to read.
    const bool same = expected.error == got.error &&
                      (expected.error != 0 || std::bit_cast<std::uint32_t>(*expected.value) ==
                                                  std::bit_cast<std::uint32_t>(*got.value));
    const auto show = [](std::ostream& out, const Outcome<Single>& o) {
      if (o.error != 0) {
        out << "error " << o.error;
      } else {
        out << "0x" << std::hex << std::bit_cast<std::uint32_t>(*o.value) << std::dec;
      }
    };
    d.check(same, [&](std::ostream& out) {
      out << "storeSingle(" << valueOf(x) << "): x87 ";
      show(out, expected);
      out << ", MPFR ";
      show(out, got);
    });
  }
}

TEST(ExtendedForms, WholeNumbersRoundAndFailTheSame) {
  Random random;
  Differences d("toWhole32");
  // Around the limits of 32 bits ties decide: 2^31 - 0.5 rounds to the even 2^31 and overflows,
  // while -2^31 - 0.5 rounds to the even -2^31 and fits. The x87 form refuses magnitudes from 2^62
  // on, and NaN, before it rounds, so 2^62 - 1 and 2^62 fail at different checks with the same
  // error.
  std::vector<N> xs = {0x1p31L,
                       0x1p31L - 0.5L,
                       0x1p31L - 1,
                       -0x1p31L,
                       -0x1p31L - 0.5L,
                       -0x1p31L - 1,
                       0x1p62L,
                       0x1p62L - 1,
                       -0x1p62L,
                       0x1p63L,
                       0x1p64L,
                       -0.5L,
                       0.5L,
                       1.5L,
                       2.5L,
                       -0.0L,
                       std::numeric_limits<N>::quiet_NaN(),
                       std::numeric_limits<N>::infinity(),
                       -std::numeric_limits<N>::infinity()};
  for (int i = 0; i < kOperands; ++i) {
    // Exponents from -5 to 33 run from 1/32 to just below 2^34, on both sides of the 32-bit
    // limits.
    N x = random.chance(60) ? random.normal(-5, 33) : random.any();
    if (random.chance(30)) x = std::round(x * 2) / 2;  // halves: ties
    xs.push_back(x);
  }
  for (const N x : xs) {
    const auto expected = outcome([&] { return toWhole32(x); });
    const auto got = outcome([&] { return toWhole32(asMpfr(x)); });
    // After an error both optionals are empty and compare equal, so the error numbers decide.
    d.check(expected.error == got.error && expected.value == got.value, [&](std::ostream& out) {
      out << "toWhole32(" << valueOf(x) << "): x87 " << expected.value.value_or(0) << "/"
          << expected.error << ", MPFR " << got.value.value_or(0) << "/" << got.error;
    });
  }
}

// --- The conversions between numbers and texts ----------------------------

TEST(ExtendedForms, DecimalDigitsAreTheSame) {
  Random random;
  Differences d("decimalDigits and numberToText");
  std::vector<N> xs;
  // Ties in the 18th digit: 19 significant digits ending in 5.
  for (int i = 0; i < 2000; ++i) {
    // Gives n exactly 18 digits, 10^17 to 10^18 - 1. Both n + 0.5 and n * 10 + 5 still fit 64
    // bits, so the ties are exact: the 19th digit is a 5 with nothing after it.
    const auto n = static_cast<N>(random.next() % 900000000000000000ULL + 100000000000000000ULL);
    xs.push_back(n + 0.5L);
    xs.push_back(n * 10 + 5);
  }
  for (int i = 0; i < kOperands / 2; ++i) {
    N x = random.chance(50) ? random.normal(-140, 140) : random.any();
    if (random.chance(10)) x = std::round(x);
    xs.push_back(x);
  }
  for (const N x : xs) {
    // Infinities and NaNs have no digits to compare. They and the zeros still go through
    // numberToText below.
    if (std::isfinite(x) && x != 0) {
      const DecimalDigits expected = decimalDigits(x);
      const DecimalDigits got = decimalDigits(asMpfr(x));
      d.check(expected.digit == got.digit && expected.exponent == got.exponent,
              [&](std::ostream& out) {
                out << "decimalDigits(" << valueOf(x) << "): x87 "
                    << std::string(expected.digit.data(), expected.digit.size()) << "e"
                    << expected.exponent << ", MPFR "
                    << std::string(got.digit.data(), got.digit.size()) << "e" << got.exponent;
              });
    }
    const auto expected = outcome([&] { return number_text::numberToText(x, Where::current()); });
    const auto got =
        outcome([&] { return number_text::numberToText(asMpfr(x), Where::current()); });
    d.check(expected.error == got.error && expected.value == got.value, [&](std::ostream& out) {
      out << "numberToText(" << valueOf(x) << "): x87 [" << expected.value.value_or("") << "] "
          << expected.error << ", MPFR [" << got.value.value_or("") << "] " << got.error;
    });
  }
}

TEST(ExtendedForms, PowersOfTenAreTheSame) {
  Differences d("powerOfTen");
  // Each power beyond the exact ones is formed from 5^n in full; the small
  // ones, those at the top of the range, and a spread between.
  for (int n = 0; n <= number_text::kMaxPowerOfTen; n += n < 64 || n > 4900 ? 1 : 11) {
    // 5^27 is the last power of 5 below 2^64, so 10^27 is the last exact power of ten. The
    // unbroken run at the start covers both sides of that change.
    const N expected = number_text::powerOfTen<N>(n);
    const M got = number_text::powerOfTen<M>(n);
    d.check(valueOf(got) == valueOf(expected), [&](std::ostream& out) {
      out << "10^" << n << ": x87 " << valueOf(expected) << ", MPFR " << valueOf(got);
    });
  }
}

// A decimal text of the kind textToNumber and strtold read.
std::string randomDecimal(Random& random, int lowExponent, int highExponent) {
  std::string t;
  if (random.chance(30)) t += random.chance(50) ? "-" : "+";
  const int digits = random.between(1, 24);
  // Drawing -1 or digits leaves the point out, since i takes neither value; 0 puts it before the
  // first digit.
  const int point = random.between(-1, digits);
  for (int i = 0; i < digits; ++i) {
    if (i == point) t += '.';
    t += static_cast<char>('0' + random.below(10));
  }
  if (random.chance(90)) {
    t += 'E';
    t += std::to_string(random.between(lowExponent, highExponent));
  }
  return t;
}

TEST(ExtendedForms, TextsReadTheSame) {
  Random random;
  Differences d("textToNumber");
  // Covers texts without digits, the & forms, and both ends of the range. In the last text the
  // power 10^-4950 alone is subnormal with few bits left, although the whole value, about
  // 1.2E-4933, has many more, so the order of scaling shows.
  std::vector<std::string> texts = {"",
                                    "-",
                                    "-0",
                                    "&HFFFF",
                                    "&H8000",
                                    "&17",
                                    "1E4932",
                                    "1E-4933",
                                    "1E-4951",
                                    "0.1E-4950",
                                    "123456789012345678E-4950"};
  for (int i = 0; i < 2000; ++i) {
    // With up to 24 digits, exponents from -4990 to 4960 go past both ends of the range.
    texts.push_back(random.chance(60) ? randomDecimal(random, -60, 60)
                                      : randomDecimal(random, -4990, 4960));
  }
  for (const std::string& t : texts) {
    const N expected = number_text::textToNumber<N>(t);
    const M got = number_text::textToNumber<M>(t);
    d.check(valueOf(got) == valueOf(expected), [&](std::ostream& out) {
      out << "textToNumber(" << t << "): x87 " << valueOf(expected) << ", MPFR " << valueOf(got);
    });
  }
}

TEST(ExtendedForms, ReferenceReadingsAreTheSame) {
  Random random;
  Differences d("roundedDecimal");
  // The largest value is about 1.1897e4932, so 1e4932 fits while 1.19e4932 and 1.2e4932 lie above
  // it. The smallest subnormal is about 3.645e-4951, and 1.8e-4951 is just under half of it.
  std::vector<std::string> texts = {"0.1",       "1e4932",    "1.2e4932", "1.19e4932", "1e-4951",
                                    "3.6e-4951", "1.8e-4951", "1e-5000",  "-0",        "1e-4940"};
  for (int i = 0; i < 20000; ++i) {
    texts.push_back(random.chance(60) ? randomDecimal(random, -60, 60)
                                      : randomDecimal(random, -4990, 4960));
  }
  for (const std::string& t : texts) {
    const N expected = roundedDecimal<N>(t.c_str());
    const M got = roundedDecimal<M>(t.c_str());
    d.check(valueOf(got) == valueOf(expected), [&](std::ostream& out) {
      out << "roundedDecimal(" << t << "): x87 " << valueOf(expected) << ", MPFR " << valueOf(got);
    });
  }
}

// The draw's own arithmetic, whole: the line count of a file length, the
// number drawn from a fraction, and its store.
TEST(ExtendedForms, TheDrawsArithmeticIsTheSame) {
  Random random;
  Differences d("the draw's arithmetic");
  for (int i = 0; i < kOperands; ++i) {
    // A shift by 33 leaves 31 bits, so the length is never negative and the numerator stays below
    // 2^31, which keeps the fraction below 1.
    const auto length = static_cast<std::int32_t>(random.next() >> 33U);
    const auto numerator = static_cast<std::uint32_t>(random.next() >> 33U);
    // The argument serves only to choose the type E. For length 8101 and numerator 2^30: 8100,
    // then 100 lines, a fraction of 0.5, and 100 * 0.5 + 1 gives 51. The stores in between round
    // to single, so they have to stay for the steps to match.
    const auto draw = [&]<class E>(E /*form*/) {
      const Single lessOne = storeSingle(E(length) - 1);
      const Single lineCount = storeSingle(E(lessOne) / 81);
      const E fraction = E(numerator) / E(0x1p31);
      return storeSingle(intPart(E(lineCount) * fraction + 1));
    };
    const Single expected = draw(N{});
    const Single got = draw(M{});
    d.check(std::bit_cast<std::uint32_t>(expected) == std::bit_cast<std::uint32_t>(got),
            [&](std::ostream& out) {
              out << "length " << length << ", numerator " << numerator << ": x87 " << expected
                  << ", MPFR " << got;
            });
  }
}

}  // namespace
}  // namespace rt
