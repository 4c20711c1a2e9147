// Texts: byte strings of 0 to 32750 bytes of any value, positions from 1,
// copied on assignment.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <new>
#include <string>

#include "runtime/run_error.h"

namespace rt {

using Text = std::string;

inline constexpr std::size_t kMaxTextLength = 32750;

// Raises 15 when a result of `length` bytes would be too long for a text.
void checkTextLength(std::size_t length, const Where& where = Where::current());

// Returns the text that `make` builds; raises 14 when there is no storage
// left for it.
template <typename Make>
Text newText(Make&& make, const Where& where) {
  try {
    return static_cast<Make&&>(make)();
  } catch (const std::bad_alloc&) {
    raise(err::kOutOfTextSpace, where);
  }
}

// Up to `length` bytes of t from position `start`; 5 when length < 0 or
// start < 1. A start beyond the end gives the empty text.
Text substring(const Text& t, std::int16_t start, std::int16_t length,
               const Where& where = Where::current());

// The last min(n, length) bytes of t; 5 when n < 0.
Text rightPart(const Text& t, std::int16_t n, const Where& where = Where::current());

// `count` copies of byte `code`; 5 for a negative count or a code outside
// 0 to 255, 15 for a count above 32750.
Text repeatChar(std::int16_t count, std::int16_t code, const Where& where = Where::current());

// The number of bytes of t, which is never longer than a text may be.
std::int16_t textLength(const Text& t);

// Replaces bytes of v from `start` in place, never changing its length:
// as many as t, `length` and the rest of v all allow. 5 when length < 0 or
// start < 1, leaving v untouched; a start beyond the end changes nothing.
void overlay(Text& v, std::int16_t start, std::int16_t length, const Text& t,
             const Where& where = Where::current());

// Byte-wise, unsigned, a prefix before the longer text.
std::strong_ordering compareText(const Text& a, const Text& b);

// v becomes a copy of t; 15 when t is too long for a text, 14 when there is
// no storage for the copy. On an error v keeps its text.
void assignText(Text& v, const Text& t, const Where& where = Where::current());
// A temporary result is taken over, not copied.
void assignText(Text& v, Text&& t, const Where& where = Where::current());

}  // namespace rt
