/*
 * Decides which code points may be shown as they stand and spells out the rest: escaped decodes
 * UTF-8 text step by step, asks printable about each point and has codePointName write the refused
 * ones.
 */
#include "quoteprep/printable.h"

#include <algorithm>

#include "quoteprep/printable_table.h"
#include "runtime/utf8.h"

namespace quoteprep {

bool printable(char32_t point) {
  if (point >= 0x20 && point < 0x7F) return true;
  const auto& ranges = printable_ranges::kRanges;
  // Only the range before the first one that starts past the point can hold it; this needs kRanges
  // sorted and free of overlaps.
  const auto* after =
      std::upper_bound(ranges.begin(), ranges.end(), point,
                       [](char32_t p, const printable_ranges::Range& r) { return p < r.first; });
  return after != ranges.begin() && point <= (after - 1)->last;
}

std::string codePointName(char32_t point) {
  static constexpr std::string_view kDigits = "0123456789ABCDEF";
  std::string out = "U+";
  // Picks the first digit's shift: 0x0A starts at 12 and gives U+000A, 0x1F600 starts at 16 and
  // gives U+1F600.
  int shift = point > 0xFFFFF ? 20 : point > 0xFFFF ? 16 : 12;
  for (; shift >= 0; shift -= 4) out += kDigits[(point >> static_cast<unsigned>(shift)) & 0xFU];
  return out;
}

std::string escaped(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size();) {
    const rt::utf8::Decoded d = rt::utf8::decodeAt(utf8, i);
    if (d.length == 0) {
      static constexpr std::string_view kDigits = "0123456789ABCDEF";
      const auto b = static_cast<unsigned char>(utf8[i]);
      out += "\\x";
      out += kDigits[b >> 4U];
      out += kDigits[b & 0xFU];
      // Moves one byte only, so decoding resumes right after the bad byte.
      ++i;
      continue;
    }
    if (d.point == '\n' || printable(d.point)) {
      out.append(utf8.substr(i, d.length));
    } else {
      out += codePointName(d.point);
    }
    i += d.length;
  }
  return out;
}

}  // namespace quoteprep
