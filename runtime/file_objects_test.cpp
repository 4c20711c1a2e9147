/*
 * Checks the file objects against a real ten-byte file, with refusals injected through a test
 * platform. That platform also logs calls by name, and the tests count the closes in the log to
 * see that a descriptor is given back once, at the end of a scope or by an explicit close. Reads
 * go in blocks of four, so the ten bytes end in a short block.
 */
#include "runtime/file_objects.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/testing/test_platform.h"
#include "runtime/testing/test_support.h"

namespace rt {
namespace {

using test::writeFile;

class FileObjectsTest : public test::InTempDir {
 protected:
  void SetUp() override {
    // The base's set-up has to run before the write: TEN is a relative name and lands in whatever
    // directory is then current.
    test::InTempDir::SetUp();
    writeFile("TEN", "abcdefghij");
  }

  // A refused close is in the log as well, so this counts attempts and not successes.
  [[nodiscard]] long closes() const {
    return std::count(os.operationLog.begin(), os.operationLog.end(), "close");
  }

  TestPlatform os;
};

// The block comes by reference, so the bytes are those readAt has put there, whichever argument of
// the call is evaluated first.
std::string text(const std::array<char, 4>& block, std::size_t got) {
  return {block.data(), got};
}

TEST_F(FileObjectsTest, ReadsAtOffsetsFewerBytesOnlyWhereTheFileEnds) {
  RandomAccessFile file(os, "TEN");
  ASSERT_EQ(file.open(), 0);
  EXPECT_EQ(file.size(), 10U);
  struct Case {
    std::uint64_t offset;
    const char* bytes;
  };
  // Out of order, and back again: no read moves another's place.
  for (const Case c :
       {Case{4, "efgh"}, Case{8, "ij"}, Case{10, ""}, Case{99, ""}, Case{0, "abcd"}}) {
    std::array<char, 4> block{};
    // Of ten bytes, offset 4 leaves six and fills the block, 8 leaves two, and 10 and 99 leave
    // none, which is a count of 0 and no error.
    EXPECT_EQ(text(block, file.readAt(c.offset, block)), c.bytes) << c.offset;
  }
}

TEST_F(FileObjectsTest, ARefusedReadIsRaisedAsTheFilesErrorAndTheNextReadGoesOn) {
  struct Case {
    int refusal;
    int number;
    bool stale;  // drawn again from the name by a reader that can
  };
  for (const Case c : {Case{EIO, err::kMediaError, false}, Case{ESTALE, err::kFileSystem, true},
                       // GlusterFS's word for a file replaced on another host
                       Case{ENOENT, err::kFileNotFound, true}}) {
    RandomAccessFile file(os, "TEN");
    ASSERT_EQ(file.open(), 0);
    std::array<char, 4> block{};
    ASSERT_EQ(file.readAt(0, block), 4U);
    // One call is refused; the same read after the catch gets through on the same open file.
    os.failCalls("readAt", 1, c.refusal);
    try {
      (void)file.readAt(4, block);
      ADD_FAILURE() << "no error for " << c.refusal;
    } catch (const RunError& error) {
      EXPECT_EQ(error.number(), c.number);
      EXPECT_EQ(error.staleHandle(), c.stale);
    }
    EXPECT_EQ(text(block, file.readAt(4, block)), "efgh");
  }
}

TEST_F(FileObjectsTest, ClosedWhenDestroyedAlsoByAnErrorAndOnlyOnce) {
  {
    RandomAccessFile file(os, "TEN");
    ASSERT_EQ(file.open(), 0);
    os.failCalls("readAt", 1, EIO);
    std::array<char, 4> block{};
    EXPECT_EQ(test::errorOf([&] { (void)file.readAt(0, block); }), err::kMediaError);
    EXPECT_EQ(closes(), 0);
  }
  EXPECT_EQ(closes(), 1);

  // A file that would not open holds nothing to close.
  {
    SequentialFile missing(os, "MISSING");
    EXPECT_EQ(missing.open(), ENOENT);
    EXPECT_FALSE(missing.isOpen());
  }
  EXPECT_EQ(closes(), 1);

  // The standard input is read, never closed, here.
  { const SequentialFile in = SequentialFile::standardInput(os, "(standard input)"); }
  EXPECT_EQ(closes(), 1);
}

TEST_F(FileObjectsTest, ACloseReportsItsRefusalAndReleasesTheFileAllTheSame) {
  RandomAccessFile file(os, "TEN");
  ASSERT_EQ(file.open(), 0);
  os.failCalls("close", 1, EIO);
  EXPECT_EQ(file.close(), EIO);
  EXPECT_FALSE(file.isOpen());
  EXPECT_EQ(file.close(), 0);  // nothing left: no second close of another file's descriptor
  EXPECT_EQ(closes(), 1);
}

TEST_F(FileObjectsTest, ReadsInOrderToTheEnd) {
  SequentialFile file(os, "TEN");
  // Starts as true so that the false below must have come from the call. The owner asked for is
  // the process's own user, so no other ids are needed.
  bool asOwner = true;
  ASSERT_EQ(file.openAsOwner(::getuid(), asOwner), 0);
  EXPECT_FALSE(asOwner);
  std::vector<std::string> reads;
  std::array<unsigned char, 4> block{};
  std::size_t got = 0;
  do {
    ASSERT_EQ(file.read(block, got), 0);
    reads.emplace_back(reinterpret_cast<const char*>(block.data()), got);
  } while (got != 0);
  // Ten bytes by fours give 4, 4, 2 and then 0; the empty read is stored before the loop tests it.
  EXPECT_EQ(reads, (std::vector<std::string>{"abcd", "efgh", "ij", ""}));

  os.failCalls("read", 1, EIO);
  EXPECT_EQ(file.read(block, got), EIO);
}

TEST_F(FileObjectsTest, KnowsWhetherAnotherProgramChangedTheFileSinceItsOpen) {
  SequentialFile file(os, "TEN");
  ASSERT_EQ(file.open(), 0);
  ASSERT_TRUE(file.openedAs().has_value());
  EXPECT_EQ(file.openedAs()->size, 10U);
  EXPECT_TRUE(file.unchangedSinceOpened());

  SequentialFile grown(os, "TEN");
  ASSERT_EQ(grown.open(), 0);
  // The temporary stream is closed at the end of this statement, so the check below meets 11 bytes
  // where 10 were noted.
  std::ofstream("TEN", std::ios::app) << "k";
  EXPECT_FALSE(grown.unchangedSinceOpened());

  // No answer is no proof that nothing changed.
  os.failCalls("fileInfo", 1, EIO);
  EXPECT_FALSE(file.unchangedSinceOpened());
}

}  // namespace
}  // namespace rt
