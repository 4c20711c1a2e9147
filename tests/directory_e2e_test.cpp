// The installed programs in a directory that holds more than plain files:
// links, FIFOs, a lock held by another program, shared file modes. Whatever
// it holds, no quotation is lost, no other file is touched and no run hangs.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/e2e_support.h"

namespace {

using e2e::quoteFile;

const std::string kQuote = "KV9LOGON.DAT";
const std::string kWork = "KV9LOGON.TEM";
const std::string kHeading = "KV9QUOTE.DAT";
const std::vector<std::string> kLines = {"First quotation,", "its second line.",
                                         "Second quotation,", "and its end."};
const std::string kSource =
    "First quotation,\r\nits second line.\r\nSecond quotation,\r\nand its end.\r\n";

class Directory : public e2e::InScratchDir {
 protected:
  [[nodiscard]] e2e::Result prep() const { return e2e::runOnce("quoteprep", dir); }
  // The draw's result does not matter here, so no fixed time: a run that
  // waits for a lock may take seconds.
  [[nodiscard]] e2e::Result show() const { return e2e::runOnce("quoteshow", dir); }

  void symlinkTo(const std::string& target, const std::string& name) const {
    ASSERT_EQ(::symlink(target.c_str(), path(name).c_str()), 0) << std::strerror(errno);
  }
  [[nodiscard]] bool isLink(const std::string& name) const {
    struct stat st = {};
    return ::lstat(path(name).c_str(), &st) == 0 && S_ISLNK(st.st_mode);
  }
  [[nodiscard]] mode_t modeOf(const std::string& name) const {
    struct stat st = {};
    EXPECT_EQ(::stat(path(name).c_str(), &st), 0);
    return st.st_mode & 07777;
  }

  // "Error n at pgm-ctr: LINE" of quoteshow, the line of the first line of
  // the draw holding `raisedAt`.
  static std::string report(int number, const std::string& raisedAt) {
    // Appended, not "\n" + temporary: GCC 12 at -O3 sees a false overlap there.
    std::string text = "\n";
    text += e2e::errorReport(number, "quoteshow/draw.cpp", raisedAt);
    return text;
  }
};

TEST_F(Directory, WorkFileThatIsASymbolicLinkIsNeverFollowed) {
  // Any file the user may write, elsewhere, must not be emptied and filled.
  const std::string elsewhere = path("elsewhere");
  std::filesystem::create_directory(elsewhere);
  write("elsewhere/precious", "not a quotation\n");
  for (const std::string& target : {elsewhere + "/precious", elsewhere + "/new"}) {
    SCOPED_TRACE(target);
    std::filesystem::remove(path(kWork));
    write(kQuote, kSource);
    symlinkTo(target, kWork);
    // The link itself goes, as any leftover does; the new work file is
    // made in its place.
    const e2e::Result result = prep();
    EXPECT_EQ(result.exitCode, 0) << result.errors;
    EXPECT_NE(read(kQuote), kSource);
    EXPECT_FALSE(exists(kWork));
    EXPECT_FALSE(isLink(kQuote));
  }
  EXPECT_EQ(read("elsewhere/precious"), "not a quotation\n");
  EXPECT_FALSE(exists("elsewhere/new"));
}

TEST_F(Directory, WorkFileThatIsTheQuoteFileIsNotEmptied) {
  // A quote file that is a link to the work file: emptying the work file
  // would empty what is read.
  write(kWork, kSource);
  symlinkTo(kWork, kQuote);
  const e2e::Result result = prep();
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_TRUE(isLink(kQuote));
  EXPECT_EQ(read(kWork), kSource);
}

TEST_F(Directory, QuoteFileIsNeverCreatedThroughADanglingLink) {
  symlinkTo("nowhere", kQuote);
  const e2e::Result result = show();
  EXPECT_EQ(result.output, report(75, "rt::openRecordFile("));
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_FALSE(exists("nowhere"));
  EXPECT_TRUE(isLink(kQuote));
}

TEST_F(Directory, AFifoInPlaceOfAFileIsRefusedAtOnce) {
  // Opening a FIFO for reading or writing waits for its other end: a login
  // would hang. Each is refused like a directory, and the run ends.
  const auto fifo = [&](const std::string& name) {
    ASSERT_EQ(::mkfifo(path(name).c_str(), 0666), 0) << std::strerror(errno);
  };

  write(kQuote, quoteFile(kLines));
  fifo(kHeading);
  e2e::Result result = show();
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.output.substr(0, 4), " \n\n\n") << "the heading is left empty";
  std::filesystem::remove(path(kHeading));

  std::filesystem::remove(path(kQuote));
  fifo(kQuote);
  result = show();
  EXPECT_EQ(result.output, report(75, "rt::openRecordFile("));
  EXPECT_EQ(result.exitCode, 0);
  result = prep();
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_FALSE(exists(kWork));
  std::filesystem::remove(path(kQuote));

  // A FIFO under the work file's name is a leftover like any other: its
  // name goes, and it is never opened.
  write(kQuote, kSource);
  fifo(kWork);
  result = prep();
  EXPECT_EQ(result.exitCode, 0) << result.errors;
  EXPECT_NE(read(kQuote), kSource);
  EXPECT_FALSE(exists(kWork));
}

TEST_F(Directory, ALockOnTheDirectoryHoldsUpNeitherProgram) {
  // Anyone who may read the directory can lock it, so neither program
  // looks at such a lock: quoteprep keeps a second quoteprep off with the
  // lock on its own work file, and quoteshow takes none.
  const int held = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  for (const int lock : {LOCK_EX, LOCK_SH}) {
    SCOPED_TRACE(lock == LOCK_EX ? "exclusive" : "shared");
    ASSERT_EQ(::flock(held, lock), 0);
    std::filesystem::remove(path(kQuote));
    e2e::Result result = show();
    EXPECT_EQ(result.output, report(62, "stoppedAt(step, tooShort)"))
        << "not held up by the lock: the draw finds the new empty file";
    EXPECT_EQ(result.exitCode, 0);

    write(kQuote, quoteFile(kLines));
    result = show();
    EXPECT_EQ(result.output.find("Error"), std::string::npos) << result.output;

    write(kQuote, kSource);
    result = prep();
    EXPECT_EQ(result.exitCode, 0) << result.errors;
    EXPECT_EQ(read(kQuote), quoteFile(kLines));
    EXPECT_FALSE(exists(kWork));
  }
  ::close(held);

  // And no lock is left behind in the directory.
  const e2e::Result result = prep();
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(read(kQuote), quoteFile(kLines));
  EXPECT_EQ(snapshot().size(), 1U);
}

TEST_F(Directory, TheNewQuoteFileKeepsTheModeOfTheOldOne) {
  // A file shared with other users stays shared.
  for (const mode_t mode : {0666U, 0640U, 0600U}) {
    SCOPED_TRACE(mode);
    write(kQuote, kSource);
    ASSERT_EQ(::chmod(path(kQuote).c_str(), mode), 0);
    ASSERT_EQ(prep().exitCode, 0);
    EXPECT_EQ(read(kQuote), quoteFile(kLines));
    EXPECT_EQ(modeOf(kQuote), mode);
  }
  if (::geteuid() != 0) GTEST_SKIP() << "only root may give a file to another owner";
  write(kQuote, kSource);
  ASSERT_EQ(::chown(path(kQuote).c_str(), 65534, 65534), 0);
  ASSERT_EQ(prep().exitCode, 0);
  struct stat st = {};
  ASSERT_EQ(::stat(path(kQuote).c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 65534U);
  EXPECT_EQ(st.st_gid, 65534U);
}

}  // namespace
