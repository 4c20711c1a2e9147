// quoteprep --import and --export as a user runs them: the shared table of
// texts into a directory with a quote file and into a fresh one, the round
// trip of every byte value through the installed program, the modes a first
// and a replaced quote file get, a text another user may not read, root's
// import reading with the quote file owner's rights, the standard input,
// every file of Debian's fortunes-min, and what a person sees on a
// terminal.
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "quoteprep/import_cases.h"
#include "tests/e2e_support.h"

namespace {

using quoteprep::cases::kImported;
using quoteprep::cases::recordsOf;

const std::string kQuote = "KV9LOGON.DAT";
const std::string kOld = recordsOf({"an old quotation", "its second line"});

class Import : public e2e::InScratchDir {
 protected:
  e2e::Result quoteprep(const std::vector<std::string>& args, e2e::Options options = {}) {
    options.args = args;
    return e2e::runOnce("quoteprep", dir, options);
  }

  e2e::Result shell(const std::string& script) {
    return e2e::runShell(script, dir,
                         {"PATH=" + e2e::programDirectory() + ":/usr/bin:/bin", "LC_ALL=C.UTF-8",
                          "HOME=/nonexistent"});
  }

  [[nodiscard]] unsigned modeOf(const std::string& name) const {
    struct stat st = {};
    EXPECT_EQ(::stat(path(name).c_str(), &st), 0) << name;
    return st.st_mode & 07777U;
  }
};

// A first import's summary also says the new file is private, and how to share it.
std::string summaryOf(const std::string& summary, bool fresh) {
  if (!fresh || summary.empty()) return summary;
  return summary.substr(0, summary.size() - 1) +
         "; the new file may be read by you alone: to let every user's quoteshow read it, chmod "
         "a+r KV9LOGON.DAT\n";
}

TEST_F(Import, EachTextOfTheTableImportsOrStopsWithNothingChanged) {
  for (const quoteprep::cases::ImportCase& c : quoteprep::cases::importCases()) {
    for (const bool fresh : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (fresh ? ", no quote file yet" : ""));
      ::unlink(path(kQuote).c_str());
      write(kImported, c.text);
      if (!fresh) write(kQuote, kOld);
      const auto before = snapshot();
      std::vector<std::string> args = {"--import", kImported};
      if (c.skipUnfit) args.emplace_back("--skip-unfit");
      const e2e::Result result = quoteprep(args);
      EXPECT_EQ(result.errors, c.errors.empty() ? c.notes : c.errors);
      EXPECT_EQ(result.output, summaryOf(c.summary, fresh));
      if (c.errors.empty()) {
        EXPECT_EQ(result.exitCode, 0);
        EXPECT_EQ(read(kQuote), recordsOf(c.lines));
        EXPECT_EQ(snapshot().size(), 2U);  // the text and the quote file, no work file
      } else {
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_EQ(snapshot(), before);
      }
    }
  }
}

// A prepared file holding every byte value, exported and imported again by
// the README's commands, comes back byte for byte.
TEST_F(Import, ExportThenImportGivesThePreparedFileBack) {
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < all.size(); at += 79) lines.push_back(all.substr(at, 79));
  lines.insert(lines.end(), {"     kept out of the draw", "", "\tTAB first, as a byte   "});
  const std::string prepared = recordsOf(lines);
  write(kQuote, prepared);
  const e2e::Result result =
      shell(e2e::readmeBlock("<!-- tested: export recipe -->") + "quoteprep --import quotes.txt\n");
  EXPECT_EQ(result.exitCode, 0) << result.errors;
  EXPECT_EQ(result.errors, "");
  EXPECT_EQ(result.output,
            "quoteprep: KV9LOGON.DAT written from quotes.txt: 7 lines, 2 quotations that can be "
            "shown and 1 kept out by five blanks first, and a last line without its partner, "
            "never shown\n");
  EXPECT_EQ(read(kQuote), prepared);
  EXPECT_EQ(read(kImported).substr(0, 9), "\u2400\u263A\u263B");
}

// ♪ and → import as bytes 13 and 26, which the line rules read as a line
// end and the end of the data: the README's check and prepare after the
// import passes and leaves the file as the import wrote it, and quoteshow
// shows the glyphs.
TEST_F(Import, GlyphsOfLineEndBytesPassTheCheckAndThePrepare) {
  write(kImported, "Music \u266A here\nand \u2192 there\n");
  const e2e::Result imported = quoteprep({"--import", kImported});
  ASSERT_EQ(imported.exitCode, 0) << imported.errors;
  const std::string records = recordsOf({"Music \r here", "and \x1a there"});
  ASSERT_EQ(read(kQuote), records);
  const e2e::Result prepared =
      shell(e2e::readmeBlock("<!-- tested: check and prepare -->") + "echo \"status $?\"\n");
  EXPECT_EQ(prepared.output.substr(prepared.output.size() - 9), "status 0\n") << prepared.output;
  EXPECT_NE(prepared.output.find("KV9LOGON.DAT: 2 lines, nothing found\n"), std::string::npos)
      << prepared.output;
  EXPECT_NE(prepared.errors.find("KV9LOGON.DAT is prepared already and is left as it is: line 1 "
                                 "holds \u266A (byte 13)"),
            std::string::npos)
      << prepared.errors;
  EXPECT_EQ(read(kQuote), records);
  EXPECT_EQ(snapshot().size(), 2U);  // the text and the quote file, no work file
  const e2e::Result shown = e2e::runAt("quoteshow", dir, {8, 15, 0});
  EXPECT_NE(shown.output.find("Music \u266A here"), std::string::npos) << shown.output;
  EXPECT_NE(shown.output.find("and \u2192 there"), std::string::npos) << shown.output;
}

TEST_F(Import, ExportRefusesAFileNotYetPrepared) {
  const std::string text = "Fall seven times,\r\nstand up eight.\r\n";
  write(kQuote, text);
  const e2e::Result result = quoteprep({"--export"});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.output, "");
  EXPECT_EQ(result.errors,
            "quoteprep: KV9LOGON.DAT is not in the prepared layout (lines of 79 characters, "
            "each ended by CR LF), so it is no record file to export; prepare it first: "
            "quoteprep\n");
  EXPECT_EQ(read(kQuote), text);
}

// A copy cut short must not pass for a whole one: the README's recipe moves
// the export into place only when it ends with status 0.
TEST_F(Import, AnExportThatCannotBeWrittenWholeFails) {
  write(kQuote, recordsOf({"Fall seven times,", "stand up eight."}));
  const e2e::Result result = shell("quoteprep --export > /dev/full");
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.errors,
            "quoteprep: the text could not all be written to the standard output (error 61); the "
            "disk is full; what it got is not the whole quote file\n");
}

// An editor's text saved as the quote file itself: plain quoteprep refuses
// it untouched and names the import, and the command it names, run as it
// stands, prepares the file in place.
TEST_F(Import, TheRefusalOfLfLineEndsNamesTheImportThatMendsIt) {
  const std::string text = "Fall seven times,\nstand up eight.\n";
  write(kQuote, text);
  const e2e::Result refused = quoteprep({});
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_EQ(read(kQuote), text);
  const std::string named = "import it instead: ";
  const std::size_t at = refused.errors.find(named);
  ASSERT_NE(at, std::string::npos) << refused.errors;
  const std::size_t from = at + named.size();
  const std::string command = refused.errors.substr(from, refused.errors.find(';', from) - from);
  EXPECT_EQ(command, "quoteprep --import KV9LOGON.DAT");
  const e2e::Result mended = shell(command);
  EXPECT_EQ(mended.exitCode, 0) << mended.errors;
  EXPECT_EQ(read(kQuote), recordsOf({"Fall seven times,", "stand up eight."}));
  EXPECT_EQ(snapshot().size(), 1U);
}

// A replaced quote file keeps its mode; a first one stays as private as
// its work file was written (0600), whatever the umask: the user shares it
// with chmod.
TEST_F(Import, TheQuoteFileKeepsItsModeAndAFirstOneIsPrivate) {
  write(kImported, "one\ntwo\n");
  const e2e::Result made = shell("umask 022 && quoteprep --import quotes.txt");
  EXPECT_EQ(made.exitCode, 0) << made.errors;
  EXPECT_EQ(modeOf(kQuote), 0600U);
  ASSERT_EQ(::chmod(path(kQuote).c_str(), 0640), 0);
  const e2e::Result replaced = shell("umask 000 && quoteprep --import quotes.txt");
  EXPECT_EQ(replaced.exitCode, 0) << replaced.errors;
  EXPECT_EQ(modeOf(kQuote), 0640U);
  EXPECT_EQ(read(kQuote), recordsOf({"one", "two"}));
}

// Another user may not import a text that is not theirs to read, nor
// write a quote file in a directory that is not theirs.
TEST_F(Import, ATextOrADirectoryAnotherUserMayNotUseStopsTheImport) {
  constexpr int kNobody = 65534;
  if (::geteuid() != 0 || !e2e::canRunAs("quoteprep", kNobody, kNobody)) {
    GTEST_SKIP() << "needs root and a uid 65534 that can run the installed program";
  }
  write(kImported, "one\ntwo\n");
  write(kQuote, kOld);
  ASSERT_EQ(::chmod(path(kImported).c_str(), 0600), 0);
  ASSERT_EQ(::chmod(path(kQuote).c_str(), 0644), 0);
  ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
  e2e::Options nobody;
  nobody.uid = kNobody;
  nobody.gid = kNobody;
  const e2e::Result unread = quoteprep({"--import", kImported}, nobody);
  EXPECT_EQ(unread.exitCode, 1);
  EXPECT_EQ(unread.errors,
            "quoteprep: quotes.txt could not be read (error 75); access denied; nothing "
            "changed\n");
  ASSERT_EQ(::chmod(path(kImported).c_str(), 0644), 0);
  const e2e::Result unwritten = quoteprep({"--import", kImported}, nobody);
  EXPECT_EQ(unwritten.exitCode, 1);
  EXPECT_EQ(unwritten.errors.rfind("quoteprep: ", 0), 0U) << unwritten.errors;
  EXPECT_NE(unwritten.errors.find("(error 75)"), std::string::npos) << unwritten.errors;
  EXPECT_EQ(read(kQuote), kOld);
  EXPECT_FALSE(exists("KV9LOGON.TEM"));
}

// Root's import in another user's directory reads the text with no more
// rights than that user has: a link the user made to a file only root
// may read brings none of its lines in, and a text the user may read
// comes in as ever.
TEST_F(Import, AsRootTheTextIsReadWithTheQuoteFileOwnersRights) {
  constexpr int kNobody = 65534;
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to import in another user's directory";
  write("secret", "root's own\nsecret lines\n");
  ASSERT_EQ(::chmod(path("secret").c_str(), 0600), 0);
  ASSERT_EQ(::symlink("secret", path(kImported).c_str()), 0);
  ASSERT_EQ(::lchown(path(kImported).c_str(), kNobody, kNobody), 0);
  ASSERT_EQ(::chown(dir.c_str(), kNobody, kNobody), 0);
  for (const bool fresh : {false, true}) {
    SCOPED_TRACE(fresh ? "no quote file yet: the directory's owner" : "the quote file's owner");
    ::unlink(path(kQuote).c_str());
    if (!fresh) {
      write(kQuote, kOld);
      ASSERT_EQ(::chown(path(kQuote).c_str(), kNobody, kNobody), 0);
    }
    const e2e::Result refused = quoteprep({"--import", kImported});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_NE(refused.errors.find("quoteprep: quotes.txt could not be read (error 75); "),
              std::string::npos)
        << refused.errors;
    EXPECT_NE(refused.errors.find(", whose quote file this is, may not read it, and quoteprep "
                                  "reads the text with no more rights than theirs; nothing "
                                  "changed\n"),
              std::string::npos)
        << refused.errors;
    EXPECT_EQ(contentOf(kQuote), fresh ? std::nullopt : std::optional<std::string>(kOld));
    EXPECT_FALSE(exists("KV9LOGON.TEM"));
  }
  ASSERT_EQ(::chmod(path("secret").c_str(), 0644), 0);
  const e2e::Result imported = quoteprep({"--import", kImported});
  EXPECT_EQ(imported.exitCode, 0) << imported.errors;
  EXPECT_EQ(read(kQuote), recordsOf({"root's own", "secret lines"}));
}

// "-" is the standard input, a file or a pipe, and the problems name it.
TEST_F(Import, TheStandardInputImportsFromAFileOrAPipe) {
  const std::string kFirstNote =
      "; the new file may be read by you alone: to let every user's quoteshow read it, chmod "
      "a+r KV9LOGON.DAT\n";
  write(kImported, "one\ntwo\n");
  const struct {
    const char* command;
    int exitCode;
    std::string output;
    std::string errors;
    std::optional<std::string> quote;
  } cases[] = {
      {"quoteprep --import - < quotes.txt", 0,
       "quoteprep: KV9LOGON.DAT written from (standard input): 2 lines, 1 quotation that can "
       "be shown" +
           kFirstNote,
       "", recordsOf({"one", "two"})},
      {"cat quotes.txt quotes.txt | quoteprep --import -", 0,
       "quoteprep: KV9LOGON.DAT written from (standard input): 4 lines, 2 quotations that can "
       "be shown" +
           kFirstNote,
       "", recordsOf({"one", "two", "one", "two"})},
      {R"(printf 'x\t\n\ty\n\tz\n' | quoteprep --import -)", 1, "",
       "(standard input):3:1: a TAB starts a quotation's first line: it would fill the first "
       "five columns with blanks, and a quotation whose first five columns are blank is never "
       "shown; start it with five spaces to keep it out of the draw on purpose, else remove "
       "the TAB\nquoteprep: (standard input) not imported: 1 problem; nothing changed\n",
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    ::unlink(path(kQuote).c_str());
    const e2e::Result result = shell(c.command);
    EXPECT_EQ(result.exitCode, c.exitCode);
    EXPECT_EQ(result.output, c.output);
    EXPECT_EQ(result.errors, c.errors);
    EXPECT_EQ(contentOf(kQuote), c.quote);
  }
}

// Debian's fortunes-min, as installed, a collection nobody here wrote:
// each file imports with its unfit entries left out and counted, and
// without the option stops, naming it, nothing changed.
TEST_F(Import, EveryFileOfFortunesMinImports) {
  const e2e::Result listed = e2e::runCommand({"/usr/bin/dpkg-query", "-L", "fortunes-min"},
                                             {"PATH=/usr/bin:/bin", "LC_ALL=C"});
  if (listed.exitCode != 0) GTEST_SKIP() << "dpkg-query finds no installed package fortunes-min";
  std::vector<std::string> files;
  std::istringstream lines(listed.output);
  for (std::string line; std::getline(lines, line);) {
    struct stat st = {};
    if (line.rfind("/usr/share/games/fortunes/", 0) == 0 && line.find('.') == std::string::npos &&
        ::lstat(line.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      files.push_back(line);
    }
  }
  ASSERT_FALSE(files.empty()) << listed.output;
  for (const std::string& file : files) {
    SCOPED_TRACE(file);
    ::unlink(path(kQuote).c_str());
    const e2e::Result skipped = quoteprep({"--import", file, "--skip-unfit"});
    ASSERT_EQ(skipped.exitCode, 0) << skipped.errors;
    const std::string head = "quoteprep: KV9LOGON.DAT written from " + file + ": ";
    ASSERT_EQ(skipped.output.rfind(head, 0), 0U) << skipped.output;
    const std::uint64_t entries = std::stoull(skipped.output.substr(head.size()));
    EXPECT_NE(skipped.output.find(" entries of a fortune collection, "), std::string::npos);
    EXPECT_GT(entries, 10U);
    EXPECT_EQ(read(kQuote).size(), entries * 2 * 81);
    if (skipped.errors.empty()) continue;
    EXPECT_NE(skipped.errors.find(" entries left out, not being two lines of at most 79"),
              std::string::npos)
        << skipped.errors;
    const std::string before = read(kQuote);
    const e2e::Result stopped = quoteprep({"--import", file});
    EXPECT_EQ(stopped.exitCode, 1);
    EXPECT_NE(stopped.errors.find("quoteprep --import " + file + " --skip-unfit\n"),
              std::string::npos)
        << stopped.errors;
    EXPECT_EQ(read(kQuote), before);
  }
}

// On a terminal the import leaves the screen as it was and adds its one
// line below what stood there; the problems come the same way.
TEST_F(Import, OnATerminalTheImportSaysItsLineAndClearsNothing) {
  if (!e2e::terminalAvailable()) GTEST_SKIP() << "no tmux here";
  const struct {
    const char* what;
    std::string text;
    std::vector<std::string> rows;
  } cases[] = {
      {"imported",
       "one\ntwo\n",
       {"an earlier line",
        "quoteprep: KV9LOGON.DAT written from quotes.txt: 2 lines, 1 quotation that can b",
        "e shown", "0"}},
      {"stopped",
       "\tone\ntwo\n",
       {"an earlier line",
        // The terminal wraps the long line at its 80 columns.
        "quotes.txt:1:1: a TAB starts a quotation's first line: it would fill the first f",
        "ive columns with blanks, and a quotation whose first five columns are blank is n",
        "ever shown; start it with five spaces to keep it out of the draw on purpose, els",
        "e remove the TAB", "quoteprep: quotes.txt not imported: 1 problem; nothing changed", "1"}},
  };
  // A quote file there already: a first import's summary would wrap.
  write(kQuote, "");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write(kImported, c.text);
    const std::string script = "cd '" + dir +
                               "' || exit 1\n"
                               "cat \"$KV9_BEFORE\"\n"
                               "IFS= read -r tz < \"$KV9_CLOCK\"\n"
                               "TZ=\"$tz\" '" +
                               e2e::command("quoteprep") +
                               "' --import quotes.txt\n"
                               "code=$?\n"
                               "echo $code\n"
                               "date +'%s %N' > \"$KV9_END\"\n"
                               "echo $code > \"$KV9_DONE.part\" && mv \"$KV9_DONE.part\" "
                               "\"$KV9_DONE\"\n"
                               "exec sleep 3600\n";
    const e2e::TerminalRun run = e2e::runInPane({script, dir, "", {12, 0, 0}, "an earlier line\n"});
    ASSERT_EQ(run.problem, "");
    std::vector<std::string> rows;
    for (const std::string& row : run.screen) {
      if (!row.empty()) rows.push_back(row.substr(0, row.find_last_not_of(' ') + 1));
    }
    EXPECT_EQ(rows, c.rows);
  }
}

}  // namespace
