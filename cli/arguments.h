// The programs' command line. Without arguments a program runs as it
// always has. --help (or -h) and --version answer on the standard output
// and end with exit status 0, touching no file; anything else is a usage
// error: a complaint and the usage on standard error, exit status 2.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "runtime/platform.h"

namespace cli {

inline constexpr int kUsageError = 2;

// An option of the program's own, beside --help and --version.
struct Option {
  std::string_view name;   // e.g. "--check"
  bool takesFile = false;  // followed by one argument: a file's name
  // What that argument is, for the complaint when it is missing.
  std::string_view needs = "the name of a file";
  // A word that may follow the file (or come before the option) to change
  // what it does, e.g. "--skip-unfit"; none where empty.
  std::string_view flag{};
};

struct CommandLine {
  std::string_view program;           // its name, e.g. "quoteshow"
  std::string_view usage;             // the usage text, ending in a line end
  std::span<const Option> options{};  // the program's own options
};

enum class Request { Run, Extra, Help, Version, Bad };

// What the arguments ask for; for Extra, which own option and its file.
struct Arguments {
  Request request = Request::Bad;
  std::string_view option{};
  std::string_view file{};
  bool flag = false;  // the option's flag was given
};

// What the arguments after the program's name ask for: one option at most,
// with its file where it takes one, and its flag.
Arguments parseArguments(const CommandLine& line, std::span<const char* const> args);

// "NAME VERSION" and a line end, the version being the project's.
std::string versionText(std::string_view program);

// Why the arguments are refused, for standard error: the program's name, the
// reason and a line end. Bytes of an argument that are not printable ASCII
// are written as \xHH, so none can act on a terminal.
std::string complaint(const CommandLine& line, std::span<const char* const> args);

// Answers --help, --version and a bad command line, ending the process
// through `os`; returns only Run (no arguments) or Extra (one of the
// program's own options).
Arguments answerArguments(rt::Platform& os, const CommandLine& line, int argc,
                          const char* const* argv);

}  // namespace cli
