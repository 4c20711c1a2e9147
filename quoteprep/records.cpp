/*
 * Walks a file of fixed-length records and finds the first one whose text a rewrite by lines would
 * misread. forEachRecord cuts the reads into records and checks their line ends, while misreadAt
 * judges one text. findMisread joins the two and keeps its find only when the whole file proves to
 * be records.
 */
#include "quoteprep/records.h"

#include <span>
#include <string>

#include "runtime/quote_layout.h"

namespace quoteprep {
namespace {
constexpr auto kRecord = static_cast<std::size_t>(rt::quote_layout::kRecordLength);
constexpr auto kWidth = static_cast<std::size_t>(rt::quote_layout::kTextWidth);
// Whole records a read: a large file costs a few reads.
constexpr std::size_t kBlock = kRecord * 809;
constexpr char kCr = '\r';
constexpr char kLf = '\n';
constexpr char kCtrlZ = 26;
}  // namespace

// Records before a bad line end or an odd tail have already been visited when this returns false,
// so a caller must discard what it gathered from them.
bool forEachRecord(const rt::RandomAccessFile& file,
                   const std::function<void(std::string_view)>& visit) {
  std::string block(kBlock, '\0');
  std::uint64_t offset = 0;
  std::size_t filled = 0;
  bool any = false;
  for (;;) {
    const std::size_t got = file.readAt(offset, std::span(block).subspan(filled));
    if (got == 0) return any && filled == 0;
    offset += got;
    filled += got;
    std::size_t at = 0;
    for (; filled - at >= kRecord; at += kRecord) {
      const std::string_view record(block.data() + at, kRecord);
      if (record[kWidth] != kCr || record[kWidth + 1] != kLf) return false;
      any = true;
      visit(record);
    }
    // A short read can end inside a record: of 200 bytes, two records of 81 are visited and 38
    // bytes move to the front, where the next read goes on behind them.
    block.erase(0, at);
    block.resize(kBlock, '\0');
    filled -= at;
  }
}

std::size_t misreadAt(std::string_view text) {
  if (text.empty()) return std::string_view::npos;
  if (text.front() == kLf) return 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // A CR right after an LF is a byte of the line.
    if (c == kCtrlZ || (c == kCr && (i == 0 || text[i - 1] != kLf))) return i;
  }
  if (text.back() == kLf) return text.size() - 1;
  return std::string_view::npos;
}

Misread findMisread(const rt::RandomAccessFile& file) {
  Misread found;
  std::uint64_t line = 0;
  const bool prepared = forEachRecord(file, [&](std::string_view record) {
    ++line;
    // The visits go on after a find, since a later record can still show that the file is not
    // prepared.
    if (found.line != 0) return;
    const std::size_t at = misreadAt(record.substr(0, kWidth));
    if (at == std::string_view::npos) return;
    found = {.line = line, .at = at + 1, .byte = static_cast<unsigned char>(record[at])};
  });
  // A file that is not records throughout is one for the line rules.
  return prepared ? found : Misread{};
}

}  // namespace quoteprep
