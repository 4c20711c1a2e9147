/*
 * Gathers a first code point and the combining marks after it into one character, then finds the
 * single code point it composes to. The sorted ranges of marks tell add where a character ends;
 * composedBy then searches two more sorted tables, one for a code point alone and one for a letter
 * with its mark. Code points past the first few are counted but not held, which is enough both to
 * refuse composition and to describe the character.
 */
#include "quoteprep/compose.h"

#include <algorithm>
#include <utility>

#include "quoteprep/compose_table.h"
#include "quoteprep/printable.h"
#include "runtime/utf8.h"

namespace quoteprep::compose {
namespace {

namespace table = compose_table;

static_assert(table::kMarks.front().first >= 0x300, "markMayStart looks for lead bytes 0xCC up");

}  // namespace

bool isMarkAbove(char32_t point) {
  const auto& ranges = table::kMarks;
  // The first range that starts after the point: only the range before it can hold the point, and
  // there is none when this is the first.
  const auto* after =
      std::upper_bound(ranges.begin(), ranges.end(), point,
                       [](char32_t p, const table::Range& r) { return p < r.first; });
  return after != ranges.begin() && point <= (after - 1)->last;
}

bool Character::add(char32_t point) {
  if (!isMark(point)) return false;
  ++marks_;
  // Slot 0 is the first code point, so seven marks are kept and later ones only counted.
  if (marks_ < kNamed) points_[static_cast<std::size_t>(marks_)] = point;
  return true;
}

std::size_t Character::addFrom(std::string_view utf8) {
  std::size_t at = 0;
  while (markMayStart(utf8, at)) {
    const rt::utf8::Decoded d = rt::utf8::decodeAt(utf8, at);
    // A lead byte from 0xCC up need not begin a mark, so add decides; malformed bytes (length 0)
    // end the character too.
    if (d.length == 0 || !add(d.point)) break;
    at += d.length;
  }
  return at;
}

char32_t Character::composedBy() const {
  if (markFirst_) return kNoPoint;
  const char32_t first = points_[0];
  if (marks_ == 0) {
    const auto& singles = table::kSingles;
    const auto* found =
        std::lower_bound(singles.begin(), singles.end(), first,
                         [](const table::Single& s, char32_t p) { return s.point < p; });
    // lower_bound may stop at a later entry, hence the test for equality: U+212B gives U+00C5.
    return found != singles.end() && found->point == first ? found->composed : first;
  }
  if (marks_ > 1) return kNoPoint;
  const char32_t mark = points_[1];
  const auto& pairs = table::kPairs;
  const auto* found = std::lower_bound(
      pairs.begin(), pairs.end(), std::pair{first, mark},
      [](const table::Pair& p, const std::pair<char32_t, char32_t>& key) {
        return p.first < key.first || (p.first == key.first && p.mark < key.second);
      });
  return found != pairs.end() && found->first == first && found->mark == mark ? found->composed
                                                                              : kNoPoint;
}

std::string Character::written() const {
  const std::size_t named = static_cast<std::size_t>(std::min<std::uint64_t>(marks_ + 1, kNamed));
  std::string out;
  bool shown = marks_ < kNamed;
  for (std::size_t i = 0; i < named; ++i) {
    if (i != 0) out += ' ';
    out += codePointName(points_[i]);
    shown = shown && printable(points_[i]);
  }
  if (!shown) {
    // For a letter and a million marks: 1000001 - 8 = 999993 more.
    if (marks_ >= kNamed) out += " and " + std::to_string(marks_ + 1 - kNamed) + " marks more";
    return out;
  }
  out += " (";
  for (std::size_t i = 0; i < named; ++i) rt::utf8::append(out, points_[i]);
  out += ")";
  return out;
}

}  // namespace quoteprep::compose
