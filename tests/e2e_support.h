// Running the installed programs as a user would: in a temporary directory,
// with the local time of day fixed through a POSIX TZ offset.
#pragma once

#include <sys/types.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/testing/test_support.h"

namespace e2e {

struct Clock {
  int hours = 0;
  int minutes = 0;
  int seconds = 0;
};

struct Result {
  std::string output;  // all the program wrote on its standard output
  std::string errors;  // and on its standard error
  int exitCode = -1;   // -1 when it did not exit normally
};

struct Options {
  // Run as this user and group instead (for file modes that root ignores).
  int uid = -1;
  int gid = -1;
  std::vector<std::string> extraEnv;
  // Start it with these standard descriptors closed (0 to 2); output is then
  // collected only when 1 stays open.
  std::vector<int> closed;
  // A file size limit in bytes (ulimit -f), or none.
  long long fileSizeLimit = -1;
  // A limit on open descriptors (ulimit -n), or none.
  long long openFileLimit = -1;
  std::vector<std::string> args;  // the arguments after the program's name
  // When set, runAt fixes the clock through a zone file that it writes in
  // this directory, named by TZ (":FIXED") with TZDIR, instead of a TZ
  // string.
  std::string zoneDirectory;
};

// The installed program, e.g. program("quoteshow").
std::string program(const std::string& name);
// The directory of the installed programs, for a PATH; in a cross build,
// of scripts that start them through the emulator.
std::string programDirectory();
// The program from that directory, for a shell command line.
std::string command(const std::string& name);
// The installed program as user `uid` reaches it: a copy where every user
// can run it for another user than root (uid -1 is the test's own).
std::string programFor(const std::string& name, int uid);
// The program and its arguments as the user of `options` can start them:
// through the emulator in a cross build, a copy any user can run for
// another user.
std::vector<std::string> commandLine(const std::string& name, const Options& options);
// Whether the programs run under an emulator (a cross build).
bool emulated();

// A reading of the clock the programs read (CLOCK_REALTIME).
struct Instant {
  long long second = 0;
  long nanoseconds = 0;
};
Instant realTimeNow();

// The TZ value that makes the local time read `clock` during the second
// `now` (seconds since the epoch).
std::string tzFor(const Clock& clock, long long now);

// Runs the program in `dir` with the local time at `clock` (again, until a
// run fell within one second). For programs that read the clock.
Result runAt(const std::string& name, const std::string& dir, const Clock& clock,
             const Options& options = {});

// Runs the program in `dir` once, for programs that do not read the clock.
Result runOnce(const std::string& name, const std::string& dir, const Options& options = {});

// Starts the program as runOnce does, its output going nowhere, and returns
// at once: the child's process id, for the caller to wait for; -1 when it
// could not be started.
pid_t startOnce(const std::string& name, const std::string& dir, const Options& options = {});

// Runs argv[0] (a full path) with exactly `env`, in
// `dir` when given and as options say, its input from /dev/null, and collects
// what it writes on its standard output and its standard error.
Result runCommand(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                  const std::string& dir = {}, const Options& options = {});

// Runs a command line with `sh -c` in `dir`, with exactly `env`.
Result runShell(const std::string& command, const std::string& dir,
                const std::vector<std::string>& env);

// A test in a fresh temporary directory, open to every user and removed
// afterwards; the programs run in it.
class InScratchDir : public rt::test::InTempDir {
 protected:
  void SetUp() override;

  [[nodiscard]] std::string path(const std::string& name) const { return dir + "/" + name; }
  void write(const std::string& name, const std::string& bytes) const;
  [[nodiscard]] std::string read(const std::string& name) const;
  [[nodiscard]] bool exists(const std::string& name) const;
  // The file's bytes, or nothing when it is absent.
  [[nodiscard]] std::optional<std::string> contentOf(const std::string& name) const;
  // Every entry of the directory, a file with its bytes and a directory
  // as "<dir>", to compare before and after a run that must change nothing.
  [[nodiscard]] std::map<std::string, std::string> snapshot() const;

  std::string dir;
};

using rt::test::echoOf;
using rt::test::padded;
using rt::test::quoteFile;
using rt::test::record;
using rt::test::shown;

// The line in a source file of the first line holding `needle`, for the
// failing point of an error report.
int sourceLine(const std::string& file, const std::string& needle);

// "Error n at pgm-ctr: LINE", the error report of an error raised at the
// first line of `file` holding `needle`.
std::string errorReport(int number, const std::string& file, const std::string& needle);

// The first fenced code block of README.md after the line `heading`, so a
// test runs the commands the README gives, as they stand there.
std::string readmeBlock(const std::string& heading);

// True when that user and group can run the installed program; runs as
// another user start a copy that lies where every user can reach it.
bool canRunAs(const std::string& name, int uid, int gid);
// That copy of the installed program, which every user can run; its
// directory holds both programs, for another user's PATH.
std::string sharedProgram(const std::string& name);

// A row of a tmux pane as a person sees it, from what `capture-pane -p -e`
// gives for it: the blanks at its end dropped, whether written or never
// touched (tmux versions differ in which they return), and the colours and
// attributes in one spelling. Where they change, the row holds "\x1b[0m"
// for the default, else "\x1b[P;...m" with every one in force (after a
// leading "0;" unless they change from the default), in the order of their
// numbers; a row that ends in colour ends in "\x1b[0m". A blank in colour
// is seen, and stays.
std::string seenRow(const std::string& captured);

// A run in a real terminal: a tmux pane of 80 columns and 25 rows.
struct TerminalRun {
  std::string problem;  // why the terminal could not be run; empty when it ran
  int exitCode = -1;
  // The 25 rows as a person sees them (seenRow).
  std::vector<std::string> screen;
  int cursorRow = 0;  // 1-based, after the run
  int cursorColumn = 0;
  // The pane's title and modes before and after the run, one text each.
  std::string stateBefore;
  std::string stateAfter;
  std::string done;  // what a pane's script left in KV9_DONE
};

bool terminalAvailable();

// A pane of its own for a shell script: `script` runs with sh in `dir`,
// with HOME set to `home` (a private directory when empty). Its
// environment names the files it works with: KV9_BEFORE holds `before`,
// for the script to print first; KV9_CLOCK is a fifo from which it reads
// one line, the TZ that fixes the local time at `clock`, sent once the
// pane shows the rows of `before` at its top; KV9_END takes a reading of
// the clock (date +'%s %N') right after the timed program; and KV9_DONE is
// a file the script creates, whole at once (e.g. through mv), when it is
// done. Run again, like runAt, until a run fell within one second. The
// run's `done` holds what the script left in KV9_DONE; exitCode is unset.
struct PaneScript {
  std::string script;
  std::string dir;
  std::string home;
  Clock clock;
  std::string before;
};
TerminalRun runInPane(const PaneScript& pane);

// Prints `before` in the pane (it should end in a line end and take fewer
// than 25 rows), then runs the program in `dir` with the local time at
// `clock`, and reads the screen once the output has settled.
TerminalRun runInTerminal(const std::string& name, const std::string& dir, const Clock& clock,
                          const std::string& before);

}  // namespace e2e
