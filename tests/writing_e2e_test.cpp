// The README's recipe for a quote file, run as it stands there on a UTF-8
// text file with LF line ends: the installed quoteprep checks and prepares
// the result, and the installed quoteshow then shows the accented letters
// as the glyphs they were written as.
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/e2e_support.h"

namespace {

// Two quotations; every character is one that code page 437 has.
const std::vector<std::string> kLines = {
    "Caf\u00E9 cr\u00E8me, na\u00EFve se\u00F1or:",
    "l'\u00E9t\u00E9 \u00E0 Z\u00FCrich, \u00E7a va.",
    "\u00C5sa \u00F6ffnet \u00DCber \u00C9cole \u00C4rger",
    "\u00AB\u00BD \u00B1 5\u00B0\u00BB \u00DF \u00B5 \u00A3 \u00A5 \u00BF\u00A1",
};

class Writing : public e2e::InScratchDir {
 protected:
  // The environment of a user's shell, with the installed programs first.
  static std::vector<std::string> shellEnv() {
    return {"PATH=" + e2e::programDirectory() + ":/usr/bin:/bin", "LC_ALL=C.UTF-8",
            "HOME=/nonexistent"};
  }
};

// A line as quoteshow shows it: its characters, then spaces up to 79.
std::string shownLine(const std::string& utf8, std::size_t characters) {
  return utf8 + std::string(79 - characters, ' ');
}

std::size_t characters(const std::string& utf8) {
  std::size_t count = 0;
  for (const char c : utf8) count += (static_cast<unsigned char>(c) & 0xC0U) != 0x80U ? 1 : 0;
  return count;
}

TEST_F(Writing, TheRecipeTurnsAUtf8TextFileIntoAQuoteFileThatShowsItsLetters) {
  const e2e::Result iconv =
      e2e::runShell("printf '\\303\\251' | iconv -f UTF-8 -t CP437", dir, shellEnv());
  if (iconv.exitCode != 0) GTEST_SKIP() << "iconv cannot convert to CP437 here";
  ASSERT_EQ(iconv.output, "\x82");

  std::string text;
  for (const std::string& line : kLines) text += line + "\n";
  write("quotes.txt", text);
  write("KV9QUOTE.DAT", "Words for the day\r\n");

  const std::string recipe = e2e::readmeBlock("## Writing a quote file");
  ASSERT_NE(recipe.find("quoteprep --check"), std::string::npos) << recipe;
  const e2e::Result made = e2e::runShell(recipe, dir, shellEnv());
  ASSERT_EQ(made.exitCode, 0) << made.errors;
  EXPECT_EQ(made.errors, "");
  // The check found nothing, and quoteprep echoed the four lines.
  std::string echo;
  for (const std::string& line : kLines) echo += shownLine(line, characters(line)) + "\n";
  EXPECT_EQ(made.output, "KV9LOGON.DAT: 4 lines, nothing found\n" + echo);
  EXPECT_EQ(read("KV9LOGON.DAT").size(), 4U * 81U);
  EXPECT_FALSE(exists("KV9LOGON.TEM"));
  EXPECT_EQ(read("quotes.txt"), text);

  // Seed 0 draws the first quotation, seed 4 the second.
  const struct {
    e2e::Clock clock;
    std::size_t first;
  } draws[] = {{{0, 0, 0}, 0}, {{0, 0, 4}, 2}};
  for (const auto& d : draws) {
    SCOPED_TRACE(d.first);
    const e2e::Result shown = e2e::runAt("quoteshow", dir, d.clock);
    const std::string& first = kLines[d.first];
    const std::string& second = kLines[d.first + 1];
    EXPECT_EQ(shown.output, " \nWords for the day\n\n" + shownLine(first, characters(first)) +
                                "\n" + shownLine(second, characters(second)) + "\n \n \n");
    EXPECT_EQ(shown.exitCode, 0);
  }
}

}  // namespace
