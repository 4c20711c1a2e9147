#include "quoteprep/prep.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "quoteprep/prep_cases.h"
#include "runtime/quote_layout.h"
#include "runtime/testing/durable_model.h"
#include "runtime/testing/names_only_platform.h"
#include "runtime/testing/platform_wrapper.h"
#include "runtime/testing/test_platform.h"
#include "runtime/testing/test_support.h"

namespace quoteprep {
namespace {

using rt::test::contentOf;
using rt::test::echoOf;
using rt::test::exists;
using rt::test::Outcome;
using rt::test::padded;
using rt::test::quoteFile;
using rt::test::readFile;
using rt::test::runToExit;
using rt::test::writeFile;

const std::string kQuote = rt::quote_layout::kQuoteFile;
const std::string kWork = rt::quote_layout::kWorkFile;
using cases::kStale;
using cases::sampleLines;
using cases::sampleSource;

std::size_t rowsOf(const std::string& screen) {
  return static_cast<std::size_t>(std::count(screen.begin(), screen.end(), '\n'));
}

std::vector<std::string> namesHere() {
  return rt::test::namesIn(".");
}

// The position, from 1, of the nth call named `name` in an operation log.
std::uint64_t position(const std::vector<std::string>& log, const std::string& name, int nth) {
  for (std::size_t i = 0; i < log.size(); ++i) {
    if (log[i] == name && --nth == 0) return i + 1;
  }
  ADD_FAILURE() << "no call " << name << " in the log";
  return 0;
}

std::size_t countBefore(const std::vector<std::string>& log, const std::string& name,
                        std::uint64_t end) {
  return static_cast<std::size_t>(
      std::count(log.begin(), log.begin() + static_cast<std::ptrdiff_t>(end - 1), name));
}

class QuoteprepTest : public rt::test::InTempDir {
 protected:
  static void freshFiles(const std::string& source, const std::optional<std::string>& work) {
    std::filesystem::remove(kQuote);
    std::filesystem::remove(kWork);
    writeFile(kQuote, source);
    if (work) writeFile(kWork, *work);
  }

  // The file operations of an undisturbed run on the sample, in order.
  static std::vector<std::string> cleanRunLog(
      const std::optional<std::string>& work = std::nullopt) {
    freshFiles(sampleSource(), work);
    rt::TestPlatform os;
    runToExit(os, prepareQuotes);
    return os.operationLog;
  }
};

// The shared table of whole runs, which the end-to-end test of the installed
// program also loops over.
TEST_F(QuoteprepTest, EachRunOfTheTableLeavesItsFilesAndSaysWhatItShould) {
  for (const cases::RunCase& c : cases::runCases()) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(kQuote);
    std::filesystem::remove(kWork);
    std::filesystem::remove(rt::quote_layout::kKeptWorkFile);
    if (c.quote) writeFile(kQuote, *c.quote);
    if (c.work) writeFile(kWork, *c.work);
    rt::TestPlatform os;
    const Outcome result = runToExit(os, prepareQuotes);
    EXPECT_EQ(result.exitCode, c.exitCode);
    EXPECT_EQ(os.errorOutput, c.errors);
    EXPECT_EQ(result.screen, c.echo);
    EXPECT_EQ(contentOf(kQuote), c.quoteAfter);
    EXPECT_EQ(contentOf(kWork), c.workAfter);
    EXPECT_EQ(contentOf(rt::quote_layout::kKeptWorkFile), c.keptAfter);
    EXPECT_EQ(namesHere(), cases::namesAfter(c));
  }
}

TEST_F(QuoteprepTest, OnATerminalTheScreenIsClearedBeforeAndAfterTheEcho) {
  writeFile(kQuote, "one\r\ntwo");
  rt::TestPlatform os;
  os.terminal = true;
  const Outcome result = runToExit(os, prepareQuotes);
  EXPECT_EQ(result.exitCode, 0);
  const std::string clear = "\x1b[H\x1b[2J";
  // The blanks that pad a row are not written to a terminal.
  EXPECT_EQ(result.screen, clear + "one\r\ntwo\r\n" + clear);
}

TEST_F(QuoteprepTest, CopyIsOnTheDiskBeforeItReplacesTheOriginalAndTheReplaceIsFlushed) {
  const std::vector<std::string> log = cleanRunLog();
  const auto at = [&](const std::string& name) { return position(log, name, 1); };
  const auto lastWrite = position(log, "write", static_cast<int>(2 * sampleLines().size()));
  // The work file is given the quote file's access after its last byte,
  // and that is flushed with it.
  EXPECT_LT(lastWrite, at("copyOwnerAndMode"));
  EXPECT_LT(at("copyOwnerAndMode"), at("sync"));
  EXPECT_LT(at("sync"), at("takeLease"));
  EXPECT_LT(at("takeLease"), at("exchange"));
  // The directory, held open from the start, is flushed last.
  EXPECT_LT(at("openDirectory"), at("open"));
  EXPECT_LT(at("exchange"), position(log, "sync", 2));
  // One step: the quote file's name never goes; the old file loses the
  // work file's name it took in the exchange.
  EXPECT_EQ(std::count(log.begin(), log.end(), "remove"), 1);
  EXPECT_LT(at("exchange"), at("remove"));
  EXPECT_EQ(std::count(log.begin(), log.end(), "rename"), 0);
}

// What a run stopped by a signal would say and remove, step by step: the
// work file only from the moment it is made to the moment it takes the
// quote file's name, after which its name may be another run's.
TEST_F(QuoteprepTest, ASignalStopRemovesTheWorkFileOnlyWhileItIsTheRunsOwn) {
  struct Case {
    const char* what;
    bool quoteFileFirst;  // else an import makes the first one
    const char* before;   // what the plan says while the work file is made
    const char* after;    // and once it has the quote file's name
  };
  const Case cases[] = {
      {"a rewrite", true, "KV9LOGON.DAT unchanged", "KV9LOGON.DAT replaced"},
      {"a first import", false, "no KV9LOGON.DAT made", "KV9LOGON.DAT made"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(kQuote);
    if (c.quoteFileFirst) writeFile(kQuote, sampleSource());
    rt::TestPlatform os;
    const Outcome result = runToExit(os, [](rt::Program& program) {
      if (rt::test::exists(kQuote)) {
        prepareQuotes(program);
      } else {
        const std::string records = rt::test::record("imported") + rt::test::record("quotation");
        writeImported(program, [&records](const RecordWriter& write) {
          write(records);
          return true;
        });
        rt::endProgram(program);
      }
    });
    ASSERT_EQ(result.exitCode, 0);
    struct stat made = {};
    ASSERT_EQ(::stat(kQuote.c_str(), &made), 0);
    ASSERT_EQ(os.stopPlans.size(), 2U);
    const rt::StopPlan& working = os.stopPlans[0];
    EXPECT_EQ(working.head, "quoteprep: stopped by ");
    EXPECT_EQ(working.removal, kWork);
    EXPECT_EQ(working.inode, static_cast<std::uint64_t>(made.st_ino));
    EXPECT_EQ(working.tail, std::string("; ") + c.before + "; KV9LOGON.TEM removed");
    EXPECT_EQ(working.keptTail,
              std::string("; ") + c.before + "; KV9LOGON.TEM, the work file, was not removed");
    const rt::StopPlan& done = os.stopPlans[1];
    EXPECT_EQ(done.removal, "");
    EXPECT_EQ(done.tail, std::string("; ") + c.after);
    EXPECT_EQ(os.stopSignalsHeld, 0);
  }
}

// What a failing call leaves: the quote file kept, gone, or the complete
// copy; the work file's bytes; the rows echoed.
enum class Quote { Unchanged, Absent, Normalised };

struct FailureCase {
  const char* what;
  const char* call;  // the operation that fails, or "short" for a short write
  int nth;           // which call of that name (which write, for "short")
  int errnoValue;    // or the bytes stored, for "short"
  int error;         // the error number the stopped run names
  Quote quote;
  std::optional<std::string> work;  // what the work file holds afterwards
  std::size_t rows;
};

TEST_F(QuoteprepTest, EachFailureLeavesTheFilesAsPromised) {
  const std::vector<std::string> lines = sampleLines();
  const std::string copy = quoteFile(lines);
  const std::size_t all = lines.size();
  const std::vector<std::string> log = cleanRunLog(kStale);
  // The read of the fifth block comes after some lines are done.
  const std::uint64_t fifthRead = position(log, "read", 5);
  const std::size_t doneBeforeRead = countBefore(log, "write", fifthRead) / 2;
  ASSERT_GT(doneBeforeRead, 0U);
  ASSERT_LT(doneBeforeRead, all);
  const std::string twoLines = copy.substr(0, std::size_t{2} * 81);
  const std::string third = padded(lines[2]);

  const std::vector<FailureCase> cases = {
      {"the directory cannot be opened", "openDirectory", 1, EACCES, 75, Quote::Unchanged, kStale,
       0},
      {"a leftover work file cannot be removed", "remove", 1, EPERM, 75, Quote::Unchanged, kStale,
       0},
      // The leftover is gone before the new work file is made.
      {"work file cannot be created", "createPrivate", 1, EACCES, 75, Quote::Unchanged,
       std::nullopt, 0},
      {"work file: no room for it", "createPrivate", 1, ENOSPC, 51, Quote::Unchanged, std::nullopt,
       0},
      {"work file's owner cannot be set", "copyOwnerAndMode", 1, EIO, 72, Quote::Unchanged, copy,
       all},
      {"a later read", "read", 5, EIO, 72, Quote::Unchanged, copy.substr(0, 81 * doneBeforeRead),
       doneBeforeRead},
      {"the text of line 3", "write", 5, ENOSPC, 61, Quote::Unchanged, twoLines, 2},
      {"the line end of line 3", "write", 6, EIO, 72, Quote::Unchanged, twoLines + third, 2},
      {"short text of line 3", "short", 5, 30, 61, Quote::Unchanged, twoLines + third.substr(0, 30),
       2},
      {"short text of line 1", "short", 1, 0, 61, Quote::Unchanged, "", 0},
      {"short line end of line 3", "short", 6, 1, 61, Quote::Unchanged, twoLines + third + "\r", 2},
      {"flushing the copy", "sync", 1, EIO, 72, Quote::Unchanged, copy, all},
      // Closed after the rename, so its lock is held to the end (the
      // first two closes are the quote file's, opened again once the work
      // file is made).
      {"closing the work file", "close", 3, EIO, 72, Quote::Normalised, std::nullopt, all},
      // The first look by the name is the leftover's.
      {"quote file cannot be looked at", "fileInfoAt", 2, EIO, 72, Quote::Unchanged, copy, all},
      {"no lease can be asked for", "takeLease", 1, EIO, 72, Quote::Unchanged, copy, all},
      {"replace refused", "exchange", 1, EACCES, 75, Quote::Unchanged, copy, all},
      {"quote file is busy", "exchange", 1, EBUSY, 75, Quote::Unchanged, copy, all},
      {"replace fails", "exchange", 1, EIO, 72, Quote::Unchanged, copy, all},
      {"flushing the directory", "sync", 2, EIO, 72, Quote::Normalised, std::nullopt, all},
      {"flushing the directory: no room", "sync", 2, ENOSPC, 61, Quote::Normalised, std::nullopt,
       all},
      {"flushing the copy: no room", "sync", 1, EDQUOT, 61, Quote::Unchanged, copy, all},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.what);
    freshFiles(sampleSource(), kStale);
    rt::TestPlatform os;
    if (std::string(c.call) == "short") {
      os.shortWrite(static_cast<std::uint64_t>(c.nth), static_cast<std::size_t>(c.errnoValue));
    } else {
      os.failOperation(position(log, c.call, c.nth), c.errnoValue);
    }
    const Outcome result = runToExit(os, prepareQuotes);
    EXPECT_EQ(result.exitCode, 1);
    // One line: what stopped it, the number, and what is on disk.
    EXPECT_EQ(os.errorOutput.rfind("quoteprep: ", 0), 0U) << os.errorOutput;
    EXPECT_EQ(std::count(os.errorOutput.begin(), os.errorOutput.end(), '\n'), 1);
    EXPECT_NE(os.errorOutput.find("(error " + std::to_string(c.error) + ")"), std::string::npos)
        << os.errorOutput;
    if (c.work && c.work != kStale) {
      EXPECT_NE(os.errorOutput.find(" the " + std::to_string(c.rows) + " lines written"),
                std::string::npos)
          << os.errorOutput;
    }
    EXPECT_EQ(result.screen, echoOf(lines, c.rows));
    switch (c.quote) {
      case Quote::Unchanged: EXPECT_EQ(contentOf(kQuote), sampleSource()); break;
      case Quote::Absent: EXPECT_FALSE(exists(kQuote)); break;
      case Quote::Normalised: EXPECT_EQ(contentOf(kQuote), copy); break;
    }
    EXPECT_EQ(contentOf(kWork), c.work);
  }
}

// Lines that make the reader work: pieces of long lines, CR and LF in
// every mix, tabs, NULs, a last line without a line end and data after a
// Ctrl-Z. About 22 KB, so reads span many blocks.
std::string awkwardSource() {
  std::string out;
  for (int i = 0; i < 240; ++i) {
    const std::string n = std::to_string(i);
    switch (i % 12) {
      case 0: out += "Quote " + n + "\r\n"; break;
      case 1: out += std::string(79, static_cast<char>('A' + i % 26)) + "\r\n"; break;
      case 2: out += std::string(300, 'x') + n + "\r\n"; break;
      case 3: out += "\r\n"; break;
      case 4: out += "an LF\ninside " + n + "\r\n\n\n"; break;
      case 5: out += "ended by CR alone " + n + "\r"; break;
      case 6: out += "\ttab\tline " + n + "\r\n"; break;
      case 7: out += std::string(254, 'y') + "   ,after the comma " + n + "\r\n"; break;
      case 8: out += "LF then CR\n\r kept " + n + "\r\n"; break;
      case 9: out += std::string(600, static_cast<char>('a' + i % 26)) + "\r\n"; break;
      case 10: out += std::string("NUL\0inside ", 11) + n + "\r\n"; break;
      case 11: out += std::string(254, 'z') + "\"\"quoted " + n + "\r\n"; break;
      default: break;
    }
  }
  out += "last line without a line end";
  out += "\x1a never read\r\n";
  return out;
}

TEST_F(QuoteprepTest, NoFailingFileOperationLosesAQuotation) {
  const std::string source = awkwardSource();
  freshFiles(source, std::nullopt);
  rt::TestPlatform clean;
  const Outcome reference = runToExit(clean, prepareQuotes);
  ASSERT_EQ(reference.exitCode, 0);
  ASSERT_FALSE(exists(kWork));
  const std::string copy = readFile(kQuote);
  const std::size_t all = rowsOf(reference.screen);
  ASSERT_GT(all, 240U);
  ASSERT_EQ(copy.size(), 81 * all);
  const std::uint64_t calls = clean.fileOperations;
  const auto writes = static_cast<std::size_t>(
      std::count(clean.operationLog.begin(), clean.operationLog.end(), "write"));

  // After every run: only whole echoed rows of the copy, one per line that
  // reached the work file; the quotations on disk under the quote file's
  // name; and a run that stopped says so in one line, with exit code 1.
  const auto check = [&](const Outcome& result, const rt::TestPlatform& os) {
    if (result.exitCode == 0) {
      EXPECT_EQ(os.errorOutput, "");
      EXPECT_EQ(contentOf(kQuote), copy) << "a run that did not replace the file says nothing";
    } else {
      EXPECT_EQ(result.exitCode, 1);
      EXPECT_EQ(os.errorOutput.rfind("quoteprep: ", 0), 0U);
      EXPECT_EQ(std::count(os.errorOutput.begin(), os.errorOutput.end(), '\n'), 1);
    }
    const std::size_t rows = rowsOf(result.screen);
    EXPECT_TRUE(result.screen.empty() || result.screen.back() == '\n');
    EXPECT_EQ(reference.screen.compare(0, result.screen.size(), result.screen), 0)
        << "the screen holds more than echoed lines";
    const std::optional<std::string> quote = contentOf(kQuote);
    const std::optional<std::string> work = contentOf(kWork);
    if (quote == source) {
      if (work) {
        EXPECT_EQ(copy.compare(0, work->size(), *work), 0) << "the work file is no copy";
        EXPECT_EQ(rows, work->size() / 81);
      } else {
        EXPECT_EQ(rows, 0U);
      }
    } else if (quote == copy) {
      EXPECT_EQ(rows, all);
    } else {
      ADD_FAILURE() << "quotations lost: quote file " << (quote ? quote->size() : 0)
                    << " bytes, work file " << (work ? work->size() : 0) << " bytes";
    }
  };

  for (const int errnoValue : {EIO, ENOSPC, EACCES}) {
    for (std::uint64_t k = 1; k <= calls; ++k) {
      SCOPED_TRACE("call " + std::to_string(k) + " (" +
                   clean.operationLog[static_cast<std::size_t>(k - 1)] + ") fails, errno " +
                   std::to_string(errnoValue));
      freshFiles(source, std::nullopt);
      rt::TestPlatform os;
      os.failOperation(k, errnoValue);
      check(runToExit(os, prepareQuotes), os);
      ASSERT_GE(os.fileOperations, k) << "the failing call was never made";
      if (::testing::Test::HasFailure()) return;
    }
  }
  for (std::size_t w = 1; w <= writes; ++w) {
    SCOPED_TRACE("write " + std::to_string(w) + " comes short");
    freshFiles(source, std::nullopt);
    rt::TestPlatform os;
    os.shortWrite(w, 1);
    check(runToExit(os, prepareQuotes), os);
    if (::testing::Test::HasFailure()) return;
  }
}

// The exit code of a run on a platform whose exit throws, as TestPlatform's does.
int exitCodeOfRun(rt::Platform& os) {
  try {
    rt::runProgram(os, prepareQuotes);
  } catch (const rt::ProcessExit& exit) {
    return exit.code;
  }
}

TEST_F(QuoteprepTest, APowerCutAfterAnyCallLeavesTheQuotationsOnTheDisk) {
  using Files = std::map<std::string, std::string>;
  using Unsynced = rt::DurableModel::Unsynced;
  struct Road {
    const char* what;
    bool staleWork;  // a work file left from before, durable from the start
  };
  const Road roads[] = {
      {"no work file before", false},
      {"over a stale work file", true},
  };
  const std::string source = sampleSource();
  const std::string copy = quoteFile(sampleLines());
  const auto named = [](const Files& files, const std::string& name) -> std::optional<std::string> {
    const auto at = files.find(name);
    return at == files.end() ? std::nullopt : std::optional(at->second);
  };
  const auto sizeOf = [](const std::optional<std::string>& bytes) {
    return bytes ? std::to_string(bytes->size()) + " bytes" : std::string("missing");
  };

  for (const Road& road : roads) {
    SCOPED_TRACE(road.what);
    const auto start = [&](std::uint64_t cutAfter) {
      freshFiles(source, road.staleWork ? std::optional(kStale) : std::nullopt);
      auto os = std::make_unique<rt::TestPlatform>();
      auto disk = std::make_unique<rt::DurableModel>(*os, ".");
      os->cutAfter(cutAfter);
      const int exitCode = exitCodeOfRun(*disk);
      if (cutAfter == 0) {
        EXPECT_EQ(exitCode, 0);
      }
      return std::pair(std::move(os), std::move(disk));
    };

    // A finished run is on the disk: no later power cut undoes it.
    const auto [cleanOs, clean] = start(0);
    for (const Unsynced unsynced : {Unsynced::Lost, Unsynced::Kept}) {
      EXPECT_EQ(clean->afterReboot(unsynced), (Files{{kQuote, copy}}))
          << "a finished run comes undone";
    }
    const std::uint64_t calls = cleanOs->fileOperations;
    ASSERT_GT(calls, 40U);

    // The first cut that loses them is enough to tell.
    bool kept = true;
    for (std::uint64_t k = 1; k <= calls && kept; ++k) {
      SCOPED_TRACE("power cut after call " + std::to_string(k) + " of " + std::to_string(calls));
      const auto [os, disk] = start(k);
      ASSERT_TRUE(os->powerIsOff());
      for (const Unsynced unsynced : {Unsynced::Lost, Unsynced::Kept}) {
        SCOPED_TRACE(unsynced == Unsynced::Lost ? "unsynced bytes lost" : "unsynced bytes kept");
        const Files files = disk->afterReboot(unsynced);
        const std::optional<std::string> quote = named(files, kQuote);
        const std::optional<std::string> work = named(files, kWork);
        // The old file or the new one, whole, under the quote file's name.
        const bool survived = quote == source || quote == copy;
        EXPECT_TRUE(survived) << "quotations lost: quote file " << sizeOf(quote) << ", work file "
                              << sizeOf(work);
        kept = kept && survived;
      }
    }
  }
}

// A whole run on a platform wrapped round the test platform, to its exit.
int exitCodeOn(rt::Platform& os) {
  try {
    rt::runProgram(os, prepareQuotes);
  } catch (const rt::ProcessExit& exit) {
    return exit.code;
  }
  return -1;
}

// Another run's text, and its replace done at once: its complete file put
// in place of the quote file.
const std::string kTheirs = "theirs, line one\r\ntheirs, line two\r\n";
void anotherRunReplacesTheQuoteFile() {
  writeFile("NEW", kTheirs);
  ASSERT_EQ(std::rename("NEW", kQuote.c_str()), 0);
}

// Two hosts on a file system whose looks go by name (sshfs): another run
// puts its file in place after this run first opened the quote file and
// before it made its work file. No look tells the two files apart (of one
// size, the old run took its text for unchanged and wrote over the other's;
// of another, it stopped saying another program changed it), so the run
// must take the exclusion first and then read the file that is there.
TEST_F(QuoteprepTest, WhereLooksGoByNameTheFileRewrittenIsTheOneThereOnceTheRunHoldsTheWorkFile) {
  const std::vector<std::string> theirs = {"theirs, line one", "theirs, line two"};
  for (const std::string ours : {"ours.., line one", "ours, and longer..."}) {
    SCOPED_TRACE(ours);
    const std::string line = ours + "\r\n";
    freshFiles(line + line, std::nullopt);
    rt::TestPlatform os;
    rt::NamesOnlyPlatform names(os);
    names.beforeCreate = anotherRunReplacesTheQuoteFile;
    EXPECT_EQ(exitCodeOn(names), 0) << os.errorOutput;
    EXPECT_EQ(contentOf(kQuote), quoteFile(theirs));
    EXPECT_FALSE(exists(kWork));
  }
}
// Where there is no exchange of names (sshfs), the rename frees the work
// file's name, and a run on another host may make its own work file there
// at once: this run's end must leave it alone.
TEST_F(QuoteprepTest, AfterAPlainRenameTheWorkFilesNameIsLeftToTheNextRun) {
  freshFiles(sampleSource(), std::nullopt);
  rt::TestPlatform os;
  rt::NamesOnlyPlatform names(os);
  names.afterReplace = [] {
    writeFile(kWork, "another run's");
    ASSERT_EQ(::chmod(kWork.c_str(), 0600), 0);
  };
  EXPECT_EQ(exitCodeOn(names), 0) << os.errorOutput;
  EXPECT_EQ(contentOf(kQuote), quoteFile(sampleLines()));
  EXPECT_EQ(contentOf(kWork), "another run's");
}

// Where a look at the open file tells the old file from the new (a local
// disk, GlusterFS), another run's replace between the first open and the
// exclusion is seen: the two ran at once, the one done first succeeds, and
// this one stops, saying so, with the other's file left in place.
class ReplacedBeforeCreate final : public rt::PlatformWrapper {
 public:
  using rt::PlatformWrapper::PlatformWrapper;
  int createPrivate(const std::string& path, int& fd) override {
    if (std::exchange(first, false)) anotherRunReplacesTheQuoteFile();
    return rt::PlatformWrapper::createPrivate(path, fd);
  }
  bool first = true;
};

TEST_F(QuoteprepTest, AReplaceByAnotherRunAsThisOneBeganStopsThisOneAndLeavesThatOnesFile) {
  freshFiles("ours.., line one\r\nours.., line two\r\n", std::nullopt);
  rt::TestPlatform os;
  ReplacedBeforeCreate racing(os);
  const int exitCode = exitCodeOn(racing);
  EXPECT_EQ(exitCode, 1);
  EXPECT_EQ(os.errorOutput,
            "quoteprep: KV9LOGON.DAT was replaced as this one began, by another quoteprep or "
            "program, or before it and seen late by this host (error 75); KV9LOGON.DAT "
            "left as it now is; KV9LOGON.TEM removed\n");
  EXPECT_EQ(contentOf(kQuote), kTheirs);
  EXPECT_FALSE(exists(kWork));
}

// The same on a FUSE client (no exchange of names) whose look at the name
// still reaches the file it named before the other run's replace, that
// file kept by this run's open (GlusterFS), until a listing of the
// directory brings the server's names in.
class CachedQuoteName final : public rt::PlatformWrapper {
 public:
  using rt::PlatformWrapper::PlatformWrapper;
  int createPrivate(const std::string& path, int& fd) override {
    if (std::exchange(first_, false)) {
      EXPECT_EQ(::link(kQuote.c_str(), "KEPT"), 0);
      anotherRunReplacesTheQuoteFile();
      cached_ = true;
    }
    return rt::PlatformWrapper::createPrivate(path, fd);
  }
  int open(const std::string& path, rt::FileAccess access, int& fd) override {
    return rt::PlatformWrapper::open(cached(path), access, fd);
  }
  int pathInfo(const std::string& path, rt::PathInfo& info) override {
    return rt::PlatformWrapper::pathInfo(cached(path), info);
  }
  int fileInfoAt(const std::string& path, rt::FileInfo& info) override {
    return rt::PlatformWrapper::fileInfoAt(cached(path), info);
  }
  int listDirectory(const std::string& dir, std::vector<rt::DirEntry>& entries) override {
    cached_ = false;
    return rt::PlatformWrapper::listDirectory(dir, entries);
  }
  // FUSE has no exchange of names: the plain rename is the replace.
  int exchange(const std::string& /*first*/, const std::string& /*second*/) override {
    return EINVAL;
  }

 private:
  [[nodiscard]] std::string cached(const std::string& path) const {
    return cached_ && path == kQuote ? "KEPT" : path;
  }
  bool first_ = true;
  bool cached_ = false;
};

TEST_F(QuoteprepTest, AReplaceByAnotherHostsRunIsSeenThoughTheNamesLookIsACaches) {
  freshFiles("ours.., line one\r\nours.., line two\r\n", std::nullopt);
  rt::TestPlatform os;
  CachedQuoteName racing(os);
  const int exitCode = exitCodeOn(racing);
  EXPECT_EQ(exitCode, 1);
  EXPECT_EQ(contentOf(kQuote), kTheirs);
  EXPECT_FALSE(exists(kWork));
  std::filesystem::remove("KEPT");
}

// A FUSE client whose listing names a file gone from the server (a
// directory read ahead and kept, GlusterFS): after each listing, opens of
// the quote file go through, and their reads find no file, until the name
// is looked at afresh (where `freshLookHeals`) or `pausesToFresh` pauses
// have passed its entry timeout.
class ListingNamesAGoneFile final : public rt::PlatformWrapper {
 public:
  ListingNamesAGoneFile(rt::TestPlatform& target, int pausesToFresh, bool freshLookHeals)
      : rt::PlatformWrapper(static_cast<rt::Platform&>(target)),
        pausesToFresh_(pausesToFresh),
        freshLookHeals_(freshLookHeals) {
    target.onPause = [this] {
      if (left_ > 0) --left_;
    };
  }
  ListingNamesAGoneFile(const ListingNamesAGoneFile&) = delete;
  ListingNamesAGoneFile& operator=(const ListingNamesAGoneFile&) = delete;
  ListingNamesAGoneFile(ListingNamesAGoneFile&&) = delete;
  ListingNamesAGoneFile& operator=(ListingNamesAGoneFile&&) = delete;
  ~ListingNamesAGoneFile() override { target_.onPause = nullptr; }

  int listDirectory(const std::string& dir, std::vector<rt::DirEntry>& entries) override {
    left_ = pausesToFresh_;
    return rt::PlatformWrapper::listDirectory(dir, entries);
  }
  void lookAfresh(const std::string& path) override {
    if (freshLookHeals_ && path == kQuote) left_ = 0;
  }
  int open(const std::string& path, rt::FileAccess access, int& fd) override {
    const int rc = rt::PlatformWrapper::open(path, access, fd);
    if (rc == 0 && path == kQuote && left_ > 0) gone_.insert(fd);
    return rc;
  }
  int read(int fd, unsigned char* buffer, std::size_t count, std::size_t& got) override {
    return gone_.contains(fd) ? ENOENT : rt::PlatformWrapper::read(fd, buffer, count, got);
  }
  int readAt(int fd, std::uint64_t offset, unsigned char* buffer, std::size_t count,
             std::size_t& got) override {
    return gone_.contains(fd) ? ENOENT
                              : rt::PlatformWrapper::readAt(fd, offset, buffer, count, got);
  }
  int close(int fd) override {
    const bool gone = gone_.erase(fd) != 0;
    const int rc = rt::PlatformWrapper::close(fd);
    return gone ? ENOENT : rc;
  }

 private:
  rt::TestPlatform& target_ = static_cast<rt::TestPlatform&>(target());
  int pausesToFresh_;
  bool freshLookHeals_;
  int left_ = 0;
  std::set<int> gone_;
};

TEST_F(QuoteprepTest, AListingThatNamesAGoneFileIsMetBeforeTheSecondOpen) {
  // The rewrite and the import alike, the client fresh after a look that
  // its server answers, or after its entry timeout.
  for (const auto& [import, heals] : {std::pair{false, true}, std::pair{true, true},
                                      std::pair{false, false}, std::pair{true, false}}) {
    SCOPED_TRACE(std::string(import ? "import" : "rewrite") + (heals ? ", a fresh look" : ""));
    freshFiles(sampleSource(), std::nullopt);
    const std::string records = quoteFile({"a line", "its second"});
    rt::TestPlatform os;
    ListingNamesAGoneFile network(os, 12, heals);
    int exitCode = -1;
    try {
      rt::runProgram(network, import ? rt::ProgramBody([&](rt::Program& program) {
                       (void)writeImported(program, [&](const RecordWriter& write) {
                         write(records);
                         return true;
                       });
                     })
                                     : rt::ProgramBody(prepareQuotes));
    } catch (const rt::ProcessExit& exit) {
      exitCode = exit.code;
    }
    EXPECT_EQ(exitCode, 0) << os.errorOutput;
    EXPECT_EQ(contentOf(kQuote), import ? records : quoteFile(sampleLines()));
    EXPECT_FALSE(exists(kWork));
    EXPECT_EQ(os.pauses, heals ? 0 : 12);
  }
  // A file that stays gone ends the run, after the wait, changing nothing.
  freshFiles(sampleSource(), std::nullopt);
  rt::TestPlatform os;
  ListingNamesAGoneFile network(os, 1000, false);
  EXPECT_EQ(exitCodeOn(network), 1);
  EXPECT_EQ(os.errorOutput,
            "quoteprep: KV9LOGON.DAT could not be opened (error 53); there is no such file; make "
            "it: quoteprep --import FILE; nothing changed\n");
  EXPECT_EQ(contentOf(kQuote), sampleSource());
  EXPECT_FALSE(exists(kWork));
}

// A FUSE client that still names, and reads from its cache, the file a
// replace took away a moment ago (its old text kept as "KEPT") until the
// name is looked at afresh, which its server answers.
class CachedGoneFile final : public rt::PlatformWrapper {
 public:
  using rt::PlatformWrapper::PlatformWrapper;
  int open(const std::string& path, rt::FileAccess access, int& fd) override {
    return rt::PlatformWrapper::open(cached_ && path == kQuote ? "KEPT" : path, access, fd);
  }
  void lookAfresh(const std::string& path) override {
    if (path == kQuote) cached_ = false;
  }

 private:
  bool cached_ = true;
};

TEST_F(QuoteprepTest, AGoneFileAClientStillReadsIsLookedPastBeforeTheFirstOpen) {
  freshFiles(sampleSource(), std::nullopt);
  writeFile("KEPT", "the text before, line one\r\n");
  rt::TestPlatform os;
  CachedGoneFile network(os);
  EXPECT_EQ(exitCodeOn(network), 0) << os.errorOutput;
  EXPECT_EQ(contentOf(kQuote), quoteFile(sampleLines()));
  EXPECT_FALSE(exists(kWork));
  std::filesystem::remove("KEPT");
}

// A client whose status of the quote file, from the second open on, is
// another than the first open's for the file itself (GlusterFS showed the
// file it had renamed into place with a change time 11 ms behind): behind
// is a cache's lag and the run goes on; ahead is a change, and it stops.
class StatusAtSecondOpen final : public rt::PlatformWrapper {
 public:
  StatusAtSecondOpen(rt::Platform& target, std::int64_t shift)
      : rt::PlatformWrapper(target), shift_(shift) {}
  int open(const std::string& path, rt::FileAccess access, int& fd) override {
    const int rc = rt::PlatformWrapper::open(path, access, fd);
    if (rc == 0 && path == kQuote && ++opens_ == 2) second_ = fd;
    return rc;
  }
  // From the second open on, every look at the file shows it so, by its
  // descriptor and by its name.
  int fileInfo(int fd, rt::FileInfo& info) override {
    const int rc = rt::PlatformWrapper::fileInfo(fd, info);
    if (rc == 0 && fd == second_) info.changed += shift_;
    return rc;
  }
  int fileInfoAt(const std::string& path, rt::FileInfo& info) override {
    const int rc = rt::PlatformWrapper::fileInfoAt(path, info);
    if (rc == 0 && path == kQuote && second_ >= 0) info.changed += shift_;
    return rc;
  }
  int close(int fd) override {
    if (fd == second_) second_ = -1;
    return rt::PlatformWrapper::close(fd);
  }

 private:
  std::int64_t shift_;
  int opens_ = 0;
  int second_ = -1;
};

TEST_F(QuoteprepTest, AStatusBehindTheFirstOpensIsACachesLagAndOneAheadAChange) {
  constexpr std::int64_t kMilliseconds = 1'000'000;
  for (const std::int64_t shift : {-11 * kMilliseconds, 11 * kMilliseconds}) {
    SCOPED_TRACE(shift);
    freshFiles(sampleSource(), std::nullopt);
    rt::TestPlatform os;
    StatusAtSecondOpen client(os, shift);
    const int exitCode = exitCodeOn(client);
    if (shift < 0) {
      EXPECT_EQ(exitCode, 0) << os.errorOutput;
      EXPECT_EQ(contentOf(kQuote), quoteFile(sampleLines()));
    } else {
      EXPECT_EQ(exitCode, 1);
      EXPECT_NE(os.errorOutput.find("was replaced as this one began"), std::string::npos)
          << os.errorOutput;
      EXPECT_EQ(contentOf(kQuote), sampleSource());
    }
    EXPECT_FALSE(exists(kWork));
  }
}

// A FUSE client that noted the work file's name as free a moment before
// another host's run, killed since, made it: the first look finds no
// leftover, the create meets the name, and the leftover, judged once more,
// goes.
class NameFreeInTheCache final : public rt::PlatformWrapper {
 public:
  using rt::PlatformWrapper::PlatformWrapper;
  int pathInfo(const std::string& path, rt::PathInfo& info) override {
    if (path == kWork && !created_) {
      info = {};
      return 0;
    }
    return rt::PlatformWrapper::pathInfo(path, info);
  }
  int createPrivate(const std::string& path, int& fd) override {
    created_ = true;
    return rt::PlatformWrapper::createPrivate(path, fd);
  }

 private:
  bool created_ = false;
};

TEST_F(QuoteprepTest, ALeftoverACachedLookMissedIsJudgedWhenTheCreateMeetsIt) {
  freshFiles(sampleSource(), "a killed run's first lines");
  rt::TestPlatform os;
  NameFreeInTheCache cached(os);
  const int exitCode = exitCodeOn(cached);
  EXPECT_EQ(exitCode, 0) << os.errorOutput;
  EXPECT_FALSE(exists(kWork));
}

// The same missed name, a live run's work file: judged once more, it is
// renamed into place while watched (here on a local disk, no lock taken on
// the other host). This run stops as that one made it just now, and that
// one's file stays.
TEST_F(QuoteprepTest, ALiveRunsWorkFileACachedLookMissedStopsThisRun) {
  freshFiles(sampleSource(), kTheirs);
  rt::TestPlatform os;
  NameFreeInTheCache cached(os);
  os.onPause = [] { ASSERT_EQ(std::rename(kWork.c_str(), kQuote.c_str()), 0); };
  const int exitCode = exitCodeOn(cached);
  os.onPause = {};
  EXPECT_EQ(exitCode, 1);
  EXPECT_EQ(os.errorOutput,
            "quoteprep: KV9LOGON.TEM could not be created: another quoteprep made it just now "
            "(error 58); KV9LOGON.DAT unchanged; no work file made\n");
  EXPECT_EQ(contentOf(kQuote), kTheirs);
  EXPECT_FALSE(exists(kWork));
}
}  // namespace
}  // namespace quoteprep
