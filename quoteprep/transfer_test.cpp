#include "quoteprep/transfer.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "quoteprep/compose.h"
#include "quoteprep/import_cases.h"
#include "quoteprep/printable.h"
#include "runtime/quote_layout.h"
#include "runtime/testing/allocation.h"
#include "runtime/testing/names_only_platform.h"
#include "runtime/testing/platform_wrapper.h"
#include "runtime/testing/test_platform.h"
#include "runtime/testing/test_support.h"
#include "runtime/utf8.h"

namespace quoteprep {
namespace {

using cases::recordsOf;
using rt::test::contentOf;
using rt::test::readFile;
using rt::test::writeFile;

const std::string kQuote = rt::quote_layout::kQuoteFile;
const std::string kWork = rt::quote_layout::kWorkFile;
const std::string kOld = recordsOf({"an old quotation", "its second line"});

// The exit code starts at -1, which no case here expects, so a run that never exits cannot pass
// for one that did.
struct Ended {
  int exitCode = -1;
  std::string output;
  std::string errors;
};

// Only rt::ProcessExit is caught; any other exception goes on to the test framework and fails the
// test. The texts are taken from the platform after the exit, and they are all it has gathered, so
// each run needs a platform of its own.
template <typename Body>
Ended runToExit(rt::TestPlatform& os, Body body) {
  Ended run;
  try {
    body();
    ADD_FAILURE() << "the program did not end";
  } catch (const rt::ProcessExit& exit) {
    run.exitCode = exit.code;
  }
  run.output = os.output;
  run.errors = os.errorOutput;
  return run;
}

Ended importFrom(const std::string& file, rt::TestPlatform& os) {
  return runToExit(os, [&] { importQuotes(os, file); });
}

class TransferTest : public rt::test::InTempDir {
 protected:
  // Removes what is in the current directory, so it may be called only where InTempDir has made
  // that a temporary one. A directory that is not empty would make remove throw.
  static void clear() {
    for (const std::string& name : rt::test::namesIn(".")) std::filesystem::remove(name);
  }
};

// A first import's summary also says the new file is private, and how to share it.
std::string summaryOf(const std::string& summary, bool fresh) {
  if (!fresh || summary.empty()) return summary;
  return summary.substr(0, summary.size() - 1) +
         "; the new file may be read by you alone: to let every user's quoteshow read it, chmod "
         "a+r KV9LOGON.DAT\n";
}

// The shared table of texts, each into a directory with a quote file and
// into one without: the records, or the problems and nothing changed.
TEST_F(TransferTest, EachTextOfTheTableImportsOrStopsWithItsProblems) {
  for (const cases::ImportCase& c : cases::importCases()) {
    for (const bool fresh : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (fresh ? ", no quote file yet" : ""));
      clear();
      writeFile(cases::kImported, c.text);
      if (!fresh) writeFile(kQuote, kOld);
      rt::TestPlatform os;
      const Ended run =
          runToExit(os, [&] { importQuotes(os, cases::kImported, {.skipUnfit = c.skipUnfit}); });
      const bool imports = c.errors.empty();
      EXPECT_EQ(run.exitCode, imports ? 0 : 1);
      EXPECT_EQ(run.errors, imports ? c.notes : c.errors);
      EXPECT_EQ(run.output, summaryOf(c.summary, fresh));
      const std::optional<std::string> before =
          fresh ? std::nullopt : std::optional<std::string>(kOld);
      EXPECT_EQ(contentOf(kQuote), imports ? recordsOf(c.lines) : before);
      EXPECT_FALSE(std::filesystem::exists(kWork));
      EXPECT_EQ(readFile(cases::kImported), c.text);
    }
  }
}

// The pass takes its text in pieces of any size: a character, a CR LF or
// an overstrike cut between two pieces gives what the whole text gives.
TEST(Transfer, TheTextInPiecesOfAnySizeGivesWhatTheWholeGives) {
  struct Kept : RecordSink {
    std::string records;
    void write(std::string_view r) override { records += r; }
  };
  for (const cases::ImportCase& c : cases::importCases()) {
    SCOPED_TRACE(c.name);
    const ImportSettings settings{.skipUnfit = c.skipUnfit};
    const Imported whole = importText(c.text, settings);
    for (const std::size_t piece :
         {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{7}}) {
      Kept kept;
      TextImport pass(settings, kept);
      for (std::size_t at = 0; at < c.text.size(); at += piece) {
        ASSERT_TRUE(pass.feed(std::string_view(c.text).substr(at, piece)));
      }
      const Imported& split = pass.finish();
      EXPECT_EQ(whole.problemCount == 0 ? kept.records : "", whole.records) << piece;
      EXPECT_EQ(split.problemCount, whole.problemCount) << piece;
      ASSERT_EQ(split.problems.size(), whole.problems.size()) << piece;
      for (std::size_t i = 0; i < split.problems.size(); ++i) {
        EXPECT_EQ(problemLine("f", split.problems[i]), problemLine("f", whole.problems[i]));
      }
      EXPECT_EQ(split.gapCount, whole.gapCount);
      EXPECT_EQ(split.shown, whole.shown);
      EXPECT_EQ(split.keptOut, whole.keptOut);
    }
  }
}

// Every line makes a record of 81 bytes: where they would pass 2 GiB, more
// than quoteshow reads, the pass stops there, also when a problem already
// keeps them from being written, and reads no further.
// A two-byte character after a plain one is looked up by a shorter way
// than one that starts a line: each gives the same either way, alone,
// before a combining mark and before a plain letter.
TEST(Transfer, ATwoByteCharacterGivesTheSameAfterAPlainOne) {
  for (char32_t point = 0x80; point < 0x800; ++point) {
    if (compose::isMark(point)) continue;  // after a letter it marks that letter
    std::string written;
    rt::utf8::append(written, point);
    for (const std::string after : {"", "\u0301", "z"}) {
      SCOPED_TRACE(static_cast<unsigned>(point));
      SCOPED_TRACE(after);
      std::string line = written;
      line += after;
      line += '\n';
      const Imported first = importText(line);
      const Imported later = importText('x' + line);
      ASSERT_EQ(later.problemCount, first.problemCount);
      for (std::size_t i = 0; i < first.problems.size(); ++i) {
        EXPECT_EQ(later.problems[i].what, first.problems[i].what);
        EXPECT_EQ(later.problems[i].column, first.problems[i].column + 1);
      }
      if (first.problemCount == 0) {
        EXPECT_EQ(later.records.substr(1, 78), first.records.substr(0, 78));
      }
    }
  }
}

TEST(Transfer, APassThatWouldMakeAQuoteFileOver2GiBStopsThere) {
  constexpr std::uint64_t kMostLines = 0x7FFFFFFF / 81;
  std::string text = "\u20AC\n";
  text.append(kMostLines + 10, '\n');
  const Imported imported = importText(text);
  EXPECT_TRUE(imported.tooLarge);
  EXPECT_EQ(imported.lines, kMostLines + 1);
  EXPECT_TRUE(imported.records.empty());
  text.resize(kMostLines);
  EXPECT_FALSE(importText(text).tooLarge);
}

// The draw reaches no record past line 32000: a quotation there is never
// shown, and the summary counts it apart, in either form.
TEST(Transfer, QuotationsPastLine32000AreCountedApart) {
  std::string pairs;
  std::string fortune;
  for (int i = 0; i < 16002; ++i) {
    pairs += "first\nsecond\n";
    fortune += "first\nsecond\n%\n";
  }
  for (const std::string& text : {pairs, fortune}) {
    const Imported imported = importText(text);
    EXPECT_EQ(imported.shown, 16000U);
    EXPECT_EQ(imported.beyond, 2U);
    EXPECT_EQ(imported.written, 32004U);
  }
}

// The import writes its records in large writes, not two a line: a network
// file system makes each write a round trip.
TEST_F(TransferTest, TheImportWritesItsRecordsInLargeWrites) {
  std::string text;
  for (int i = 0; i < 30000; ++i) text += "quotation line " + std::to_string(i) + "\n";
  writeFile(cases::kImported, text);
  writeFile(kQuote, kOld);
  // Each write's disk write is started at once, so it goes on beside the
  // pass rather than all at the sync.
  struct Started : rt::PlatformWrapper {
    using rt::PlatformWrapper::PlatformWrapper;
    void startWriteback(int fd) override {
      ++started;
      rt::PlatformWrapper::startWriteback(fd);
    }
    int started = 0;
  };
  rt::TestPlatform target;
  Started os(target);
  const Ended run = runToExit(target, [&] { importQuotes(os, cases::kImported); });
  ASSERT_EQ(run.exitCode, 0) << run.errors;
  EXPECT_EQ(readFile(kQuote).size(), 30000U * 81);
  const auto writes = std::count(target.operationLog.begin(), target.operationLog.end(), "write");
  EXPECT_LE(writes, 3);
  EXPECT_EQ(os.started, writes);
}

// Where looks go by name (sshfs), another host's run that puts its file in
// place after this import first opened the quote file, and before it made
// its work file, leaves a file that looks the same (here of one size): what
// it holds tells, and the import, which would write over it, stops.
TEST_F(TransferTest, AnImportStopsWhereAnotherRunsFileLooksLikeTheOneFirstOpened) {
  const std::string theirs = recordsOf({"another run's quotation", "its second lines"});
  ASSERT_EQ(theirs.size(), kOld.size());
  writeFile(cases::kImported, "ours\nand its partner\n");
  writeFile(kQuote, kOld);
  rt::TestPlatform target;
  rt::NamesOnlyPlatform os(target);
  os.beforeCreate = [&] {
    writeFile("NEW", theirs);
    ASSERT_EQ(std::rename("NEW", kQuote.c_str()), 0);
  };
  const Ended run = runToExit(target, [&] { importQuotes(os, cases::kImported); });
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.errors,
            "quoteprep: KV9LOGON.DAT was replaced as this one began, by another quoteprep or "
            "program, or before it and seen late by this host (error 75); KV9LOGON.DAT "
            "left as it now is; KV9LOGON.TEM removed\n");
  EXPECT_EQ(readFile(kQuote), theirs);
  EXPECT_FALSE(std::filesystem::exists(kWork));
}

// A text that another program writes to while it is read: never read past
// the length it had at the open, and refused, nothing changed.
TEST_F(TransferTest, ATextThatGrowsWhileItIsReadIsRefused) {
  class Growing : public rt::PlatformWrapper {
   public:
    using PlatformWrapper::PlatformWrapper;
    int read(int fd, unsigned char* buffer, std::size_t count, std::size_t& got) override {
      const int rc = PlatformWrapper::read(fd, buffer, count, got);
      if (!grown) {
        grown = true;
        std::ofstream(cases::kImported, std::ios::app) << "a line added\nand its partner\n";
      }
      return rc;
    }
    bool grown = false;
  };
  writeFile(cases::kImported, "one\ntwo\n");
  writeFile(kQuote, kOld);
  rt::TestPlatform target;
  Growing os(target);
  const Ended run = runToExit(target, [&] { importQuotes(os, cases::kImported); });
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.errors,
            "quoteprep: quotes.txt was changed by another program while it was read: import it "
            "again once it is written; nothing changed\n");
  EXPECT_EQ(readFile(kQuote), kOld);
  EXPECT_FALSE(std::filesystem::exists(kWork));
}

// Records that hold every byte value, five spaces first, nothing but
// spaces, trailing spaces before a byte 0 or 255, a lone % (a fortune
// collection's separator, had it no space after it): export then import gives
// them back byte for byte, and the text shows every byte as a character.
TEST(Transfer, ExportThenImportGivesEveryRecordBack) {
  std::vector<std::string> lines;
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  for (std::size_t at = 0; at < all.size(); at += 79) lines.push_back(all.substr(at, 79));
  for (int b = 255; b >= 0; b -= 3) lines.push_back(std::string(78, ' ') + static_cast<char>(b));
  lines.insert(lines.end(),
               {"     hidden quotation", "", std::string(79, ' '), std::string(5, ' ') + '\t' + "x",
                std::string("\0  \0", 4), "\xFF   \xFF", "\t\tTABs first, as bytes", "%", "%"});
  const std::string records = recordsOf(lines);
  const std::string text = exportText(records);
  const Imported back = importText(text);
  EXPECT_EQ(back.problemCount, 0U) << (back.problems.empty() ? "" : back.problems[0].what);
  EXPECT_EQ(back.records, records);
  EXPECT_EQ(back.lines, lines.size());
  // Only LF ends a line, and every character is one a person sees.
  for (std::size_t i = 0; i < text.size();) {
    const rt::utf8::Decoded d = rt::utf8::decodeAt(text, i);
    ASSERT_NE(d.length, 0U) << "at byte " << i;
    EXPECT_TRUE(d.point == '\n' || printable(d.point)) << codePointName(d.point);
    i += d.length;
  }
}

TEST(Transfer, ExportDropsTrailingSpacesAndShowsEachByteAsItsGlyph) {
  // The string that starts with byte 0 needs its length given, as a plain literal would end there.
  // In the last case TAB, CR, LF, 0x1A and 0x1B are text bytes of one record, so they come out as
  // glyphs and do not break the line.
  const struct {
    std::string record;
    std::string line;
  } cases[] = {
      {"Caf\x82 \x01\x7F", "Caf\u00E9 \u263A\u2302"},
      {std::string(79, ' '), ""},
      {std::string("\0", 1), "\u2400"},
      {"  two spaces first", "  two spaces first"},
      {"\t\r\n\x1a\x1b", "\u25CB\u266A\u25D9\u2192\u2190"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(exportText(recordsOf({c.record})), c.line + "\n");
  }
}

TEST(Transfer, OnlyWholeRecordsAreInThePreparedLayout) {
  const std::string two = recordsOf({"a", "b"});
  EXPECT_TRUE(inPreparedLayout(""));
  EXPECT_TRUE(inPreparedLayout(two));
  // Two records are 162 bytes; at 161 the last LF is gone.
  EXPECT_FALSE(inPreparedLayout(two.substr(0, 161)));
  EXPECT_FALSE(inPreparedLayout("a\r\nb\r\n"));
  std::string lfOnly = two;
  // Text takes indexes 0 to 78, so 79 is the first record's CR. The length stays 162, and only a
  // look at the line end itself can refuse this.
  lfOnly[79] = ' ';
  EXPECT_FALSE(inPreparedLayout(lfOnly));
}

TEST_F(TransferTest, ExportWritesTheTextOrRefusesAFileNotPrepared) {
  const struct {
    const char* what;
    std::optional<std::string> quote;
    int exitCode;
    std::string output;
    std::string errors;
  } cases[] = {
      {"prepared", recordsOf({"Caf\x82", "two"}), 0, "Caf\u00E9\ntwo\n", ""},
      {"empty", "", 0, "", ""},
      {"not prepared", "Fall seven times,\r\nstand up eight.\r\n", 1, "",
       "quoteprep: KV9LOGON.DAT is not in the prepared layout (lines of 79 characters, each "
       "ended by CR LF), so it is no record file to export; prepare it first: quoteprep\n"},
      {"missing", std::nullopt, 1, "",
       "quoteprep: KV9LOGON.DAT could not be read (error 53); there is no such file; make it: "
       "quoteprep --import FILE\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    clear();
    if (c.quote) writeFile(kQuote, *c.quote);
    rt::TestPlatform os;
    const Ended run = runToExit(os, [&] { exportQuotes(os); });
    EXPECT_EQ(run.exitCode, c.exitCode);
    EXPECT_EQ(run.output, c.output);
    EXPECT_EQ(run.errors, c.errors);
    EXPECT_EQ(contentOf(kQuote), c.quote);
  }
}

// Lines of every byte value, over and over: a quote file of `count` records.
std::string manyRecords(std::size_t count) {
  std::vector<std::string> lines;
  std::string line;
  for (std::size_t i = 0; i < count; ++i) {
    line.assign(i % 80, static_cast<char>(i % 256));
    lines.push_back(line);
  }
  return recordsOf(lines);
}

// The standard output of an export checked piece by piece against the
// text it should get, without keeping it; the write numbered `failAt`
// refused with `refusal`, and from the write numbered `changeAt` on every
// read of the quote file as if another program had changed it.
struct StreamedExport : rt::PlatformWrapper {
  StreamedExport(rt::Platform& target, std::string want)
      : rt::PlatformWrapper(target), expected(std::move(want)) {}
  int writeOutputChecked(const char* data, std::size_t count) override {
    ++writes;
    if (writes == failAt) return refusal;
    same = same && expected.compare(at, count, data, count) == 0;
    at += count;
    return 0;
  }
  int read(int fd, unsigned char* buffer, std::size_t count, std::size_t& got) override {
    if (grow) {
      grow = false;
      std::ofstream(kQuote, std::ios::app) << recordsOf({"appended"});
    }
    const int rc = rt::PlatformWrapper::read(fd, buffer, count, got);
    if (writes >= changeAt && got != 0) buffer[got - 1] = 'x';  // an LF no more
    return rc;
  }
  int fileInfo(int fd, rt::FileInfo& info) override {
    const int rc = rt::PlatformWrapper::fileInfo(fd, info);
    if (writes >= touchAt) ++info.changed;
    return rc;
  }
  std::string expected;
  std::size_t at = 0;  // how much of it came
  bool same = true;
  int writes = 0;
  int failAt = 0;
  int refusal = 0;
  int changeAt = 1 << 30;
  int touchAt = 1 << 30;  // from this write on, the file's status says it changed
  bool grow = false;      // a record appended to the file at the first read
};

// An export holds a few blocks, whatever the quote file's length (here
// 8 MB), and writes the text as it goes.
TEST_F(TransferTest, ExportHoldsAFewBlocksWhateverTheFileLength) {
  const std::string records = manyRecords(100000);
  writeFile(kQuote, records);
  rt::TestPlatform target;
  StreamedExport os(target, exportText(records));
  rt::test::largestAllocation = 0;
  rt::test::countAllocations = true;
  const Ended run = runToExit(target, [&] { exportQuotes(os); });
  rt::test::countAllocations = false;
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.errors, "");
  EXPECT_TRUE(os.same);
  EXPECT_EQ(os.at, os.expected.size());
  EXPECT_GT(os.writes, 1);
  EXPECT_LT(rt::test::largestAllocation, std::size_t{2} << 20U);
}

// What stops an export part way says so, and that what was written is not
// the quote file; a file that grows is read to the length it had when it
// was opened; a file that is not all records past its first block writes
// nothing.
TEST_F(TransferTest, AnExportStoppedPartWaySaysWhatWasWrittenIsNotTheWhole) {
  const std::string records = manyRecords(20000);
  constexpr int kNever = 1 << 30;
  const std::string kChanged =
      "quoteprep: KV9LOGON.DAT was changed by another program while it was exported; what was "
      "written is not the whole quote file: export it again\n";
  const struct {
    const char* what;
    std::string quote;
    int failAt;
    int changeAt;
    int touchAt;
    bool grow;
    std::string errors;
  } cases[] = {
      {"the second write refused", records, 2, kNever, kNever, false,
       "quoteprep: the text could not all be written to the standard output (error 61); the "
       "disk is full; what it got is not the whole quote file\n"},
      {"its records broken after the first write", records, 0, 1, kNever, false, kChanged},
      {"its status changed after the first write", records, 0, kNever, 1, false, kChanged},
      {"grown after it was opened", records, 0, kNever, kNever, true, kChanged},
      {"not prepared past its first block", records + "x", 0, kNever, kNever, false,
       "quoteprep: KV9LOGON.DAT is not in the prepared layout (lines of 79 characters, each "
       "ended by CR LF), so it is no record file to export; prepare it first: quoteprep\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    writeFile(kQuote, c.quote);
    rt::TestPlatform target;
    StreamedExport os(target, exportText(records));
    os.failAt = c.failAt;
    os.refusal = ENOSPC;
    os.changeAt = c.changeAt;
    os.touchAt = c.touchAt;
    os.grow = c.grow;
    const Ended run = runToExit(target, [&] { exportQuotes(os); });
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.errors, c.errors);
    EXPECT_TRUE(os.same);
    EXPECT_LT(os.at, os.expected.size());
  }
}

// A work file with data and no quote file may be the only copy a stopped
// run of an older quoteprep left: the import leaves both as they are.
TEST_F(TransferTest, ImportKeepsAWorkFileThatMayBeTheOnlyCopyAndGoesOn) {
  // What a stopped first import leaves, perhaps part of a text: never put
  // in place, nor removed, and no stop for it either.
  writeFile(cases::kImported, "one\ntwo\n");
  const std::string copy = recordsOf({"the only copy", "of these"});
  writeFile(kWork, copy);
  rt::TestPlatform os;
  const Ended run = importFrom(cases::kImported, os);
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.errors.substr(0, run.errors.find('\n') + 1),
            "quoteprep: KV9LOGON.TEM, the work file of a run that stopped, held data beside an "
            "empty or missing KV9LOGON.DAT: kept as KV9LOGON.OLD, which may be incomplete; it is "
            "no quote file to put in place: import the text again\n");
  EXPECT_EQ(readFile(kQuote), recordsOf({"one", "two"}));
  EXPECT_EQ(readFile("KV9LOGON.OLD"), copy);
  EXPECT_FALSE(std::filesystem::exists(kWork));
}

// The import goes the normaliser's way: a failing replace leaves the quote
// file as it was and says so in one line.
TEST_F(TransferTest, AStoppedReplaceLeavesTheQuoteFileAndSaysWhere) {
  const struct {
    const char* what;
    const char* call;
    int errnoValue;
    std::string errors;
  } cases[] = {
      {"the work file cannot be written", "write", ENOSPC,
       "quoteprep: KV9LOGON.TEM could not be written (error 61); the disk is full; KV9LOGON.DAT "
       "unchanged; "
       "KV9LOGON.TEM holds the 0 lines written and perhaps part of the next\n"},
      {"the replace is refused", "exchange", EACCES,
       "quoteprep: KV9LOGON.DAT could not be replaced (error 75); KV9LOGON.DAT unchanged; "
       "KV9LOGON.TEM holds the 2 lines written\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    clear();
    writeFile(cases::kImported, "one\ntwo\n");
    writeFile(kQuote, kOld);
    rt::TestPlatform clean;
    (void)importFrom(cases::kImported, clean);
    const std::vector<std::string>& log = clean.operationLog;
    const auto nth = std::find(log.begin(), log.end(), c.call);
    ASSERT_NE(nth, log.end());
    clear();
    writeFile(cases::kImported, "one\ntwo\n");
    writeFile(kQuote, kOld);
    rt::TestPlatform os;
    os.failOperation(static_cast<std::uint64_t>(nth - log.begin() + 1), c.errnoValue);
    const Ended run = importFrom(cases::kImported, os);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.errors, c.errors);
    EXPECT_EQ(run.output, "");
    EXPECT_EQ(readFile(kQuote), kOld);
  }
}

TEST(Printable, NamesWhatCouldActOnATerminalOrHideWhatFollows) {
  for (const char32_t shown :
       {U'a', U'~', U'\u00E9', U'\u00A0', U'\u2500', U'\u6F22', U'\U0001F642', U'\u0301'}) {
    EXPECT_TRUE(printable(shown)) << codePointName(shown);
  }
  // Besides control characters these are invisible format characters, line separators, a private
  // use character and code points with no character assigned.
  for (const char32_t hidden : {U'\u0000', U'\u001B', U'\u007F', U'\u0085', U'\u00AD', U'\u061C',
                                U'\u180E', U'\u200B', U'\u202E', U'\u2066', U'\u2028', U'\uFEFF',
                                U'\uE000', U'\u0378', U'\U000E0001', U'\U0010FFFF'}) {
    EXPECT_FALSE(printable(hidden)) << codePointName(hidden);
  }
  // The LF and the accented letter stay, while U+202E and ESC become their code point names. Byte
  // 0xFF is no UTF-8, so it is shown as a byte. The "[2J" stays as plain text once its ESC is
  // gone.
  EXPECT_EQ(escaped("a\u202Eb\x1b[2J\nc\xFF\u00E9"), "aU+202EbU+001B[2J\nc\\xFF\u00E9");
}

}  // namespace
}  // namespace quoteprep
