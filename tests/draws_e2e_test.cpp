// quoteprep --draws against quoteshow itself: at a time of day of each seed
// the listing gives a quotation, the installed quoteshow shows that one.
#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e_support.h"

namespace {

class Draws : public e2e::InScratchDir {};

// A time of day whose hours, minutes and seconds add up to `seed`.
e2e::Clock timeOfSeed(int seed) {
  const int hours = std::min(seed, 23);
  const int minutes = std::min(seed - hours, 59);
  return {hours, minutes, seed - hours - minutes};
}

struct Row {
  std::string first;  // the first line as the listing shows it
  std::vector<int> seeds;
};

TEST_F(Draws, EachListedSeedShowsItsQuotation) {
  std::vector<std::string> lines;
  for (int k = 1; k <= 30; ++k) {
    // Every fourth quotation kept out of the draw.
    lines.push_back((k % 8 == 1 && k > 1 ? "     " : "") + std::string("Line ") +
                    std::to_string(k) + " \x82t\x82");  // in code page 437
  }
  write("KV9LOGON.DAT", e2e::quoteFile(lines));
  e2e::Options draws;
  draws.args = {"--draws"};
  const e2e::Result listed = e2e::runOnce("quoteprep", dir, draws);
  ASSERT_EQ(listed.exitCode, 0) << listed.errors;
  EXPECT_EQ(listed.errors, "");
  EXPECT_NE(listed.output.find("KV9LOGON.DAT:9: never shown: its first line starts with five "
                               "spaces\n"),
            std::string::npos)
      << listed.output;

  std::vector<Row> rows;
  std::istringstream in(listed.output);
  for (std::string line; std::getline(in, line);) {
    const std::size_t seeds = line.find("), seed");
    if (seeds == std::string::npos) continue;
    const std::size_t text = line.find(": ", seeds);
    Row row{line.substr(text + 2), {}};
    std::istringstream numbers(line.substr(line.find(' ', seeds + 3), text - seeds));
    for (int s = 0; numbers >> s;) row.seeds.push_back(s);
    rows.push_back(row);
  }
  ASSERT_FALSE(rows.empty()) << listed.output;
  int seeds = 0;
  for (const Row& row : rows) {
    for (const int seed : row.seeds) {
      ++seeds;
      SCOPED_TRACE("seed " + std::to_string(seed));
      const e2e::Result shown = e2e::runAt("quoteshow", dir, timeOfSeed(seed));
      // The row's text has its trailing blanks dropped; the screen pads.
      EXPECT_NE(shown.output.find("\n" + row.first + " "), std::string::npos) << row.first << "\n"
                                                                              << shown.output;
    }
  }
  EXPECT_EQ(seeds, 142);
}

// The import and the check say how many quotations the time of day draws
// where it leaves some out, the same count as the listing's rows.
TEST_F(Draws, TheImportAndTheCheckSayHowManyAreEverDrawn) {
  std::string text;
  for (int k = 1; k <= 400; ++k) text += "Line " + std::to_string(k) + "\n";
  write("quotes.txt", text);
  e2e::Options import;
  import.args = {"--import", "quotes.txt"};
  const e2e::Result imported = e2e::runOnce("quoteprep", dir, import);
  ASSERT_EQ(imported.exitCode, 0) << imported.errors;
  e2e::Options draws;
  draws.args = {"--draws"};
  const e2e::Result listed = e2e::runOnce("quoteprep", dir, draws);
  std::size_t rows = 0;
  for (std::size_t at = 0; (at = listed.output.find(" of the day (", at)) != std::string::npos;
       ++at) {
    ++rows;
  }
  ASSERT_GT(rows, 0U) << listed.output;
  ASSERT_LT(rows, 143U);
  const std::string only = "the time of day draws only " + std::to_string(rows) + " of the 200";
  EXPECT_EQ(imported.output,
            "quoteprep: KV9LOGON.DAT written from quotes.txt: 400 lines, 200 "
            "quotations that can be shown; " +
                only +
                " that can be shown (quoteprep --draws lists which); the new file may be read by "
                "you alone: to let every user's quoteshow read it, chmod a+r KV9LOGON.DAT\n");
  e2e::Options check;
  check.args = {"--check"};
  const e2e::Result checked = e2e::runOnce("quoteprep", dir, check);
  EXPECT_NE(checked.output.find("KV9LOGON.DAT: note: " + only + " quotations that can be shown"),
            std::string::npos)
      << checked.output;
}

}  // namespace
