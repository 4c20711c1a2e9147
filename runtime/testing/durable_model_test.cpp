#include "runtime/testing/durable_model.h"

#include <cerrno>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "runtime/testing/test_platform.h"
#include "runtime/testing/test_support.h"

namespace rt {
namespace {

using rt::test::contentOf;
using rt::test::writeFile;
using Files = std::map<std::string, std::string>;
using Unsynced = DurableModel::Unsynced;

// Makes three file calls in the order size, seek, write; the seek matters because the write goes
// to the descriptor's current position.
void append(Platform& disk, int fd, const std::string& bytes) {
  std::uint64_t end = 0;
  std::size_t stored = 0;
  EXPECT_EQ(disk.size(fd, end), 0);
  EXPECT_EQ(disk.seek(fd, end), 0);
  EXPECT_EQ(
      disk.write(fd, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), stored),
      0);
}

// Opens (creating it if need be) and writes; the descriptor stays open.
int writeTo(Platform& disk, const std::string& name, const std::string& bytes) {
  int fd = -1;
  // With the three calls of append this makes four file calls, the number the power-cut test
  // relies on.
  EXPECT_EQ(disk.open(name, FileAccess::ReadWriteCreate, fd), 0);
  append(disk, fd, bytes);
  return fd;
}

// Flushes the current directory's entries as a run does: through a
// descriptor of it. 0, or the first refusal.
int syncDirectory(Platform& disk) {
  int dir = -1;
  if (const int rc = disk.openDirectory(".", dir); rc != 0) return rc;
  const int rc = disk.sync(dir);
  const int closed = disk.close(dir);
  return rc != 0 ? rc : closed;
}

class DurableModelTest : public rt::test::InTempDir {
 protected:
  // Outlives the model in each test body, which keeps only a reference to it.
  TestPlatform inner_;
};

TEST_F(DurableModelTest, AFileKeepsTheBytesOfItsLastSyncAndItsNameOnlyOnceTheDirectoryIsSynced) {
  DurableModel disk(inner_, ".");
  int fd = writeTo(disk, "NEW", "synced");
  // Neither the name nor the bytes are durable yet.
  EXPECT_EQ(disk.afterReboot(Unsynced::Lost), Files{});
  EXPECT_EQ(disk.afterReboot(Unsynced::Kept), Files{});
  ASSERT_EQ(disk.sync(fd), 0);
  EXPECT_EQ(disk.afterReboot(Unsynced::Lost), Files{}) << "a synced file, but not its name";
  ASSERT_EQ(syncDirectory(disk), 0);
  append(disk, fd, " and more");
  EXPECT_EQ(disk.afterReboot(Unsynced::Lost), (Files{{"NEW", "synced"}}));
  EXPECT_EQ(disk.afterReboot(Unsynced::Kept), (Files{{"NEW", "synced and more"}}));
  EXPECT_EQ(disk.close(fd), 0);
  EXPECT_EQ(disk.afterReboot(Unsynced::Kept), (Files{{"NEW", "synced and more"}}));

  // A name made durable before its file's bytes: there, and empty.
  fd = writeTo(disk, "NAMED", "never synced");
  ASSERT_EQ(syncDirectory(disk), 0);
  EXPECT_EQ(disk.afterReboot(Unsynced::Lost), (Files{{"NAMED", ""}, {"NEW", "synced"}}));
  EXPECT_EQ(disk.close(fd), 0);
}

TEST_F(DurableModelTest, APrivateFileIsDurableThroughAHeldDirectoryAndAReadOnlyOpenBlocksNothing) {
  DurableModel disk(inner_, ".");
  int fd = -1;
  ASSERT_EQ(disk.createPrivate("PRIVATE", fd), 0);
  const unsigned char bytes[] = {'o', 'w', 'n'};
  std::size_t stored = 0;
  ASSERT_EQ(disk.write(fd, bytes, sizeof bytes, stored), 0);
  ASSERT_EQ(disk.sync(fd), 0);
  int dir = -1;
  ASSERT_EQ(disk.openDirectory(".", dir), 0);
  EXPECT_EQ(disk.afterReboot(Unsynced::Lost), Files{}) << "named, but not yet durably";
  // A sync on a directory descriptor must count like syncDirectory.
  ASSERT_EQ(disk.sync(dir), 0);
  EXPECT_EQ(disk.afterReboot(Unsynced::Lost), (Files{{"PRIVATE", "own"}}));
  EXPECT_EQ(disk.close(fd), 0);

  // A file opened for reading and then replaced is read through its own
  // descriptor, which a lease on it would not hold up.
  writeFile("OTHER", "other");
  int reader = -1;
  ASSERT_EQ(disk.openLocked("PRIVATE", reader), 0);
  Lease lease = Lease::Unavailable;
  ASSERT_EQ(disk.takeLease(reader, lease), 0);
  ASSERT_EQ(disk.replace("OTHER", "PRIVATE"), 0);
  // The old file has lost its name to the replace and now loses its last descriptor. The durable
  // name still leads to it, so the model must have kept "own".
  ASSERT_EQ(disk.close(reader), 0);
  EXPECT_EQ(disk.afterReboot(Unsynced::Lost), (Files{{"PRIVATE", "own"}}));
  ASSERT_EQ(disk.sync(dir), 0);
  EXPECT_EQ(disk.afterReboot(Unsynced::Lost), (Files{{"PRIVATE", ""}})) << "never synced";
  EXPECT_EQ(disk.afterReboot(Unsynced::Kept), (Files{{"PRIVATE", "other"}}));
  EXPECT_EQ(disk.close(dir), 0);
}

TEST_F(DurableModelTest, DeletionsRenamesAndLinksComeUndoneUntilTheDirectorySync) {
  writeFile("A", "first");
  writeFile("B", "second");
  DurableModel disk(inner_, ".");
  const Files start = {{"A", "first"}, {"B", "second"}};
  ASSERT_EQ(disk.remove("A"), 0);
  ASSERT_EQ(disk.renameNoReplace("B", "C"), 0);
  ASSERT_EQ(disk.link("C", "D"), 0);
  // A new file that may well get the freed inode of A is not A.
  ASSERT_EQ(disk.close(writeTo(disk, "E", "new")), 0);
  EXPECT_EQ(disk.afterReboot(Unsynced::Lost), start);
  EXPECT_EQ(disk.afterReboot(Unsynced::Kept), start);

  ASSERT_EQ(syncDirectory(disk), 0);
  EXPECT_EQ(disk.afterReboot(Unsynced::Lost), (Files{{"C", "second"}, {"D", "second"}, {"E", ""}}));
  EXPECT_EQ(disk.afterReboot(Unsynced::Kept),
            (Files{{"C", "second"}, {"D", "second"}, {"E", "new"}}));
}

TEST_F(DurableModelTest, TheCutCallIsTheLastThatReachesTheDisk) {
  writeFile("OLD", "old");
  DurableModel disk(inner_, ".");
  inner_.cutAfter(4);  // open, size, seek, write
  const int fd = writeTo(disk, "NEW", "abc");
  EXPECT_TRUE(inner_.powerIsOff());
  EXPECT_EQ(disk.sync(fd), EIO);
  EXPECT_EQ(syncDirectory(disk), EIO);
  EXPECT_EQ(disk.remove("OLD"), EIO);
  EXPECT_EQ(disk.close(fd), EIO);
  EXPECT_EQ(inner_.fileOperations - inner_.refused, 4U);
  EXPECT_EQ(contentOf("NEW"), "abc");
  EXPECT_EQ(contentOf("OLD"), "old");
  EXPECT_EQ(disk.afterReboot(Unsynced::Lost), (Files{{"OLD", "old"}}));
  // The descriptor was released all the same.
  EXPECT_EQ(posixPlatform().close(fd), EBADF);
}

}  // namespace
}  // namespace rt
