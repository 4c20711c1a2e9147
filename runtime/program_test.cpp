#include "runtime/program.h"

#include <cstdio>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "runtime/lines.h"
#include "runtime/test_platform.h"
#include "runtime/test_support.h"

namespace rt {
namespace {

using Action = ErrorTrap::Action;

TEST(ErrorTrap, WalksTheStateTable) {
  ErrorTrap trap;
  // Idle: an error is reported.
  EXPECT_EQ(trap.raise(53, 10), Action::Report);
  EXPECT_EQ(trap.errorNumber(), 53);
  EXPECT_EQ(trap.failingPoint(), 10U);

  ErrorTrap armed;
  armed.setTrap(1);
  EXPECT_EQ(armed.raise(62, 20), Action::ToTarget);
  EXPECT_TRUE(armed.handling());
  // An error inside the handler is reported with its own number and point.
  ErrorTrap inner = armed;
  EXPECT_EQ(inner.raise(5, 21), Action::Report);
  EXPECT_EQ(inner.errorNumber(), 5);
  EXPECT_EQ(inner.failingPoint(), 21U);
  // setTrap while handling only changes the target.
  inner = armed;
  inner.setTrap(2);
  EXPECT_TRUE(inner.handling());
  EXPECT_EQ(inner.target(), 2);
  // clearTrap while handling: the error being handled must be reported.
  inner = armed;
  EXPECT_TRUE(inner.clearTrap());
  EXPECT_EQ(inner.errorNumber(), 62);
  // resumeAt: armed again, target and failing point kept, number 0.
  EXPECT_TRUE(armed.resumeAt(1));
  EXPECT_FALSE(armed.handling());
  EXPECT_EQ(armed.target(), 1);
  EXPECT_EQ(armed.errorNumber(), 0);
  EXPECT_EQ(armed.failingPoint(), 20U);
  // A later error reaches the target again.
  EXPECT_EQ(armed.raise(53, 30), Action::ToTarget);
  EXPECT_TRUE(armed.resumeAt(1));
  // clearTrap outside handling: idle.
  EXPECT_FALSE(armed.clearTrap());
  EXPECT_FALSE(armed.target().has_value());
  EXPECT_EQ(armed.raise(53, 40), Action::Report);
}

TEST(ErrorTrap, ResumeWithoutAnErrorEntersHandling) {
  ErrorTrap trap;
  trap.setTrap(1);
  EXPECT_FALSE(trap.resumeAt(1));
  EXPECT_TRUE(trap.handling());
  // So error 20 raised now is reported, not handed to the target.
  EXPECT_EQ(trap.raise(20, 7), Action::Report);
}

TEST(ErrorTrap, InternalFaultsAreNeverTrappedAndNotLocated) {
  ErrorTrap trap;
  trap.setTrap(1);
  EXPECT_EQ(trap.raise(62, 5), Action::ToTarget);
  EXPECT_TRUE(trap.resumeAt(1));
  EXPECT_EQ(trap.raise(242, 99), Action::Report);
  EXPECT_EQ(trap.errorNumber(), 242);
  EXPECT_EQ(trap.failingPoint(), 5U);
}

TEST(ErrorTrap, PendingErrorWinsAndTheFirstIsKept) {
  ErrorTrap trap;
  trap.recordPending(6);
  trap.recordPending(11);
  EXPECT_EQ(trap.pending(), 6);
  EXPECT_EQ(trap.raise(53, 3), Action::Report);
  EXPECT_EQ(trap.errorNumber(), 6);
  EXPECT_EQ(trap.pending(), 0);
}

// Runs a whole program on the test platform; its screen output.
std::string run(TestPlatform& os, ProgramBody body) {
  try {
    runProgram(os, body);
  } catch (const ProcessExit& exit) {
    EXPECT_EQ(exit.code, 0);
    return os.output;
  }
  ADD_FAILURE() << "the program did not end";
  return os.output;
}

std::uint_least32_t raisedAt = 0;

TEST(Program, UntrappedErrorIsReportedOnANewLineWithItsSourceLine) {
  TestPlatform os;
  const std::string out = run(os, [](Program& p) {
    p.console.writeText("before");
    raisedAt = Where::current().line() + 1;
    openInput(p.channels, 1, "/nonexistent/KV9QUOTE.DAT", 128);
  });
  EXPECT_EQ(out, "before\nError 76 at pgm-ctr: " + std::to_string(raisedAt));
}

TEST(Program, ReportStartsANewLineEvenAtColumnOne) {
  TestPlatform os;
  EXPECT_EQ(run(os, [](Program&) { raise(53, Where::current()); }).substr(0, 9), "\nError 53");
}

TEST(Program, InternalFaultFirstHasNoFailingPoint) {
  TestPlatform os;
  EXPECT_EQ(run(os, [](Program&) { raise(255, Where::current()); }), "\nError 255");
}

TEST(Program, TrappedErrorResumesAndALaterOneReachesTheTargetAgain) {
  TestPlatform os;
  const std::string out = run(os, [](Program& p) {
    setTrap(p, 1);
    EXPECT_FALSE(trapped(p, 1, [] { raise(53, Where::current()); }));
    EXPECT_FALSE(p.trap.handling());
    EXPECT_FALSE(trapped(p, 1, [] { raise(62, Where::current()); }));
    EXPECT_TRUE(trapped(p, 1, [] {}));
    clearTrap(p);
    p.console.writeText("done");
    endProgram(p);
  });
  EXPECT_EQ(out, "done");
}

TEST(Program, ResumeWithNothingToHandleReportsError20) {
  TestPlatform os;
  const std::string out = run(os, [](Program& p) {
    setTrap(p, 1);
    raisedAt = Where::current().line() + 1;
    resumeAt(p, 1);
  });
  EXPECT_EQ(out, "\nError 20 at pgm-ctr: " + std::to_string(raisedAt));
}

TEST(Program, ClearTrapInsideTheHandlerReportsTheHandledError) {
  TestPlatform os;
  const std::string out = run(os, [](Program& p) {
    setTrap(p, 1);
    handleError(p, RunError(62, 44));
    clearTrap(p);
  });
  EXPECT_EQ(out, "\nError 62 at pgm-ctr: 44");
}

TEST(Program, RunningPastTheEndWhileHandlingIsError19) {
  TestPlatform os;
  const std::string out = run(os, [](Program& p) {
    setTrap(p, 1);
    handleError(p, RunError(62, 44));
  });
  EXPECT_EQ(out, "\nError 19");
}

TEST(Program, NoMemoryAtStartIsProgramTooBig) {
  TestPlatform os;
  os.refuseMemory = true;
  EXPECT_EQ(run(os, [](Program&) { ADD_FAILURE() << "the body ran"; }), "Program too big");
}

// On a terminal the last row is ended, so a shell's prompt does not stand
// glued to the report or the message; a stream keeps their bytes alone.
TEST(Program, OnATerminalTheLastRowIsEnded) {
  TestPlatform os;
  os.terminal = true;
  EXPECT_EQ(run(os, [](Program&) { raise(255, Where::current()); }), "\r\nError 255\r\n");
  TestPlatform noMemory;
  noMemory.terminal = true;
  noMemory.refuseMemory = true;
  EXPECT_EQ(run(noMemory, [](Program&) {}), "Program too big\r\n");
}

class ProgramFiles : public testing::InTempDir {};

TEST_F(ProgramFiles, UntrappedErrorStillClosesTheChannels) {
  TestPlatform os;
  run(os, [](Program& p) {
    openOutput(p.channels, 2, "OUT", 128);
    writeLine(p.channels, 2, "kept");
    raise(61, Where::current());
  });
  EXPECT_EQ(testing::readFile("OUT"), "kept\r\n");
  EXPECT_EQ(os.operationLog.back(), "close");
}

// The whole path on a real process: the report's bytes on standard
// output, the channels closed, exit code 0.
TEST_F(ProgramFiles, UntrappedErrorInARealProcess) {
  std::ifstream source(UNTRAPPED_ERROR_SOURCE);
  std::string text;
  int line = 0;
  for (int number = 1; std::getline(source, text); ++number) {
    if (text.find("the failing call") != std::string::npos) line = number;
  }
  ASSERT_NE(line, 0);

  // NOLINTNEXTLINE(cert-env33-c): a fixed command of the test's own
  FILE* pipe = ::popen(UNTRAPPED_ERROR_DEMO "; echo \" exit=$?\"", "r");
  ASSERT_NE(pipe, nullptr);
  std::string out;
  char buffer[256];
  while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  ::pclose(pipe);
  EXPECT_EQ(out, "working\nError 53 at pgm-ctr: " + std::to_string(line) + " exit=0\n");
}

}  // namespace
}  // namespace rt
