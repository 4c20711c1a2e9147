#include "runtime/lines.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <span>

namespace rt {
namespace {

constexpr unsigned char kCr = 13;
constexpr unsigned char kLf = 10;
constexpr std::array<unsigned char, 2> kLineEnd{kCr, kLf};

// True when one of the 8 bytes of w is b.
bool hasByte(std::uint64_t w, unsigned char b) {
  constexpr std::uint64_t kOnes = 0x0101010101010101U;
  const std::uint64_t v = w ^ (kOnes * b);
  return ((v - kOnes) & ~v & (kOnes << 7U)) != 0;
}

// The first CR or Ctrl-Z in p[from, to), or `to`: 8 bytes at a time while
// none is among them.
std::size_t endOfOrdinary(const unsigned char* p, std::size_t from, std::size_t to) {
  std::size_t i = from;
  for (; to - i >= 8; i += 8) {
    std::uint64_t w = 0;
    std::memcpy(&w, p + i, 8);
    if (hasByte(w, kCr) || hasByte(w, kCtrlZ)) break;
  }
  while (i < to && p[i] != kCr && p[i] != kCtrlZ) ++i;
  return i;
}

// The bytes of an Input channel as the line rules see them: the data ends
// at the end of the file or at a Ctrl-Z, which is never consumed.
class LineInput {
 public:
  LineInput(InputBlock& block, const Where& where) : block_(block), where_(where) {}

  // The next byte of the data, or -1 at its end. Consumes nothing.
  int peek() {
    const int c = block_.peek(where_);
    return c == kCtrlZ ? -1 : c;
  }

  // Consumes the byte that peek returned.
  void skip() {
    block_.skip();
    ++skipped_;
  }

  [[nodiscard]] std::size_t skipped() const { return skipped_; }

  void skipLfs() {
    while (peek() == kLf) skip();
  }

  // A CR or an LF, if one comes next, with every LF after it.
  void skipLineEnd() {
    const int c = peek();
    if (c == kCr || c == kLf) {
      skip();
      skipLfs();
    }
  }

 private:
  InputBlock& block_;
  const Where& where_;
  std::size_t skipped_ = 0;
};

// What a line cut at 255 bytes consumes after its last byte: the rest of
// what looks like the line's end or the separator of a field.
// Returns how many of those bytes were spaces, TABs or a comma.
std::size_t consumeAfterFullLine(LineInput& in, unsigned char last) {
  std::size_t took = 0;
  switch (last) {
    case '"':
    case ' ':
    case '\t': {
      int c = in.peek();
      while (c == ' ' || c == '\t') {
        in.skip();
        ++took;
        c = in.peek();
      }
      if (c == ',') {
        in.skip();
        ++took;
      } else if (c == kCr) {
        in.skip();
        in.skipLfs();
      } else if (c == kLf) {
        in.skip();
        in.skipLineEnd();
      }
      break;
    }
    case kCr: in.skipLfs(); break;
    case kLf: in.skipLineEnd(); break;
    default: break;
  }
  return took;
}

}  // namespace

Text readLine(ChannelTable& table, std::int16_t channel, const Where& where) {
  return readCountedLine(table, channel, where).text;
}

namespace {

// The next line into `text`, which keeps its storage; what the read
// consumed is returned, and what a cut took in `cutTook`. On an error
// `text` is as it was.
std::uint64_t collectLine(ChannelTable& table, std::int16_t channel, Text& text,
                          std::size_t& cutTook, const Where& where) {
  InputBlock* block = findOpenChannel(table, channel, where).input();
  if (block == nullptr) raise(err::kBadFileMode, where);

  std::array<unsigned char, kMaxLineLength> line;  // not cleared: only `length` bytes are read
  std::size_t length = 0;
  bool endedByCr = false;
  bool endOfData = false;
  // A block at a time: the bytes of a line are mostly ordinary ones, and
  // those up to the next CR or Ctrl-Z are taken together.
  while (length < kMaxLineLength && !endedByCr && !endOfData) {
    const std::span<const unsigned char> bytes = block->unread(where);
    if (bytes.empty()) break;  // the end of the file
    const std::size_t stop = std::min(bytes.size(), kMaxLineLength - length);
    std::size_t i = 0;
    while (i < stop) {
      const std::size_t run = endOfOrdinary(bytes.data(), i, stop);
      std::memcpy(line.data() + length, bytes.data() + i, run - i);
      length += run - i;
      i = run;
      if (i == stop) break;
      if (bytes[i] == kCtrlZ) {
        endOfData = true;  // left unread, so every later read stops here too
        break;
      }
      ++i;
      // A CR after a collected LF is an ordinary byte.
      if (length == 0 || line[length - 1] != kLf) {
        endedByCr = true;
        break;
      }
      line[length++] = kCr;
    }
    block->skip(i);
  }

  LineInput in(*block, where);
  cutTook = 0;
  if (endedByCr) {
    in.skipLfs();
  } else if (length == kMaxLineLength) {
    cutTook = consumeAfterFullLine(in, line[length - 1]);
  } else if (length == 0) {
    raise(err::kInputPastEnd, where);
  }
  text.assign(reinterpret_cast<const char*>(line.data()), length);
  return length + (endedByCr ? 1U : 0U) + in.skipped();
}

}  // namespace

LineRead readCountedLine(ChannelTable& table, std::int16_t channel, const Where& where) {
  LineRead read;
  read.consumed = collectLine(table, channel, read.text, read.cutTook, where);
  return read;
}

void readLineInto(ChannelTable& table, std::int16_t channel, Text& into, const Where& where) {
  std::size_t cutTook = 0;
  (void)collectLine(table, channel, into, cutTook, where);
}

std::int16_t atEnd(ChannelTable& table, std::int16_t channel, const Where& where) {
  Channel& ch = findOpenChannel(table, channel, where);
  if (InputBlock* block = ch.input()) return LineInput(*block, where).peek() < 0 ? -1 : 0;
  if (const RecordBuffer* records = ch.records()) return records->lastFull() ? 0 : -1;
  raise(err::kBadFileMode, where);
}

void writeLine(ChannelTable& table, std::int16_t channel, const Text& text, const Where& where) {
  WritePosition* out = findOpenChannel(table, channel, where).output();
  if (out == nullptr) raise(err::kBadFileMode, where);
  if (!text.empty())
    out->write(reinterpret_cast<const unsigned char*>(text.data()), text.size(), where);
  out->write(kLineEnd.data(), kLineEnd.size(), where);
}

}  // namespace rt
