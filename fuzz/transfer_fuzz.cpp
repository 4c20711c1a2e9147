// quoteprep's import and export on any bytes. As records, export then
// import gives the records back with no problem. As a text, the import
// either lists problems (never more than it shows plus its count) or gives
// whole records, whose export imports to the same records again; fed in
// pieces, it gives what the whole text gives.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "quoteprep/transfer.h"
#include "runtime/quote_layout.h"

namespace {

constexpr auto kWidth = static_cast<std::size_t>(rt::quote_layout::kTextWidth);
constexpr auto kRecord = static_cast<std::size_t>(rt::quote_layout::kRecordLength);

// The bytes as the text of records, the last one padded with spaces.
std::string recordsOf(std::string_view bytes) {
  std::string out;
  for (std::size_t at = 0; at < bytes.size(); at += kWidth) {
    std::string text(bytes.substr(at, kWidth));
    text.resize(kWidth, ' ');
    out += text + "\r\n";
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  const std::string records = recordsOf(bytes);
  const std::string text = quoteprep::exportText(records);
  FUZZ_CHECK(quoteprep::inPreparedLayout(records));
  const quoteprep::Imported back = quoteprep::importText(text);
  FUZZ_CHECK(back.problemCount == 0 || records.empty());
  if (!records.empty()) {
    FUZZ_CHECK(back.records == records);
    FUZZ_CHECK(back.lines * kRecord == records.size());
  }

  const quoteprep::Imported imported = quoteprep::importText(bytes);
  FUZZ_CHECK(imported.problems.size() <= quoteprep::kShownProblems);
  // The same text in pieces, cut where the first byte says: the same pass.
  struct Kept : quoteprep::RecordSink {
    std::string records;
    void write(std::string_view r) override { records += r; }
  } kept;
  {
    const std::size_t piece = size == 0 ? 1 : 1 + data[0] % 5;
    quoteprep::TextImport pass({}, kept);
    for (std::size_t at = 0; at < bytes.size(); at += piece) pass.feed(bytes.substr(at, piece));
    const quoteprep::Imported& split = pass.finish();
    FUZZ_CHECK(split.problemCount == imported.problemCount);
    FUZZ_CHECK(split.shown == imported.shown && split.keptOut == imported.keptOut);
    FUZZ_CHECK(imported.problemCount != 0 || kept.records == imported.records);
  }
  FUZZ_CHECK(imported.problems.size() <= imported.problemCount);
  if (imported.problemCount == 0) {
    FUZZ_CHECK(imported.records.size() == imported.written * kRecord);
    FUZZ_CHECK(quoteprep::inPreparedLayout(imported.records));
    const quoteprep::Imported again =
        quoteprep::importText(quoteprep::exportText(imported.records));
    FUZZ_CHECK(again.problemCount == 0);
    FUZZ_CHECK(again.records == imported.records);
  }
  return 0;
}
