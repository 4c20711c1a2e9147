// The one door to the operating system: files, the clock, the terminal,
// memory for the program's state, and process exit. Nothing else in the
// system makes a system call, so tests can put a fixed clock, a captured
// screen or a failing disk in its place (see test_platform.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace rt {

// How a file is opened.
enum class FileAccess {
  Read,         // reading only; a missing file is an error
  ReadWrite,    // reading and writing; a missing file is an error
  CreateEmpty,  // reading and writing; created empty when missing
  CreateAnew,   // writing only; created, or emptied when it exists
};

enum class PathKind { Missing, File, Directory };

struct LocalTime {
  int hours = 0;       // 0 to 23
  int minutes = 0;     // 0 to 59
  int seconds = 0;     // 0 to 60 (60 in a leap second)
  int hundredths = 0;  // 0 to 99
};

struct DirEntry {
  std::string name;
  bool isDirectory = false;
};

// Every file operation returns 0 on success or the errno value of the
// refusal; results come back through the reference arguments.
class Platform {
 public:
  Platform() = default;
  Platform(const Platform&) = delete;
  Platform& operator=(const Platform&) = delete;
  Platform(Platform&&) = delete;
  Platform& operator=(Platform&&) = delete;
  virtual ~Platform() = default;

  // Files.
  virtual int open(const std::string& path, FileAccess access, int& fd) = 0;
  virtual int read(int fd, unsigned char* buffer, std::size_t count, std::size_t& got) = 0;
  virtual int readAt(int fd, std::uint64_t offset, unsigned char* buffer, std::size_t count,
                     std::size_t& got) = 0;
  // Stores all `count` bytes, or returns the refusal that stopped it with
  // `stored` the bytes stored before it. A file system without room refuses
  // with ENOSPC, EDQUOT or EFBIG; what that means is os_errors' business.
  virtual int write(int fd, const unsigned char* data, std::size_t count, std::size_t& stored) = 0;
  virtual int seek(int fd, std::uint64_t offset) = 0;
  virtual int size(int fd, std::uint64_t& bytes) = 0;
  virtual int truncate(int fd, std::uint64_t length) = 0;
  virtual int sync(int fd) = 0;
  virtual int close(int fd) = 0;

  // Names.
  virtual int pathKind(const std::string& path, PathKind& kind) = 0;
  virtual int listDirectory(const std::string& dir, std::vector<DirEntry>& entries) = 0;
  virtual int remove(const std::string& path) = 0;
  // Fails with EEXIST, changing nothing, when `to` exists.
  virtual int renameNoReplace(const std::string& from, const std::string& to) = 0;
  virtual int syncDirectory(const std::string& dir) = 0;

  // The local time of day.
  virtual LocalTime localTime() = 0;

  // The screen: the program's standard output. A failed write is dropped.
  virtual bool outputIsTerminal() = 0;
  virtual void writeOutput(const char* data, std::size_t count) = 0;
  // The standard error stream, for the command line's complaints. A failed
  // write is dropped.
  virtual void writeErrorOutput(const char* data, std::size_t count) = 0;

  // Memory for the program's state; nullptr when none can be had.
  virtual void* allocate(std::size_t bytes) = 0;
  virtual void release(void* block) = 0;

  [[noreturn]] virtual void exitProcess(int code) = 0;
};

// The real operating system.
Platform& posixPlatform();

}  // namespace rt
