/*
 * Implements the operations on length-limited byte strings. Each one checks its arguments first,
 * turns positions from 1 into offsets from 0, and clips counts to the bytes that exist. Allocation
 * failures become run errors, and the caller's place travels along in `where`.
 */
#include "runtime/text.h"

#include <algorithm>
#include <cstring>

namespace rt {
namespace {

// Callers reject negative values first, since -1 would convert to a huge size.
std::size_t toSize(std::int16_t n) {
  return static_cast<std::size_t>(n);
}

}  // namespace

void checkTextLength(std::size_t length, const Where& where) {
  if (length > kMaxTextLength) raise(err::kTextTooLong, where);
}

Text substring(const Text& t, std::int16_t start, std::int16_t length, const Where& where) {
  if (length < 0 || start < 1) raise(err::kIllegalCall, where);
  const std::size_t from = toSize(start) - 1;
  // std::string::substr throws out_of_range for an offset past the end, which newText does not
  // catch.
  if (from >= t.size()) return {};
  return newText([&] { return t.substr(from, toSize(length)); }, where);
}

Text rightPart(const Text& t, std::int16_t n, const Where& where) {
  if (n < 0) raise(err::kIllegalCall, where);
  const std::size_t count = std::min(toSize(n), t.size());
  // The clipped count keeps the subtraction from wrapping below zero.
  return newText([&] { return t.substr(t.size() - count); }, where);
}

Text repeatChar(std::int16_t count, std::int16_t code, const Where& where) {
  if (count < 0 || code < 0 || code > 255) raise(err::kIllegalCall, where);
  checkTextLength(toSize(count), where);
  const auto byte = static_cast<char>(static_cast<unsigned char>(code));
  return newText([&] { return Text(toSize(count), byte); }, where);
}

std::int16_t textLength(const Text& t) {
  // The cast loses nothing within the text limit, as 32750 is below the 16-bit maximum of 32767.
  return static_cast<std::int16_t>(t.size());
}

void overlay(Text& v, std::int16_t start, std::int16_t length, const Text& t, const Where& where) {
  if (length < 0 || start < 1) raise(err::kIllegalCall, where);
  const std::size_t from = toSize(start) - 1;
  if (from >= v.size()) return;
  const std::size_t count = std::min({toSize(length), t.size(), v.size() - from});
  // memmove, because t may be v itself.
  std::memmove(v.data() + from, t.data(), count);
}

std::strong_ordering compareText(const Text& a, const Text& b) {
  const std::size_t common = std::min(a.size(), b.size());
  // memcmp compares bytes as unsigned values, whatever the sign of char.
  const int order = common == 0 ? 0 : std::memcmp(a.data(), b.data(), common);
  if (order != 0) return order <=> 0;
  return a.size() <=> b.size();
}

void assignText(Text& v, Text&& t, const Where& where) {
  // Checked before the move, so a refused text leaves v as it was.
  checkTextLength(t.size(), where);
  v = std::move(t);
}

void assignText(Text& v, const Text& t, const Where& where) {
  checkTextLength(t.size(), where);
  try {
    // A string assignment that throws leaves its target unchanged, so v survives.
    v = t;
  } catch (const std::bad_alloc&) {
    raise(err::kOutOfTextSpace, where);
  }
}

}  // namespace rt
