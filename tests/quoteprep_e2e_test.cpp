// The installed quoteprep, run as a user runs it: the files it leaves and
// what it writes on a stream.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "quoteprep/prep_cases.h"
#include "runtime/testing/line_rule_cases.h"
#include "tests/e2e_support.h"

namespace {

using e2e::echoOf;
using e2e::padded;
using e2e::quoteFile;
using e2e::record;
using namespace std::string_literals;

const e2e::Clock kMidnight{0, 0, 0};
const std::string kQuote = "KV9LOGON.DAT";
const std::string kWork = "KV9LOGON.TEM";

e2e::Options asNobody() {
  e2e::Options options;
  options.uid = 65534;
  options.gid = 65534;
  return options;
}

class QuotePrep : public e2e::InScratchDir {
 protected:
  [[nodiscard]] e2e::Result prep(const e2e::Options& options = {}) const {
    return e2e::runOnce("quoteprep", dir, options);
  }

  void remove(const std::string& name) const {
    std::error_code ignored;
    std::filesystem::remove(path(name), ignored);
  }

  [[nodiscard]] std::vector<std::string> names() const { return rt::test::namesIn(dir); }

  // After a run killed while it replaced `source` by `copy`: the quote
  // file is the one or the other, and the work file a start of the copy
  // or, killed between the exchange of the names and the drop of the old
  // file's last name, the old file whole, which the next run takes away.
  // True when the work file is a copy cut short.
  [[nodiscard]] bool expectNothingLost(const std::string& source, const std::string& copy) const {
    const std::optional<std::string> left = contentOf(kQuote);
    const std::optional<std::string> made = contentOf(kWork);
    // Compared as truth values: a failure must not print megabytes.
    if (left == source) {
      if (!made) return false;
      EXPECT_EQ(copy.compare(0, made->size(), *made), 0) << "the work file is no copy";
      return !made->empty() && made->size() < copy.size();
    }
    if (left != copy) {
      // Replaced in one step: there is no moment without either.
      ADD_FAILURE() << "the quote file is neither the old nor the new one";
    } else if (made) {
      EXPECT_TRUE(*made == source) << "the work file is neither absent nor the old file";
      EXPECT_EQ(prep().exitCode, 0);
      EXPECT_FALSE(exists(kWork));
      EXPECT_TRUE(contentOf(kQuote) == copy);
    }
    return false;
  }

  // Runs as another user need root.
  static bool isRoot() { return ::geteuid() == 0; }
  // Why no run as user 65534 can be had here; empty when it can.
  static std::string noOtherUser() {
    if (!isRoot()) return "needs root to run as another user";
    if (!e2e::canRunAs("quoteprep", 65534, 65534)) return "uid 65534 cannot run the program";
    return {};
  }
};

// A small quote file and its lines, for the failure cases.
const std::vector<std::string> kSampleLines = {"The first quotation, first line",
                                               "and its second line", std::string(90, 'L'), ""};
const std::string kSample = "The first quotation, first line\r\nand its second line\r\n" +
                            std::string(90, 'L') + "\r\n\r\n";

// The shared table of line rules, which the unit tests of readLine also
// loop over: every line read becomes a record and a row of the echo. A file
// with no line leaves an empty work file beside it; one with LF line ends
// and no CR, a text from an editor, is refused untouched.
TEST_F(QuotePrep, EveryLineBecomes79BytesAndCrLfAndIsEchoed) {
  for (const rt::test::LineRuleCase& c : rt::test::lineRuleCases()) {
    SCOPED_TRACE(c.what);
    remove(kWork);
    write(kQuote, c.bytes);
    const e2e::Result result = prep();
    if (c.bytes.find('\n') != std::string::npos && c.bytes.find('\r') == std::string::npos) {
      EXPECT_EQ(result.exitCode, 1);
      EXPECT_EQ(result.errors,
                "quoteprep: KV9LOGON.DAT has LF line ends and no CR, so a run would cut it "
                "into pieces; import it instead: quoteprep --import KV9LOGON.DAT; nothing "
                "changed\n");
      EXPECT_EQ(read(kQuote), c.bytes);
      EXPECT_FALSE(exists(kWork));
      EXPECT_EQ(result.output, "");
      continue;
    }
    EXPECT_EQ(result.exitCode, c.lines.empty() ? 1 : 0);
    if (c.lines.empty()) {
      EXPECT_EQ(read(kQuote), c.bytes);
      EXPECT_EQ(contentOf(kWork), "");
      EXPECT_EQ(result.output, "");
      continue;
    }
    EXPECT_EQ(read(kQuote), quoteFile(c.lines));
    EXPECT_FALSE(exists(kWork));
    EXPECT_EQ(result.output, echoOf(c.lines));
  }
}

TEST_F(QuotePrep, APreparedFileComesBackByteForByte) {
  const std::string prepared =
      record("A line") + record(std::string(79, 'q')) + record("") + record("    indented");
  write(kQuote, prepared);
  for (int pass = 1; pass <= 2; ++pass) {
    SCOPED_TRACE(pass);
    const e2e::Result result = prep();
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(read(kQuote), prepared);
    EXPECT_EQ(names(), std::vector<std::string>{kQuote});
  }
}

// The shared table of whole runs, which the unit tests also loop over.
TEST_F(QuotePrep, EachRunOfTheTableLeavesItsFilesAndSaysWhatItShould) {
  for (const quoteprep::cases::RunCase& c : quoteprep::cases::runCases()) {
    SCOPED_TRACE(c.what);
    remove(kQuote);
    remove(kWork);
    remove(rt::quote_layout::kKeptWorkFile);
    if (c.quote) write(kQuote, *c.quote);
    if (c.work) write(kWork, *c.work);
    const e2e::Result result = prep();
    EXPECT_EQ(result.exitCode, c.exitCode);
    EXPECT_EQ(result.errors, c.errors);
    EXPECT_EQ(result.output, c.echo);
    EXPECT_EQ(contentOf(kQuote), c.quoteAfter);
    EXPECT_EQ(contentOf(kWork), c.workAfter);
    EXPECT_EQ(contentOf(rt::quote_layout::kKeptWorkFile), c.keptAfter);
    EXPECT_EQ(names(), quoteprep::cases::namesAfter(c));
  }
}

TEST_F(QuotePrep, QuoteshowShowsThePreparedPair) {
  const std::string first = "Whatever you can do, or dream you can, begin it.";
  const std::string second =
      "        Boldness has genius, power and magic in it -- and this line is longer "
      "than a record.";
  write(kQuote, first + "\r\n\n" + second + "\r\nA second quotation\rand its end");
  write("KV9QUOTE.DAT", "Thought for the day\r\nnot shown\r\n");
  ASSERT_EQ(prep().exitCode, 0);
  ASSERT_EQ(read(kQuote).size(), 4U * 81);

  // At 00:00:00 the seed is 0 and the first draw is record 1.
  const e2e::Result shown = e2e::runAt("quoteshow", dir, kMidnight);
  EXPECT_EQ(shown.exitCode, 0);
  EXPECT_EQ(shown.output,
            " \nThought for the day\n\n" + padded(first) + "\n" + padded(second) + "\n \n \n");
}

TEST_F(QuotePrep, WorkFileThatIsADirectoryStopsTheRunBeforeAnyChange) {
  write(kQuote, kSample);
  ASSERT_EQ(::mkdir(path(kWork).c_str(), 0755), 0);
  const e2e::Result result = prep();
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.output, "");
  EXPECT_EQ(read(kQuote), kSample);
  EXPECT_TRUE(std::filesystem::is_directory(path(kWork)));
  EXPECT_TRUE(std::filesystem::is_empty(path(kWork)));
}

TEST_F(QuotePrep, QuoteFileThatCannotBeReadCreatesNothing) {
  // A directory opens for reading, but its first read fails.
  ASSERT_EQ(::mkdir(path(kQuote).c_str(), 0755), 0);
  e2e::Result result = prep();
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.output, "");
  EXPECT_EQ(names(), std::vector<std::string>{kQuote});
  EXPECT_TRUE(std::filesystem::is_directory(path(kQuote)));

  if (const std::string why = noOtherUser(); !why.empty()) GTEST_SKIP() << why;
  std::filesystem::remove(path(kQuote));
  write(kQuote, kSample);
  ASSERT_EQ(::chmod(path(kQuote).c_str(), 0600), 0);
  result = prep(asNobody());
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.output, "");
  EXPECT_EQ(names(), std::vector<std::string>{kQuote});
  EXPECT_EQ(read(kQuote), kSample);
}

TEST_F(QuotePrep, AnotherUsersWorkFileIsNeverWrittenButGoesWhereTheDirectoryAllows) {
  if (const std::string why = noOtherUser(); !why.empty()) GTEST_SKIP() << why;
  // Root's files, read-only to everyone else, in a directory open to all:
  // the leftover's name goes, and the file itself is never opened.
  write(kQuote, kSample);
  write(kWork, "root's work file\r\n");
  ASSERT_EQ(::chmod(path(kWork).c_str(), 0644), 0);
  const int held = ::open(path(kWork).c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  const e2e::Result result = prep(asNobody());
  char bytes[64];
  const ssize_t n = ::pread(held, bytes, sizeof bytes, 0);
  ::close(held);
  EXPECT_EQ(result.exitCode, 0) << result.errors;
  EXPECT_EQ(read(kQuote), quoteFile(kSampleLines));
  EXPECT_FALSE(exists(kWork));
  EXPECT_EQ(std::string(bytes, static_cast<std::size_t>(std::max<ssize_t>(n, 0))),
            "root's work file\r\n");
}

TEST_F(QuotePrep, QuoteFileThatCannotBeDeletedKeepsAndACompleteCopyBesideIt) {
  if (const std::string why = noOtherUser(); !why.empty()) GTEST_SKIP() << why;
  // In a sticky directory anyone may create the work file, but only root
  // may delete or replace root's quote file.
  ASSERT_EQ(::chmod(dir.c_str(), 01777), 0);
  write(kQuote, kSample);
  const e2e::Result result = prep(asNobody());
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.errors,
            "quoteprep: KV9LOGON.DAT could not be replaced (error 75); KV9LOGON.DAT unchanged; "
            "KV9LOGON.TEM holds the 4 lines written\n");
  EXPECT_EQ(result.output, echoOf(kSampleLines));
  EXPECT_EQ(read(kQuote), kSample);
  EXPECT_EQ(contentOf(kWork), quoteFile(kSampleLines));
}

TEST_F(QuotePrep, FullFileSystemLeavesTheQuoteFileAndWhatWasWritten) {
  const std::string small = "small";
  ASSERT_EQ(::mkdir(path(small).c_str(), 0755), 0);
  if (::mount("tmpfs", path(small).c_str(), "tmpfs", 0, "size=64k") != 0) {
    GTEST_SKIP() << "cannot mount a small file system: " << std::strerror(errno);
  }
  struct Unmount {
    std::string at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } const unmount{path(small)};

  // 11 KB of short lines become 81 KB: more than there is room for.
  std::vector<std::string> lines;
  std::string source;
  for (int i = 0; i < 1000; ++i) {
    lines.push_back("line " + std::to_string(1000 + i));
    source += lines.back() + "\r\n";
  }
  write(small + "/" + kQuote, source);
  ASSERT_EQ(read(small + "/" + kQuote), source);

  const e2e::Result result = e2e::runOnce("quoteprep", path(small));
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(read(small + "/" + kQuote), source);
  const std::string full = quoteFile(lines);
  const std::optional<std::string> work = contentOf(small + "/" + kWork);
  ASSERT_TRUE(work.has_value());
  EXPECT_LT(work->size(), full.size());
  EXPECT_EQ(full.compare(0, work->size(), *work), 0) << "the work file is no copy";
  EXPECT_EQ(result.output, echoOf(lines, work->size() / 81));
}

// -1 when the file is absent.
long long sizeOf(const std::string& name) {
  struct stat st = {};
  return ::stat(name.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

TEST_F(QuotePrep, KilledAnywhereItLosesNoQuotation) {
  std::vector<std::string> lines;
  std::string source;
  for (int i = 0; i < 100000; ++i) {
    lines.push_back("Quotation " + std::to_string(i) + " " +
                    std::string(static_cast<std::size_t>(i % 97), static_cast<char>('a' + i % 26)));
    source += lines.back() + (i % 3 == 0 ? "\r\n\n" : "\r\n");
  }
  const std::string copy = quoteFile(lines);
  const auto full = static_cast<long long>(copy.size());
  const std::string work = path(kWork);

  // Each point names when the kill is sent; the poll goes on until then
  // or until the program has ended.
  std::vector<std::pair<std::string, std::function<bool()>>> points = {
      {"at once", [] { return true; }},
      {"once the work file exists", [&] { return sizeOf(work) >= 0; }},
  };
  for (int eighth = 1; eighth < 8; ++eighth) {
    points.emplace_back("at " + std::to_string(eighth) + "/8 of the copy",
                        [&, eighth] { return sizeOf(work) >= full * eighth / 8; });
  }
  points.emplace_back("once the copy is written", [&] { return sizeOf(work) == full; });
  points.emplace_back("once the work file is gone", [&] { return sizeOf(work) < 0; });
  points.emplace_back("never", [] { return false; });

  int cutShort = 0;
  for (const auto& [when, due] : points) {
    SCOPED_TRACE("killed " + when);
    remove(kWork);
    write(kQuote, source);
    const pid_t pid = e2e::startOnce("quoteprep", dir);
    ASSERT_GT(pid, 0);
    int status = 0;
    bool ended = false;
    while (!ended && !due()) {
      ended = ::waitpid(pid, &status, WNOHANG) == pid;
      ::usleep(100);  // leaves the program the file system between looks
    }
    if (!ended) {
      ::kill(pid, SIGKILL);
      ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    }
    if (WIFEXITED(status)) {
      EXPECT_EQ(WEXITSTATUS(status), 0);
    } else {
      EXPECT_NE(when, "never") << "the program did not end by itself";
    }

    if (when == "never") {
      EXPECT_TRUE(contentOf(kQuote) == copy);
      EXPECT_FALSE(exists(kWork)) << "a run that ended by itself left its work file";
    }
    cutShort += expectNothingLost(source, copy) ? 1 : 0;
  }
  // Otherwise the kills all fell outside the copy loop and proved little.
  EXPECT_GT(cutShort, 0);
}

TEST_F(QuotePrep, StartedWithoutStandardInputOrOutputWritesTheQuoteFileAlone) {
  // The files opened must not take descriptor 0 or 1, where the echo goes;
  // enough lines that the echo is written during the copy.
  std::vector<std::string> lines;
  std::string source;
  for (int i = 0; i < 1000; ++i) {
    lines.push_back("quotation line " + std::to_string(i));
    source += lines.back() + "\r\n";
  }
  for (const std::vector<int>& closed : {std::vector<int>{0, 1}, {1}, {0, 1, 2}}) {
    SCOPED_TRACE(closed.size());
    write(kQuote, source);
    e2e::Options options;
    options.closed = closed;
    const e2e::Result result = prep(options);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_TRUE(read(kQuote) == quoteFile(lines)) << "the quote file holds more than the copy";
    EXPECT_EQ(names(), std::vector<std::string>{kQuote});
  }
}

// An export whose text is kept nowhere fails, so a script never takes what
// it got for the whole quote file.
TEST_F(QuotePrep, AnExportToAClosedOrFullOutputFails) {
  const struct {
    const char* output;
    const char* message;
  } cases[] = {
      {">&-", "quoteprep: the standard output is closed, so the text could not be written\n"},
      {"> /dev/full",
       "quoteprep: the text could not all be written to the standard output (error 61); the "
       "disk is full; what it got is not the whole quote file\n"},
  };
  write(kQuote, record("Fall seven times,") + record("stand up eight."));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) on a
    // literal added to a temporary string.
    std::string line(1, '\'');
    line += e2e::command("quoteprep");
    line += "' --export ";
    line += c.output;
    const e2e::Result result = e2e::runShell(line, dir, {"LC_ALL=C"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.errors, c.message);
  }
}

TEST_F(QuotePrep, FileSizeLimitStopsTheCopyAndKeepsTheQuoteFile) {
  // ulimit -f: the write that passes it comes short instead of killing the
  // program, and the run stops like on a full disk.
  write(kQuote, kSample);
  e2e::Options options;
  options.fileSizeLimit = 2 * 81 + 40;
  const e2e::Result result = prep(options);
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(read(kQuote), kSample);
  const std::optional<std::string> work = contentOf(kWork);
  ASSERT_TRUE(work.has_value());
  EXPECT_EQ(*work, quoteFile(kSampleLines).substr(0, 2 * 81 + 40));
}

// Every command says a missing quote file in the same words and names the
// import that makes it; a name given to the import that reaches no regular
// file says what it reaches, not "access denied".
TEST_F(QuotePrep, EveryCommandSaysAFailedFileInOneVoice) {
  const std::string missing =
      "KV9LOGON.DAT could not be %s (error 53); there is no such file; make it: quoteprep "
      "--import FILE";
  const auto line = [&](const char* verb) {
    std::string text = missing;
    text.replace(text.find("%s"), 2, verb);
    return "quoteprep: " + text;
  };
  struct Case {
    std::vector<std::string> args;
    std::string errors;
  };
  ASSERT_EQ(::mkdir(path("folder").c_str(), 0755), 0);
  const Case cases[] = {
      {{}, line("opened") + "; nothing changed\n"},
      {{"--export"}, line("read") + "\n"},
      {{"--check"}, line("read") + "\n"},
      {{"--import", "folder"},
       "quoteprep: folder could not be read (error 75); it is a directory, not a regular file; "
       "nothing changed\n"},
      {{"--import", "/dev/null"},
       "quoteprep: /dev/null could not be read (error 75); it is a device, not a regular file; "
       "nothing changed\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "quoteprep" : c.args.front());
    e2e::Options options;
    options.args = c.args;
    const e2e::Result result = prep(options);
    EXPECT_NE(result.exitCode, 0);
    EXPECT_EQ(result.errors, c.errors);
    EXPECT_EQ(names(), std::vector<std::string>{"folder"});
  }
}

// A first import makes a file only its user may read, which every other
// user's login would show as error 75: the summary says so and how to share
// it; a later import keeps the file's access and says nothing of it.
TEST_F(QuotePrep, AFirstImportSaysTheFileIsTheUsersAlone) {
  write("quotes.txt", "Fall seven times,\nstand up eight.\n");
  e2e::Options options;
  options.args = {"--import", "quotes.txt"};
  const std::string written =
      "quoteprep: KV9LOGON.DAT written from quotes.txt: 2 lines, 1 quotation that can be shown";
  const e2e::Result first = prep(options);
  EXPECT_EQ(first.exitCode, 0) << first.errors;
  EXPECT_EQ(first.output, written +
                              "; the new file may be read by you alone: to let every user's "
                              "quoteshow read it, chmod a+r KV9LOGON.DAT\n");
  struct stat status = {};
  ASSERT_EQ(::stat(path("KV9LOGON.DAT").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777U, 0600U);

  ASSERT_EQ(::chmod(path("KV9LOGON.DAT").c_str(), 0644), 0);
  const e2e::Result again = prep(options);
  EXPECT_EQ(again.exitCode, 0) << again.errors;
  EXPECT_EQ(again.output, written + "\n");
}

}  // namespace
