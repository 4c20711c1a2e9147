// The one run-time failure: an error number and the program line that
// raised it.
#pragma once

#include <cstdint>
#include <exception>
#include <version>
#if defined(__cpp_lib_source_location)
#include <source_location>
#endif

namespace rt {

// The call site of a run-time operation, taken by default at the caller.
#if defined(__cpp_lib_source_location)
using Where = std::source_location;
#else
// Compilers whose library lacks source_location still have the builtin it
// rests on.
class Where {
 public:
  static constexpr Where current(std::uint_least32_t line = __builtin_LINE()) noexcept {
    return Where(line);
  }
  [[nodiscard]] constexpr std::uint_least32_t line() const noexcept { return line_; }

 private:
  constexpr explicit Where(std::uint_least32_t line) : line_(line) {}
  std::uint_least32_t line_;
};
#endif

class RunError : public std::exception {
 public:
  RunError(int number, std::uint_least32_t point, bool staleHandle = false)
      : number_(number), point_(point), staleHandle_(staleHandle) {}
  [[nodiscard]] int number() const { return number_; }
  // Whether the file system said the handle is stale, or an open file is
  // no longer there: a replace on another host of a network file system
  // took the file away, and the name, looked up again, reaches the new one.
  [[nodiscard]] bool staleHandle() const { return staleHandle_; }
  // The source line of the failing call; 0 when it is not located.
  [[nodiscard]] std::uint_least32_t point() const { return point_; }
  [[nodiscard]] const char* what() const noexcept override { return "run-time error"; }

 private:
  int number_;
  std::uint_least32_t point_;
  bool staleHandle_;
};

// Error numbers used by the run-time services.
namespace err {
inline constexpr int kIllegalCall = 5;
inline constexpr int kOverflow = 6;
inline constexpr int kOutOfMemory = 7;
inline constexpr int kDivisionByZero = 11;
inline constexpr int kOutOfTextSpace = 14;
inline constexpr int kTextTooLong = 15;
inline constexpr int kNoResume = 19;
inline constexpr int kResumeWithoutError = 20;
inline constexpr int kFieldOverflow = 50;
inline constexpr int kFileSystem = 51;
inline constexpr int kBadChannel = 52;
inline constexpr int kFileNotFound = 53;
inline constexpr int kBadFileMode = 54;
inline constexpr int kChannelOpen = 55;
inline constexpr int kDeviceFailure = 57;
inline constexpr int kFileExists = 58;
inline constexpr int kDiskFull = 61;
inline constexpr int kInputPastEnd = 62;
inline constexpr int kBadRecordNumber = 63;
inline constexpr int kBadFileName = 64;
inline constexpr int kTooManyFiles = 67;
inline constexpr int kWriteProtected = 70;
inline constexpr int kNotReady = 71;
inline constexpr int kMediaError = 72;
inline constexpr int kRenameAcrossDrives = 74;
inline constexpr int kAccessDenied = 75;
inline constexpr int kPathNotFound = 76;
inline constexpr int kFirstInternal = 241;
inline constexpr int kInternal = 255;
}  // namespace err

[[noreturn]] inline void raise(int number, const Where& where) {
  throw RunError(number, where.line());
}

}  // namespace rt
