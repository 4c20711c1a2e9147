/*
 * Passes file operations on to the POSIX platform, with a gate in front that can refuse a chosen
 * one. The gate, failNow, counts and logs the call; on a match the method returns the planned
 * errno and, except in close, the real call is not made. Tests plan a failure with failOperation
 * or shortWrite before the code under test runs, then look at the log and the counter. Memory
 * comes from the global heap instead and has its own switch.
 */
#include "runtime/test_platform.h"

#include <algorithm>
#include <cerrno>
#include <new>

namespace rt {

TestPlatform::TestPlatform() : real_(posixPlatform()) {}

void TestPlatform::failOperation(std::uint64_t k, int errnoValue) {
  // Turns the relative k into an absolute count: after 7 operations, k = 1 gives 8, which the next
  // call reaches. The failure strikes once, as the counter then moves past it. 0 matches nothing,
  // because failNow counts before it compares.
  failAt_ = k == 0 ? 0 : fileOperations + k;
  failErrno_ = errnoValue;
}

void TestPlatform::shortWrite(std::uint64_t k, std::size_t stored) {
  // Counted in writes_, apart from fileOperations, so that reads and seeks in between do not use
  // up k.
  shortAt_ = k == 0 ? 0 : writes_ + k;
  shortStored_ = stored;
}

bool TestPlatform::failNow(const char* name) {
  ++fileOperations;
  // A refused operation is logged too, so the log shows attempts, not successes.
  operationLog.emplace_back(name);
  return fileOperations == failAt_;
}

int TestPlatform::open(const std::string& path, FileAccess access, int& fd) {
  if (failNow("open")) return failErrno_;
  return real_.open(path, access, fd);
}

int TestPlatform::openToReplace(const std::string& path, std::uint32_t mode, int& fd) {
  if (failNow("openToReplace")) return failErrno_;
  return real_.openToReplace(path, mode, fd);
}

int TestPlatform::read(int fd, unsigned char* buffer, std::size_t count, std::size_t& got) {
  // Cleared before the gate, so a refused read reports no bytes rather than the caller's old
  // value.
  got = 0;
  if (failNow("read")) return failErrno_;
  return real_.read(fd, buffer, count, got);
}

int TestPlatform::readAt(int fd, std::uint64_t offset, unsigned char* buffer, std::size_t count,
                         std::size_t& got) {
  got = 0;
  if (failNow("readAt")) return failErrno_;
  return real_.readAt(fd, offset, buffer, count, got);
}

int TestPlatform::write(int fd, const unsigned char* data, std::size_t count, std::size_t& stored) {
  stored = 0;
  if (failNow("write")) return failErrno_;
  // A write that failNow refuses does not get here and so does not count towards shortWrite's k.
  ++writes_;
  // With shortStored_ 10, a write of 81 bytes passes on 10 and returns ENOSPC. A write of 10 or
  // fewer goes through whole, and the planned short write is spent all the same.
  if (writes_ != shortAt_ || shortStored_ >= count) return real_.write(fd, data, count, stored);
  const int rc = real_.write(fd, data, shortStored_, stored);
  // An error of the real write goes before the planned ENOSPC.
  return rc != 0 ? rc : ENOSPC;
}

int TestPlatform::seek(int fd, std::uint64_t offset) {
  if (failNow("seek")) return failErrno_;
  return real_.seek(fd, offset);
}

int TestPlatform::size(int fd, std::uint64_t& bytes) {
  if (failNow("size")) return failErrno_;
  return real_.size(fd, bytes);
}

int TestPlatform::truncate(int fd, std::uint64_t length) {
  if (failNow("truncate")) return failErrno_;
  return real_.truncate(fd, length);
}

int TestPlatform::sync(int fd) {
  if (failNow("sync")) return failErrno_;
  return real_.sync(fd);
}

int TestPlatform::close(int fd) {
  // A failed close still releases the descriptor, as on the real system.
  const int rc = real_.close(fd);
  if (failNow("close")) return failErrno_;
  return rc;
}

int TestPlatform::fileInfo(int fd, FileInfo& info) {
  if (failNow("fileInfo")) return failErrno_;
  return real_.fileInfo(fd, info);
}

int TestPlatform::copyOwnerAndMode(int fd, const FileInfo& like) {
  if (failNow("copyOwnerAndMode")) return failErrno_;
  return real_.copyOwnerAndMode(fd, like);
}

int TestPlatform::pathInfo(const std::string& path, PathInfo& info) {
  info = {};
  if (failNow("pathInfo")) return failErrno_;
  return real_.pathInfo(path, info);
}

int TestPlatform::fileInfoAt(const std::string& path, FileInfo& info) {
  if (failNow("fileInfoAt")) return failErrno_;
  return real_.fileInfoAt(path, info);
}

int TestPlatform::listDirectory(const std::string& dir, std::vector<DirEntry>& entries) {
  if (failNow("listDirectory")) return failErrno_;
  const int rc = real_.listDirectory(dir, entries);
  // A fixed order makes the tests repeatable.
  std::sort(entries.begin(), entries.end(),
            [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return rc;
}

int TestPlatform::remove(const std::string& path) {
  if (failNow("remove")) return failErrno_;
  return real_.remove(path);
}

int TestPlatform::renameNoReplace(const std::string& from, const std::string& to) {
  // Tested ahead of failNow, so a failure planned for the next operation stays pending and strikes
  // the one after this call.
  if (noRenameNoReplace) return EINVAL;
  if (failNow("rename")) return failErrno_;
  return real_.renameNoReplace(from, to);
}

int TestPlatform::replace(const std::string& from, const std::string& to) {
  if (failNow("replace")) return failErrno_;
  return real_.replace(from, to);
}

int TestPlatform::link(const std::string& from, const std::string& to) {
  if (failNow("link")) return failErrno_;
  return real_.link(from, to);
}

int TestPlatform::lockDirectory(const std::string& dir, LockMode mode, int& handle) {
  handle = -1;
  if (failNow("lockDirectory")) return failErrno_;
  return real_.lockDirectory(dir, mode, handle);
}

void TestPlatform::unlockDirectory(int handle) {
  // Has no result to fail through and is not counted, so unlocking does not shift a planned k.
  real_.unlockDirectory(handle);
}

int TestPlatform::syncDirectory(const std::string& dir) {
  if (failNow("syncDirectory")) return failErrno_;
  return real_.syncDirectory(dir);
}

void* TestPlatform::allocate(std::size_t bytes) {
  if (refuseMemory) return nullptr;
  // The nothrow form gives nullptr when the heap is exhausted, the same answer as a refusal.
  // Blocks from here must go back through release, which uses the matching delete.
  return ::operator new(bytes, std::nothrow);
}

void TestPlatform::release(void* block) {
  ::operator delete(block);
}

}  // namespace rt
