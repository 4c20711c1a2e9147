// The installed quoteshow, run as a user runs it: in a scratch directory,
// with the time of day fixed, its whole output compared byte for byte.
//
// The expected pairs were worked out by hand from the draw: the seed is
// hours + minutes + seconds, each draw R = int(N * u + 1) with
// N = (length - 1) / 81, redrawn while R is even, R + 1 lies beyond the
// records present or line R starts with five spaces.

#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/e2e_support.h"

namespace {

using e2e::Clock;
using e2e::padded;
using e2e::quoteFile;
using e2e::record;
using e2e::shown;

constexpr const char* kQuoteFile = "KV9LOGON.DAT";
constexpr const char* kHeadingFile = "KV9QUOTE.DAT";
constexpr const char* kHeading = "Words for the day";

// Five quotations, ten lines, none blank.
const std::vector<std::string> kFiveQuotes = {
    "Fall seven times,",
    "stand up eight.",
    "The best time to plant a tree was twenty years ago;",
    "the second best time is now.",
    "Still waters",
    "run deep.",
    "A smooth sea never",
    "made a skilled sailor.",
    "When the wind of change blows,",
    "some build walls and others build windmills.",
};

// Blank first lines: line 1 starts with five spaces, line 7 is all spaces.
const std::vector<std::string> kBlankStarts = {
    "     Five spaces first: this line is never shown.",
    "The second line of a pair that is never shown.",
    "    Four spaces and then text are shown.",
    "The second line of pair two.",
    "Above a line of nothing but spaces:",
    "",
    "",
    "The second line under a first line of spaces.",
    "The last pair,",
    "and its last line.",
};

// The output on a stream: seven rows, each followed by LF. `headingRow` is
// the heading as laid out, with the line ends of its wraps.
std::string screen(const std::string& headingRow, const std::string& first,
                   const std::string& second) {
  return " \n" + headingRow + "\n\n" + shown(padded(first)) + "\n" + shown(padded(second)) +
         "\n \n \n";
}

// "Error n at pgm-ctr: LINE", after the newLine that starts every report.
std::string report(int number, const std::string& raisedAt) {
  // Appended, not "\n" + temporary: GCC 12 at -O3 sees a false overlap there.
  std::string text = "\n";
  text += e2e::errorReport(number, "quoteshow/draw.cpp", raisedAt);
  return text;
}

constexpr const char* kNoPairRaise = "stoppedAt(step, tooShort)";
constexpr const char* kOpenCall = "rt::openRecordFile(";

// Names the cases of a table after their `name`.
struct ByName {
  template <class Case>
  std::string operator()(const ::testing::TestParamInfo<Case>& c) const {
    return c.param.name;
  }
};

class QuoteShow : public e2e::InScratchDir {
 protected:
  [[nodiscard]] e2e::Result run(const Clock& clock, const e2e::Options& options = {}) const {
    return e2e::runAt("quoteshow", dir, clock, options);
  }

  // As an unprivileged user, whose file modes hold; false when that user
  // cannot run the installed program at all.
  static bool unprivileged(e2e::Options& options) {
    if (::geteuid() != 0) return true;
    options.uid = 65534;
    options.gid = 65534;
    return e2e::canRunAs("quoteshow", options.uid, options.gid);
  }
};

// ---------------------------------------------------------------- the draw

struct DrawCase {
  const char* name;
  const std::vector<std::string>* lines;
  std::size_t cut;  // bytes taken off the end of the file
  Clock clock;
  int firstLine;  // the pair shown: this line and the next
};
void PrintTo(const DrawCase& c, std::ostream* os) {
  *os << c.name;
}

class QuoteShowDraw : public QuoteShow, public ::testing::WithParamInterface<DrawCase> {};

TEST_P(QuoteShowDraw, ShowsThePairOfTheTimeOfDay) {
  const DrawCase& c = GetParam();
  std::string bytes = quoteFile(*c.lines);
  bytes.resize(bytes.size() - c.cut);
  write(kQuoteFile, bytes);
  write(kHeadingFile, std::string(kHeading) + "\r\n");

  const e2e::Result result = run(c.clock);

  const auto first = static_cast<std::size_t>(c.firstLine - 1);
  EXPECT_EQ(result.output, screen(kHeading, c.lines->at(first), c.lines->at(first + 1)));
  EXPECT_EQ(result.exitCode, 0);
  // The draw only reads the quote file.
  EXPECT_EQ(read(kQuoteFile), bytes);
}

std::vector<std::string> firstLines(std::size_t count) {
  return {kFiveQuotes.begin(), kFiveQuotes.begin() + static_cast<std::ptrdiff_t>(count)};
}
const std::vector<std::string> kFiveLines = firstLines(5);

INSTANTIATE_TEST_SUITE_P(Times, QuoteShowDraw,
                         ::testing::Values(
                             // Seed 0 makes the first fraction 0: R = 1 whatever the file.
                             DrawCase{"Midnight", &kFiveQuotes, 0, {0, 0, 0}, 1},
                             // Seed 45: R = 2 is even and drawn again, then 7.
                             DrawCase{"EvenDrawnAgain", &kFiveQuotes, 0, {12, 30, 3}, 7},
                             DrawCase{"LastPair", &kFiveQuotes, 0, {1, 2, 6}, 9},
                             // Seed 0: R = 1 starts with five spaces, is drawn once more and
                             // skipped without a read, then 9.
                             DrawCase{"BlankFirstLineSkipped", &kBlankStarts, 0, {0, 0, 0}, 9},
                             // Seed 60 both times: 1, 1, 6, then 5, whose second line is all
                             // spaces and is shown as it is.
                             DrawCase{"SumOfSixtyA", &kBlankStarts, 0, {10, 20, 30}, 5},
                             DrawCase{"SumOfSixtyB", &kBlankStarts, 0, {20, 10, 30}, 5},
                             // Seed 141: 1, then 7 (all spaces), 4, then 5.
                             DrawCase{"LatestSeed", &kBlankStarts, 0, {23, 59, 59}, 5},
                             // Seed 1: R = 3, four spaces and then text pass.
                             DrawCase{"FourSpacesShown", &kBlankStarts, 0, {0, 0, 1}, 3},
                             // Seed 5 on five lines: 4, 2, then 5 twice, whose second line would
                             // lie beyond the end, then 4 and 1.
                             DrawCase{
                                 "SecondLineBeyondEndDrawnAgain", &kFiveLines, 0, {0, 2, 3}, 1},
                             // Seed 9: 6, then 9. The last line lacks its CR LF but its 79 text
                             // bytes are there, so the pair is shown (N is fractional here).
                             DrawCase{"LastLineWithoutLineEnd", &kFiveQuotes, 2, {1, 2, 6}, 9},
                             // One text byte short: line 10 is not present, so 9 is drawn again;
                             // then 4 and 1.
                             DrawCase{"LastLineCutShort", &kFiveQuotes, 3, {1, 2, 6}, 1}),
                         ByName{});

// Output to a file under a file size limit: the write comes short, and the
// program still ends with exit code 0.
TEST_F(QuoteShow, OutputToAFileUnderASizeLimitStillEndsWithExitCode0) {
  write(kQuoteFile, quoteFile(kFiveQuotes));
  const e2e::Result result =
      e2e::runShell("ulimit -f 0; " + e2e::command("quoteshow") + " > out.txt; echo $?", dir,
                    {"PATH=/usr/bin:/bin", "TZ=UTC0"});
  EXPECT_EQ(result.output, "0\n");
  EXPECT_EQ(read("out.txt"), "");
}

// As at a login where TZ names a zone: the time of day is the zone file's.
TEST_F(QuoteShow, TakesTheTimeOfDayFromTheZoneFileThatTzNames) {
  write(kQuoteFile, quoteFile(kFiveQuotes));
  write(kHeadingFile, std::string(kHeading) + "\r\n");
  e2e::Options options;
  options.zoneDirectory = path("zones");
  std::filesystem::create_directory(options.zoneDirectory);
  // Seed 45, as in EvenDrawnAgain: 2 is even and drawn again, then 7.
  const e2e::Result result = run({12, 30, 3}, options);
  EXPECT_EQ(result.output, screen(kHeading, kFiveQuotes.at(6), kFiveQuotes.at(7)));
  EXPECT_EQ(result.exitCode, 0);
}

// A quote file as quoteprep lays it out, written out by hand: three
// quotations, 79 characters and CR LF to a line, nothing after the last.
TEST_F(QuoteShow, ShowsThePairOfAHandWrittenQuoteFile) {
  const std::string lines[] = {
      "Measure twice,                                                                 \r\n",
      "cut once.                                                                      \r\n",
      "Many hands                                                                     \r\n",
      "make light work.                                                               \r\n",
      "Where there is a will,                                                         \r\n",
      "there is a way.                                                                \r\n",
  };
  std::string bytes;
  for (const std::string& line : lines) bytes += line;
  ASSERT_EQ(bytes.size(), 6U * 81U);
  write(kQuoteFile, bytes);
  write(kHeadingFile, "Proverbs\r\n");

  struct {
    Clock clock;
    const char* first;
    const char* second;
  } const cases[] = {
      {{16, 45, 12}, "Many hands", "make light work."},          // seed 73: 4, then 3
      {{9, 0, 4}, "Where there is a will,", "there is a way."},  // seed 13: 4, 6, 4, 4, 5
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    const e2e::Result result = run(c.clock);
    EXPECT_EQ(result.output, screen("Proverbs", c.first, c.second));
    EXPECT_EQ(result.exitCode, 0);
  }
}

// ------------------------------------------------------------- the heading

struct HeadingCase {
  const char* name;
  enum { Missing, File, Directory } kind;
  std::string bytes;  // the heading file
  std::string row;    // the heading as shown, with the line ends of its wraps
};
void PrintTo(const HeadingCase& c, std::ostream* os) {
  *os << c.name;
}

class QuoteShowHeading : public QuoteShow, public ::testing::WithParamInterface<HeadingCase> {};

TEST_P(QuoteShowHeading, ShowsTheFirstLineOfTheHeadingFile) {
  const HeadingCase& c = GetParam();
  write(kQuoteFile, quoteFile(kFiveQuotes));
  if (c.kind == HeadingCase::File) write(kHeadingFile, c.bytes);
  if (c.kind == HeadingCase::Directory) std::filesystem::create_directory(path(kHeadingFile));

  const e2e::Result result = run({0, 0, 0});

  EXPECT_EQ(result.output, screen(c.row, kFiveQuotes[0], kFiveQuotes[1]));
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(exists(kHeadingFile), c.kind != HeadingCase::Missing);
}

std::string digits(std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) text += static_cast<char>('0' + i % 10);
  return text;
}

// A line holds at most 255 bytes; the rest comes as later lines.
const std::string kOverlong = digits(255) + std::string(45, 'X');

INSTANTIATE_TEST_SUITE_P(
    Files, QuoteShowHeading,
    ::testing::Values(
        HeadingCase{"Missing", HeadingCase::Missing, "", ""},
        HeadingCase{"Empty", HeadingCase::File, "", ""},
        HeadingCase{"OnlyCtrlZ", HeadingCase::File, "\x1aHidden\r\n", ""},
        HeadingCase{"Directory", HeadingCase::Directory, "", ""},
        HeadingCase{"SeveralLines", HeadingCase::File,
                    "Sayings of the day\r\nNot this one\r\nNor this\r\n", "Sayings of the day"},
        HeadingCase{"FirstLineEmpty", HeadingCase::File, "\r\nNot this one\r\n", ""},
        HeadingCase{"NoLineEnd", HeadingCase::File, "Only a heading", "Only a heading"},
        // An LF alone is a byte of the line, shown as its glyph U+25D9.
        HeadingCase{"LineFeedAlone", HeadingCase::File, "Left\nRight\r\n", "Left\xE2\x97\x99Right"},
        HeadingCase{"CtrlZEndsTheData", HeadingCase::File, "Short\x1a and the rest\r\n", "Short"},
        HeadingCase{"Width79", HeadingCase::File, digits(79) + "\r\n", digits(79)},
        // Filling the row moves the cursor down; the newLine after it then
        // leaves an empty row.
        HeadingCase{"Width80", HeadingCase::File, digits(80) + "\r\n", digits(80) + "\n"},
        HeadingCase{"Width100", HeadingCase::File, digits(100) + "\r\n",
                    digits(80) + "\n" + digits(100).substr(80)},
        HeadingCase{"LongestLine", HeadingCase::File, kOverlong + "\r\n",
                    kOverlong.substr(0, 80) + "\n" + kOverlong.substr(80, 80) + "\n" +
                        kOverlong.substr(160, 80) + "\n" + kOverlong.substr(240, 15)}),
    ByName{});

// ------------------------------------------------------------------ errors

struct NoPairCase {
  const char* name;
  std::optional<std::string> quotes;  // none: no quote file
};
void PrintTo(const NoPairCase& c, std::ostream* os) {
  *os << c.name;
}

class QuoteShowNoPair : public QuoteShow, public ::testing::WithParamInterface<NoPairCase> {};

// Fewer than two records present: no pair can be shown.
TEST_P(QuoteShowNoPair, ReportsError62) {
  const NoPairCase& c = GetParam();
  if (c.quotes) write(kQuoteFile, *c.quotes);
  write(kHeadingFile, std::string(kHeading) + "\r\n");

  const e2e::Result result = run({8, 15, 0});

  // The report is the whole output: it ends the program before the heading.
  EXPECT_EQ(result.output, report(62, kNoPairRaise));
  EXPECT_EQ(result.exitCode, 0);
  // A missing quote file is created empty; any other is left as it was.
  ASSERT_TRUE(exists(kQuoteFile));
  EXPECT_EQ(read(kQuoteFile), c.quotes.value_or(""));
}

INSTANTIATE_TEST_SUITE_P(
    Files, QuoteShowNoPair,
    ::testing::Values(NoPairCase{"Missing", std::nullopt}, NoPairCase{"Empty", ""},
                      NoPairCase{"OneLine", record("A single line")},
                      // 159 bytes: line 2 lacks its last text byte.
                      NoPairCase{"SecondLineShort",
                                 record("First") + padded("Second").substr(0, 78)}),
    ByName{});

TEST_F(QuoteShow, ReadOnlyQuoteFileReportsError75AndStaysUnchanged) {
  e2e::Options options;
  if (!unprivileged(options)) GTEST_SKIP() << "uid 65534 cannot run the installed program";
  const std::string bytes = quoteFile(kFiveQuotes);
  write(kQuoteFile, bytes);
  // The user's own file: another user's that may be read is read as it is.
  if (options.uid >= 0) {
    ASSERT_EQ(::chown(path(kQuoteFile).c_str(), static_cast<uid_t>(options.uid),
                      static_cast<gid_t>(options.gid)),
              0);
  }
  ASSERT_EQ(::chmod(path(kQuoteFile).c_str(), 0444), 0);

  const e2e::Result result = run({0, 0, 0}, options);

  EXPECT_EQ(result.output, report(75, kOpenCall));
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(read(kQuoteFile), bytes);
  struct stat info = {};
  ASSERT_EQ(::stat(path(kQuoteFile).c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0444U);
}

TEST_F(QuoteShow, QuoteFileThatCannotBeCreatedReportsError75) {
  e2e::Options options;
  if (!unprivileged(options)) GTEST_SKIP() << "uid 65534 cannot run the installed program";
  ASSERT_EQ(::chmod(dir.c_str(), 0555), 0);

  const e2e::Result result = run({0, 0, 0}, options);

  EXPECT_EQ(result.output, report(75, kOpenCall));
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_FALSE(exists(kQuoteFile));
}

// Neither a closed output nor a pipe that nobody reads any more ends the
// run early or changes its exit code.
TEST_F(QuoteShow, LostOutputStillEndsWithExitCode0) {
  write(kQuoteFile, quoteFile(kFiveQuotes));
  write("lost-output.sh",
        "q=\"$1\"\n"
        "\"$q\" >&-; echo $? > closed\n"
        "{ sleep 0.3; \"$q\"; echo $? > piped; } | true\n");
  const std::string command =
      "cd '" + dir + "' && bash lost-output.sh '" + e2e::command("quoteshow") + "'";
  // NOLINTNEXTLINE(cert-env33-c): a fixed script of the test's own
  ASSERT_EQ(std::system(command.c_str()), 0);
  EXPECT_EQ(read("closed"), "0\n");
  EXPECT_EQ(read("piped"), "0\n");
  EXPECT_EQ(read(kQuoteFile), quoteFile(kFiveQuotes));
}

// Refused even to root.
TEST_F(QuoteShow, QuoteFileThatIsADirectoryReportsError75) {
  std::filesystem::create_directory(path(kQuoteFile));

  const e2e::Result result = run({0, 0, 0});

  EXPECT_EQ(result.output, report(75, kOpenCall));
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_TRUE(std::filesystem::is_directory(path(kQuoteFile)));
}

// ------------------------------------------------------------------ glyphs

std::string bytesFrom(int first, int last) {
  std::string bytes;
  for (int b = first; b <= last; ++b) bytes += static_cast<char>(b);
  return bytes;
}

// Every byte value, and escape sequences that would clear the screen, set
// the title or switch modes if they reached a terminal.
const std::vector<std::string> kAllBytes = {
    bytesFrom(0, 78),
    bytesFrom(79, 157),
    bytesFrom(158, 236),
    bytesFrom(237, 255) +
        "\x1b[2J\x1b]2;Gone\x07\x1b[?1049h\x1b"
        "c",
};
const std::string kEscapeHeading =
    "\x1b[H\x1b[2J\x1b]0;Title\x07\x1b[7mReverse\x1b[0m\x08\x09\x0b\x0c\x7f\xff";

TEST_F(QuoteShow, ShowsEveryByteAsItsGlyph) {
  write(kQuoteFile, quoteFile(kAllBytes));
  write(kHeadingFile, kEscapeHeading + "\r\n");

  struct {
    Clock clock;
    std::size_t first;
  } const cases[] = {
      {{0, 0, 0}, 0},  // seed 0: lines 1 and 2
      {{1, 1, 2}, 2},  // seed 4: 2, 2, 2, then 3
  };
  std::string midnight;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    const e2e::Result result = run(c.clock);
    EXPECT_EQ(result.output,
              screen(shown(kEscapeHeading), kAllBytes[c.first], kAllBytes[c.first + 1]));
    EXPECT_EQ(result.exitCode, 0);
    for (const char ch : result.output) {
      const auto b = static_cast<unsigned char>(ch);
      EXPECT_TRUE(b == '\n' || (b >= 32 && b != 127)) << "control byte " << int{b};
    }
    if (c.first == 0) midnight = result.output;
  }

  // A few glyphs spelt out, apart from the table the comparison above uses.
  // Bytes 0, 1, 2 at the start of line 1: a space, U+263A, U+263B.
  EXPECT_NE(midnight.find("\n\n \xE2\x98\xBA\xE2\x98\xBB\xE2\x99\xA5"), std::string::npos);
  // 9 to 14: U+25CB, LF U+25D9, U+2642, U+2640, CR U+266A, U+266B.
  EXPECT_NE(midnight.find("\xE2\x97\x8B\xE2\x97\x99\xE2\x99\x82\xE2\x99\x80\xE2\x99\xAA"
                          "\xE2\x99\xAB"),
            std::string::npos);
  // 26, 27, 28: U+2192, ESC U+2190, U+221F.
  EXPECT_NE(midnight.find("\xE2\x86\x92\xE2\x86\x90\xE2\x88\x9F"), std::string::npos);
  // 126, 127, 128, 129 on line 2: ~, U+2302, U+00C7, U+00FC.
  EXPECT_NE(midnight.find("~\xE2\x8C\x82\xC3\x87\xC3\xBC"), std::string::npos);
  // The heading: ESC [ H shows as U+2190 [ H; it ends in DEL U+2302, 255 U+00A0.
  EXPECT_EQ(midnight.substr(0, 7), " \n\xE2\x86\x90[H");
  EXPECT_NE(midnight.find("\xE2\x8C\x82\xC2\xA0\n\n"), std::string::npos);
}

// --------------------------------------------------------------- terminal

struct TerminalCase {
  const char* name;
  int markerRows;  // rows printed before the run
};
void PrintTo(const TerminalCase& c, std::ostream* os) {
  *os << c.name;
}

class QuoteShowTerminal : public QuoteShow, public ::testing::WithParamInterface<TerminalCase> {};

// On a terminal the seven rows go where the cursor stands, below what the
// screen held, and nothing from the files changes the terminal's state.
TEST_P(QuoteShowTerminal, WritesSevenRowsAtTheCursor) {
  if (!e2e::terminalAvailable()) GTEST_SKIP() << "tmux is not installed";
  const TerminalCase& c = GetParam();
  const std::vector<std::string> lines = {
      "Fall seven times,",
      "stand up eight.",
      "\x1b]2;Changed\x07\x1b[?1049h\x1b[?25l\x1b[4h\x1b[?1h\x1b[?1000h\x1b[?7l\x1b[?6h\x1b[5;10r"
      "\x1b=\r\n\x08\t",
      "\x1b"
      "c\x1b[2J\x1b[H\x1b[3;1H\x1b[1;31m\x1b[K",
  };
  const std::string heading = "Words\x1b[7m for the day";
  write(kQuoteFile, quoteFile(lines));
  write(kHeadingFile, heading + "\r\n");

  std::vector<std::string> rows;
  std::string before;
  for (int i = 1; i <= c.markerRows; ++i) {
    rows.push_back("before the run, row " + std::to_string(i));
    before += rows.back() + "\n";
  }

  // Seed 140 on four lines: 2, 2, then 3.
  const e2e::TerminalRun run = e2e::runInTerminal("quoteshow", dir, {23, 59, 58}, before);
  ASSERT_EQ(run.problem, "");

  for (const std::string& row : {std::string(), shown(heading), std::string(), shown(lines[2]),
                                 shown(lines[3]), std::string(), std::string()}) {
    rows.push_back(row);
  }
  // The cursor ends on the row below the seven; the terminal scrolls up as
  // far as that row lies below its last.
  const int cursorRow = c.markerRows + 8;
  const auto scrolled = static_cast<std::ptrdiff_t>(cursorRow > 25 ? cursorRow - 25 : 0);
  std::vector<std::string> expected(rows.begin() + scrolled, rows.end());
  expected.resize(25);

  EXPECT_EQ(run.screen, expected);
  EXPECT_EQ(run.cursorRow, cursorRow - static_cast<int>(scrolled));
  EXPECT_EQ(run.cursorColumn, 1);
  EXPECT_EQ(run.stateAfter, run.stateBefore);
  EXPECT_EQ(run.exitCode, 0);
}

// The rows are padded to 79 columns with blanks, which a terminal is not
// sent: one narrower than that keeps its seven rows, and one of 80 shows
// the same. A row that shows more than the terminal's width still wraps.
TEST_F(QuoteShow, KeepsItsSevenRowsOnATerminalOfAnyWidth) {
  if (!e2e::terminalAvailable()) GTEST_SKIP() << "tmux is not installed";
  const std::vector<std::string> lines = {"Fall seven times,", "stand up eight.",
                                          "The journey of a thousand miles",
                                          "begins with a single step."};
  write(kQuoteFile, quoteFile(lines));
  write(kHeadingFile, "Words for the day\r\n");
  for (const int columns : {80, 60, 40}) {
    SCOPED_TRACE(std::to_string(columns) + " columns");
    // The pane is made 80 wide; the script narrows it before it shows
    // anything, then runs quoteshow as runInTerminal does.
    const std::string script =
        "cd '" + dir + "' || exit 1\n" + "tmux resize-window -x " + std::to_string(columns) +
        " -y 25 || exit 1\n" +
        "cat \"$KV9_BEFORE\"\n"
        "IFS= read -r tz < \"$KV9_CLOCK\"\n"
        "LC_ALL=C TZ=\"$tz\" '" +
        e2e::command("quoteshow") +
        "'\n"
        "code=$?\n"
        "date +'%s %N' > \"$KV9_END\"\n"
        "echo $code \"$(tput cols)\" > \"$KV9_DONE.part\" && mv \"$KV9_DONE.part\" \"$KV9_DONE\"\n"
        "exec sleep 3600\n";
    // Seed 140 on four lines: the second pair.
    const e2e::TerminalRun run = e2e::runInPane({script, dir, "", {23, 59, 58}, "before\n"});
    ASSERT_EQ(run.problem, "");
    EXPECT_EQ(run.done, "0 " + std::to_string(columns) + "\n");
    std::vector<std::string> expected = {"before", "", "Words for the day", "", lines[2], lines[3],
                                         "",       ""};
    expected.resize(25);
    EXPECT_EQ(run.screen, expected);
    EXPECT_EQ(run.cursorRow, 9);
    EXPECT_EQ(run.cursorColumn, 1);
  }
}

INSTANTIATE_TEST_SUITE_P(Screens, QuoteShowTerminal,
                         ::testing::Values(TerminalCase{"BelowTheText", 2},
                                           TerminalCase{"ScrollsAtTheBottom", 20}),
                         ByName{});

}  // namespace
