// The README's recipes, run as they stand there: the heading file, and a
// quote file from a user's own text, checked and prepared by the installed
// quoteprep and shown by the installed quoteshow; a text the recipe cannot
// convert, which must leave the old quote file as it was; and a text with
// findings, which stops before the rewrite until the user goes on.
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e_support.h"

namespace {

const std::string kHeadingRecipe = "<!-- tested: heading recipe -->";
const std::string kQuoteRecipe = "<!-- tested: quote file recipe -->";
const std::string kCheckAndPrepare = "<!-- tested: check and prepare -->";
const std::string kPrepareAnyway = "<!-- tested: prepare anyway -->";

class Writing : public e2e::InScratchDir {
 protected:
  void SetUp() override {
    InScratchDir::SetUp();
    const e2e::Result iconv =
        e2e::runShell("printf '\\303\\251' | iconv -f UTF-8 -t CP437", dir, shellEnv());
    if (iconv.exitCode != 0 || iconv.output != "\x82") {
      GTEST_SKIP() << "iconv cannot convert to CP437 here";
    }
  }

  // The README's blocks, one after the other, in a user's shell.
  e2e::Result runBlocks(const std::vector<std::string>& markers) {
    std::string script;
    for (const std::string& marker : markers) script += e2e::readmeBlock(marker);
    return e2e::runShell(script, dir, shellEnv());
  }

  // The environment of a user's shell, with the installed programs first.
  static std::vector<std::string> shellEnv() {
    return {"PATH=" + e2e::programDirectory() + ":/usr/bin:/bin", "LC_ALL=C.UTF-8",
            "HOME=/nonexistent"};
  }
};

std::size_t characters(const std::string& utf8) {
  std::size_t count = 0;
  for (const char c : utf8) count += (static_cast<unsigned char>(c) & 0xC0U) != 0x80U ? 1 : 0;
  return count;
}

// A line as quoteshow shows it: its characters, then spaces up to 79.
std::string shown(const std::string& utf8) {
  return utf8 + std::string(79 - characters(utf8), ' ');
}

std::string shownQuotation(const std::string& heading, const std::string& first,
                           const std::string& second) {
  return " \n" + heading + "\n\n" + shown(first) + "\n" + shown(second) + "\n \n \n";
}

// TABs, a line longer than 79 and letters beyond ASCII, which code page 437
// has: the recipe expands, folds at a space and converts them.
TEST_F(Writing, TheRecipesTurnAUserTextIntoFilesThatShowTheirLetters) {
  const std::string text =
      "Caf\u00E9 cr\u00E8me, na\u00EFve se\u00F1or:\n"
      "\tl'\u00E9t\u00E9 \u00E0 Z\u00FCrich, \u00E7a va.\n"
      "A journey of a thousand miles begins with a single step, and the road goes "
      "\u00E9ver on and on.\n";
  const std::vector<std::string> lines = {
      "Caf\u00E9 cr\u00E8me, na\u00EFve se\u00F1or:",
      "        l'\u00E9t\u00E9 \u00E0 Z\u00FCrich, \u00E7a va.",
      "A journey of a thousand miles begins with a single step, and the road goes ",
      "\u00E9ver on and on.",
  };
  write("quotes.txt", text);
  write("KV9LOGON.DAT", "an old quote file\r\n");

  const e2e::Result made = runBlocks({kHeadingRecipe, kQuoteRecipe, kCheckAndPrepare});
  ASSERT_EQ(made.exitCode, 0) << made.errors;
  EXPECT_EQ(made.errors, "");
  std::string echo;
  for (const std::string& line : lines) echo += shown(line) + "\n";
  EXPECT_EQ(made.output, "KV9LOGON.DAT: 4 lines, nothing found\n" + echo);
  EXPECT_EQ(read("KV9LOGON.DAT").size(), 4U * 81U);
  EXPECT_EQ(read("KV9QUOTE.DAT"), "Words for the day\r\n");
  EXPECT_EQ(read("quotes.txt"), text);
  // Only the files a user expects are left.
  EXPECT_EQ(snapshot().size(), 3U);

  // Seed 0 draws the first quotation, seed 4 the second.
  const struct {
    e2e::Clock clock;
    std::size_t first;
  } draws[] = {{{0, 0, 0}, 0}, {{0, 0, 4}, 2}};
  for (const auto& d : draws) {
    SCOPED_TRACE(d.first);
    const e2e::Result result = e2e::runAt("quoteshow", dir, d.clock);
    EXPECT_EQ(result.output,
              shownQuotation("Words for the day", lines[d.first], lines[d.first + 1]));
    EXPECT_EQ(result.exitCode, 0);
  }
}

// A Latin-1 text: iconv stops at its first byte that is not UTF-8, and the
// quote file is byte for byte as it was.
TEST_F(Writing, TheRecipeLeavesTheQuoteFileAsItWasWhenTheTextCannotBeConverted) {
  const std::string old = std::string(79, 'o') + "\r\n" + std::string(79, 'p') + "\r\n";
  const struct {
    const char* what;
    std::string text;
  } texts[] = {
      {"Latin-1", "Fall seven times,\nstand up eight.\nCaf\xE9 cr\xE8me\nna\xEFve\n"},
      {"a character code page 437 lacks", "Fall seven times,\nstand up \u20AC8.\n"},
  };
  for (const auto& t : texts) {
    SCOPED_TRACE(t.what);
    write("quotes.txt", t.text);
    write("KV9LOGON.DAT", old);
    const e2e::Result result = runBlocks({kQuoteRecipe});
    EXPECT_NE(result.errors.find("iconv: "), std::string::npos) << result.errors;
    EXPECT_NE(result.errors.find("KV9LOGON.DAT is as it was"), std::string::npos) << result.errors;
    EXPECT_NE(result.errors.find("iconv -f"), std::string::npos) << result.errors;
    EXPECT_EQ(read("KV9LOGON.DAT"), old);
    EXPECT_EQ(read("quotes.txt"), t.text);
    EXPECT_EQ(snapshot().size(), 2U);  // no scratch file left
  }
}

// A quotation kept out of the draw by five spaces is a finding: the check
// stops the rewrite, the file stays as converted, and preparing it anyway
// as the README says gives a quote file that shows the other quotation.
TEST_F(Writing, AFindingStopsTheRewriteUntilTheUserGoesOn) {
  write("quotes.txt", "Fall seven times,\nstand up eight.\n     Not yet:\nthis one waits.\n");
  write("KV9QUOTE.DAT", "Words for the day\r\n");
  const std::string converted =
      "Fall seven times,\r\nstand up eight.\r\n     Not yet:\r\nthis one waits.\r\n";

  const e2e::Result checked = runBlocks({kQuoteRecipe, kCheckAndPrepare});
  EXPECT_EQ(checked.exitCode, 1);
  EXPECT_EQ(checked.errors, "");
  EXPECT_EQ(checked.output,
            "KV9LOGON.DAT:3: starts with five spaces: the pair of lines 3 and 4 is never shown "
            "(the way to keep a quotation out of the draw; to show it, remove a space)\n"
            "KV9LOGON.DAT: 4 lines, 1 finding (see WRITING A QUOTE FILE in quoteprep(1))\n");
  EXPECT_EQ(read("KV9LOGON.DAT"), converted);
  EXPECT_FALSE(exists("KV9LOGON.TEM"));

  const e2e::Result prepared = runBlocks({kPrepareAnyway});
  EXPECT_EQ(prepared.exitCode, 0) << prepared.errors;
  EXPECT_EQ(read("KV9LOGON.DAT").size(), 4U * 81U);
  EXPECT_FALSE(exists("KV9LOGON.TEM"));
  const e2e::Result result = e2e::runAt("quoteshow", dir, {0, 0, 4});
  EXPECT_EQ(result.output,
            shownQuotation("Words for the day", "Fall seven times,", "stand up eight."));
}

// The installed manual page prints the same recipes, so what it shows is
// what runs here; its roff escapes are undone for the comparison.
TEST(WritingManual, ShowsTheReadmeRecipes) {
  const e2e::Result unpacked = e2e::runShell(
      "zcat " + std::filesystem::path(e2e::program("quoteprep")).parent_path().string() +
          "/../share/man/man1/quoteprep.1.gz",
      "/", {"PATH=/usr/bin:/bin"});
  ASSERT_EQ(unpacked.exitCode, 0) << unpacked.errors;
  std::istringstream page(unpacked.output);
  std::string line;
  bool inWriting = false;
  bool inExample = false;
  std::string shownThere;
  while (std::getline(page, line)) {
    if (line.starts_with(".SH")) inWriting = line == ".SH WRITING A QUOTE FILE";
    if (!inWriting) continue;
    if (line == ".nf") {
      inExample = true;
    } else if (line == ".fi") {
      inExample = false;
    } else if (inExample) {
      std::string plain;
      for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '\\' && i + 1 < line.size() && (line[i + 1] == '-' || line[i + 1] == 'e')) {
          plain += line[i + 1] == '-' ? '-' : '\\';
          ++i;
        } else {
          plain += line[i];
        }
      }
      shownThere += plain + "\n";
    }
  }
  EXPECT_EQ(shownThere, e2e::readmeBlock(kHeadingRecipe) + e2e::readmeBlock(kQuoteRecipe) +
                            e2e::readmeBlock(kCheckAndPrepare));
}

}  // namespace
