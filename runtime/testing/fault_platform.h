// A platform whose file calls can be made to fail: it passes every call to
// another platform, and before each file call asks its faults whether the
// call goes through. A fault is a small policy on that one question, so a
// new kind of fault is a few lines.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "runtime/testing/platform_wrapper.h"

namespace rt {

class FaultPlatform : public PlatformWrapper {
 public:
  explicit FaultPlatform(Platform& target) : PlatformWrapper(target) {}

  // A file call as a fault sees it, before it is made.
  struct Call {
    std::uint64_t number;  // 1 for the first file call, counted across all
    const char* name;      // "open", "write", "rename", ...
    std::size_t bytes;     // for a write, how many it is to store
  };
  // What a fault makes of a call.
  struct Verdict {
    int refusal = 0;  // the errno value it fails with; 0 lets it through
    // For a write: the bytes it stores before the refusal, as on a full
    // disk. Without it the call reaches nothing.
    std::optional<std::size_t> storedFirst{};
  };
  using Fault = std::function<Verdict(const Call&)>;

  // The k-th file call from now (1 = the next one) fails with errnoValue
  // and does nothing. 0 turns it off.
  void failOperation(std::uint64_t k, int errnoValue);
  // The next `count` calls named `name` ("open", ...) fail with errnoValue
  // and do nothing, as a file system that keeps refusing them would.
  void failCalls(const std::string& name, std::uint64_t count, int errnoValue);
  // The k-th write from now stores only `stored` bytes and is then refused
  // for want of room (ENOSPC), as on a full disk.
  void shortWrite(std::uint64_t k, std::size_t stored);
  // The power goes off right after the k-th file call from now (1 = the
  // next one); 0 keeps it on. From then on every file call fails with EIO
  // and reaches nothing; a close still releases its descriptor.
  void cutAfter(std::uint64_t k);
  [[nodiscard]] bool powerIsOff() const;

  // What happened.
  std::uint64_t fileOperations = 0;       // counted since construction
  std::uint64_t refused = 0;              // the file calls a fault stopped
  std::vector<std::string> operationLog;  // the name of each file operation

  int open(const std::string& path, FileAccess access, int& fd) override;
  int createPrivate(const std::string& path, int& fd) override;
  int openLocked(const std::string& path, int& fd) override;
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
  int copyOwnerAndMode(int fd, const FileInfo& like, int likeFd) override;
  int takeLease(int fd, Lease& lease) override;
  int leaseBroken(int fd, bool& broken) override;
  int pathInfo(const std::string& path, PathInfo& info) override;
  int fileInfoAt(const std::string& path, FileInfo& info) override;
  int listDirectory(const std::string& dir, std::vector<DirEntry>& entries) override;
  int remove(const std::string& path) override;
  int renameNoReplace(const std::string& from, const std::string& to) override;
  int replace(const std::string& from, const std::string& to) override;
  int exchange(const std::string& first, const std::string& second) override;
  int link(const std::string& from, const std::string& to) override;
  int openDirectory(const std::string& dir, int& fd) override;

 private:
  // The kinds of fault, in the order they are asked: the first refusal
  // decides, and the faults after it do not see the call.
  enum Kind : std::size_t { KthCall, Named, ShortWrite, PowerCut, Kinds };

  // Counts and logs the call and asks the faults about it.
  Verdict before(const char* name, std::size_t bytes = 0);

  std::array<Fault, Kinds> faults_{};
  std::uint64_t cutAt_ = 0;  // the last call before the power goes off
};

}  // namespace rt
