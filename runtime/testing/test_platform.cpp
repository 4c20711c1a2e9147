/*
 * Narrows the fault-injecting platform, laid over the real POSIX one, for repeatable tests:
 * directory listings and renames still pass through FaultPlatform, while memory comes straight
 * from operator new.
 */
#include "runtime/testing/test_platform.h"

#include <algorithm>
#include <cerrno>
#include <new>

namespace rt {

TestPlatform::TestPlatform() : FaultPlatform(posixPlatform()) {}

int TestPlatform::listDirectory(const std::string& dir, std::vector<DirEntry>& entries) {
  const int rc = FaultPlatform::listDirectory(dir, entries);
  // A fixed order makes the tests repeatable.
  std::sort(entries.begin(), entries.end(),
            [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return rc;
}

int TestPlatform::renameNoReplace(const std::string& from, const std::string& to) {
  if (noRenameNoReplace) return EINVAL;
  return FaultPlatform::renameNoReplace(from, to);
}

void* TestPlatform::allocate(std::size_t bytes) {
  // A null result stands for exhausted memory, so the caller's out-of-memory path runs without
  // using any up.
  if (refuseMemory) return nullptr;
  return ::operator new(bytes, std::nothrow);
}

void TestPlatform::release(void* block) {
  ::operator delete(block);
}

}  // namespace rt
