#include "runtime/platform.h"

#include <sys/stat.h>

#include <cstdint>
#include <fstream>

#include <gtest/gtest.h>

#include "runtime/testing/test_support.h"

namespace rt {
namespace {

using PosixPlatformTest = test::InTempDir;

// What a file is now, whatever call came before: another program may
// change it between the open and the question.
TEST_F(PosixPlatformTest, LengthAndModeAreTheFilesOwnRightAfterTheOpen) {
  test::writeFile("FILE", "abc");
  ASSERT_EQ(::chmod("FILE", 0644), 0);
  Platform& os = posixPlatform();
  int fd = -1;
  ASSERT_EQ(os.open("FILE", FileAccess::ReadWrite, fd), 0);
  {
    std::ofstream other("FILE", std::ios::binary | std::ios::app);
    other << "defgh";
  }
  ASSERT_EQ(::chmod("FILE", 0600), 0);
  std::uint64_t bytes = 0;
  EXPECT_EQ(os.size(fd, bytes), 0);
  EXPECT_EQ(bytes, 8U);
  FileInfo info{};
  EXPECT_EQ(os.fileInfo(fd, info), 0);
  EXPECT_EQ(info.mode, 0600U);
  EXPECT_EQ(os.close(fd), 0);
}

}  // namespace
}  // namespace rt
