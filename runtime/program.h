// The error trap, and the start and end of a program.
//
// A run-time error is a RunError exception. A stretch of the program that
// runs under the trap is written as trapped(program, body): the call sets
// the trap, runs the body and clears the trap, and an error in the body
// that the trap hands to its target continues right after the call, which
// is the resume point. Every other error is reported ("Error" and its
// number, " at pgm-ctr:" and its source line) and ends the program, always
// with exit code 0.
//
// A fault of real-number arithmetic is raised where it occurs, like every
// other error, so no error is ever left pending to the end of its
// statement.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <type_traits>

#include "runtime/channels.h"
#include "runtime/console.h"
#include "runtime/platform.h"
#include "runtime/random.h"
#include "runtime/run_error.h"

namespace rt {

// The program's single error-handling target and its handling state.
class ErrorTrap {
 public:
  enum class Action { Report, ToTarget };

  void setTrap(int point) { target_ = point; }
  // True when an error was being handled: it must now be reported.
  [[nodiscard]] bool clearTrap();
  // False when no error was being handled: error 20 must then be reported,
  // and the trap is already in the handling state with it. Where control
  // continues is the caller's: trapped() returns to its resume point.
  [[nodiscard]] bool resumeAt();
  // Decides what follows error `number` raised at `point`, and enters the
  // handling state when it goes to the target. Throws nothing.
  [[nodiscard]] Action decide(int number, std::uint_least32_t point);

  [[nodiscard]] std::optional<int> target() const { return target_; }
  [[nodiscard]] bool handling() const { return handling_; }
  [[nodiscard]] int errorNumber() const { return errorNumber_; }
  [[nodiscard]] std::uint_least32_t failingPoint() const { return failingPoint_; }

 private:
  std::optional<int> target_;
  bool handling_ = false;
  int errorNumber_ = 0;
  std::uint_least32_t failingPoint_ = 0;
};

// What one program owns from startProgram to endProgram.
struct Program {
  explicit Program(Platform& platform) : os(platform), console(platform), channels(platform) {}

  Platform& os;
  Console console;
  ChannelTable channels;
  ErrorTrap trap;
  Rng rng;
};

// The body of a program: a function, or any callable that takes the
// Program, such as a lambda that holds what the run is to work on. A
// callable is held by reference for the one call it serves, which it
// outlives; nothing is allocated or copied.
class ProgramBody {
 public:
  template <class Body>
  requires(std::is_invocable_v<Body&, Program&> &&
           !std::is_same_v<std::remove_cvref_t<Body>, ProgramBody>)
      // A body is passed as itself.
      // NOLINTNEXTLINE(google-explicit-constructor,bugprone-forwarding-reference-overload)
      ProgramBody(Body&& body)
  noexcept {
    if constexpr (std::is_function_v<std::remove_reference_t<Body>>) {
      function_ = body;
    } else {
      object_ = const_cast<void*>(static_cast<const void*>(std::addressof(body)));
      call_ = [](void* object, Program& program) {
        (*static_cast<std::remove_reference_t<Body>*>(object))(program);
      };
    }
  }

  void operator()(Program& program) const {
    if (function_ != nullptr) {
      function_(program);
    } else {
      call_(object_, program);
    }
  }

 private:
  void (*function_)(Program&) = nullptr;
  void* object_ = nullptr;
  void (*call_)(void*, Program&) = nullptr;
};

// startProgram, then the body, then the end check. Never returns: the
// process ends through the platform, with exit code 0 unless the body
// ends it otherwise (endProgram with a failure: 1).
[[noreturn]] void runProgram(Platform& os, ProgramBody body);

// A run stopped by a signal (SIGINT, SIGTERM, SIGHUP) ends by that signal,
// as Unix programs do, after one line on the standard error: "NAME:
// stopped by SIGINT; " and `onDisk`, what is on disk then. Called again as
// that changes; before the first call a signal ends the run with no line.
void sayOnStop(Platform& os, std::string_view name, std::string_view onDisk);
// The same, and the stop first removes `file`, the file that `path` names
// now, if the name still reaches that very file: a work file of the run's
// own. The line then ends in `onDisk`, or in `ifKept` when it could not be
// removed.
void removeOnStop(Platform& os, std::string_view name, const std::string& path,
                  const FileInfo& file, std::string_view onDisk, std::string_view ifKept);

// Holds the stop signals back while it lives, so a step and the plan that
// says it was made are one (Platform::holdStopSignals).
class StopSignalsHeld {
 public:
  explicit StopSignalsHeld(Platform& os) : os_(os) { os_.holdStopSignals(); }
  StopSignalsHeld(const StopSignalsHeld&) = delete;
  StopSignalsHeld& operator=(const StopSignalsHeld&) = delete;
  StopSignalsHeld(StopSignalsHeld&&) = delete;
  StopSignalsHeld& operator=(StopSignalsHeld&&) = delete;
  ~StopSignalsHeld() { os_.releaseStopSignals(); }

 private:
  Platform& os_;
};

// The end of the process with exit code `code`: the one place a program
// ends it (Platform::exitProcess), whichever way it ends.
[[noreturn]] void endProcess(Platform& os, int code);

// The orderly end: closeAll (failures ignored), the display handed back,
// exit code 0.
[[noreturn]] void endProgram(Program& program);
// The same end, then `failure` and a line end on the standard error, and
// exit code 1: a run that stopped short of its work says so, for the user
// and for a script.
[[noreturn]] void endProgram(Program& program, std::string_view failure);
// The orderly end, then `note` and a line end on the standard error, and
// exit code 0: a run that found its work already done says why it left it.
[[noreturn]] void endProgramNoting(Program& program, std::string_view note);

// Hands an error to the trap: returns when it goes to the target (the
// trap is then handling), otherwise reports it and ends the program.
void handleError(Program& program, const RunError& error);
// The same; a report is followed, after the end, by `note` and a line end
// on the standard error: what failed and why, in words a user can act on.
// The screen and the exit code are those of any report.
void handleError(Program& program, const RunError& error, std::string_view note);

// Writes the error report for the trap's error and ends the program; then
// `note`, if any, on the standard error.
[[noreturn]] void reportError(Program& program, std::string_view note = {});

// The trap's operations one by one. A program runs its trapped stretches
// through trapped(), which makes them in the right order.
void setTrap(Program& program, int point);
// While handling, reports the error being handled and ends the program.
void clearTrap(Program& program);
// Ends the handling; when nothing is handled, reports error 20 and ends.
// Control continues where the caller goes on: trapped() returns to the
// statement after it, its resume point.
void resumeAt(Program& program, const Where& where = Where::current());

// Runs body under the trap, whose target is the statement after this call:
// sets the trap, runs the body, resumes here if the trap hands an error of
// the body to its target, and clears the trap on both paths. Stretches do
// not nest. False when the body was left for the handler.
template <class Body>
bool trapped(Program& program, Body&& body, const Where& where = Where::current()) {
  // The call's own line names its resume point.
  const auto point = static_cast<int>(where.line());
  setTrap(program, point);
  bool completed = true;
  try {
    body();
  } catch (const RunError& error) {
    handleError(program, error);
    // The body set a target of its own, which cannot be reached from here.
    if (program.trap.target() != point) raise(err::kInternal, where);
    resumeAt(program, where);
    completed = false;
  }
  clearTrap(program);
  return completed;
}

}  // namespace rt
