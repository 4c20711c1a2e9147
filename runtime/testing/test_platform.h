// A platform for tests: the real file system, with file calls that can be
// made to fail (see fault_platform.h), but a fixed clock, the screen
// captured in memory, memory that can be refused, and an exit that throws.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "runtime/testing/fault_platform.h"

namespace rt {

// Thrown by TestPlatform::exitProcess.
struct ProcessExit {
  int code;
};

class TestPlatform final : public FaultPlatform {
 public:
  TestPlatform();

  // Settings.
  LocalTime time;         // what localTime returns
  bool terminal = false;  // what outputIsTerminal returns
  // What errorOutputFollowsOutput returns: the two streams are one (2>&1).
  bool oneStream = false;
  bool refuseMemory = false;
  // A file system that cannot rename without replacing: renameNoReplace
  // refuses with EINVAL and does nothing (it is not counted as an operation).
  bool noRenameNoReplace = false;

  // What happened.
  std::string output;       // all that was written to the screen
  std::string errorOutput;  // all that was written to standard error
  // The stop plans set, in order; no signal is caught in a test.
  std::vector<StopPlan> stopPlans;
  int stopSignalsHeld = 0;  // holds not yet released
  int pauses = 0;           // calls of pause
  std::function<void()> onPause;

  int listDirectory(const std::string& dir, std::vector<DirEntry>& entries) override;
  int renameNoReplace(const std::string& from, const std::string& to) override;
  LocalTime localTime() override { return time; }
  // No test waits: a pause is counted, and `onPause` (when set) does what
  // another process would do meanwhile.
  void pause(std::uint32_t /*milliseconds*/) override {
    ++pauses;
    if (onPause) onPause();
  }
  bool outputIsTerminal() override { return terminal; }
  bool errorOutputFollowsOutput() override { return oneStream; }
  void writeOutput(const char* data, std::size_t count) override { output.append(data, count); }
  void writeErrorOutput(const char* data, std::size_t count) override {
    errorOutput.append(data, count);
  }
  void* allocate(std::size_t bytes) override;
  void release(void* block) override;
  [[noreturn]] void exitProcess(int code) override { throw ProcessExit{code}; }
  void setStopPlan(const StopPlan& plan) override { stopPlans.push_back(plan); }
  void holdStopSignals() override { ++stopSignalsHeld; }
  void releaseStopSignals() override { --stopSignalsHeld; }
};

}  // namespace rt
