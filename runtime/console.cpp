#include "runtime/console.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "runtime/glyphs.h"

namespace rt {

namespace {
constexpr std::string_view kClearSequence = "\x1b[H\x1b[2J";
// The most one row of glyphs takes in UTF-8.
constexpr std::size_t kMaxRunBytes = std::size_t{Console::kColumns} * 3;

// Bytes whose glyph is a blank cell: the space, and 0.
bool showsBlank(char c) {
  const glyphs::Utf8Glyph& g = glyphs::kUtf8[static_cast<unsigned char>(c)];
  return g.length == 1 && g.bytes[0] == ' ';
}

// Bytes 32 to 126 show as themselves, in one byte of UTF-8.
bool isOwnGlyph(char c) {
  return static_cast<unsigned char>(c - ' ') < '\x7f' - ' ';
}

// The end of the run of such bytes in p[from, to): 8 bytes at a time
// while all of them are.
std::size_t endOfOwnGlyphs(const char* p, std::size_t from, std::size_t to) {
  constexpr std::uint64_t kOnes = 0x0101010101010101U;
  constexpr std::uint64_t kHigh = kOnes << 7U;
  std::size_t i = from;
  for (; to - i >= 8; i += 8) {
    std::uint64_t w = 0;
    std::memcpy(&w, p + i, 8);
    // A byte below 32, or one from 127 on.
    if ((((w - kOnes * ' ') & ~w) | ((w + kOnes) | w)) & kHigh) break;
  }
  while (i < to && isOwnGlyph(p[i])) ++i;
  return i;
}

constexpr bool ownGlyphsAreThemselves() {
  for (int c = 0; c < 256; ++c) {
    const glyphs::Utf8Glyph& g = glyphs::kUtf8.at(static_cast<std::size_t>(c));
    const bool own = c >= ' ' && c < 0x7f;
    if (own != (g.length == 1 && g.bytes[0] == static_cast<char>(c) && c != 0)) return false;
  }
  return true;
}
static_assert(ownGlyphsAreThemselves());
}  // namespace

Console::Console(Platform& os) : os_(os) {
  blankAndHome();
}

void Console::blankAndHome() {
  for (Row& r : scrollRows_) r.fill(' ');
  bottomRow_.fill(' ');
  top_ = 0;
  row_ = 1;
  column_ = 1;
  pendingWrap_ = false;
  heldBlanks_ = 0;
}

void Console::takeOver() {
  // The screen's contents and the cursor's row are unknown: the model
  // starts blank at row 1, column 1, and output continues at the cursor.
  blankAndHome();
  terminal_ = os_.outputIsTerminal();
}

void Console::handBack() {
  // A shell's prompt would stand glued to a row left unfinished (the
  // error report always leaves one). A stream keeps its bytes as they are.
  // Blanks held back at the end of a row full to its last column are not
  // written either: the line end stands for them.
  if (terminal_ && ((!pendingWrap_ && column_ > 1) || heldBlanks_ > 0)) emitLineEnd();
  flush();
}

void Console::clearScreen() {
  blankAndHome();
  // A stream has no screen to clear; what follows simply continues it.
  if (terminal_) emit(kClearSequence);
}

void Console::writeText(const Text& text) {
  if (text.empty()) return;
  // A text that fits on one row is not split across two. While a wrap is
  // pending the column counts as 0, so this never moves first then.
  const auto column = static_cast<std::size_t>(cursorColumn());
  if (text.size() <= kColumns && column + text.size() > kColumns + 1) newLine();
  put(text);
}

void Console::writeBytes(std::string_view bytes) {
  put(bytes);
}

void Console::newLine() {
  if (pendingWrap_) scroll();
  if (!moveDown()) scroll();
}

bool Console::moveDown() {
  if (row_ >= kScrollRows) return false;
  ++row_;
  column_ = 1;
  emitLineEnd();
  return true;
}

void Console::put(std::string_view bytes) {
  const auto& glyphs = glyphs::kUtf8;
  const char* next = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    if (pendingWrap_) scroll();
    // One stretch of the current row at a time: no wrap inside it.
    const std::size_t take = std::min(left, static_cast<std::size_t>(kColumns + 1 - column_));
    std::memcpy(rowAt(row_).data() + (column_ - 1), next, take);
    // On a terminal the blanks that end the stretch are held back: written
    // only when something shown follows on the row, dropped at its line
    // end, so a terminal narrower than the row does not wrap them into a
    // row of their own. A stream gets every byte.
    std::size_t shown = take;
    if (terminal_) {
      while (shown > 0 && showsBlank(next[shown - 1])) --shown;
      if (shown > 0) emitHeldBlanks();
    }
    if (buffer_.size() - buffered_ < kMaxRunBytes) flush();
    char* out = buffer_.data() + buffered_;
    for (std::size_t i = 0; i < shown;) {
      // Printable ASCII, the bulk of any text, is its own UTF-8: a run of
      // it is copied as it stands.
      const std::size_t plain = endOfOwnGlyphs(next, i, shown);
      std::memcpy(out, next + i, plain - i);
      out += plain - i;
      i = plain;
      if (i == shown) break;
      const glyphs::Utf8Glyph& g = glyphs[static_cast<unsigned char>(next[i++])];
      std::memcpy(out, g.bytes.data(), g.bytes.size());
      out += g.length;
    }
    buffered_ = static_cast<std::size_t>(out - buffer_.data());
    heldBlanks_ += take - shown;
    next += take;
    left -= take;
    column_ += static_cast<int>(take);
    // On row 24 the scroll waits for the next byte or newLine, so a text
    // ending in the last column does not scroll yet.
    if (column_ > kColumns && !moveDown()) pendingWrap_ = true;
  }
}

void Console::scroll() {
  // The old row 1 becomes the new, blank row 24; row 25 is not part of
  // the ring and never moves.
  scrollRows_[static_cast<std::size_t>(top_)].fill(' ');
  top_ = (top_ + 1) % kScrollRows;
  row_ = kScrollRows;
  column_ = 1;
  pendingWrap_ = false;
  emitLineEnd();
}

void Console::emitHeldBlanks() {
  for (; heldBlanks_ > 0; --heldBlanks_) emit(" ");
}

void Console::emitLineEnd() {
  heldBlanks_ = 0;
  emit(terminal_ ? std::string_view("\r\n") : std::string_view("\n"));
}

void Console::emit(std::string_view bytes) {
  if (buffer_.size() - buffered_ < bytes.size()) flush();
  std::memcpy(buffer_.data() + buffered_, bytes.data(), bytes.size());
  buffered_ += bytes.size();
}

void Console::flush() {
  if (buffered_ == 0) return;
  os_.writeOutput(buffer_.data(), buffered_);
  buffered_ = 0;
}

const Console::Row* Console::findRow(int row) const {
  if (row >= 1 && row <= kScrollRows) {
    return &scrollRows_[static_cast<std::size_t>((top_ + row - 1) % kScrollRows)];
  }
  if (row == kRows) return &bottomRow_;
  return nullptr;
}

Console::Row& Console::rowAt(int row) {
  return scrollRows_[static_cast<std::size_t>((top_ + row - 1) % kScrollRows)];
}

unsigned char Console::cell(int row, int column) const {
  const Row* r = findRow(row);
  if (r == nullptr || column < 1 || column > kColumns) return 0;
  return static_cast<unsigned char>((*r)[static_cast<std::size_t>(column - 1)]);
}

std::string_view Console::rowText(int row) const {
  const Row* r = findRow(row);
  if (r == nullptr) return {};
  return {r->data(), r->size()};
}

}  // namespace rt
