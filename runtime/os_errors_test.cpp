#include "runtime/os_errors.h"

#include <cerrno>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "runtime/test_platform.h"
#include "runtime/test_support.h"

namespace rt {
namespace {

using testing::errorOf;

constexpr FileCall kEveryCall[] = {
    FileCall::Open,          FileCall::Read,          FileCall::Write,  FileCall::Seek,
    FileCall::Size,          FileCall::Truncate,      FileCall::Sync,   FileCall::Close,
    FileCall::PathKind,      FileCall::ListDirectory, FileCall::Remove, FileCall::Rename,
    FileCall::SyncDirectory,
};

TEST(OsErrors, RefusalsAndDeviceFailuresMapToTheirNumbersOnEveryCall) {
  const std::pair<int, int> cases[] = {
      {ENOENT, 53}, {ENOTDIR, 76},     {EMFILE, 67}, {ENFILE, 67}, {EISDIR, 75},
      {EBUSY, 75},  {EXDEV, 74},       {ENOMEM, 7},  {EROFS, 70},  {ENOMEDIUM, 71},
      {EIO, 72},    {EMEDIUMTYPE, 72}, {ENXIO, 57},  {ENODEV, 57}, {EINVAL, 51},
  };
  for (const FileCall call : kEveryCall) {
    for (const auto& [errnoValue, number] : cases) {
      EXPECT_EQ(errorFor(call, errnoValue), number)
          << "call " << static_cast<int>(call) << ", errno " << errnoValue;
    }
  }
}

// The refusals whose number depends on the call that met them.
TEST(OsErrors, NoRoomIsADiskFullOnlyForAWriteAndDenialAnExistingFileOnlyForARename) {
  for (const FileCall call : kEveryCall) {
    SCOPED_TRACE(static_cast<int>(call));
    const bool write = call == FileCall::Write;
    const bool rename = call == FileCall::Rename;
    for (const int noRoom : {ENOSPC, EDQUOT, EFBIG}) {
      EXPECT_EQ(errorFor(call, noRoom), write ? err::kDiskFull : err::kFileSystem) << noRoom;
    }
    EXPECT_EQ(errorFor(call, EEXIST), rename ? err::kFileExists : err::kFileSystem);
    for (const int denied : {EACCES, EPERM}) {
      EXPECT_EQ(errorFor(call, denied), rename ? err::kFileExists : err::kAccessDenied) << denied;
    }
  }
}

class OsErrorsOnPaths : public testing::InTempDir {
 protected:
  int raised(FileCall call, int errnoValue, const std::string& path) {
    return errorOf([&] { raiseFileError(os, call, errnoValue, path, Where::current()); });
  }

  TestPlatform os;
};

TEST_F(OsErrorsOnPaths, AMissingFileInAMissingDirectoryIsPathNotFound) {
  std::filesystem::create_directory("SUB");
  testing::writeFile("FILE", "x");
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
TEST(OsErrors, RealAndTestPlatformReportAFullDiskAlike) {
  Platform& real = posixPlatform();
  int fd = -1;
  if (real.open("/dev/full", FileAccess::CreateAnew, fd) != 0) {
    GTEST_SKIP() << "no /dev/full here";
  }
  const unsigned char bytes[] = {'a', 'b', 'c'};
  std::size_t stored = 99;
  const int refusal = real.write(fd, bytes, sizeof bytes, stored);
  (void)real.close(fd);
  EXPECT_EQ(refusal, ENOSPC);
  EXPECT_EQ(stored, 0U);
  EXPECT_EQ(errorFor(FileCall::Write, refusal), err::kDiskFull);

  TestPlatform test;
  ASSERT_EQ(test.open("/dev/null", FileAccess::CreateAnew, fd), 0);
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
