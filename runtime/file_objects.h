// Open files as objects: one read in order, one read at offsets. Each
// holds its descriptor and the platform that opened it, privately, and
// closes it when destroyed, so a program opens, reads and closes a file
// without ever holding a descriptor, and a raised error leaves none open.
// They call the platform's virtual calls, which tests replace.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "runtime/os_errors.h"
#include "runtime/platform.h"
#include "runtime/run_error.h"

namespace rt {

// A descriptor the platform opened, closed through it when destroyed: a
// channel dropped without its close (a table destroyed with channels open)
// leaves no descriptor behind. Moved, never copied, so one handle alone
// closes it.
class OwnedDescriptor {
 public:
  OwnedDescriptor() = default;
  OwnedDescriptor(Platform& os, int fd) : os_(&os), fd_(fd) {}
  OwnedDescriptor(const OwnedDescriptor&) = delete;
  OwnedDescriptor& operator=(const OwnedDescriptor&) = delete;
  OwnedDescriptor(OwnedDescriptor&& other) noexcept
      : os_(other.os_), fd_(std::exchange(other.fd_, -1)) {}
  OwnedDescriptor& operator=(OwnedDescriptor&& other) noexcept {
    if (this != &other) {
      (void)close();
      os_ = other.os_;
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  // A failure of this close has no one to go to: the descriptor is gone
  // all the same.
  ~OwnedDescriptor() { (void)close(); }

  // -1 when none is held.
  [[nodiscard]] int get() const { return fd_; }
  // Releases the descriptor, also when the system reports a failure; 0 or
  // the refusal. Nothing happens when none is held.
  [[nodiscard]] int close() {
    if (fd_ < 0) return 0;
    return os_->close(std::exchange(fd_, -1));
  }

 private:
  Platform* os_ = nullptr;
  int fd_ = -1;
};

// A file by the name it is opened by, against which every refusal of a
// call on it is classified; closed until an open succeeds.
class OpenFile {
 public:
  [[nodiscard]] Platform& os() const { return os_; }
  [[nodiscard]] const std::string& name() const { return name_; }
  [[nodiscard]] bool isOpen() const { return descriptor() >= 0; }

  // Releases the descriptor, also when the system reports a failure; 0 or
  // the refusal. Nothing happens when the file is not open. Only a read
  // file may let the destructor close it: nothing of the user's is lost
  // with a failure there.
  [[nodiscard]] int close() { return fd_.close(); }

  // Raises the error for the refusal rc of a call of that kind on the file.
  [[noreturn]] void fail(FileCall call, int rc, const Where& where = Where::current()) const {
    raiseFileError(os_, call, rc, name_, where);
  }

 protected:
  OpenFile(Platform& os, std::string name) : os_(os), name_(std::move(name)) {}

  // One open of the name; 0, or the refusal and the file still closed.
  [[nodiscard]] int openOnce(FileAccess access);
  // Takes a descriptor the platform opened, to close it in its turn.
  void adopt(int fd) { fd_ = OwnedDescriptor(os_, fd); }
  // A descriptor this file reads but never closes (the standard input).
  void borrow(int fd) { borrowed_ = fd; }
  [[nodiscard]] int descriptor() const { return fd_.get() >= 0 ? fd_.get() : borrowed_; }

 private:
  Platform& os_;
  std::string name_;
  OwnedDescriptor fd_;
  int borrowed_ = -1;
};

// A file read from its start to its end, each read going on where the last
// stopped. It notes at its open what it opened, so a reader can tell
// afterwards whether another program changed the file meanwhile.
class SequentialFile : public OpenFile {
 public:
  SequentialFile(Platform& os, std::string name) : OpenFile(os, std::move(name)) {}

  // Opens the file for reading. 0 or the refusal.
  [[nodiscard]] int open();
  // Opens it with no more rights than user `owner` has
  // (Platform::openAsOwner); `asOwner` says whether that took other ids.
  [[nodiscard]] int openAsOwner(std::uint32_t owner, bool& asOwner);
  // The standard input under the name `shown`: read as a file is, but
  // never closed here.
  static SequentialFile standardInput(Platform& os, std::string shown);

  // The next bytes, at most `into.size()`: fewer where the file has no more
  // yet (a pipe), none at its end. 0 or the refusal.
  [[nodiscard]] int read(std::span<unsigned char> into, std::size_t& got);

  // What it was at the open; none when the system would not say.
  [[nodiscard]] const std::optional<FileInfo>& openedAs() const { return openedAs_; }
  // Whether it is still the file opened, and nothing has changed it since:
  // false too when the system will not say, or did not at the open.
  [[nodiscard]] bool unchangedSinceOpened() const;

 private:
  // Notes what the file is now, just opened.
  void noteOpened();

  std::optional<FileInfo> openedAs_;
};

// A file read at offsets of the reader's choosing: reads leave no place
// behind, so two readers of one file never move each other's.
class RandomAccessFile : public OpenFile {
 public:
  RandomAccessFile(Platform& os, std::string name) : OpenFile(os, std::move(name)) {}

  // 0 or the refusal; the file stays closed after one.
  [[nodiscard]] int open(FileAccess access = FileAccess::Read) { return openOnce(access); }

  // Up to `into.size()` bytes from `offset`, fewer only where the file
  // ends; how many. A refusal is raised as the error of a read of the file.
  [[nodiscard]] std::size_t readAt(std::uint64_t offset, std::span<unsigned char> into,
                                   const Where& where = Where::current()) const;
  [[nodiscard]] std::size_t readAt(std::uint64_t offset, std::span<char> into,
                                   const Where& where = Where::current()) const {
    return readAt(offset, {reinterpret_cast<unsigned char*>(into.data()), into.size()}, where);
  }
  // The length that the file system reports now.
  [[nodiscard]] std::uint64_t size(const Where& where = Where::current()) const;
};

}  // namespace rt
