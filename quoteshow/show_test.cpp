#include "quoteshow/show.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/testing/platform_wrapper.h"
#include "runtime/testing/test_platform.h"
#include "runtime/testing/test_support.h"

namespace quoteshow {
namespace {

using rt::test::numberedLines;
using rt::test::quoteFile;
using rt::test::writeFile;

class ShowTest : public rt::test::InTempDir {
 protected:
  // A whole run to its exit: what it wrote on the standard error.
  std::string errorsOfARun() {
    const rt::test::Outcome out = rt::test::runToExit(os, showQuote);
    EXPECT_EQ(out.exitCode, 0);  // a login never fails on it
    return os.errorOutput;
  }

  rt::TestPlatform os;
};

// After an error report, one line on the standard error says which file
// failed, why, and the error number; a run that shows its quotation says
// nothing there, with or without a heading file.
TEST_F(ShowTest, AReportedErrorIsSaidInWordsOnTheStandardError) {
  const std::string fourLines = quoteFile(numberedLines(4));
  struct Case {
    const char* what;
    std::function<void(rt::TestPlatform&)> setUp;
    const char* errors;
  };
  const std::vector<Case> cases = {
      {"a quotation shown", [&](rt::TestPlatform&) { writeFile("KV9LOGON.DAT", fourLines); }, ""},
      {"one line", [](rt::TestPlatform&) { writeFile("KV9LOGON.DAT", quoteFile({"alone"})); },
       "quoteshow: KV9LOGON.DAT holds fewer than two lines (error 62); a quote file is lines of "
       "79 characters, each ended by CR LF; make it: quoteprep --import FILE\n"},
      {"empty", [](rt::TestPlatform&) { writeFile("KV9LOGON.DAT", ""); },
       "quoteshow: KV9LOGON.DAT is empty (error 62); make it: quoteprep --import FILE\n"},
      {"missing, and so made empty", [](rt::TestPlatform&) {},
       "quoteshow: KV9LOGON.DAT is empty (error 62); make it: quoteprep --import FILE\n"},
      {"LF line ends", [](rt::TestPlatform&) { writeFile("KV9LOGON.DAT", "first\nsecond\n"); },
       "quoteshow: KV9LOGON.DAT holds fewer than two lines (error 62); a quote file is lines of "
       "79 characters, each ended by CR LF; make it: quoteprep --import FILE\n"},
      {"every pair blank",
       [](rt::TestPlatform&) {
         writeFile("KV9LOGON.DAT", quoteFile({"     first", "second", "      third", "fourth"}));
       },
       "quoteshow: KV9LOGON.DAT holds no quotation that can be shown (error 62); every first "
       "line of a pair starts with five spaces\n"},
      {"a FIFO", [](rt::TestPlatform&) { ASSERT_EQ(::mkfifo("KV9LOGON.DAT", 0644), 0); },
       "quoteshow: KV9LOGON.DAT could not be opened (error 75); it is a FIFO, not a regular "
       "file\n"},
      {"a directory", [](rt::TestPlatform&) { ASSERT_EQ(::mkdir("KV9LOGON.DAT", 0755), 0); },
       "quoteshow: KV9LOGON.DAT could not be opened (error 75); it is a directory, not a regular "
       "file\n"},
      {"a link to no file",
       [](rt::TestPlatform&) { ASSERT_EQ(::symlink("nowhere", "KV9LOGON.DAT"), 0); },
       "quoteshow: KV9LOGON.DAT could not be opened (error 75); it is a symbolic link to no "
       "file\n"},
      {"too many open files",
       [&](rt::TestPlatform& p) {
         writeFile("KV9LOGON.DAT", fourLines);
         p.failOperation(1, EMFILE);
       },
       "quoteshow: KV9LOGON.DAT could not be opened (error 67); too many open files\n"},
      {"a record read failing",
       [&](rt::TestPlatform& p) {
         writeFile("KV9LOGON.DAT", fourLines);
         p.failOperation(3, EIO);  // after the open and the length
       },
       "quoteshow: KV9LOGON.DAT could not be read (error 72); the disk failed to read or "
       "write\n"},
      {"2 GiB",
       [](rt::TestPlatform&) {
         writeFile("KV9LOGON.DAT", "");
         ASSERT_EQ(::truncate("KV9LOGON.DAT", std::int64_t{1} << 31U), 0);
       },
       "quoteshow: KV9LOGON.DAT is too large (error 6); a quote file holds less than 2 GiB\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ::unlink("KV9LOGON.DAT");
    ::rmdir("KV9LOGON.DAT");
    os.errorOutput.clear();
    os.output.clear();
    c.setUp(os);
    EXPECT_EQ(errorsOfARun(), c.errors);
    os.failOperation(0, 0);
  }
}

// The heading's failures stay silent: its file only heads the screen.
TEST_F(ShowTest, AHeadingFileThatCannotBeReadSaysNothing) {
  writeFile("KV9LOGON.DAT", quoteFile(numberedLines(4)));
  ASSERT_EQ(::mkfifo("KV9QUOTE.DAT", 0644), 0);
  EXPECT_EQ(errorsOfARun(), "");
  EXPECT_EQ(os.output.substr(0, 3), " \n\n");
}

// The heading file replaced on another host of a network file system: its
// first read says the handle is stale (GlusterFS: ESTALE, or ENOENT for the
// file gone), and the new file is under the name.
class HeadingReplacedOnAnotherHost final : public rt::PlatformWrapper {
 public:
  HeadingReplacedOnAnotherHost(rt::Platform& target, int refusal)
      : rt::PlatformWrapper(target), refusal_(refusal) {}
  int read(int fd, unsigned char* buffer, std::size_t count, std::size_t& got) override {
    if (refusal_ == 0) return target().read(fd, buffer, count, got);
    EXPECT_EQ(std::rename("NEW.DAT", "KV9QUOTE.DAT"), 0);
    return std::exchange(refusal_, 0);
  }

 private:
  int refusal_;
};

TEST_F(ShowTest, AStaleHeadingIsReadAgainFromTheNewFile) {
  writeFile("KV9LOGON.DAT", quoteFile(numberedLines(4)));
  for (const int refusal : {ESTALE, ENOENT}) {
    SCOPED_TRACE(refusal);
    writeFile("KV9QUOTE.DAT", "old heading\r\n");
    writeFile("NEW.DAT", "new heading\r\n");
    os.output.clear();
    HeadingReplacedOnAnotherHost network(os, refusal);
    EXPECT_THROW(rt::runProgram(network, showQuote), rt::ProcessExit);
    EXPECT_EQ(os.output.substr(0, 14), " \nnew heading\n");
    EXPECT_EQ(os.errorOutput, "");
  }
}

}  // namespace
}  // namespace quoteshow
