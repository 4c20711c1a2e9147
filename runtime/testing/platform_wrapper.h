// A platform that passes every call to another one, so a test double
// derives from it and overrides only the calls it changes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "runtime/platform.h"

namespace rt {

// Forwards each call unchanged to the platform given at construction, and hands back its return
// values and whatever it put in the reference parameters. Since a wrapper is itself a Platform,
// wrappers can be stacked, and a call then runs from the outermost one inwards until an override
// answers it. Forwarding goes one way: calls that the target makes on itself do not come back
// through the overrides of a derived class.
class PlatformWrapper : public Platform {
 public:
  explicit PlatformWrapper(Platform& target) : target_(target) {}

  // How a derived class reaches the wrapped platform, as target_ is private. Calling through it
  // skips the derived class's own overrides; calling a method on the object itself, as
  // NamesOnlyPlatform::fileInfo does with fileInfoAt, goes through them.
  [[nodiscard]] Platform& target() const { return target_; }

  int open(const std::string& path, FileAccess access, int& fd) override {
    return target_.open(path, access, fd);
  }
  int createPrivate(const std::string& path, int& fd) override {
    return target_.createPrivate(path, fd);
  }
  int openLocked(const std::string& path, int& fd) override { return target_.openLocked(path, fd); }
  // One of several calls that hand out a descriptor. A derived class that keeps notes per
  // descriptor has to override each one it wants to follow, as NamesOnlyPlatform does with this
  // one.
  int openAsOwner(const std::string& path, std::uint32_t owner, int& fd, bool& asOwner) override {
    return target_.openAsOwner(path, owner, fd, asOwner);
  }
  int read(int fd, unsigned char* buffer, std::size_t count, std::size_t& got) override {
    return target_.read(fd, buffer, count, got);
  }
  int readAt(int fd, std::uint64_t offset, unsigned char* buffer, std::size_t count,
             std::size_t& got) override {
    return target_.readAt(fd, offset, buffer, count, got);
  }
  int write(int fd, const unsigned char* data, std::size_t count, std::size_t& stored) override {
    return target_.write(fd, data, count, stored);
  }
  int seek(int fd, std::uint64_t offset) override { return target_.seek(fd, offset); }
  int size(int fd, std::uint64_t& bytes) override { return target_.size(fd, bytes); }
  int truncate(int fd, std::uint64_t length) override { return target_.truncate(fd, length); }
  int sync(int fd) override { return target_.sync(fd); }
  void startWriteback(int fd) override { target_.startWriteback(fd); }
  // Descriptor numbers are reused after a close, so a derived class with notes per descriptor must
  // drop them here.
  int close(int fd) override { return target_.close(fd); }
  int fileInfo(int fd, FileInfo& info) override { return target_.fileInfo(fd, info); }
  int copyOwnerAndMode(int fd, const FileInfo& like, int likeFd) override {
    return target_.copyOwnerAndMode(fd, like, likeFd);
  }
  int takeLease(int fd, Lease& lease) override { return target_.takeLease(fd, lease); }
  int leaseBroken(int fd, bool& broken) override { return target_.leaseBroken(fd, broken); }
  int pathInfo(const std::string& path, PathInfo& info) override {
    return target_.pathInfo(path, info);
  }
  int fileInfoAt(const std::string& path, FileInfo& info) override {
    return target_.fileInfoAt(path, info);
  }
  int listDirectory(const std::string& dir, std::vector<DirEntry>& entries) override {
    return target_.listDirectory(dir, entries);
  }
  void lookAfresh(const std::string& path) override { target_.lookAfresh(path); }
  int remove(const std::string& path) override { return target_.remove(path); }
  int renameNoReplace(const std::string& from, const std::string& to) override {
    return target_.renameNoReplace(from, to);
  }
  int replace(const std::string& from, const std::string& to) override {
    return target_.replace(from, to);
  }
  int exchange(const std::string& first, const std::string& second) override {
    return target_.exchange(first, second);
  }
  int link(const std::string& from, const std::string& to) override {
    return target_.link(from, to);
  }
  int openDirectory(const std::string& dir, int& fd) override {
    return target_.openDirectory(dir, fd);
  }
  std::string userName(std::uint32_t uid) override { return target_.userName(uid); }
  LocalTime localTime() override { return target_.localTime(); }
  void pause(std::uint32_t milliseconds) override { target_.pause(milliseconds); }
  bool errorOutputFollowsOutput() override { return target_.errorOutputFollowsOutput(); }
  bool outputIsTerminal() override { return target_.outputIsTerminal(); }
  void writeOutput(const char* data, std::size_t count) override {
    target_.writeOutput(data, count);
  }
  void writeErrorOutput(const char* data, std::size_t count) override {
    target_.writeErrorOutput(data, count);
  }
  // Forwarded together with release, so a block goes back to the platform that gave it. A derived
  // class that supplies its own blocks must override both.
  void* allocate(std::size_t bytes) override { return target_.allocate(bytes); }
  void release(void* block) override { target_.release(block); }
  // The target may leave by throwing, as TestPlatform does with ProcessExit; the exception then
  // passes through here and abort is not run.
  [[noreturn]] void exitProcess(int code) override {
    target_.exitProcess(code);
    std::abort();  // not reached: no platform's exit returns
  }
  void setStopPlan(const StopPlan& plan) override { target_.setStopPlan(plan); }
  // Holds and releases both reach the target, so a target that counts them, such as TestPlatform,
  // sees them balance.
  void holdStopSignals() override { target_.holdStopSignals(); }
  void releaseStopSignals() override { target_.releaseStopSignals(); }

 private:
  // Not owned: the target must outlive the wrapper. Being a reference, it cannot be pointed at
  // another platform later.
  Platform& target_;
};

}  // namespace rt
