#include "runtime/testing/fault_platform.h"

#include <cerrno>
#include <cstddef>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/testing/test_support.h"

namespace rt {
namespace {

using rt::test::contentOf;

class FaultPlatformTest : public rt::test::InTempDir {
 protected:
  int write(int fd, const std::string& bytes, std::size_t& stored) {
    return faults.write(fd, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                        stored);
  }

  FaultPlatform faults{posixPlatform()};
};

// The faults are asked in a fixed order and the first refusal decides: a
// write that the k-th-call fault refuses is not one the short write counts.
TEST_F(FaultPlatformTest, ACallThatOneFaultRefusesIsNotSeenByTheFaultsAfterIt) {
  int fd = -1;
  ASSERT_EQ(faults.open("FILE", FileAccess::WriteCreate, fd), 0);
  faults.failOperation(1, EIO);
  faults.shortWrite(1, 2);
  std::size_t stored = 99;
  EXPECT_EQ(write(fd, "abc", stored), EIO);
  EXPECT_EQ(stored, 0U);
  EXPECT_EQ(write(fd, "def", stored), ENOSPC) << "the first write the short write saw";
  EXPECT_EQ(stored, 2U);
  EXPECT_EQ(write(fd, "ghi", stored), 0);
  EXPECT_EQ(faults.close(fd), 0);
  EXPECT_EQ(contentOf("FILE"), "deghi");
  EXPECT_EQ(faults.fileOperations, 5U);
  EXPECT_EQ(faults.refused, 2U);
  EXPECT_EQ(faults.operationLog,
            (std::vector<std::string>{"open", "write", "write", "write", "close"}));
}

}  // namespace
}  // namespace rt
