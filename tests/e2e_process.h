// Starting the installed programs and other commands as a user would: with
// exactly the environment given, as another user where asked, and
// collecting what they write.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace e2e {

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

// True when that user and group can run the installed program; runs as
// another user start a copy that lies where every user can reach it.
bool canRunAs(const std::string& name, int uid, int gid);
// That copy of the installed program, which every user can run; its
// directory holds both programs, for another user's PATH.
std::string sharedProgram(const std::string& name);

// The environment the programs run with: the local time from `tz`, a plain
// PATH and locale, and what `options` add.
std::vector<std::string> programEnvironment(const std::string& tz, const Options& options);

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

// `text` as one word for sh, in single quotes.
std::string shellQuoted(const std::string& text);

}  // namespace e2e
