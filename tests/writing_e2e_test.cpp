// The README's recipes, run as they stand there: the heading file, made in
// code page 437 or left as it was when quoteprep cannot convert it; the
// quotations changed in the user's own text and imported again, and an old
// quote file's export that never takes the place of that text; a quote file
// in code page 437 with CR LF line ends, checked and prepared by the
// installed quoteprep and shown by the installed quoteshow; and a file with
// findings, which stops before the rewrite until the user goes on.
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e_support.h"

namespace {

const std::string kHeadingRecipe = "<!-- tested: heading recipe -->";
const std::string kImportRecipe = "<!-- tested: import recipe -->";
const std::string kChangeRecipe = "<!-- tested: change recipe -->";
const std::string kExportRecipe = "<!-- tested: export recipe -->";
const std::string kQuickStartDirectory = "<!-- tested: quick start directory -->";
const std::string kSiteDirectory = "<!-- tested: site directory -->";
const std::string kSiteProfile = "<!-- tested: site profile -->";
const std::string kCheckAndPrepare = "<!-- tested: check and prepare -->";
const std::string kPrepareAnyway = "<!-- tested: prepare anyway -->";

// What --check says of a file in the old layout, which changes nothing.
const std::string kNotPrepared =
    "KV9LOGON.DAT: note: not yet in the prepared layout (every line 79 characters, ended by CR "
    "LF): quoteprep will prepare it\n";

// The heading the README's recipe writes.
const std::string kReadmeHeading = "Words for the day";

class Writing : public e2e::InScratchDir {
 protected:
  // The README's blocks, one after the other, in a user's shell.
  e2e::Result runBlocks(const std::vector<std::string>& markers) {
    std::string script;
    for (const std::string& marker : markers) script += e2e::readmeBlock(marker);
    return e2e::runShell(script, dir, shellEnv());
  }

  // The heading recipe with another heading in place of the README's.
  e2e::Result runHeadingRecipe(const std::string& heading) {
    std::string script = e2e::readmeBlock(kHeadingRecipe);
    const std::string quoted = "'" + kReadmeHeading + "'";
    const std::size_t at = script.find(quoted);
    EXPECT_NE(at, std::string::npos) << script;
    if (at != std::string::npos) script.replace(at, quoted.size(), "'" + heading + "'");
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

// The recipe as the README has it, and with letters beyond ASCII, which
// code page 437 has, and marks it has look-alikes for: the heading file
// holds their code page 437 bytes and quoteshow shows the letters. A
// character the code page lacks stops it, and the heading file is byte for
// byte as it was.
TEST_F(Writing, TheHeadingRecipeWritesCodePage437OrLeavesTheHeadingAsItWas) {
  const std::string old = "An old heading\r\n";
  const struct {
    const char* what;
    std::string heading;  // as typed, in UTF-8
    std::string stored;   // KV9QUOTE.DAT afterwards; the old one when refused
    std::string shownAs;  // the heading row
  } cases[] = {
      {"the README's", kReadmeHeading, kReadmeHeading + "\r\n", kReadmeHeading},
      {"letters code page 437 has", "W\u00F6rter f\u00FCr den Tag \u00E0 \u00E9t\u00E9",
       "W\x94rter f\x81r den Tag \x85 \x82t\x82\r\n",
       "W\u00F6rter f\u00FCr den Tag \u00E0 \u00E9t\u00E9"},
      {"the look-alikes", "\u201CWords\u201D \u2014 for the day\u2026",
       "\"Words\" - for the day...\r\n", "\"Words\" - for the day..."},
      {"a character code page 437 lacks", "Words for the \u20AC", old, ""},
  };
  write("KV9LOGON.DAT", e2e::record("Fall seven times,") + e2e::record("stand up eight."));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write("KV9QUOTE.DAT", old);
    const e2e::Result made = runHeadingRecipe(c.heading);
    EXPECT_EQ(made.exitCode == 0, c.stored != old) << made.errors;
    EXPECT_EQ(read("KV9QUOTE.DAT"), c.stored);
    EXPECT_FALSE(exists("KV9QUOTE.TEM"));
    if (c.stored == old) {
      EXPECT_TRUE(made.errors.starts_with("quoteprep: the heading, column 15: U+20AC"))
          << made.errors;
      continue;
    }
    EXPECT_EQ(made.errors, "");
    EXPECT_EQ(made.output, "quoteprep: KV9QUOTE.DAT written: " + c.shownAs + "\n");
    const e2e::Result result = e2e::runAt("quoteshow", dir, {0, 0, 0});
    EXPECT_EQ(result.output, shownQuotation(c.shownAs, "Fall seven times,", "stand up eight."));
  }
}

// The way to change the quotations: the user's own text edited (here by an
// "editor" that changes one word) and imported again. The text stays as
// the user wrote it, curly quotes, dashes and TABs included, and the quote
// file shows the change.
TEST_F(Writing, TheQuotationsChangeInTheUsersOwnText) {
  const std::string text = "\u201CFall\u201D seven times \u2014\nstand up\teight.\n";
  write("quotes.txt", text);
  const std::string bin = path("bin");
  std::filesystem::create_directory(bin);
  write("bin/nano", "#!/bin/sh\nsed -i 's/eight/nine/' \"$1\"\n");
  std::filesystem::permissions(bin + "/nano", std::filesystem::perms::owner_all);
  std::vector<std::string> env = shellEnv();
  env[0] = "PATH=" + bin + ":" + env[0].substr(5);
  const e2e::Result made =
      e2e::runShell(e2e::readmeBlock(kImportRecipe) + e2e::readmeBlock(kChangeRecipe), dir, env);
  ASSERT_EQ(made.exitCode, 0) << made.errors;
  EXPECT_EQ(read("quotes.txt"), "\u201CFall\u201D seven times \u2014\nstand up\tnine.\n");
  const e2e::Result result = e2e::runAt("quoteshow", dir, {0, 0, 0});
  EXPECT_NE(result.output.find(shown("\"Fall\" seven times -") + "\n" +
                               shown("stand up        nine.") + "\n"),
            std::string::npos)
      << result.output;
}

// The quick start from its first line, in a home of the test's own: the
// directory made and entered, the heading and the import in it.
TEST_F(Writing, TheQuickStartMakesItsFilesInTheQuoteDirectory) {
  std::filesystem::create_directories(path("home/quotes"));
  write("home/quotes/quotes.txt", "Fall seven times,\nstand up eight.\n");
  std::vector<std::string> env = shellEnv();
  env.back() = "HOME=" + path("home");
  const e2e::Result made =
      e2e::runShell(e2e::readmeBlock(kQuickStartDirectory) + e2e::readmeBlock(kHeadingRecipe) +
                        e2e::readmeBlock(kImportRecipe),
                    dir, env);
  ASSERT_EQ(made.exitCode, 0) << made.errors;
  EXPECT_EQ(read("home/quotes/KV9QUOTE.DAT"), kReadmeHeading + "\r\n");
  EXPECT_EQ(read("home/quotes/KV9LOGON.DAT"),
            e2e::record("Fall seven times,") + e2e::record("stand up eight."));
}

// The site's recipes as root runs them, in a mount namespace of their own
// whose /srv, /etc and /usr/share/doc are empty file systems of the test's,
// so the host's are never touched; sudo is a stand-in that runs the
// command.
TEST_F(Writing, TheSiteRecipesInstallTheFilesAsTheySay) {
  if (::geteuid() != 0) GTEST_SKIP() << "installing into /srv and /etc needs root";
  write("KV9LOGON.DAT", e2e::record("Fall seven times,") + e2e::record("stand up eight."));
  write("KV9QUOTE.DAT", kReadmeHeading + "\r\n");
  std::filesystem::create_directory(path("bin"));
  write("bin/sudo", "#!/bin/sh\nexec \"$@\"\n");
  std::filesystem::permissions(path("bin/sudo"), std::filesystem::perms::owner_all);
  // The installed examples, as the package puts them beside the programs.
  const std::string examples =
      std::filesystem::path(e2e::program("quoteprep")).parent_path().parent_path() /
      "share/doc/kv9quotes/examples";
  write("site.sh",
        "set -e\n"
        "for d in /srv /etc /usr/share/doc; do mount -t tmpfs tmpfs \"$d\"; done\n"
        "mkdir -p /etc/profile.d /etc/zsh /usr/share/doc/kv9quotes/examples\n"
        "cp '" +
            examples + "/kv9quotes.sh' /usr/share/doc/kv9quotes/examples/\n" +
            e2e::readmeBlock(kSiteDirectory) + e2e::readmeBlock(kSiteProfile) +
            "stat -c '%a %u %n' /srv/quotes /srv/quotes/KV9LOGON.DAT /srv/quotes/KV9QUOTE.DAT "
            "/etc/profile.d/kv9quotes.sh\n"
            "cmp KV9LOGON.DAT /srv/quotes/KV9LOGON.DAT\n"
            "cmp '" +
            examples +
            "/kv9quotes.sh' /etc/profile.d/kv9quotes.sh\n"
            "cat /etc/zsh/zprofile\n");
  std::vector<std::string> env = shellEnv();
  env[0] = "PATH=" + path("bin") + ":/usr/sbin:/usr/bin:/sbin:/bin";
  const e2e::Result probe = e2e::runShell("unshare -m true", dir, env);
  if (probe.exitCode != 0) GTEST_SKIP() << "no mount namespace here: " << probe.errors;
  const e2e::Result made = e2e::runShell("unshare -m sh site.sh", dir, env);
  ASSERT_EQ(made.exitCode, 0) << made.errors;
  EXPECT_EQ(made.output,
            "755 0 /srv/quotes\n"
            "644 0 /srv/quotes/KV9LOGON.DAT\n"
            "644 0 /srv/quotes/KV9QUOTE.DAT\n"
            "644 0 /etc/profile.d/kv9quotes.sh\n"
            ". /etc/profile.d/kv9quotes.sh\n");
}

// The export recipe makes the text of an old quote file where there is
// none, and never takes the place of the user's own.
TEST_F(Writing, TheExportRecipeNeverReplacesTheUsersText) {
  const std::string old = e2e::record("Fall seven times,") + e2e::record("stand up eight.");
  write("KV9LOGON.DAT", old);
  const e2e::Result made = runBlocks({kExportRecipe});
  EXPECT_EQ(made.exitCode, 0) << made.errors;
  EXPECT_EQ(read("quotes.txt"), "Fall seven times,\nstand up eight.\n");
  const std::string own = "\u201CFall\u201D seven times,\nstand up eight.\n";
  write("quotes.txt", own);
  const e2e::Result kept = runBlocks({kExportRecipe});
  EXPECT_NE(kept.exitCode, 0);
  EXPECT_EQ(read("quotes.txt"), own);
  EXPECT_FALSE(exists("quotes.new"));
  EXPECT_EQ(read("KV9LOGON.DAT"), old);
}

// The quick start as it stands: the heading recipe, a text from an editor
// imported, and quoteshow showing its letters, TABs expanded and the
// typographic marks as their look-alikes.
TEST_F(Writing, TheImportRecipeMakesAQuoteFileThatShowsTheText) {
  const std::string text =
      "Caf\u00E9 cr\u00E8me, na\u00EFve se\u00F1or:\n"
      "\u201CL'\u00E9t\u00E9\u201D \u2014 \u00E0 Z\u00FCrich\u2026\n"
      "Fall seven times,\r\n"
      "stand up\teight.";
  const std::vector<std::string> lines = {
      "Caf\u00E9 cr\u00E8me, na\u00EFve se\u00F1or:",
      "\"L'\u00E9t\u00E9\" - \u00E0 Z\u00FCrich...",
      "Fall seven times,",
      "stand up        eight.",
  };
  write("quotes.txt", text);
  write("KV9LOGON.DAT", e2e::record("an old quotation") + e2e::record("its second line"));

  const e2e::Result made = runBlocks({kHeadingRecipe, kImportRecipe});
  ASSERT_EQ(made.exitCode, 0) << made.errors;
  EXPECT_EQ(made.errors, "");
  EXPECT_EQ(made.output,
            "quoteprep: KV9QUOTE.DAT written: " + kReadmeHeading +
                " (a new file, yours alone: chmod 644 KV9QUOTE.DAT shares it)\n"
                "quoteprep: KV9LOGON.DAT written from quotes.txt: 4 lines, 2 quotations that "
                "can be shown\n");
  EXPECT_EQ(read("quotes.txt"), text);
  EXPECT_EQ(snapshot().size(), 3U);
  // Nothing left for the check to find, and nothing to prepare.
  const e2e::Result checked = runBlocks({kCheckAndPrepare});
  EXPECT_EQ(checked.exitCode, 0) << checked.output;
  EXPECT_TRUE(checked.output.starts_with("KV9LOGON.DAT: 4 lines, nothing found\n"))
      << checked.output;

  const struct {
    e2e::Clock clock;
    std::size_t first;
  } draws[] = {{{0, 0, 0}, 0}, {{0, 0, 4}, 2}};
  for (const auto& d : draws) {
    SCOPED_TRACE(d.first);
    const e2e::Result result = e2e::runAt("quoteshow", dir, d.clock);
    EXPECT_EQ(result.output, shownQuotation(kReadmeHeading, lines[d.first], lines[d.first + 1]));
  }
}

// What a quote file cannot hold stops the recipe with its place named, and
// the quote file is byte for byte as it was.
TEST_F(Writing, TheImportRecipeNamesWhatStopsItAndChangesNothing) {
  const std::string old = e2e::record("an old quotation") + e2e::record("its second line");
  write("KV9LOGON.DAT", old);
  write("quotes.txt", "Fall seven times,\nstand up for \u20AC8.\n");
  const e2e::Result result = runBlocks({kImportRecipe});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.output, "");
  EXPECT_EQ(result.errors,
            "quotes.txt:2:14: U+20AC (\u20AC), a character code page 437 lacks: write another "
            "in its place\n"
            "quoteprep: quotes.txt not imported: 1 problem; nothing changed\n");
  EXPECT_EQ(read("KV9LOGON.DAT"), old);
  EXPECT_EQ(snapshot().size(), 2U);
}

// The command a line of text holds, its runs of blanks made one space.
std::string oneLine(const std::string& text) {
  std::string out;
  for (const char c : text) {
    const bool blank = c == ' ' || c == '\n';
    if (blank && (out.empty() || out.back() == ' ')) continue;
    out += blank ? ' ' : c;
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// What --check tells a user to run is what the README gives: its heading
// recipe, and the import of the quote file as it stands.
TEST_F(Writing, TheCheckGivesTheReadmesCommands) {
  write("KV9LOGON.DAT", "Caf\u00E9 cr\u00E8me\nstand up eight.\n");
  const e2e::Result checked = runBlocks({kCheckAndPrepare});
  EXPECT_EQ(checked.exitCode, 1);
  const std::string heading = "write it for instance with: ";
  const std::size_t at = checked.output.find(heading);
  ASSERT_NE(at, std::string::npos) << checked.output;
  const std::size_t from = at + heading.size();
  EXPECT_EQ(checked.output.substr(from, checked.output.find('\n', from) - from),
            oneLine(e2e::readmeBlock(kHeadingRecipe)));
  // The README imports quotes.txt; the check names the quote file itself.
  std::string import = oneLine(e2e::readmeBlock(kImportRecipe));
  import.replace(import.rfind(' ') + 1, std::string::npos, "KV9LOGON.DAT");
  EXPECT_NE(checked.output.find("import it instead, which takes LF and CR LF line ends: " + import),
            std::string::npos)
      << checked.output;
}

// A quote file in code page 437 with CR LF line ends and nothing to find:
// the check says so, the rewrite prepares it, and quoteshow shows its
// letters.
TEST_F(Writing, ACleanQuoteFileIsCheckedThenPrepared) {
  const std::string text =
      "Caf\x82 cr\x8Ame, na\x8Bve se\xA4or:\r\n"
      "l'\x82t\x82 \x85 Z\x81rich, gar\x87on.\r\n"
      "Fall seven times,\r\n"
      "stand up eight.\r\n";
  const std::vector<std::string> lines = {
      "Caf\u00E9 cr\u00E8me, na\u00EFve se\u00F1or:",
      "l'\u00E9t\u00E9 \u00E0 Z\u00FCrich, gar\u00E7on.",
      "Fall seven times,",
      "stand up eight.",
  };
  write("KV9LOGON.DAT", text);
  write("KV9QUOTE.DAT", kReadmeHeading + "\r\n");

  const e2e::Result made = runBlocks({kCheckAndPrepare});
  ASSERT_EQ(made.exitCode, 0) << made.errors;
  EXPECT_EQ(made.errors, "");
  std::string echo;
  for (const std::string& line : lines) echo += shown(line) + "\n";
  EXPECT_EQ(made.output, kNotPrepared + "KV9LOGON.DAT: 4 lines, nothing found\n" + echo);
  EXPECT_EQ(read("KV9LOGON.DAT").size(), 4U * 81U);
  // Only the files a user expects are left.
  EXPECT_EQ(snapshot().size(), 2U);

  // Seed 0 draws the first quotation, seed 4 the second.
  const struct {
    e2e::Clock clock;
    std::size_t first;
  } draws[] = {{{0, 0, 0}, 0}, {{0, 0, 4}, 2}};
  for (const auto& d : draws) {
    SCOPED_TRACE(d.first);
    const e2e::Result result = e2e::runAt("quoteshow", dir, d.clock);
    EXPECT_EQ(result.output, shownQuotation(kReadmeHeading, lines[d.first], lines[d.first + 1]));
    EXPECT_EQ(result.exitCode, 0);
  }
}

// A control byte typed into a line is a finding: the check stops the
// rewrite, the file stays as it was, and preparing it anyway as the README
// says gives a quote file that shows the quotation.
TEST_F(Writing, AFindingStopsTheRewriteUntilTheUserGoesOn) {
  const std::string text = "Fall seven times,\r\nstand up eight.\x01\r\n";
  write("KV9LOGON.DAT", text);
  write("KV9QUOTE.DAT", kReadmeHeading + "\r\n");

  const e2e::Result checked = runBlocks({kCheckAndPrepare});
  EXPECT_EQ(checked.exitCode, 1);
  EXPECT_EQ(checked.errors, "");
  EXPECT_EQ(checked.output,
            "KV9LOGON.DAT:2: control byte 1 at byte 16: it shows as \u263A; remove it unless "
            "that glyph is meant\n" +
                kNotPrepared +
                "KV9LOGON.DAT: 2 lines, 1 finding (see WRITING A QUOTE FILE in quoteprep(1))\n");
  EXPECT_EQ(read("KV9LOGON.DAT"), text);
  EXPECT_FALSE(exists("KV9LOGON.TEM"));

  const e2e::Result prepared = runBlocks({kPrepareAnyway});
  EXPECT_EQ(prepared.exitCode, 0) << prepared.errors;
  EXPECT_EQ(read("KV9LOGON.DAT").size(), 2U * 81U);
  EXPECT_FALSE(exists("KV9LOGON.TEM"));
  const e2e::Result result = e2e::runAt("quoteshow", dir, {0, 0, 4});
  EXPECT_EQ(result.output,
            shownQuotation(kReadmeHeading, "Fall seven times,", "stand up eight.\u263A"));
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
  EXPECT_EQ(shownThere, e2e::readmeBlock(kHeadingRecipe) + e2e::readmeBlock(kImportRecipe) +
                            e2e::readmeBlock(kCheckAndPrepare));
}

}  // namespace
