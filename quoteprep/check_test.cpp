#include "quoteprep/check.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "quoteprep/check_cases.h"
#include "runtime/quote_layout.h"
#include "runtime/testing/platform_wrapper.h"
#include "runtime/testing/test_platform.h"
#include "runtime/testing/test_support.h"

namespace quoteprep {
namespace {

using rt::test::exists;
using rt::test::readFile;
using rt::test::writeFile;

const std::string kQuote = rt::quote_layout::kQuoteFile;
const std::string kHeading = rt::quote_layout::kHeadingFile;
const std::string kWork = rt::quote_layout::kWorkFile;

// The result is compared with a sorted list, so it has to come back in sorted order.
std::vector<std::string> namesHere() {
  return rt::test::namesIn(".");
}

// The tests create and delete files by bare name, so they must run in the directory this fixture
// provides and not where the test program was started.
class CheckTest : public rt::test::InTempDir {};

TEST_F(CheckTest, ReportsEachFindingWithItsLineAndChangesNothing) {
  for (const cases::CheckCase& c : cases::checkCases()) {
    SCOPED_TRACE(c.name);
    // A work file or heading left by the case before would add a finding to this one.
    for (const std::string& name : namesHere()) std::filesystem::remove(name);
    writeFile(kQuote, c.file);
    // Collects the names written for this case; the directory must hold just these after the
    // check.
    std::vector<std::string> names{kQuote};
    if (c.heading) {
      writeFile(kHeading, *c.heading);
      names.push_back(kHeading);
    }
    if (c.work) {
      writeFile(kWork, *c.work);
      names.push_back(kWork);
    }
    // The names were added as quote, heading, work, but KV9LOGON.TEM sorts before KV9QUOTE.DAT.
    std::sort(names.begin(), names.end());
    // A new platform for each case, so that output and log start empty.
    rt::TestPlatform os;
    EXPECT_EQ(checkQuoteFile(os), c.status);
    EXPECT_EQ(os.output, c.report);
    EXPECT_EQ(os.errorOutput, "");
    EXPECT_EQ(readFile(kQuote), c.file);
    if (c.work) {
      EXPECT_EQ(readFile(kWork), *c.work);
    }
    EXPECT_EQ(namesHere(), names);
    // A list of the calls allowed, not of those forbidden: a new kind of call in the check fails
    // here until someone adds it on purpose. This also catches a write that is undone before the
    // check ends, which the comparisons above would miss.
    for (const std::string& call : os.operationLog) {
      EXPECT_TRUE(call == "open" || call == "read" || call == "readAt" || call == "size" ||
                  call == "fileInfo" || call == "close" || call == "pathInfo")
          << call;
    }
  }
}

TEST_F(CheckTest, AFileThatCannotBeReadIsAComplaintAndStatus2) {
  struct Case {
    const char* what;
    bool directory;
    std::uint64_t failingCall;  // 0: none
    std::string complaint;
    std::string work{};  // KV9LOGON.TEM, when not empty
  };
  const std::string file = "first\r\nsecond\r\n" + std::string(300, 'x') + "\r\n";
  const Case cases[] = {
      {"missing", false, 0,
       "quoteprep: KV9LOGON.DAT could not be read (error 53); there is no such file; make it: "
       "quoteprep --import FILE\n"},
      {"a directory", true, 0,
       "quoteprep: KV9LOGON.DAT could not be read (error 75); it is a directory, not a regular "
       "file\n"},
      {"the open refused", false, 1,
       "quoteprep: KV9LOGON.DAT could not be read (error 75); access denied\n"},
      // open, size, then reads of 128 bytes: the third read is in line 3.
      {"a read fails", false, 5,
       "quoteprep: KV9LOGON.DAT could not be read after line 2 (error 72); the disk failed to "
       "read or write\n"},
      // open, size, three reads, close, then the open of what follows the lines.
      {"the read of what follows the lines fails", false, 8,
       "quoteprep: KV9LOGON.DAT could not be read after line 4 (error 72); the disk failed to "
       "read or write\n"},
      // What a first import stopped part way leaves: never to be put in
      // place.
      {"missing, with a work file that holds data", false, 0,
       "quoteprep: KV9LOGON.DAT could not be read (error 53); there is no such file; "
       "KV9LOGON.TEM holds 8 bytes, perhaps only a part of a text: the next import keeps it as "
       "KV9LOGON.OLD; import the text again: quoteprep --import FILE\n",
       "a\r\nb\r\n\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(kQuote);
    std::filesystem::remove(kWork);
    if (!c.work.empty()) writeFile(kWork, c.work);
    if (c.directory) {
      std::filesystem::create_directory(kQuote);
    } else if (c.failingCall != 0) {
      writeFile(kQuote, file);
    }
    rt::TestPlatform os;
    if (c.failingCall != 0) os.failOperation(c.failingCall, c.failingCall == 1 ? EACCES : EIO);
    EXPECT_EQ(checkQuoteFile(os), kCannotCheck);
    EXPECT_EQ(os.errorOutput, c.complaint);
    // No summary: the check did not get through the file.
    EXPECT_EQ(os.output.find("lines,"), std::string::npos) << os.output;
    EXPECT_EQ(exists(kWork), !c.work.empty());
    EXPECT_EQ(exists(kQuote), c.directory || c.failingCall != 0);
  }
}

TEST_F(CheckTest, ALargeReportIsWrittenAsItGrowsAndGivesItsStatus) {
  std::string file;
  for (int i = 0; i < 2000; ++i) file += "\tline " + std::to_string(i) + "\r\n";
  writeFile(kQuote, file);
  writeFile(kHeading, cases::kHeading);
  rt::TestPlatform os;
  EXPECT_EQ(checkQuoteFile(os), kFound);
  // A finding a line, the note on the layout and the summary.
  EXPECT_EQ(std::count(os.output.begin(), os.output.end(), '\n'), 2002);
  EXPECT_TRUE(
      os.output.ends_with("2000 lines, 2000 findings (see WRITING A QUOTE FILE in "
                          "quoteprep(1))\n"));
}

// Lines the draw never reaches are reported once, as a range, and not
// again for their pairs.
// A platform that refuses quoteshow's open for writing, as a file of the
// user's own that may not be written is refused (root, who ignores modes,
// could not make one).
class OwnFileReadOnly : public rt::PlatformWrapper {
 public:
  explicit OwnFileReadOnly(rt::Platform& target) : PlatformWrapper(target) {}
  int open(const std::string& path, rt::FileAccess access, int& fd) override {
    if (access == rt::FileAccess::ReadRecords) return EACCES;
    return PlatformWrapper::open(path, access, fd);
  }
};

// quoteshow shows error 75 for such a file: the check says so, with the fix.
TEST_F(CheckTest, AQuoteFileQuoteshowMayNotOpenIsAFinding) {
  writeFile(kQuote, cases::prepared("Fall seven times,") + cases::prepared("stand up eight."));
  writeFile(kHeading, cases::kHeading);
  rt::TestPlatform real;
  OwnFileReadOnly os(real);
  EXPECT_EQ(checkQuoteFile(os), kFound);
  EXPECT_EQ(real.output,
            cases::found("",
                         "quoteshow could not open it (error 75); it is read-only, and quoteshow "
                         "refuses a quote file of the user's own that it may not write (chmod u+w "
                         "KV9LOGON.DAT mends it)") +
                cases::findings("2 lines, 1 finding"));
}

// Lines the draw never reaches are reported once, as a range, and not
// again for their pairs.
TEST(QuoteCheck, NoPairFindingsBeyondLine32000) {
  QuoteCheck check;
  // Fills the reach of the draw exactly, so the next line added is 32001.
  for (int i = 0; i < 32000; ++i) check.addLine("x");
  (void)check.takeReport();
  check.addLine("     five spaces, but beyond the draw");
  check.addLine("\tand a TAB");
  check.addLine("     and a last line alone");
  check.finish();
  EXPECT_EQ(check.takeReport(),
            cases::found("32002",
                         "TAB at byte 1: not expanded, it shows as \u25CB and counts "
                         "as one of the 79 bytes" +
                             cases::kTabFix) +
                cases::found("32001",
                             "lines 32001 to 32003 lie beyond line 32000, the last that the "
                             "draw reaches: they are never shown; move them to a quote file "
                             "of their own") +
                cases::findings("32003 lines, 2 findings"));
}

}  // namespace
}  // namespace quoteprep
