// Canonical composition (NFC) as far as the import needs it: a character
// written as a letter and combining marks (as macOS and some editors write
// é: e, then U+0301) is the one precomposed character it stands for. Each
// character the import writes is at most a letter and one mark, so only a
// letter with exactly one mark can compose to one of them; with two marks
// or more, in whatever order, the character is one the import lacks.
//
// A character is read one code point at a time, holding only a few of
// them, so a stream of any length needs no look ahead beyond the next one.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "quoteprep/compose_table.h"

namespace quoteprep::compose {

// The search of the ranges of marks, for code points from the first.
bool isMarkAbove(char32_t point);

// Whether the code point is a combining mark, which belongs to the
// character before it (a canonical combining class other than 0).
inline bool isMark(char32_t point) {
  // Inline for the test most characters end at: nothing below U+0300 is a mark.
  return point >= compose_table::kMarks.front().first && isMarkAbove(point);
}

// Whether a combining mark may start at `at` in the UTF-8 text: false
// settles that the character before `at` has no mark, at the cost of one
// byte's look.
inline bool markMayStart(std::string_view utf8, std::size_t at) {
  // Every combining mark is U+0300 or above, whose lead byte is 0xCC or above.
  return at < utf8.size() && static_cast<unsigned char>(utf8[at]) >= 0xCC;
}

inline constexpr char32_t kNoPoint = 0xFFFFFFFF;

// One character as written: its first code point and the marks after it.
class Character {
 public:
  explicit Character(char32_t first) : markFirst_(isMark(first)) { points_[0] = first; }

  // Takes the code point when it is a mark of this character; false, and
  // nothing taken, when it starts the next character.
  bool add(char32_t point);

  // Takes the marks at the start of the UTF-8 text; returns their length
  // in bytes.
  std::size_t addMarks(std::string_view utf8) { return markMayStart(utf8, 0) ? addFrom(utf8) : 0; }

  // The one code point the character composes to: the first alone (or the
  // code point it is canonically), or the letter and its one mark composed
  // where that gives a character the import writes; kNoPoint for any other
  // letter with marks, and for marks with no character before them.
  [[nodiscard]] char32_t composed() const {
    // Inline for most characters: alone, and before any sign that is another.
    const bool plain = marks_ == 0 && points_[0] < compose_table::kSingles.front().point;
    return plain && !markFirst_ ? points_[0] : composedBy();
  }

  // How many marks follow the first code point.
  [[nodiscard]] std::uint64_t marks() const { return marks_; }
  // Whether the first code point is itself a mark: nothing before it to join.
  [[nodiscard]] bool markFirst() const { return markFirst_; }

  // The code points as written, each as U+XXXX, then the character itself
  // in parentheses when all of it may reach a terminal; past the first few,
  // only how many marks more.
  [[nodiscard]] std::string written() const;

 private:
  std::size_t addFrom(std::string_view utf8);
  [[nodiscard]] char32_t composedBy() const;

  static constexpr std::size_t kNamed = 8;
  std::array<char32_t, kNamed> points_{};
  std::uint64_t marks_ = 0;
  bool markFirst_;
};

}  // namespace quoteprep::compose
