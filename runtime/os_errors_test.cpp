#include "runtime/os_errors.h"

#include <sys/resource.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "runtime/testing/test_platform.h"
#include "runtime/testing/test_support.h"

namespace rt {
namespace {

using test::errorOf;

constexpr FileCall kEveryCall[] = {
    FileCall::Open,          FileCall::Read,
    FileCall::Write,         FileCall::Seek,
    FileCall::Size,          FileCall::Truncate,
    FileCall::Sync,          FileCall::Close,
    FileCall::FileInfo,      FileCall::CopyOwnerAndMode,
    FileCall::PathInfo,      FileCall::ListDirectory,
    FileCall::Remove,        FileCall::Rename,
    FileCall::SyncDirectory, FileCall::OpenDirectory,
    FileCall::Lease,
};

TEST(OsErrors, RefusalsAndDeviceFailuresMapToTheirNumbersOnEveryCall) {
  const std::pair<int, int> cases[] = {
      {ENOENT, 53}, {ENOTDIR, 76}, {EMFILE, 67}, {ENFILE, 67},    {EISDIR, 75}, {EBUSY, 75},
      {EXDEV, 74},  {ENOMEM, 7},   {EROFS, 70},  {ENOMEDIUM, 71}, {EIO, 72},    {EMEDIUMTYPE, 72},
      {ENXIO, 57},  {ENODEV, 57},  {EINVAL, 51}, {ELOOP, 75},
  };
  for (const FileCall call : kEveryCall) {
    for (const auto& [errnoValue, number] : cases) {
      EXPECT_EQ(errorFor(call, errnoValue), number)
          << "call " << static_cast<int>(call) << ", errno " << errnoValue;
    }
  }
}

// The refusals whose number depends on the call that met them.
TEST(OsErrors, NoRoomIsADiskFullOnlyWhereBytesAreStoredAndDenialAnExistingFileOnlyForARename) {
  for (const FileCall call : kEveryCall) {
    SCOPED_TRACE(static_cast<int>(call));
    const bool write = call == FileCall::Write;
    // A flush or close stores what earlier writes handed over.
    const bool stores = write || call == FileCall::Sync || call == FileCall::SyncDirectory ||
                        call == FileCall::Close;
    const bool rename = call == FileCall::Rename;
    // A lock held by another program is for the caller to tell.
    EXPECT_EQ(errorFor(call, EWOULDBLOCK), err::kFileSystem);
    for (const int noRoom : {ENOSPC, EDQUOT}) {
      EXPECT_EQ(errorFor(call, noRoom), stores ? err::kDiskFull : err::kFileSystem) << noRoom;
    }
    // Only a write can pass the file size limit.
    EXPECT_EQ(errorFor(call, EFBIG), write ? err::kDiskFull : err::kFileSystem);
    EXPECT_EQ(errorFor(call, EEXIST), err::kFileExists);
    for (const int denied : {EACCES, EPERM}) {
      EXPECT_EQ(errorFor(call, denied), rename ? err::kFileExists : err::kAccessDenied) << denied;
    }
  }
}

// The link stands in for a rename the file system cannot make without
// replacing: only a new name that exists is the user's to mend.
TEST(OsErrors, ALinkIsAnExistingFileForATakenNameAndAFileSystemErrorOtherwise) {
  EXPECT_EQ(errorFor(FileCall::Link, EEXIST), err::kFileExists);
  for (const int refusal :
       {EACCES, EPERM, ENOENT, ENOTDIR, EIO, EROFS, EXDEV, EMLINK, ENOSPC, EWOULDBLOCK, EINVAL}) {
    EXPECT_EQ(errorFor(FileCall::Link, refusal), err::kFileSystem) << refusal;
  }
}

// The refusals that ask for another road rather than an error number.
TEST(OsErrors, TheRefusalsThatAskForAnotherRoadAreEachOneErrnoValue) {
  for (const int refusal : {EINVAL, ENOSYS, EEXIST, EACCES, EPERM, ENOENT, EIO, EXDEV}) {
    EXPECT_EQ(cannotRenameWithoutReplacing(refusal), refusal == EINVAL || refusal == ENOSYS)
        << refusal;
    EXPECT_EQ(reachesNoFile(refusal), refusal == ENOENT) << refusal;
    EXPECT_EQ(refusedBySticky(refusal), refusal == EPERM) << refusal;
  }
  for (const int refusal : {EWOULDBLOCK, EAGAIN, EACCES, EBUSY, EINTR}) {
    EXPECT_EQ(heldByAnother(refusal), refusal == EWOULDBLOCK || refusal == EAGAIN) << refusal;
  }
}

class OsErrorsOnPaths : public test::InTempDir {
 protected:
  int raised(FileCall call, int errnoValue, const std::string& path) {
    return errorOf([&] { raiseFileError(os, call, errnoValue, path, Where::current()); });
  }

  TestPlatform os;
};

TEST_F(OsErrorsOnPaths, AMissingFileInAMissingDirectoryIsPathNotFound) {
  std::filesystem::create_directory("SUB");
  test::writeFile("FILE", "x");
  EXPECT_EQ(raised(FileCall::Open, ENOENT, "MISSING"), err::kFileNotFound);
  EXPECT_EQ(raised(FileCall::Open, ENOENT, "/MISSING"), err::kFileNotFound);
  EXPECT_EQ(raised(FileCall::Open, ENOENT, "SUB/MISSING"), err::kFileNotFound);
  EXPECT_EQ(raised(FileCall::Open, ENOENT, "NODIR/MISSING"), err::kPathNotFound);
  EXPECT_EQ(raised(FileCall::Rename, ENOENT, "NODIR/INNER/MISSING"), err::kPathNotFound);
  EXPECT_EQ(raised(FileCall::Open, ENOENT, "FILE/MISSING"), err::kPathNotFound);
  // Only a missing file asks after its directory.
  EXPECT_EQ(raised(FileCall::Open, EIO, "NODIR/MISSING"), err::kMediaError);
  EXPECT_EQ(raised(FileCall::Write, ENOSPC, "NODIR/MISSING"), err::kDiskFull);
}

// A full disk takes the same road on both platforms: the write is refused
// with ENOSPC after the bytes that found room.
TEST_F(OsErrorsOnPaths, RealAndTestPlatformReportAFullDiskAlike) {
  // A file size limit of 2 bytes stands for a disk with room for 2; the
  // real platform ignores the signal that would otherwise kill the test.
  Platform& real = posixPlatform();
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  int fd = -1;
  ASSERT_EQ(real.open("LIMITED", FileAccess::WriteCreate, fd), 0);
  const unsigned char bytes[] = {'a', 'b', 'c'};
  std::size_t stored = 99;
  const rlimit small{2, saved.rlim_max};
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const int refusal = real.write(fd, bytes, sizeof bytes, stored);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &saved), 0);
  (void)real.close(fd);
  EXPECT_EQ(refusal, EFBIG);
  EXPECT_EQ(stored, 2U);
  EXPECT_EQ(errorFor(FileCall::Write, refusal), err::kDiskFull);

  TestPlatform test;
  ASSERT_EQ(test.open("ROOMY", FileAccess::WriteCreate, fd), 0);
  test.shortWrite(1, 2);
  stored = 99;
  EXPECT_EQ(test.write(fd, bytes, sizeof bytes, stored), ENOSPC);
  EXPECT_EQ(stored, 2U);
  test.shortWrite(1, 3);  // room for all of it
  EXPECT_EQ(test.write(fd, bytes, sizeof bytes, stored), 0);
  EXPECT_EQ(stored, 3U);
  (void)test.close(fd);
}

}  // namespace
}  // namespace rt
