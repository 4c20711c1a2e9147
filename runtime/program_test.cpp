#include "runtime/program.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "runtime/lines.h"
#include "runtime/testing/test_platform.h"
#include "runtime/testing/test_support.h"

namespace rt {
namespace {

using Action = ErrorTrap::Action;

TEST(ErrorTrap, WalksTheStateTable) {
  ErrorTrap trap;
  // Idle: an error is reported.
  EXPECT_EQ(trap.decide(53, 10), Action::Report);
  EXPECT_EQ(trap.errorNumber(), 53);
  EXPECT_EQ(trap.failingPoint(), 10U);

  ErrorTrap armed;
  armed.setTrap(1);
  EXPECT_EQ(armed.decide(62, 20), Action::ToTarget);
  EXPECT_TRUE(armed.handling());
  // An error inside the handler is reported with its own number and point.
  ErrorTrap inner = armed;
  EXPECT_EQ(inner.decide(5, 21), Action::Report);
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
  EXPECT_TRUE(armed.resumeAt());
  EXPECT_FALSE(armed.handling());
  EXPECT_EQ(armed.target(), 1);
  EXPECT_EQ(armed.errorNumber(), 0);
  EXPECT_EQ(armed.failingPoint(), 20U);
  // A later error reaches the target again.
  EXPECT_EQ(armed.decide(53, 30), Action::ToTarget);
  EXPECT_TRUE(armed.resumeAt());
  // clearTrap outside handling: idle.
  EXPECT_FALSE(armed.clearTrap());
  EXPECT_FALSE(armed.target().has_value());
  EXPECT_EQ(armed.decide(53, 40), Action::Report);
}

TEST(ErrorTrap, ResumeWithoutAnErrorEntersHandling) {
  ErrorTrap trap;
  trap.setTrap(1);
  EXPECT_FALSE(trap.resumeAt());
  EXPECT_TRUE(trap.handling());
  // So error 20 raised now is reported, not handed to the target.
  EXPECT_EQ(trap.decide(20, 7), Action::Report);
}

TEST(ErrorTrap, InternalFaultsAreNeverTrappedAndNotLocated) {
  ErrorTrap trap;
  trap.setTrap(1);
  EXPECT_EQ(trap.decide(62, 5), Action::ToTarget);
  EXPECT_TRUE(trap.resumeAt());
  EXPECT_EQ(trap.decide(242, 99), Action::Report);
  EXPECT_EQ(trap.errorNumber(), 242);
  EXPECT_EQ(trap.failingPoint(), 5U);
}

using test::runToExit;

std::uint_least32_t raisedAt = 0;

// What the screen shows when a program ends through the trap's rules. A
// `@` in the expected report stands for the line that raisedAt names; a
// `*` at its end for any rest (the line a compiler gives a call that spans
// several is its own choice).
struct TrapCase {
  const char* what;
  void (*body)(Program&);
  const char* report;
};

const TrapCase kTrapCases[] = {
    {"an untrapped error is reported on a new line with its source line",
     [](Program& p) {
       p.console.writeText("before");
       raisedAt = Where::current().line() + 1;
       openInput(p.channels, 1, "/nonexistent/KV9QUOTE.DAT");
     },
     "before\nError 76 at pgm-ctr: @"},
    {"the report starts a new line even at column one",
     [](Program&) {
       raisedAt = Where::current().line() + 1;
       raise(53, Where::current());
     },
     "\nError 53 at pgm-ctr: @"},
    {"an internal fault first has no failing point", [](Program&) { raise(255, Where::current()); },
     "\nError 255"},
    {"an error inside the handler of a stretch is reported with its own number",
     [](Program& p) {
       trapped(p, [&] {
         handleError(p, RunError(62, 44));  // now handling
         raisedAt = Where::current().line() + 1;
         raise(53, Where::current());
       });
     },
     "\nError 53 at pgm-ctr: @"},
    {"a stretch whose body moves the target is an internal fault",
     [](Program& p) {
       trapped(p, [&] {
         setTrap(p, 7);
         raise(53, Where::current());
       });
     },
     "\nError 255 at pgm-ctr: *"},
    {"resume with nothing to handle reports error 20",
     [](Program& p) {
       setTrap(p, 1);
       raisedAt = Where::current().line() + 1;
       resumeAt(p);
     },
     "\nError 20 at pgm-ctr: @"},
    {"clearTrap inside the handler reports the handled error",
     [](Program& p) {
       setTrap(p, 1);
       handleError(p, RunError(62, 44));
       clearTrap(p);
     },
     "\nError 62 at pgm-ctr: 44"},
    {"running past the end while handling is error 19",
     [](Program& p) {
       setTrap(p, 1);
       handleError(p, RunError(62, 44));
     },
     "\nError 19"},
};

TEST(Program, EndsThroughTheTrapsRules) {
  for (const TrapCase& c : kTrapCases) {
    SCOPED_TRACE(c.what);
    TestPlatform os;
    raisedAt = 0;
    const test::Outcome out = runToExit(os, c.body);
    std::string want = c.report;
    if (const auto at = want.find('@'); at != std::string::npos) {
      want.replace(at, 1, std::to_string(raisedAt));
    }
    if (want.ends_with('*')) {
      want.pop_back();
      EXPECT_EQ(out.screen.substr(0, want.size()), want);
    } else {
      EXPECT_EQ(out.screen, want);
    }
    EXPECT_EQ(out.exitCode, 0);
  }
}

TEST(Program, TrappedErrorResumesAfterTheStretchAndTheStretchClearsTheTrap) {
  TestPlatform os;
  const test::Outcome out = runToExit(os, [](Program& p) {
    bool after = false;
    EXPECT_FALSE(trapped(p, [&] {
      raise(53, Where::current());
      after = true;
    }));
    EXPECT_FALSE(after) << "the rest of the body ran";
    EXPECT_FALSE(p.trap.handling());
    EXPECT_FALSE(p.trap.target().has_value());
    EXPECT_FALSE(trapped(p, [] { raise(62, Where::current()); }));
    EXPECT_TRUE(trapped(p, [&] { p.console.writeText("done"); }));
    EXPECT_FALSE(p.trap.target().has_value());
    // Outside the stretches an error is reported.
    raisedAt = Where::current().line() + 1;
    raise(61, Where::current());
  });
  EXPECT_EQ(out.screen, "done\nError 61 at pgm-ctr: " + std::to_string(raisedAt));
  EXPECT_EQ(out.exitCode, 0);
}

// A body may hold what it works on: the callable that is passed is the one
// that runs, once, with the program.
TEST(Program, TheBodyIsTheCallableGivenWithWhatItHolds) {
  TestPlatform os;
  const std::string held = "held by the body";
  int runs = 0;
  const test::Outcome out = runToExit(os, [&held, &runs](Program& p) {
    ++runs;
    p.console.writeBytes(held);
    endProgram(p, "stopped");
  });
  EXPECT_EQ(runs, 1);
  EXPECT_NE(out.screen.find(held), std::string::npos) << out.screen;
  EXPECT_EQ(out.exitCode, 1);
}

TEST(Program, NoMemoryAtStartIsProgramTooBig) {
  TestPlatform os;
  os.refuseMemory = true;
  const test::Outcome out = runToExit(os, [](Program&) { ADD_FAILURE() << "the body ran"; });
  EXPECT_EQ(out.screen, "Program too big");
  EXPECT_EQ(out.exitCode, 0);
}

// On a terminal the last row is ended, so a shell's prompt does not stand
// glued to the report or the message; a stream keeps their bytes alone.
TEST(Program, OnATerminalTheLastRowIsEnded) {
  TestPlatform os;
  os.terminal = true;
  EXPECT_EQ(runToExit(os, [](Program&) { raise(255, Where::current()); }).screen,
            "\r\nError 255\r\n");
  TestPlatform noMemory;
  noMemory.terminal = true;
  noMemory.refuseMemory = true;
  EXPECT_EQ(runToExit(noMemory, [](Program&) {}).screen, "Program too big\r\n");
}

// A report with a note: the screen and the exit code as for any report,
// then the note on the standard error, on a line of its own also where
// both streams are one and the screen's last row was left open.
TEST(Program, AReportsNoteFollowsOnTheStandardErrorOnALineOfItsOwn) {
  struct Case {
    const char* what;
    bool terminal;
    bool oneStream;
    const char* screen;
    const char* errors;
  };
  const Case cases[] = {
      {"two streams", false, false, "\nError 62 at pgm-ctr: 9", "what failed\n"},
      {"one stream: the note starts a line", false, true, "\nError 62 at pgm-ctr: 9",
       "\nwhat failed\n"},
      {"one terminal: its row is ended already", true, true, "\r\nError 62 at pgm-ctr: 9\r\n",
       "what failed\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestPlatform os;
    os.terminal = c.terminal;
    os.oneStream = c.oneStream;
    const test::Outcome out = runToExit(os, [](Program& p) {
      handleError(p, RunError(62, 9), "what failed");
      ADD_FAILURE() << "the error went to no report";
    });
    EXPECT_EQ(out.screen, c.screen);
    EXPECT_EQ(os.errorOutput, c.errors);
    EXPECT_EQ(out.exitCode, 0);
  }
  // A note is for a report: an error handed to the trap's target says
  // nothing, and neither does a run that ends well.
  TestPlatform os;
  const test::Outcome out = runToExit(os, [](Program& p) {
    setTrap(p, 1);
    handleError(p, RunError(53, 4), "never written");
    EXPECT_TRUE(p.trap.handling());
    resumeAt(p);
    clearTrap(p);
  });
  EXPECT_EQ(out.screen, "");
  EXPECT_EQ(os.errorOutput, "");
  EXPECT_EQ(out.exitCode, 0);
}

class ProgramFiles : public test::InTempDir {};

TEST_F(ProgramFiles, UntrappedErrorStillClosesTheChannels) {
  TestPlatform os;
  runToExit(os, [](Program& p) {
    openOutput(p.channels, 2, "OUT");
    writeLine(p.channels, 2, "kept");
    raise(61, Where::current());
  });
  EXPECT_EQ(test::readFile("OUT"), "kept\r\n");
  EXPECT_EQ(os.operationLog.back(), "close");
}

// The failing point that the real process below reports.
constexpr Where kFailingCall = Where::current();

// The whole path in a process of its own on the real platform: the
// report's bytes on standard output, the channels closed, exit code 0.
TEST_F(ProgramFiles, UntrappedErrorInARealProcess) {
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    ::close(out[0]);
    ::close(out[1]);
    try {
      runProgram(posixPlatform(), [](Program& p) {
        p.console.writeText("working");
        openOutput(p.channels, 2, "OUT");
        writeLine(p.channels, 2, "kept");
        openInput(p.channels, 1, "NO SUCH FILE", kFailingCall);
        p.console.writeText("never shown");
      });
    } catch (...) {  // NOLINT(bugprone-empty-catch): the exit code below tells
    }
    ::_exit(111);  // the program did not end through the platform
  }
  ::close(out[1]);
  std::string screen;
  char buffer[256];
  for (ssize_t n = 0; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) {
    screen.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(out[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(screen, "working\nError 53 at pgm-ctr: " + std::to_string(kFailingCall.line()));
  EXPECT_EQ(test::readFile("OUT"), "kept\r\n");
}

// A stop by a signal, in a process of its own on the real platform: the
// child sets its plan and sends itself the signal, which is acted on
// before kill returns (or at the release of a hold).
class StopBySignal : public test::InTempDir {
 protected:
  enum class Work { None, Own, Replaced };
  struct Case {
    const char* what;
    int signal;
    Work work;
    bool held = false;            // sent while the signals are held back
    bool ignoredAtStart = false;  // as under nohup
  };

  // Runs the case in a child; its standard error goes to the file ERR.
  static int runChild(const Case& c) {
    const pid_t pid = ::fork();
    if (pid != 0) {
      int status = 0;
      return ::waitpid(pid, &status, 0) == pid ? status : -1;
    }
    const int err = ::open("ERR", O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (err < 0 || ::dup2(err, STDERR_FILENO) < 0) ::_exit(100);
    if (c.ignoredAtStart) (void)::signal(c.signal, SIG_IGN);
    Platform& os = posixPlatform();
    test::writeFile("WORK", "the run's own");
    FileInfo work;
    if (os.fileInfoAt("WORK", work) != 0) ::_exit(101);
    if (c.work == Work::None) {
      sayOnStop(os, "prog", "nothing changed");
    } else {
      removeOnStop(os, "prog", "WORK", work, "WORK removed", "WORK kept");
    }
    // Another file under the name since: not the run's to remove.
    if (c.work == Work::Replaced) {
      test::writeFile("OTHER", "another run's");
      if (::rename("OTHER", "WORK") != 0) ::_exit(102);
    }
    if (c.held) {
      const StopSignalsHeld held(os);
      (void)::kill(::getpid(), c.signal);
      test::writeFile("HELD", "still running");
    }
    (void)::kill(::getpid(), c.signal);
    ::_exit(0);
  }
};

TEST_F(StopBySignal, SaysItsLineRemovesItsOwnWorkFileAndEndsByTheSignal) {
  const Case cases[] = {
      {"SIGINT, the work file removed", SIGINT, Work::Own},
      {"SIGTERM, the work file removed", SIGTERM, Work::Own},
      {"SIGHUP, the work file removed", SIGHUP, Work::Own},
      {"no work file", SIGTERM, Work::None},
      {"another file under the work file's name", SIGINT, Work::Replaced},
      {"sent while held: acted on at the release", SIGTERM, Work::Own, true},
  };
  const std::map<int, std::string> names = {
      {SIGINT, "SIGINT"}, {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove("HELD");
    const int status = runChild(c);
    ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
    EXPECT_EQ(WTERMSIG(status), c.signal);
    const std::string tail = c.work == Work::None       ? "nothing changed"
                             : c.work == Work::Replaced ? "WORK kept"
                                                        : "WORK removed";
    EXPECT_EQ(test::readFile("ERR"), "prog: stopped by " + names.at(c.signal) + "; " + tail + "\n");
    EXPECT_EQ(test::contentOf("WORK"), c.work == Work::Own ? std::nullopt
                                       : c.work == Work::Replaced
                                           ? std::optional<std::string>("another run's")
                                           : std::optional<std::string>("the run's own"));
    EXPECT_EQ(test::exists("HELD"), c.held);
  }
}

TEST_F(StopBySignal, ASignalIgnoredFromTheStartStaysIgnored) {
  const int status = runChild({"nohup", SIGHUP, Work::Own, false, true});
  ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(test::readFile("ERR"), "");
  EXPECT_TRUE(test::exists("WORK"));
}

}  // namespace
}  // namespace rt
