// The quote draw on any quote file at any time of day: it ends; it
// fails only with 62, and only when no pair can be shown; otherwise it
// returns two 79-byte lines that are records R and R + 1 of the file for
// an odd R whose first line does not start with five spaces, and frees
// channel 1.
//
// Input: four bytes for the clock (hours, minutes, seconds, hundredths,
// each taken modulo its range), then the quote file.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "quoteshow/draw.h"
#include "runtime/program.h"
#include "runtime/quote_layout.h"
#include "runtime/run_error.h"
#include "runtime/testing/test_platform.h"

namespace {

namespace layout = rt::quote_layout;
constexpr auto kRecord = static_cast<std::size_t>(layout::kRecordLength);
constexpr auto kWidth = static_cast<std::size_t>(layout::kTextWidth);
constexpr auto kLastFirstLine = static_cast<std::size_t>(layout::kLastDrawableLine - 1);

fuzz::ScratchDirectory scratch;

// Record r (from 1) of the file as the draw reads it: zeros past the end.
std::string record(std::string_view file, std::size_t r) {
  std::string line(kWidth, '\0');
  const std::size_t start = (r - 1) * kRecord;
  if (start < file.size()) {
    const std::size_t n = std::min(kWidth, file.size() - start);
    std::copy_n(file.data() + start, n, line.begin());
  }
  return line;
}

bool startsBlank(std::string_view line) {
  // Its own test of the rule, so the fuzzer checks the draw's.
  return line.substr(0, layout::kHiddenMark) == std::string(layout::kHiddenMark, ' ');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  const std::string_view file(reinterpret_cast<const char*>(data + 4), size - 4);
  scratch.writeFile(layout::kQuoteFile, data + 4, size - 4);

  // The pairs that can be shown: both records wholly in the file.
  const std::size_t whole = (file.size() + 2) / kRecord;
  bool showable = false;
  for (std::size_t r = 1; r + 1 <= whole && r <= kLastFirstLine && !showable; r += 2) {
    showable = !startsBlank(record(file, r));
  }

  rt::TestPlatform os;
  os.time = {data[0] % 24, data[1] % 60, data[2] % 60, data[3] % 100};
  scratch.enter();
  rt::Program program(os);
  try {
    const quoteshow::QuotePair pair = quoteshow::drawQuotePair(program);
    FUZZ_CHECK(pair.first.size() == kWidth && pair.second.size() == kWidth);
    FUZZ_CHECK(!startsBlank(pair.first));
    bool found = false;
    for (std::size_t r = 1; r + 1 <= whole && r <= kLastFirstLine && !found; r += 2) {
      found = record(file, r) == pair.first && record(file, r + 1) == pair.second;
    }
    FUZZ_CHECK(found);
    FUZZ_CHECK(program.channels.find(1) == nullptr);
  } catch (const rt::RunError& error) {
    FUZZ_CHECK(error.number() == rt::err::kInputPastEnd);
    FUZZ_CHECK(!showable);
  }
  rt::closeAll(program.channels);
  scratch.leave();
  return 0;
}
