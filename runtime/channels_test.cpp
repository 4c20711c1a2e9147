#include "runtime/channels.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "runtime/lines.h"
#include "runtime/testing/platform_wrapper.h"
#include "runtime/testing/test_platform.h"
#include "runtime/testing/test_support.h"

namespace rt {
namespace {

using test::errorOf;
using test::exists;
using test::numberedLines;
using test::quoteFile;
using test::readFile;
using test::writeFile;

class ChannelsTest : public test::InTempDir {
 protected:
  TestPlatform os;
  ChannelTable table{os};
};

TEST_F(ChannelsTest, RecordsReadByNumberAndZeroFilledBeyondTheEnd) {
  writeFile("KV9LOGON.DAT", quoteFile(numberedLines(3)) + std::string(40, 'x'));
  openRecordFile(table, 1, "KV9LOGON.DAT", 81);
  EXPECT_EQ(fileLength(table, 1), 3 * 81 + 40);
  TextVariable field;
  bindField(table, 1, {{79, &field}});

  getRecord(table, 1, 2);
  EXPECT_EQ(field.value().substr(0, 7), "line 2 ");
  EXPECT_EQ(field.value().size(), 79U);
  EXPECT_EQ(atEnd(table, 1), 0);

  getRecord(table, 1, 4);  // 40 bytes there, then zeros
  EXPECT_EQ(field.value(), std::string(40, 'x') + std::string(39, '\0'));
  EXPECT_EQ(atEnd(table, 1), -1);  // the record came short

  getRecord(table, 1, 9);
  EXPECT_EQ(field.value(), std::string(79, '\0'));

  // A copy taken earlier does not follow later reads.
  getRecord(table, 1, 1);
  const Text copy = field.value();
  getRecord(table, 1, 3);
  EXPECT_EQ(copy.substr(0, 6), "line 1");
  EXPECT_EQ(field.value().substr(0, 6), "line 3");

  closeChannel(table, 1);
  EXPECT_EQ(readFile("KV9LOGON.DAT"), quoteFile(numberedLines(3)) + std::string(40, 'x'));
  EXPECT_TRUE(field.value().empty());
}

TEST_F(ChannelsTest, RecordFileIsCreatedEmptyWhenMissing) {
  openRecordFile(table, 1, "kv9logon.dat", 81);  // the name goes to upper case
  EXPECT_EQ(fileLength(table, 1), 0);
  closeAll(table);
  EXPECT_TRUE(exists("KV9LOGON.DAT"));
  EXPECT_FALSE(exists("kv9logon.dat"));
  EXPECT_EQ(readFile("KV9LOGON.DAT"), "");
}

TEST_F(ChannelsTest, OpenRefusals) {
  struct Case {
    const char* what;
    Text mode;
    std::int16_t length;
    Text name;
    int error;
  };
  const Case cases[] = {
      {"empty mode", "", 81, "F", 54},
      {"unknown mode letter", "X", 81, "F", 54},
      {"empty name", "R", 81, "", 64},
      {"record length 0", "R", 0, "F", 5},
      {"negative record length", "r", -1, "F", 5},
      {"missing input file", "I", 0, "MISSING", 53},
      {"missing directory", "I", 0, "NODIR/F", 76},
      {"directory for output", "O", 0, "SUB", 75},
  };
  std::filesystem::create_directory("SUB");
  for (const Case& c : cases) {
    EXPECT_EQ(errorOf([&] { openChannel(table, 1, c.name, c.mode, c.length); }), c.error) << c.what;
    EXPECT_EQ(table.find(1), nullptr) << c.what << ": the number stays free";
  }
  // Any length goes in the other modes; mode letters in either case.
  openChannel(table, 1, "F", "output", -5);
  openChannel(table, 2, "F", "i", 0);
  openChannel(table, 3, "G", "append", 0);
  openChannel(table, 4, "H", "b", 0);
  closeAll(table);
}

TEST_F(ChannelsTest, OpeningAnOpenChannelFailsAndLeavesItWorking) {
  writeFile("KV9LOGON.DAT", quoteFile(numberedLines(2)));
  openRecordFile(table, 1, "KV9LOGON.DAT", 81);
  EXPECT_EQ(errorOf([&] { openRecordFile(table, 1, "OTHER", 81); }), 55);
  EXPECT_FALSE(exists("OTHER"));
  EXPECT_EQ(fileLength(table, 1), 162);
}

TEST_F(ChannelsTest, ReadOnlyQuoteFileIsAccessDeniedAndUnchanged) {
  if (::geteuid() == 0) GTEST_SKIP() << "root ignores file modes";
  writeFile("KV9LOGON.DAT", quoteFile(numberedLines(2)));
  ::chmod("KV9LOGON.DAT", 0444);
  EXPECT_EQ(errorOf([&] { openRecordFile(table, 1, "KV9LOGON.DAT", 81); }), 75);
  EXPECT_EQ(readFile("KV9LOGON.DAT"), quoteFile(numberedLines(2)));
}

TEST_F(ChannelsTest, RecordAndChannelRefusals) {
  writeFile("KV9LOGON.DAT", quoteFile(numberedLines(2)));
  EXPECT_EQ(errorOf([&] { fileLength(table, 1); }), 52);
  EXPECT_EQ(errorOf([&] { getRecord(table, 1, 1); }), 52);
  TextVariable field("kept");
  EXPECT_EQ(errorOf([&] { bindField(table, 1, {{79, &field}}); }), 52);
  EXPECT_EQ(field.value(), "kept");

  openRecordFile(table, 1, "KV9LOGON.DAT", 81);
  EXPECT_EQ(errorOf([&] { getRecord(table, 1, 0); }), 63);
  EXPECT_EQ(errorOf([&] { getRecord(table, 1, -1); }), 63);
  EXPECT_EQ(errorOf([&] { getRecord(table, 1, 53024288); }), 63);  // n * 81 >= 2^32
  getRecord(table, 1, 53024286);                                   // the last one there is

  openInput(table, 2, "KV9LOGON.DAT");
  EXPECT_EQ(errorOf([&] { getRecord(table, 2, 1); }), 52);
}

TEST_F(ChannelsTest, BindFieldChecksWidthsInOrder) {
  writeFile("F", "abcdefghij");
  openRecordFile(table, 1, "F", 10);
  TextVariable a("a");
  TextVariable b("b");
  TextVariable c("c");
  EXPECT_EQ(errorOf([&] { bindField(table, 1, {{7, &a}, {4, &b}, {1, &c}}); }), 50);
  getRecord(table, 1, 1);
  EXPECT_EQ(a.value(), "abcdefg");  // bound before the failure
  EXPECT_EQ(b.value(), "b");        // keeps its text
  EXPECT_EQ(c.value(), "c");        // not reached
  EXPECT_EQ(errorOf([&] { bindField(table, 1, {{-1, &b}}); }), 5);

  bindField(table, 1, {{3, &b}, {0, &c}, {7, &a}});  // every call starts at byte 1
  EXPECT_EQ(b.value(), "abc");
  EXPECT_EQ(c.value(), "");
  EXPECT_EQ(a.value(), "defghij");
  a.assign("free");
  getRecord(table, 1, 1);
  EXPECT_EQ(a.value(), "free");
}

TEST_F(ChannelsTest, CloseAllClosesMostRecentFirstAndStopsAtAFailure) {
  openOutput(table, 1, "A");
  openOutput(table, 2, "B");
  openOutput(table, 3, "C");
  closeChannel(table, 9);    // not open: nothing happens
  os.failOperation(1, EIO);  // the close of 3
  EXPECT_EQ(errorOf([&] { closeAll(table); }), 72);
  EXPECT_EQ(table.find(3), nullptr);  // the failed close still frees it
  EXPECT_NE(table.find(2), nullptr);
  EXPECT_NE(table.find(1), nullptr);
  closeAll(table);
  EXPECT_TRUE(table.empty());
  closeAll(table);
}

// The close cuts the file where writing would have started.
TEST_F(ChannelsTest, AppendWritesFromTheFirstCtrlZNearTheEnd) {
  writeFile("A", "keep\x1aold tail");
  openChannel(table, 1, "A", "A", 0);
  closeChannel(table, 1);
  EXPECT_EQ(readFile("A"), "keep");

  writeFile("B", std::string(300, 'x') + "\x1a" + "y");
  openChannel(table, 1, "B", "A", 0);
  closeChannel(table, 1);
  EXPECT_EQ(readFile("B"), std::string(300, 'x'));

  // Not "literal" + temporary: GCC 12 at -O3 sees a false overlap there (-Wrestrict).
  const std::string far = std::string("\x1a") + std::string(300, 'x');  // too far from the end
  writeFile("C", far);
  openChannel(table, 1, "C", "A", 0);
  closeChannel(table, 1);
  EXPECT_EQ(readFile("C"), far);
}

// The process's open descriptors, where the system lists them.
std::optional<long> openDescriptors() {
  std::error_code error;
  std::filesystem::directory_iterator it("/proc/self/fd", error);
  if (error) return std::nullopt;
  long count = 0;
  for (; it != std::filesystem::directory_iterator(); it.increment(error)) ++count;
  return count;
}

TEST_F(ChannelsTest, ADroppedTableClosesTheDescriptorsOfItsOpenChannels) {
  const std::optional<long> before = openDescriptors();
  if (!before) GTEST_SKIP() << "no /proc/self/fd to count descriptors in";
  writeFile("IN.TXT", "line\r\n");
  {
    ChannelTable dropped{os};
    openInput(dropped, 1, "IN.TXT");
    openOutput(dropped, 2, "OUT.TXT");
    openRecordFile(dropped, 3, "KV9LOGON.DAT", 81);
    openChannel(dropped, 4, "APPEND.TXT", "A", 0);
    openChannel(dropped, 5, "B.DAT", "B", 0);
    EXPECT_EQ(openDescriptors(), *before + 5);
  }
  EXPECT_EQ(openDescriptors(), before);
  // The closes went through the platform, one for each channel.
  EXPECT_EQ(std::count(os.operationLog.begin(), os.operationLog.end(), "close"), 5);
}

TEST_F(ChannelsTest, AMovedDescriptorIsClosedOnceByItsLastOwner) {
  const std::optional<long> before = openDescriptors();
  if (!before) GTEST_SKIP() << "no /proc/self/fd to count descriptors in";
  writeFile("F", "data");
  const auto openF = [&] {
    int fd = -1;
    EXPECT_EQ(os.open("F", FileAccess::Read, fd), 0);
    return OwnedDescriptor(os, fd);
  };
  {
    OwnedDescriptor first = openF();
    OwnedDescriptor second = std::move(first);
    // A moved-from handle holds none, by its contract: what is checked here.
    // NOLINTNEXTLINE(bugprone-use-after-move,clang-analyzer-cplusplus.Move)
    EXPECT_EQ(first.get(), -1);
    EXPECT_EQ(first.close(), 0);  // NOLINT(clang-analyzer-cplusplus.Move): closes nothing
    EXPECT_EQ(openDescriptors(), *before + 1);

    // Taking another's descriptor closes the one held before.
    OwnedDescriptor third = openF();
    EXPECT_EQ(openDescriptors(), *before + 2);
    third = std::move(second);
    EXPECT_EQ(openDescriptors(), *before + 1);
    // NOLINTNEXTLINE(bugprone-use-after-move,clang-analyzer-cplusplus.Move)
    EXPECT_EQ(second.get(), -1);
    EXPECT_NE(third.get(), -1);
  }
  EXPECT_EQ(openDescriptors(), before);
  EXPECT_EQ(std::count(os.operationLog.begin(), os.operationLog.end(), "close"), 2);
}

TEST_F(ChannelsTest, FailedOpenStepsLeaveNoChannel) {
  writeFile("F", "data");
  os.failOperation(2, EIO);  // the read-ahead after the open
  EXPECT_EQ(errorOf([&] { openInput(table, 1, "F"); }), 72);
  EXPECT_EQ(table.find(1), nullptr);
  EXPECT_EQ(os.operationLog.back(), "close");
}

TEST_F(ChannelsTest, SyncsTheChannelsFile) {
  EXPECT_EQ(errorOf([&] { syncChannel(table, 7); }), 52);
  openOutput(table, 2, "OUT.TXT");
  syncChannel(table, 2);
  EXPECT_EQ(os.operationLog.back(), "sync");
  os.failOperation(1, EIO);
  EXPECT_EQ(errorOf([&] { syncChannel(table, 2); }), 72);
  EXPECT_NE(table.find(2), nullptr);
}

TEST_F(ChannelsTest, OutputOntoAFileAnotherChannelReachesIsRefusedAndEmptiesNothing) {
  // A second name of a file being read: emptying it would empty the input.
  writeFile("Q.DAT", "keep\r\n");
  ASSERT_EQ(::link("Q.DAT", "W.TEM"), 0);
  openInput(table, 1, "Q.DAT");
  EXPECT_EQ(errorOf([&] { openOutput(table, 2, "W.TEM"); }), err::kAccessDenied);
  EXPECT_EQ(table.find(2), nullptr);
  EXPECT_EQ(readFile("Q.DAT"), "keep\r\n");

  // A file of its own is emptied, as always, and created when missing.
  writeFile("OTHER", "old");
  openOutput(table, 2, "OTHER");
  openOutput(table, 3, "NEW");
  closeAll(table);
  EXPECT_EQ(readFile("OTHER"), "");
  EXPECT_TRUE(exists("NEW"));
}

TEST_F(ChannelsTest, OnlyRegularFilesOpen) {
  // A FIFO would hold the open until a peer came; a device is no file.
  ASSERT_EQ(::mkfifo("FIFO", 0600), 0);
  ASSERT_EQ(::symlink("/dev/null", "DEVICE"), 0);  // names are upper-cased at the open
  for (const char* mode : {"I", "O", "A", "R"}) {
    SCOPED_TRACE(mode);
    EXPECT_EQ(errorOf([&] { openChannel(table, 1, "FIFO", mode, 81); }), err::kAccessDenied);
    EXPECT_EQ(errorOf([&] { openChannel(table, 1, "DEVICE", mode, 81); }), err::kAccessDenied);
  }
  EXPECT_TRUE(table.empty());
}

TEST_F(ChannelsTest, OutputIsNeverOpenedThroughALink) {
  writeFile("TARGET", "someone else's\n");
  ASSERT_EQ(::symlink("TARGET", "LINK"), 0);
  // A second name (a hard link) reaches another file as well.
  ASSERT_EQ(::link("TARGET", "SECOND"), 0);
  EXPECT_EQ(errorOf([&] { openOutput(table, 2, "SECOND"); }), err::kAccessDenied);
  ASSERT_EQ(::symlink("MISSING", "DANGLING"), 0);
  EXPECT_EQ(errorOf([&] { openOutput(table, 2, "LINK"); }), err::kAccessDenied);
  EXPECT_EQ(errorOf([&] { openOutput(table, 2, "DANGLING"); }), err::kAccessDenied);
  // Nor is a file created through a link that points nowhere.
  EXPECT_EQ(errorOf([&] { openRecordFile(table, 1, "DANGLING", 81); }), err::kAccessDenied);
  EXPECT_EQ(readFile("TARGET"), "someone else's\n");
  EXPECT_FALSE(exists("MISSING"));
  // A record file may be a link to one that exists.
  openRecordFile(table, 1, "LINK", 81);
  closeAll(table);
}

TEST_F(ChannelsTest, InputThatFollowsNoLinkOpensOnlyTheFileTheNameHolds) {
  writeFile("TARGET", "target\r\n");
  ASSERT_EQ(::symlink("TARGET", "LINK"), 0);
  ASSERT_EQ(::symlink("MISSING", "DANGLING"), 0);
  for (const char* link : {"LINK", "DANGLING"}) {
    SCOPED_TRACE(link);
    EXPECT_EQ(errorOf([&] { openInputNoFollow(table, 1, link); }), err::kAccessDenied);
    EXPECT_EQ(table.find(1), nullptr);
  }
  EXPECT_EQ(errorOf([&] { openInputNoFollow(table, 1, "MISSING"); }), err::kFileNotFound);
  openInputNoFollow(table, 1, "TARGET");
  EXPECT_EQ(readLine(table, 1), "target");
  closeAll(table);
  // The heading file, read as any other input, may be a link.
  openInput(table, 1, "LINK");
  closeAll(table);
}

TEST_F(ChannelsTest, TheBaselineIsTheStatusThatGaveTheLength) {
  writeFile("Q.DAT", std::string(300, 'x'));
  openInput(table, 1, "Q.DAT");
  const FileInfo baseline = inputBaseline(table, 1);
  EXPECT_EQ(baseline.size, 300U);
  EXPECT_TRUE(baseline.sameFileUnchanged(channelFileInfo(table, 1)));
  // An append after the open is a change against it, read or not.
  {
    std::ofstream more("Q.DAT", std::ios::app | std::ios::binary);
    more << "more";
  }
  EXPECT_FALSE(inputBaseline(table, 1).sameFileUnchanged(channelFileInfo(table, 1)));
  EXPECT_EQ(inputBaseline(table, 1).size, 300U);
  openOutput(table, 2, "O.TXT");
  EXPECT_EQ(errorOf([&] { (void)inputBaseline(table, 2); }), err::kBadFileMode);
  closeAll(table);
}

}  // namespace
TEST_F(ChannelsTest, AFileOnlyReadThatWasTakenAwayClosesWithoutAFailure) {
  // A network file system says a replace on another host at the close of
  // the old file: nothing of the user's is lost there. A file written is
  // another matter.
  writeFile("KV9LOGON.DAT", quoteFile(numberedLines(2)));
  struct Case {
    const char* what;
    int refusal;
    bool written;
    int error;
  };
  const Case cases[] = {
      {"records, stale", ESTALE, false, 0},
      {"records, gone", ENOENT, false, 0},
      {"records, an I/O error", EIO, false, err::kMediaError},
      {"written, stale", ESTALE, true, err::kFileSystem},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.written) {
      openOutput(table, 1, "OUT.TXT");
    } else {
      openRecordFile(table, 1, "KV9LOGON.DAT", 81);
    }
    os.failCalls("close", 1, c.refusal);
    EXPECT_EQ(errorOf([&] { closeChannel(table, 1); }), c.error);
    EXPECT_EQ(table.find(1), nullptr);
  }
  openInput(table, 1, "KV9LOGON.DAT");
  os.failCalls("close", 1, ESTALE);
  EXPECT_EQ(errorOf([&] { closeChannel(table, 1); }), 0);
}

TEST_F(ChannelsTest, AStaleHandleAtTheOpenIsMetByLookingTheNameUpAgainAFewTimes) {
  writeFile("KV9LOGON.DAT", quoteFile(numberedLines(2)));
  // A replace on another host of a network file system: the name, looked
  // up again, reaches the new file.
  for (const bool records : {true, false}) {
    SCOPED_TRACE(records ? "records" : "input");
    const auto open = [&] {
      if (records) {
        openRecordFile(table, 1, "KV9LOGON.DAT", 81);
      } else {
        openInput(table, 1, "KV9LOGON.DAT");
      }
    };
    os.failCalls("open", 15, ESTALE);
    open();
    EXPECT_EQ(fileLength(table, 1), 2 * 81);
    closeAll(table);
    // A server that keeps saying so is failing: the open ends.
    os.failCalls("open", 16, ESTALE);
    EXPECT_EQ(errorOf(open), err::kFileSystem);
    EXPECT_EQ(table.find(1), nullptr);
    os.failCalls("open", 0, 0);
  }
}

// A network file system's client whose cache still names the file that a
// replace on another host took away: every open or create of the name
// meets the stale handle, whichever look says so, until the directory is
// read, which takes in the server's names, and then `pausesToFresh` more
// pauses have gone by (a client that takes them in a moment later).
class CachedOldFile final : public PlatformWrapper {
 public:
  explicit CachedOldFile(TestPlatform& target) : PlatformWrapper(static_cast<Platform&>(target)) {
    target.onPause = [this] {
      if (listed && pausesToFresh > 0) --pausesToFresh;
    };
  }
  CachedOldFile(const CachedOldFile&) = delete;
  CachedOldFile& operator=(const CachedOldFile&) = delete;
  CachedOldFile(CachedOldFile&&) = delete;
  CachedOldFile& operator=(CachedOldFile&&) = delete;
  ~CachedOldFile() override { static_cast<TestPlatform&>(target()).onPause = nullptr; }

  void replacedElsewhere(int pauses) {
    listed = false;
    pausesToFresh = pauses;
  }
  int open(const std::string& path, FileAccess access, int& fd) override {
    return stale() ? ESTALE : PlatformWrapper::open(path, access, fd);
  }
  int createPrivate(const std::string& path, int& fd) override {
    return stale() ? ESTALE : PlatformWrapper::createPrivate(path, fd);
  }
  int listDirectory(const std::string& dir, std::vector<DirEntry>& entries) override {
    if (dir == ".") listed = true;
    return PlatformWrapper::listDirectory(dir, entries);
  }

 private:
  [[nodiscard]] bool stale() const { return !listed || pausesToFresh > 0; }
  bool listed = false;
  int pausesToFresh = 0;
};

TEST_F(ChannelsTest, AStaleHandleAtAnOpenOrCreateHasTheNamesReadAgainBeforeTheNextTry) {
  writeFile("KV9LOGON.DAT", quoteFile(numberedLines(2)));
  CachedOldFile network(os);
  ChannelTable onNetwork{network};
  // Fresh at once after the read, after a few pauses, and after the most a
  // login waits (twelve of 5 ms).
  for (const int pauses : {0, 3, 12}) {
    SCOPED_TRACE(pauses);
    network.replacedElsewhere(pauses);
    openRecordFile(onNetwork, 1, "KV9LOGON.DAT", 81);
    EXPECT_EQ(fileLength(onNetwork, 1), 2 * 81);
    closeAll(onNetwork);
  }
  // The work file's create, the name removed or made by the other host's
  // run a moment ago.
  network.replacedElsewhere(0);
  openPrivateOutput(onNetwork, 2, "KV9LOGON.TEM");
  EXPECT_TRUE(exists("KV9LOGON.TEM"));
  closeAll(onNetwork);
  // Longer, and the server is failing: the open ends, having waited 60 ms.
  network.replacedElsewhere(13);
  os.pauses = 0;
  EXPECT_EQ(errorOf([&] { openRecordFile(onNetwork, 1, "KV9LOGON.DAT", 81); }), err::kFileSystem);
  EXPECT_EQ(os.pauses, 12);
  // The opens no login makes, quoteprep's of the quote file and of its work
  // file, wait on for a second more (ten of 100 ms), and then end too.
  for (const bool create : {false, true}) {
    SCOPED_TRACE(create ? "the work file's create" : "the quote file's open");
    const auto open = [&] {
      if (create) {
        openPrivateOutput(onNetwork, 2, "KV9LOGON.TEM");
      } else {
        openInputNoFollow(onNetwork, 1, "KV9LOGON.DAT");
      }
    };
    network.replacedElsewhere(21);
    os.pauses = 0;
    open();
    EXPECT_EQ(os.pauses, 21);
    closeAll(onNetwork);
    (void)std::remove("KV9LOGON.TEM");
    network.replacedElsewhere(23);
    os.pauses = 0;
    EXPECT_EQ(errorOf(open), err::kFileSystem);
    EXPECT_EQ(os.pauses, 22);
  }
}

// A client whose listing names the gone file again (a directory read ahead
// and kept): every open meets the stale handle, the first and each after a
// listing, until the name is looked at afresh, which the server answers.
class ListingNamesTheGoneFile final : public PlatformWrapper {
 public:
  using PlatformWrapper::PlatformWrapper;
  int open(const std::string& path, FileAccess access, int& fd) override {
    return fresh_ ? PlatformWrapper::open(path, access, fd) : ESTALE;
  }
  int listDirectory(const std::string& dir, std::vector<DirEntry>& entries) override {
    fresh_ = false;
    return PlatformWrapper::listDirectory(dir, entries);
  }
  void lookAfresh(const std::string& /*path*/) override { fresh_ = true; }

 private:
  bool fresh_ = false;
};

TEST_F(ChannelsTest, AStaleHandleThatEachListingNamesAgainIsMetByAFreshLook) {
  writeFile("KV9LOGON.DAT", quoteFile(numberedLines(2)));
  ListingNamesTheGoneFile network(os);
  ChannelTable onNetwork{network};
  openRecordFile(onNetwork, 1, "KV9LOGON.DAT", 81);
  EXPECT_EQ(fileLength(onNetwork, 1), 2 * 81);
}

// A client whose cache still holds the name of a work file that another
// host's run has since removed or renamed away: a create is refused as the
// name is taken until the cache lets it go, `pausesToExpire` pauses on (as
// a FUSE client's entry timeout). Through the cached name an open finds no
// file, or, with `opensAs`, the file the work file was renamed to.
class CachedRemovedName final : public PlatformWrapper {
 public:
  explicit CachedRemovedName(TestPlatform& target)
      : PlatformWrapper(static_cast<Platform&>(target)) {
    target.onPause = [this] {
      if (pausesToExpire > 0) --pausesToExpire;
    };
  }
  CachedRemovedName(const CachedRemovedName&) = delete;
  CachedRemovedName& operator=(const CachedRemovedName&) = delete;
  CachedRemovedName(CachedRemovedName&&) = delete;
  CachedRemovedName& operator=(CachedRemovedName&&) = delete;
  ~CachedRemovedName() override { static_cast<TestPlatform&>(target()).onPause = nullptr; }

  int createPrivate(const std::string& path, int& fd) override {
    return pausesToExpire > 0 ? EEXIST : PlatformWrapper::createPrivate(path, fd);
  }
  int open(const std::string& path, FileAccess access, int& fd) override {
    const bool cached = pausesToExpire > 0 && path == "KV9LOGON.TEM" && !opensAs.empty();
    return PlatformWrapper::open(cached ? opensAs : path, access, fd);
  }
  int pausesToExpire = 0;
  std::string opensAs;
};

TEST_F(ChannelsTest, AWorkFileNameTakenOnlyInTheCacheIsCreatedOnceTheCacheLetsItGo) {
  writeFile("KV9LOGON.DAT", quoteFile(numberedLines(2)));
  CachedRemovedName network(os);
  ChannelTable onNetwork{network};
  for (const std::string opensAs : {"", "KV9LOGON.DAT"}) {
    SCOPED_TRACE(opensAs);
    network.opensAs = opensAs;
    network.pausesToExpire = 9;  // 0.9 s, within a second's entry timeout
    openPrivateOutput(onNetwork, 2, "KV9LOGON.TEM");
    EXPECT_TRUE(exists("KV9LOGON.TEM"));
    closeAll(onNetwork);
    std::filesystem::remove("KV9LOGON.TEM");
    // A cache that keeps it longer than any client's: the run stops.
    network.pausesToExpire = 20;
    os.pauses = 0;
    EXPECT_EQ(errorOf([&] { openPrivateOutput(onNetwork, 2, "KV9LOGON.TEM"); }), err::kFileExists);
    EXPECT_EQ(os.pauses, 14);
    EXPECT_FALSE(exists("KV9LOGON.TEM"));
  }
  // A name truly taken (another run's work file, here now) stops the run
  // at once, the file left alone.
  network.pausesToExpire = 0;
  writeFile("KV9LOGON.TEM", "another run's");
  os.pauses = 0;
  EXPECT_EQ(errorOf([&] { openPrivateOutput(onNetwork, 2, "KV9LOGON.TEM"); }), err::kFileExists);
  EXPECT_EQ(os.pauses, 0);
  EXPECT_EQ(readFile("KV9LOGON.TEM"), "another run's");
}

}  // namespace rt
