#include "runtime/lines.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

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

// One line of an Input channel by the line rules: its bytes up to a CR
// (not one after a collected LF), a Ctrl-Z, the end of the file or the
// 255th byte, then what its end consumes.
class LineScanner {
 public:
  struct Scanned {
    std::uint64_t consumed = 0;  // the line's bytes, its line end and what a cut took
    std::size_t cutTook = 0;     // the spaces, TABs and comma a 255-byte cut consumed
  };

  LineScanner(Channel& channel, const Where& where)
      : block_(input(channel, where)), where_(where) {}

  // Reads the line; its bytes are then bytes(). 62 when no byte of a line
  // is left.
  Scanned scan() {
    // A block at a time: the bytes of a line are mostly ordinary ones, and
    // those up to the next CR or Ctrl-Z are taken together.
    while (end_ == End::Open) {
      const std::span<const unsigned char> unread = block_.unread(where_);
      if (unread.empty()) {
        end_ = End::Data;  // the end of the file
        break;
      }
      block_.skip(take(unread));
    }
    LineInput in(block_, where_);
    Scanned scanned;
    if (end_ == End::Cr) {
      in.skipLfs();
    } else if (end_ == End::Full) {
      scanned.cutTook = consumeAfterFullLine(in, line_[length_ - 1]);
    } else if (length_ == 0) {
      raise(err::kInputPastEnd, where_);
    }
    scanned.consumed = length_ + (end_ == End::Cr ? 1U : 0U) + in.skipped();
    return scanned;
  }

  [[nodiscard]] std::string_view bytes() const {
    return {reinterpret_cast<const char*>(line_.data()), length_};
  }

 private:
  // What ended the line: not yet, a CR, the end of the data (a Ctrl-Z or
  // the end of the file), or its 255th byte.
  enum class End { Open, Cr, Data, Full };

  static InputBlock& input(Channel& channel, const Where& where) {
    InputBlock* block = channel.input();
    if (block == nullptr) raise(err::kBadFileMode, where);
    return *block;
  }

  // Takes the line's bytes from `unread` up to the line's end or the
  // block's; returns how many were consumed.
  std::size_t take(std::span<const unsigned char> unread) {
    const std::size_t stop = std::min(unread.size(), kMaxLineLength - length_);
    std::size_t i = 0;
    while (i < stop) {
      const std::size_t run = endOfOrdinary(unread.data(), i, stop);
      std::memcpy(line_.data() + length_, unread.data() + i, run - i);
      length_ += run - i;
      i = run;
      if (i == stop) break;
      if (unread[i] == kCtrlZ) {
        end_ = End::Data;  // left unread, so every later read stops here too
        return i;
      }
      ++i;
      // A CR after a collected LF is an ordinary byte.
      if (length_ == 0 || line_[length_ - 1] != kLf) {
        end_ = End::Cr;
        return i;
      }
      line_[length_++] = kCr;
    }
    if (length_ == kMaxLineLength) end_ = End::Full;
    return i;
  }

  InputBlock& block_;
  const Where& where_;
  std::array<unsigned char, kMaxLineLength> line_;  // not cleared: only length_ bytes are read
  std::size_t length_ = 0;
  End end_ = End::Open;
};

}  // namespace

LineRead readCountedLine(ChannelTable& table, std::int16_t channel, const Where& where) {
  LineScanner scanner(findOpenChannel(table, channel, where), where);
  const LineScanner::Scanned scanned = scanner.scan();
  LineRead read;
  read.text.assign(scanner.bytes());
  read.consumed = scanned.consumed;
  read.cutTook = scanned.cutTook;
  return read;
}

void readLineInto(ChannelTable& table, std::int16_t channel, Text& into, const Where& where) {
  LineScanner scanner(findOpenChannel(table, channel, where), where);
  (void)scanner.scan();
  into.assign(scanner.bytes());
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
