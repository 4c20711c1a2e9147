// What tests hold the extended format's reading against, and how a test
// failure shows an MpfrExtended value.
#pragma once

#include <ostream>

#include "runtime/extended.h"

namespace rt {

// A decimal text ("-1.5E-7") read with one rounding to the format E, as
// the C library's strtold reads it: a reference, not the programs' reading
// (textToNumber).
template <class E>
E roundedDecimal(const char* text);

#if KV9_HAVE_NATIVE_EXTENDED
// strtold; in rounded_decimal.cpp, so the runtime never links it.
template <>
NativeExtended roundedDecimal<NativeExtended>(const char* text);
#endif

template <>
inline MpfrExtended roundedDecimal<MpfrExtended>(const char* text) {
  return MpfrExtended::fromDecimal(text);
}

// 18 significant digits and the exact fields: "-1.50000000000000000e-7
// (0xa10fb7f2a1f9e0b4p-86)". Inline, so only a test that prints one links
// the MPFR form.
inline std::ostream& operator<<(std::ostream& out, const MpfrExtended& x) {
  if (isNaN(x)) return out << "nan";
  if (!isFinite(x)) return out << (signBit(x) ? "-inf" : "inf");
  if (x == 0) return out << (signBit(x) ? "-0" : "0");
  const DecimalDigits d = decimalDigits(x);
  if (signBit(x)) out << '-';
  out << d.digit[0] << '.';
  for (std::size_t i = 1; i < DecimalDigits::kCount; ++i) out << d.digit.at(i);
  const MpfrExtended::Parts parts = x.parts();
  const std::ios::fmtflags flags = out.flags();
  out << 'e' << (d.exponent - 1) << " (0x" << std::hex << parts.significand << std::dec << 'p'
      << (parts.exponent - 64) << ')';
  out.flags(flags);
  return out;
}

}  // namespace rt
