/*
 * Checks the record reader and the search for misread text on files written to disk. One test runs
 * a table of small files through findMisread, each with the line, place and byte expected. The
 * other takes a file longer than one block through forEachRecord and then findMisread.
 */
#include "quoteprep/records.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/quote_layout.h"
#include "runtime/testing/test_platform.h"
#include "runtime/testing/test_support.h"

namespace quoteprep {
namespace {

using rt::test::quoteFile;

class RecordsTest : public rt::test::InTempDir {};

// What a rewrite by lines would misread, and what it reads as it stands.
TEST_F(RecordsTest, FindsTheFirstRecordTheLineRulesWouldMisread) {
  struct Case {
    const char* what;
    std::string file;
    std::uint64_t line;  // 0: none
    std::size_t at;
    unsigned char byte;
  };
  const std::string record = quoteFile({"plain"});
  // Two files near the end open with a CR record that alone would give 1, 1 and 13, yet they
  // expect zeros: what follows it is no record, so the find is dropped. The 78 x's put their LF in
  // the 79th and last place of the text.
  const Case cases[] = {
      {"plain records", quoteFile({"a", "b"}), 0, 0, 0},
      {"a CR in the text", quoteFile({"a", "b \r c"}), 2, 3, 13},
      {"a CR first", quoteFile({"\rb"}), 1, 1, 13},
      {"a Ctrl-Z", quoteFile({"end \x1a"}), 1, 5, 26},
      {"an LF first", quoteFile({"a", "\nb"}), 2, 1, 10},
      {"an LF last", quoteFile({std::string(78, 'x') + "\n"}), 1, 79, 10},
      {"an LF inside", quoteFile({"a\nb"}), 0, 0, 0},
      {"a CR after an LF", quoteFile({"a\n\rb"}), 0, 0, 0},
      {"the first of two", quoteFile({"x\x1a", "\r"}), 1, 2, 26},
      {"empty", "", 0, 0, 0},
      {"no whole record", quoteFile({"\r"}).substr(1), 0, 0, 0},
      {"a record not ended by CR LF", quoteFile({"\r"}) + record.substr(0, 79) + "\n\r", 0, 0, 0},
      {"a line after the records", quoteFile({"\r"}) + "tail\r\n", 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    rt::test::writeFile(rt::quote_layout::kQuoteFile, c.file);
    rt::TestPlatform os;
    rt::RandomAccessFile file(os, rt::quote_layout::kQuoteFile);
    ASSERT_EQ(file.open(), 0);
    const Misread found = findMisread(file);
    EXPECT_EQ(found.line, c.line);
    EXPECT_EQ(found.at, c.at);
    EXPECT_EQ(found.byte, c.byte);
  }
}

// A file longer than one read: the records across the reads' seams.
TEST_F(RecordsTest, ReadsRecordsAcrossItsReads) {
  // At 81 bytes a record this is 162,000 bytes, against 65,529 in a block, so at least three reads
  // bring data.
  std::vector<std::string> lines(2000, "a quotation");
  lines.back() = "the last \x1a";
  rt::test::writeFile(rt::quote_layout::kQuoteFile, quoteFile(lines));
  rt::TestPlatform os;
  rt::RandomAccessFile file(os, rt::quote_layout::kQuoteFile);
  ASSERT_EQ(file.open(), 0);
  std::uint64_t records = 0;
  EXPECT_TRUE(forEachRecord(file, [&](std::string_view record) {
    ++records;
    // A record cut at the wrong place shows in its first two letters.
    EXPECT_EQ(record.substr(0, 2), records == lines.size() ? "th" : "a ");
  }));
  EXPECT_EQ(records, lines.size());
  // The last record alone holds a Ctrl-Z, so the line found equals the count of records, 2000.
  EXPECT_EQ(findMisread(file).line, lines.size());
}

}  // namespace
}  // namespace quoteprep
