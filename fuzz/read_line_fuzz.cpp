// readLine and atEnd on any file: every line matches a byte-by-byte
// reading of the line rules, atEnd is true exactly when readLine fails,
// the only failure is 62, and it comes after at most one line per byte.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "fuzz/fuzz_support.h"
#include "runtime/channels.h"
#include "runtime/lines.h"
#include "runtime/run_error.h"
#include "runtime/testing/test_platform.h"

namespace {

constexpr int kCr = '\r';
constexpr int kLf = '\n';

// The line rules one byte at a time, without blocks.
class ReferenceLines {
 public:
  ReferenceLines(const std::uint8_t* data, std::size_t size) : data_(data), end_(size) {
    for (std::size_t i = 0; i < size; ++i) {
      if (data[i] == rt::kCtrlZ) {
        end_ = i;
        break;
      }
    }
  }

  [[nodiscard]] bool atEnd() const { return next_ >= end_; }

  // The next line, or nothing at the end of the data.
  std::optional<std::string> readLine() {
    if (atEnd()) return std::nullopt;
    std::string line;
    bool endedByCr = false;
    while (line.size() < rt::kMaxLineLength && !atEnd()) {
      const int c = data_[next_++];
      if (c == kCr && (line.empty() || line.back() != kLf)) {
        endedByCr = true;
        break;
      }
      line.push_back(static_cast<char>(c));
    }
    if (endedByCr) {
      skipLfs();
    } else if (line.size() == rt::kMaxLineLength) {
      afterFullLine(static_cast<unsigned char>(line.back()));
    }
    return line;
  }

 private:
  [[nodiscard]] int peek() const { return atEnd() ? -1 : data_[next_]; }
  void skipLfs() {
    while (peek() == kLf) ++next_;
  }
  void skipLineEnd() {
    if (peek() == kCr || peek() == kLf) {
      ++next_;
      skipLfs();
    }
  }
  void afterFullLine(unsigned char last) {
    switch (last) {
      case '"':
      case ' ':
      case '\t':
        while (peek() == ' ' || peek() == '\t') ++next_;
        if (peek() == ',') {
          ++next_;
        } else if (peek() == kCr) {
          ++next_;
          skipLfs();
        } else if (peek() == kLf) {
          ++next_;
          skipLineEnd();
        }
        break;
      case kCr: skipLfs(); break;
      case kLf: skipLineEnd(); break;
      default: break;
    }
  }

  const std::uint8_t* data_;
  std::size_t end_;
  std::size_t next_ = 0;
};

fuzz::ScratchDirectory scratch;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  constexpr std::int16_t kChannel = 1;
  const std::string name = "KV9FUZZ.DAT";
  scratch.writeFile(name, data, size);
  scratch.enter();
  rt::TestPlatform os;
  rt::ChannelTable table(os);
  rt::openInput(table, kChannel, name);

  ReferenceLines reference(data, size);
  for (std::size_t lines = 0;; ++lines) {
    // Every line but an empty one ended by CR takes a byte; that one a CR.
    FUZZ_CHECK(lines <= size);
    const std::int16_t end = rt::atEnd(table, kChannel);
    FUZZ_CHECK(end == 0 || end == -1);
    FUZZ_CHECK((end != 0) == reference.atEnd());
    const std::optional<std::string> expected = reference.readLine();
    try {
      const rt::Text line = rt::readLine(table, kChannel);
      FUZZ_CHECK(end == 0);
      FUZZ_CHECK(line.size() <= rt::kMaxLineLength);
      FUZZ_CHECK(expected.has_value() && line == *expected);
    } catch (const rt::RunError& error) {
      FUZZ_CHECK(error.number() == rt::err::kInputPastEnd);
      FUZZ_CHECK(end == -1);
      break;
    }
  }
  // The end stays the end.
  FUZZ_CHECK(rt::atEnd(table, kChannel) == -1);
  bool failedAgain = false;
  try {
    (void)rt::readLine(table, kChannel);
  } catch (const rt::RunError& error) {
    failedAgain = error.number() == rt::err::kInputPastEnd;
  }
  FUZZ_CHECK(failedAgain);
  rt::closeAll(table);
  scratch.leave();
  return 0;
}
