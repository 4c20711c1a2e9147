/*
 * Checks the heading write at two levels: first the conversion from UTF-8 text to file bytes,
 * which touches no file, then the whole option run in a temporary directory. The whole runs go
 * through one helper that gives each run a new test platform, catches the exit and hands back its
 * code and both outputs. Files stay in the directory between runs of a test, so one run's heading
 * is the next one's old heading. The later tests fail each file call in turn and inspect the plans
 * recorded for a signal stop.
 */
#include "quoteprep/heading.h"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/testing/test_platform.h"
#include "runtime/testing/test_support.h"

namespace quoteprep {
namespace {

using rt::test::contentOf;
using rt::test::namesIn;
using rt::test::writeFile;

const std::string kNotWritten1 =
    "quoteprep: KV9QUOTE.DAT not written: 1 problem; nothing changed\n";

// Each case fills either `bytes` or `problems`, and both are compared, so a text that converts
// must also leave no message. Columns count after mapping: a leading TAB becomes 8 blanks, and 80
// letters are reported at column 80, the first past the limit of 79.
TEST(HeadingFile, TheTextBecomesOneLineOfCodePage437EndedByCrLf) {
  const struct {
    const char* what;
    std::string text;
    std::string bytes;     // the file, when it can be written
    std::string problems;  // else what standard error says
  } cases[] = {
      {"plain", "Words for the day", "Words for the day\r\n", ""},
      {"letters of the code page", "W\u00F6rter f\u00FCr den Tag", "W\x94rter f\x81r den Tag\r\n",
       ""},
      {"the look-alikes", "\u201CDay\u201D \u2014 it\u2019s\u2026", "\"Day\" - it's...\r\n", ""},
      {"a TAB may start a heading", "\tIndented", "        Indented\r\n", ""},
      {"a letter and its mark composed", "Cafe\u0301", "Caf\x82\r\n", ""},
      {"79 columns fit", std::string(79, 'x'), std::string(79, 'x') + "\r\n", ""},
      {"trailing blanks kept", "Day  ", "Day  \r\n", ""},
      {"80 columns do not", std::string(80, 'x'), "",
       "quoteprep: the heading, column 80: 80 columns, more than the 79 of the heading's row: "
       "shorten it\n" +
           kNotWritten1},
      {"a character the code page lacks", "Costs \u20AC5", "",
       "quoteprep: the heading, column 7: U+20AC (\u20AC), a character code page 437 lacks: "
       "write another in its place\n" +
           kNotWritten1},
      {"a line end: the heading is one line", "one\ntwo", "",
       "quoteprep: the heading, column 4: control byte 10, which is no character of a text; "
       "remove it, or write \u25D9 to mean its glyph\n" +
           kNotWritten1},
      {"an escape cannot reach the terminal", "\x1B[2J", "",
       "quoteprep: the heading, column 1: control byte 27, which is no character of a text; "
       "remove it, or write \u2190 to mean its glyph\n" +
           kNotWritten1},
  };
  for (const auto& c : cases) {
    const HeadingFile heading = headingFileFor(c.text);
    EXPECT_EQ(heading.bytes, c.bytes) << c.what;
    EXPECT_EQ(heading.problems, c.problems) << c.what;
  }
  // Thirty control bytes give thirty problems, but the summary must count them all while only 20
  // are listed.
  const HeadingFile many = headingFileFor(std::string(30, '\x01'));
  EXPECT_NE(many.problems.find("30 problems, the first 20 shown; nothing changed\n"),
            std::string::npos);
}

class HeadingRun : public rt::test::InTempDir {
 protected:
  // An exit code still at -1 means that no exit was caught.
  struct Ended {
    int exitCode = -1;
    std::string output;
    std::string errors;
  };
  // The option run on a platform whose `failing`-th file call fails;
  // `faulted` says whether one did.
  static Ended run(const std::string& text, std::uint64_t failing = 0, bool* faulted = nullptr) {
    rt::TestPlatform os;
    // Calls count from 1, so 0 is free to mean that none fails.
    if (failing != 0) os.failOperation(failing, EIO);
    Ended ended;
    try {
      // Does not return: the end of the process arrives here as an exception, so the outputs are
      // read after the catch.
      writeHeading(os, text);
    } catch (const rt::ProcessExit& exit) {
      ended.exitCode = exit.code;
    }
    ended.output = os.output;
    ended.errors = os.errorOutput;
    if (faulted != nullptr) *faulted = os.refused != 0;
    return ended;
  }
};

TEST_F(HeadingRun, WritesANewHeadingFileOrReplacesTheOld) {
  const Ended made = run("Words for the day");
  EXPECT_EQ(made.exitCode, 0) << made.errors;
  EXPECT_EQ(made.output,
            "quoteprep: KV9QUOTE.DAT written: Words for the day (a new file, yours alone: chmod "
            "644 KV9QUOTE.DAT shares it)\n");
  EXPECT_EQ(contentOf("KV9QUOTE.DAT"), "Words for the day\r\n");
  // The first run's file is now the old heading, so this run takes the replace path and its line
  // lacks the note on a new file.
  const Ended replaced = run("Caf\u00E9 \u2014 the second");
  EXPECT_EQ(replaced.exitCode, 0) << replaced.errors;
  EXPECT_EQ(replaced.output, "quoteprep: KV9QUOTE.DAT written: Caf\u00E9 - the second\n");
  EXPECT_EQ(contentOf("KV9QUOTE.DAT"), "Caf\x82 - the second\r\n");
  EXPECT_EQ(namesIn("."), std::vector<std::string>{"KV9QUOTE.DAT"});
}

TEST_F(HeadingRun, AProblemChangesNothing) {
  writeFile("KV9QUOTE.DAT", "Old\r\n");
  // The euro sign is refused in the conversion, before a work file is opened.
  const Ended ended = run("Costs \u20AC5");
  EXPECT_EQ(ended.exitCode, 1);
  EXPECT_EQ(ended.output, "");
  EXPECT_EQ(contentOf("KV9QUOTE.DAT"), "Old\r\n");
  EXPECT_EQ(namesIn("."), std::vector<std::string>{"KV9QUOTE.DAT"});
}

// Each file call of the write failing in turn, over an old heading file
// and where there is none: the run says so in one line and the heading
// file is the old one or the new one, never anything else, with no work
// file left; only a failure after the rename leaves the new one.
TEST_F(HeadingRun, AFailureAtAnyCallLeavesTheOldHeadingOrTheNew) {
  for (const std::optional<std::string>& old :
       {std::optional<std::string>("Old\r\n"), std::optional<std::string>()}) {
    bool completed = false;
    // Goes on until a run meets no refused call, when k has passed the last call; the bound of 200
    // only ends a loop that never gets there.
    for (std::uint64_t k = 1; !completed && k < 200; ++k) {
      SCOPED_TRACE((old ? "over an old heading, call " : "a first heading, call ") +
                   std::to_string(k));
      // The round before may have left the new heading, so each starts from the same state.
      std::filesystem::remove("KV9QUOTE.DAT");
      if (old) writeFile("KV9QUOTE.DAT", *old);
      bool faulted = false;
      const Ended ended = run("New", k, &faulted);
      completed = !faulted;
      const std::optional<std::string> now = contentOf("KV9QUOTE.DAT");
      // With no old heading, `old` is empty and equals `now` only while there is still no file.
      EXPECT_TRUE(now == old || now == std::optional<std::string>("New\r\n"));
      EXPECT_FALSE(contentOf("KV9QUOTE.TEM").has_value());
      // A refused call need not stop the run; one that ends with 0 has only the checks above to
      // meet.
      if (ended.exitCode != 0) {
        EXPECT_EQ(ended.exitCode, 1);
        // The first line end being the last byte proves a single line.
        EXPECT_EQ(ended.errors.find('\n'), ended.errors.size() - 1) << ended.errors;
        EXPECT_TRUE(ended.errors.starts_with("quoteprep: ")) << ended.errors;
        const bool written = ended.errors.find("KV9QUOTE.DAT is written") != std::string::npos;
        // Only the flush stage's message has these words, so the file must differ from the old one
        // exactly when the message says so.
        EXPECT_EQ(now != old, written) << ended.errors;
      }
    }
    EXPECT_TRUE(completed);
  }
}

// A signal stop removes the heading's work file only from the moment it is
// made to the moment it takes the heading file's name.
TEST_F(HeadingRun, ASignalStopRemovesTheWorkFileOnlyWhileItIsTheRunsOwn) {
  // The order matters: the first pass makes the file that the second replaces.
  for (const bool fresh : {true, false}) {
    SCOPED_TRACE(fresh ? "a first heading" : "a replace");
    rt::TestPlatform os;
    try {
      writeHeading(os, "Words for the day");
    } catch (const rt::ProcessExit& exit) {
      ASSERT_EQ(exit.code, 0);
    }
    struct stat made = {};
    ASSERT_EQ(::stat("KV9QUOTE.DAT", &made), 0);
    ASSERT_EQ(os.stopPlans.size(), 2U);
    const std::string before = fresh ? "no KV9QUOTE.DAT made" : "KV9QUOTE.DAT unchanged";
    EXPECT_EQ(os.stopPlans[0].removal, "KV9QUOTE.TEM");
    // A rename keeps the inode, so the finished heading must have the one noted for the work file.
    EXPECT_EQ(os.stopPlans[0].inode, static_cast<std::uint64_t>(made.st_ino));
    EXPECT_EQ(os.stopPlans[0].tail, "; " + before + "; KV9QUOTE.TEM removed");
    // After the rename nothing is left to remove, and a stop must report the heading as done.
    EXPECT_EQ(os.stopPlans[1].removal, "");
    EXPECT_EQ(os.stopPlans[1].tail, fresh ? "; KV9QUOTE.DAT made" : "; KV9QUOTE.DAT replaced");
    EXPECT_EQ(os.stopSignalsHeld, 0);
  }
}

}  // namespace
}  // namespace quoteprep
