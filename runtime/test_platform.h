// A platform for tests: the real file system, but with a fixed clock, the
// screen captured in memory, memory that can be refused, an exit that
// throws, and a file operation that can be made to fail.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "runtime/platform.h"

namespace rt {

// Thrown by TestPlatform::exitProcess.
struct ProcessExit {
  int code;
};

class TestPlatform final : public Platform {
 public:
  TestPlatform();

  // Settings.
  LocalTime time;         // what localTime returns
  bool terminal = false;  // what outputIsTerminal returns
  bool refuseMemory = false;
  // A file system that cannot rename without replacing: renameNoReplace
  // refuses with EINVAL and does nothing (it is not counted as an operation).
  bool noRenameNoReplace = false;

  // The k-th file operation from now (1 = the next one) fails with errnoValue
  // and does nothing. 0 turns it off.
  void failOperation(std::uint64_t k, int errnoValue);
  // The k-th write from now stores only `stored` bytes and is then refused
  // for want of room (ENOSPC), as on a full disk.
  void shortWrite(std::uint64_t k, std::size_t stored);

  // What happened.
  std::string output;                     // all that was written to the screen
  std::string errorOutput;                // all that was written to standard error
  std::uint64_t fileOperations = 0;       // counted since construction
  std::vector<std::string> operationLog;  // the name of each file operation

  int open(const std::string& path, FileAccess access, int& fd) override;
  int openToReplace(const std::string& path, std::uint32_t mode, int& fd) override;
  int read(int fd, unsigned char* buffer, std::size_t count, std::size_t& got) override;
  int readAt(int fd, std::uint64_t offset, unsigned char* buffer, std::size_t count,
             std::size_t& got) override;
  int write(int fd, const unsigned char* data, std::size_t count, std::size_t& stored) override;
  int seek(int fd, std::uint64_t offset) override;
  int size(int fd, std::uint64_t& bytes) override;
  int truncate(int fd, std::uint64_t length) override;
  int sync(int fd) override;
  int close(int fd) override;
  int fileInfo(int fd, FileInfo& info) override;
  int copyOwnerAndMode(int fd, const FileInfo& like) override;
  int pathInfo(const std::string& path, PathInfo& info) override;
  int fileInfoAt(const std::string& path, FileInfo& info) override;
  int listDirectory(const std::string& dir, std::vector<DirEntry>& entries) override;
  int remove(const std::string& path) override;
  int renameNoReplace(const std::string& from, const std::string& to) override;
  int replace(const std::string& from, const std::string& to) override;
  int link(const std::string& from, const std::string& to) override;
  int syncDirectory(const std::string& dir) override;
  int lockDirectory(const std::string& dir, LockMode mode, int& handle) override;
  void unlockDirectory(int handle) override;
  LocalTime localTime() override { return time; }
  bool outputIsTerminal() override { return terminal; }
  void writeOutput(const char* data, std::size_t count) override { output.append(data, count); }
  void writeErrorOutput(const char* data, std::size_t count) override {
    errorOutput.append(data, count);
  }
  void* allocate(std::size_t bytes) override;
  void release(void* block) override;
  [[noreturn]] void exitProcess(int code) override { throw ProcessExit{code}; }

 private:
  // Counts the operation; true when it must fail now.
  bool failNow(const char* name);

  Platform& real_;
  std::uint64_t failAt_ = 0;
  int failErrno_ = 0;
  std::uint64_t writes_ = 0;
  std::uint64_t shortAt_ = 0;
  std::size_t shortStored_ = 0;
};

}  // namespace rt
