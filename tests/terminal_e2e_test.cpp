// The terminal the other suites look at: a row of the pane is compared as
// a person sees it, whichever tmux returned it, and a real pane's rows come
// back so.
#include <cctype>
#include <ostream>
#include <string>
#include <vector>

#include "tests/e2e_support.h"

namespace {

struct SeenCase {
  const char* name;
  std::vector<std::string> captured;  // the same row, as different tmux versions return it
  std::string seen;
};
void PrintTo(const SeenCase& c, std::ostream* os) {
  *os << c.name;
}

const std::string kPad(60, ' ');

class SeenRow : public ::testing::TestWithParam<SeenCase> {};

TEST_P(SeenRow, IsTheSameHoweverTmuxPadsOrSpellsIt) {
  const SeenCase& c = GetParam();
  for (const std::string& captured : c.captured) {
    EXPECT_EQ(e2e::seenRow(captured), c.seen) << ::testing::PrintToString(captured);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, SeenRow,
    ::testing::Values(
        SeenCase{"plain", {"abc", "abc" + kPad, "abc   "}, "abc"},
        SeenCase{"blank", {"", " ", kPad}, ""},
        SeenCase{"inner blanks stay", {"a  b", "a  b" + kPad}, "a  b"},
        SeenCase{"a glyph of several bytes",
                 {"\xE2\x86\x90[H", "\xE2\x86\x90[H" + kPad},
                 "\xE2\x86\x90[H"},
        // A blank in colour is seen; the default ones after it are not.
        SeenCase{"coloured blanks",
                 {"\x1b[44m  \x1b[49m  x", "\x1b[44m  \x1b[0m  x" + kPad},
                 "\x1b[44m  \x1b[0m  x"},
        SeenCase{"coloured blanks at the end",
                 {"ab\x1b[41m  ", "ab\x1b[41m  \x1b[0m" + kPad, "ab\x1b[41m  \x1b[49m   "},
                 "ab\x1b[41m  \x1b[0m"},
        SeenCase{"ending in an attribute",
                 {"\x1b[7mrev", "\x1b[7mrev\x1b[0m" + kPad, "\x1b[7mrev\x1b[27m"},
                 "\x1b[7mrev\x1b[0m"},
        SeenCase{"an attribute added and one taken away",
                 {"\x1b[1mA\x1b[7mB\x1b[22mC", "\x1b[1mA\x1b[1;7mB\x1b[0m\x1b[7mC\x1b[0m"},
                 "\x1b[1mA\x1b[0;1;7mB\x1b[0;7mC\x1b[0m"},
        SeenCase{
            "extended colours in either form",
            {"\x1b[38;5;196mX\x1b[48;2;1;2;3mY", "\x1b[38:5:196mX\x1b[48:2::1:2:3mY\x1b[0m" + kPad},
            "\x1b[38;5;196mX\x1b[0;38;5;196;48;2;1;2;3mY\x1b[0m"},
        SeenCase{"underline styles",
                 {"\x1b[4mU\x1b[4:0m \x1b[21mD", "\x1b[4:1mU\x1b[24m \x1b[4:2mD\x1b[0m"},
                 "\x1b[4mU\x1b[0m \x1b[4:2mD\x1b[0m"}),
    [](const ::testing::TestParamInfo<SeenCase>& param) {
      std::string name;
      for (const char c : std::string(param.param.name))
        name += std::isalnum(static_cast<unsigned char>(c)) != 0 ? c : '_';
      return name;
    });

// A pane that writes blanks of its own at the ends of its rows, blanks in
// colour and an attribute up to a row's end: its rows come back as seen.
TEST(Terminal, APanesRowsComeBackAsSeen) {
  if (!e2e::terminalAvailable()) GTEST_SKIP() << "tmux is not installed";
  const std::string script =
      "cat \"$KV9_BEFORE\"\n"
      "IFS= read -r tz < \"$KV9_CLOCK\"\n"
      "printf 'written blanks   \\n\\033[44m  \\033[0m after\\n\\033[7mreversed\\033[0m\\n'\n"
      "printf '%80s' '' \n"
      "echo 0 > \"$KV9_DONE.part\" && mv \"$KV9_DONE.part\" \"$KV9_DONE\"\n"
      "exec sleep 3600\n";
  const std::string dir = ::testing::TempDir();
  const e2e::TerminalRun run = e2e::runInPane({script, dir, "", {12, 0, 0}, "before\n"});
  ASSERT_EQ(run.problem, "");
  std::vector<std::string> expected = {"before", "written blanks", "\x1b[44m  \x1b[0m after",
                                       "\x1b[7mreversed\x1b[0m"};
  expected.resize(25);
  // The fifth row holds 80 written blanks, and is seen as empty.
  EXPECT_EQ(run.screen, expected);
}

}  // namespace
