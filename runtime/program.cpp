#include "runtime/program.h"

#include <charconv>
#include <cstdlib>
#include <new>
#include <string>
#include <string_view>

namespace rt {

bool ErrorTrap::clearTrap() {
  target_.reset();
  return handling_;
}

bool ErrorTrap::resumeAt() {
  if (!handling_) {
    handling_ = true;
    return false;
  }
  handling_ = false;
  errorNumber_ = 0;
  return true;
}

ErrorTrap::Action ErrorTrap::decide(int number, std::uint_least32_t point) {
  errorNumber_ = number;
  if (number >= err::kFirstInternal) return Action::Report;
  failingPoint_ = point;
  if (handling_ || !target_) return Action::Report;
  handling_ = true;
  return Action::ToTarget;
}

namespace {

void appendNumber(std::string& out, unsigned long value) {
  char digits[24];
  const auto result = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, result.ptr);
}

// Frees the program's state however the run ends, also when a test
// platform's exit unwinds through it.
class ProgramHolder {
 public:
  ProgramHolder(Platform& os, Program* program) : os_(os), program_(program) {}
  ProgramHolder(const ProgramHolder&) = delete;
  ProgramHolder& operator=(const ProgramHolder&) = delete;
  ProgramHolder(ProgramHolder&&) = delete;
  ProgramHolder& operator=(ProgramHolder&&) = delete;
  ~ProgramHolder() {
    program_->~Program();
    os_.release(program_);
  }

 private:
  Platform& os_;
  Program* program_;
};

}  // namespace

namespace {
[[noreturn]] void endWithNote(Program& program, std::string_view note, int code);
}  // namespace

void reportError(Program& program, std::string_view note) {
  std::string report = "Error ";
  appendNumber(report, static_cast<unsigned long>(program.trap.errorNumber()));
  if (program.trap.failingPoint() != 0) {
    report += " at pgm-ctr: ";
    appendNumber(report, program.trap.failingPoint());
  }
  program.console.newLine();
  program.console.writeBytes(report);
  endWithNote(program, note, 0);
}

namespace {

void finish(Program& program) {
  // The soft-key line is never shown (console.h): nothing to blank first.
  try {
    closeAll(program.channels);
  } catch (const RunError&) {
    // Not reported: the rest is left to the operating system.
  }
  program.console.handBack();
}

// The orderly end, then `note` on the standard error, and exit code `code`.
[[noreturn]] void endWithNote(Program& program, std::string_view note, int code) {
  finish(program);
  if (!note.empty()) {
    std::string line;
    // Written to the same stream, the note would go on where the screen's
    // output stopped (a stream's last row is not ended): it starts a line.
    if (program.console.endedInARow() && program.os.errorOutputFollowsOutput()) line += '\n';
    line += note;
    line += '\n';
    program.os.writeErrorOutput(line.data(), line.size());
  }
  endProcess(program.os, code);
}

}  // namespace

void endProcess(Platform& os, int code) {
  os.exitProcess(code);
  std::abort();  // exitProcess does not return; the compiler cannot see it
}

void endProgram(Program& program) {
  endWithNote(program, {}, 0);
}

void endProgram(Program& program, std::string_view failure) {
  endWithNote(program, failure, 1);
}

void endProgramNoting(Program& program, std::string_view note) {
  endWithNote(program, note, 0);
}

void handleError(Program& program, const RunError& error) {
  handleError(program, error, {});
}

void handleError(Program& program, const RunError& error, std::string_view note) {
  if (program.trap.decide(error.number(), error.point()) == ErrorTrap::Action::Report) {
    reportError(program, note);
  }
}

void setTrap(Program& program, int point) {
  program.trap.setTrap(point);
}

void clearTrap(Program& program) {
  if (program.trap.clearTrap()) reportError(program);
}

void resumeAt(Program& program, const Where& where) {
  if (!program.trap.resumeAt()) {
    handleError(program, RunError(err::kResumeWithoutError, where.line()));
  }
}

namespace {
StopPlan planFor(std::string_view name, std::string_view onDisk) {
  StopPlan plan;
  plan.head = std::string(name) + ": stopped by ";
  plan.tail = "; " + std::string(onDisk);
  plan.keptTail = plan.tail;
  return plan;
}
}  // namespace

void sayOnStop(Platform& os, std::string_view name, std::string_view onDisk) {
  os.setStopPlan(planFor(name, onDisk));
}

void removeOnStop(Platform& os, std::string_view name, const std::string& path,
                  const FileInfo& file, std::string_view onDisk, std::string_view ifKept) {
  StopPlan plan = planFor(name, onDisk);
  plan.keptTail = "; " + std::string(ifKept);
  plan.removal = path;
  plan.device = file.device;
  plan.inode = file.inode;
  os.setStopPlan(plan);
}

void runProgram(Platform& os, ProgramBody body) {
  void* block = os.allocate(sizeof(Program));
  if (block == nullptr) {
    constexpr std::string_view kMessage = "Program too big";
    os.writeOutput(kMessage.data(), kMessage.size());
    // On a terminal the row is ended, so the shell's prompt is not glued
    // to the message; a stream gets the message alone.
    if (os.outputIsTerminal()) os.writeOutput("\r\n", 2);
    endProcess(os, 0);
  }
  auto* program = new (block) Program(os);
  const ProgramHolder holder(os, program);
  program->console.takeOver();
  try {
    body(*program);
    // Running past the last statement.
    if (program->trap.handling()) {
      handleError(*program, RunError(err::kNoResume, 0));
    }
  } catch (const RunError& error) {
    // Only an error outside every trapped stretch gets here; the trap
    // decides, and a target it cannot reach from here is a fault.
    handleError(*program, error);
    handleError(*program, RunError(err::kInternal, 0));
  }
  endProgram(*program);
}

}  // namespace rt
