// The glyphs of code page 437, the character set of the text screen, as
// Unicode code points and as their UTF-8 bytes, built at compile time.
// Bytes 1 to 31 and 127 are the code page's graphic glyphs rather than
// controls, and byte 0 is a blank, so no byte ever reaches a terminal as a
// control character.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace rt::glyphs {

// The code point shown for each byte.
inline constexpr std::array<char32_t, 256> kCodePoints = [] {
  std::array<char32_t, 256> points{};
  constexpr std::array<char32_t, 32> kLow = {
      0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,  // 0-7
      0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,  // 8-15
      0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,  // 16-23
      0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,  // 24-31
  };
  constexpr std::array<char32_t, 128> kHigh = {
      0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 128
      0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 136
      0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 144
      0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  // 152
      0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // 160
      0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // 168
      0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // 176
      0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // 184
      0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // 192
      0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // 200
      0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // 208
      0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // 216
      0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // 224
      0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  // 232
      0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // 240
      0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  // 248
  };
  for (std::size_t i = 0; i < kLow.size(); ++i) points[i] = kLow[i];
  for (std::size_t i = 32; i < 127; ++i) points[i] = static_cast<char32_t>(i);
  points[127] = 0x2302;
  for (std::size_t i = 0; i < kHigh.size(); ++i) points[128 + i] = kHigh[i];
  return points;
}();

// One glyph in UTF-8. All of them lie in the Basic Multilingual Plane, so
// three bytes suffice; the bytes past `length` are zero.
struct Utf8Glyph {
  std::array<char, 3> bytes{};
  std::uint8_t length = 0;
};

inline constexpr std::array<Utf8Glyph, 256> kUtf8 = [] {
  std::array<Utf8Glyph, 256> table{};
  for (std::size_t i = 0; i < table.size(); ++i) {
    const char32_t c = kCodePoints[i];
    Utf8Glyph& g = table[i];
    if (c < 0x80) {
      g.bytes[0] = static_cast<char>(c);
      g.length = 1;
    } else if (c < 0x800) {
      g.bytes[0] = static_cast<char>(0xC0 | (c >> 6));
      g.bytes[1] = static_cast<char>(0x80 | (c & 0x3F));
      g.length = 2;
    } else {
      g.bytes[0] = static_cast<char>(0xE0 | (c >> 12));
      g.bytes[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      g.bytes[2] = static_cast<char>(0x80 | (c & 0x3F));
      g.length = 3;
    }
  }
  return table;
}();

}  // namespace rt::glyphs
