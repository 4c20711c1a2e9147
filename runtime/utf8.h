// UTF-8, both ways: the screen's glyphs are written in it, and quoteprep's
// check and the tests read it back. Strict: no overlong forms, surrogates
// or code points past U+10FFFF.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace rt::utf8 {

// Writes the bytes of `c` (at most U+10FFFF) to `out`, which has room for
// four; returns how many.
constexpr std::size_t encode(char32_t c, char* out) {
  const auto put = [&out](std::size_t i, char32_t b) { out[i] = static_cast<char>(b); };
  if (c < 0x80) {
    put(0, c);
    return 1;
  }
  if (c < 0x800) {
    put(0, 0xC0 | (c >> 6U));
    put(1, 0x80 | (c & 0x3FU));
    return 2;
  }
  if (c < 0x10000) {
    put(0, 0xE0 | (c >> 12U));
    put(1, 0x80 | ((c >> 6U) & 0x3FU));
    put(2, 0x80 | (c & 0x3FU));
    return 3;
  }
  put(0, 0xF0 | (c >> 18U));
  put(1, 0x80 | ((c >> 12U) & 0x3FU));
  put(2, 0x80 | ((c >> 6U) & 0x3FU));
  put(3, 0x80 | (c & 0x3FU));
  return 4;
}

inline void append(std::string& out, char32_t c) {
  char bytes[4] = {};
  out.append(bytes, encode(c, bytes));
}

// One well-formed sequence: its length in bytes (0 where the bytes at that
// place are not UTF-8) and its code point.
struct Decoded {
  std::size_t length = 0;
  char32_t point = 0;
};

constexpr Decoded decodeAt(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) {
    return at + i < text.size() ? static_cast<unsigned char>(text[at + i]) : 0U;
  };
  const unsigned lead = byte(0);
  if (at >= text.size()) return {};
  if (lead < 0x80) return {1, lead};
  std::size_t length = 0;
  unsigned low = 0x80;   // the range of the second byte, which rules out
  unsigned high = 0xBF;  // overlong forms, surrogates and too large points
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return {};
  }
  if (byte(1) < low || byte(1) > high) return {};
  char32_t point = lead & (0x7FU >> length);
  for (std::size_t i = 1; i < length; ++i) {
    if (i > 1 && (byte(i) & 0xC0U) != 0x80U) return {};
    point = (point << 6U) | (byte(i) & 0x3FU);
  }
  return {length, point};
}

}  // namespace rt::utf8
