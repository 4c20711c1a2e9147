/*
 * Runs answerArguments as a whole on a test platform and checks what reaches the caller, the
 * standard output and standard error. The call can finish by returning or by ending the process,
 * and the helper answer folds both into one Outcome that the tables of cases are compared with.
 * One command line has no options of its own and the other has four, so a word such as "--import"
 * is an option to one and unknown to the other. Nothing calls parseArguments or complaint
 * directly; their results are seen through the answer.
 */
#include "cli/arguments.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/testing/test_platform.h"

namespace cli {
namespace {

// Between them these cover a bare option, an option with a file and a flag, and an option whose
// argument is described by words of its own. "--heading" has no flag, which leaves its flag empty
// for the lookups to pass over.
constexpr Option kPrepOptions[] = {{"--check"},
                                   {"--import", true, "the name of a file", "--skip"},
                                   {"--export"},
                                   {"--heading", true, "the heading's text"}};
const CommandLine kShow{"quoteshow", "Usage: quoteshow\n"};
const CommandLine kPrep{"quoteprep", "Usage: quoteprep [--check]\n", kPrepOptions};

// The defaults mark what did not happen: exitCode stays -1 when the call returned, and returned
// stays Bad when the process ended, as answerArguments never returns Bad. The option and file are
// copied into strings, so they do not depend on the argument list that answer destroys on its way
// out.
struct Outcome {
  Request returned = Request::Bad;  // when the call returned
  std::string option;
  std::string file;
  bool flag = false;
  int exitCode = -1;  // when it ended the process
  std::string output;
  std::string errors;
  std::uint64_t fileOperations = 0;
};

Outcome answer(const CommandLine& line, std::vector<const char*> args) {
  // answerArguments skips the first entry as the program's name, so without this one the first
  // argument under test would be lost.
  args.insert(args.begin(), "/usr/bin/program");
  rt::TestPlatform os;
  Outcome outcome;
  // The test platform reports the end of the process as an exception, which lets the test go on
  // and look at the exit status.
  try {
    const Arguments parsed = answerArguments(os, line, static_cast<int>(args.size()), args.data());
    outcome.returned = parsed.request;
    outcome.option = parsed.option;
    outcome.file = parsed.file;
    outcome.flag = parsed.flag;
  } catch (const rt::ProcessExit& exit) {
    outcome.exitCode = exit.code;
  }
  // Read after the try block, so that the text written before the process ended is kept as well as
  // that of a call that returned.
  outcome.output = os.output;
  outcome.errors = os.errorOutput;
  outcome.fileOperations = os.fileOperations;
  return outcome;
}

TEST(Arguments, NoneRunsTheProgramAndTheExtraOptionIsReturned) {
  for (const CommandLine* line : {&kShow, &kPrep}) {
    SCOPED_TRACE(line->program);
    const Outcome none = answer(*line, {});
    EXPECT_EQ(none.returned, Request::Run);
    EXPECT_EQ(none.exitCode, -1);
    // Joining the two streams lets one comparison show that both are empty.
    EXPECT_EQ(none.output + none.errors, "");
  }
  // Each own option comes back by its name, the file after it with it.
  const struct {
    std::vector<const char*> args;
    std::string option;
    std::string file;
    bool flag = false;
  } own[] = {
      {{"--check"}, "--check", ""},
      {{"--export"}, "--export", ""},
      {{"--import", "quotes.txt"}, "--import", "quotes.txt"},
      {{"--import", "--check"}, "--import", "--check"},  // a file of that name
      {{"--import", "-"}, "--import", "-"},
      // The option's flag, after its file or before the option.
      {{"--import", "quotes.txt", "--skip"}, "--import", "quotes.txt", true},
      {{"--skip", "--import", "quotes.txt"}, "--import", "quotes.txt", true},
      {{"--import", "--skip", "--skip"}, "--import", "--skip", true},
  };
  // The word after "--import" is its file even when it spells an option or the flag. With three
  // words, a "--skip" at either end is the flag and the file is what remains beside the option.
  for (const auto& o : own) {
    SCOPED_TRACE(o.option + " " + o.file);
    const Outcome result = answer(kPrep, o.args);
    EXPECT_EQ(result.returned, Request::Extra);
    EXPECT_EQ(result.option, o.option);
    EXPECT_EQ(result.file, o.file);
    EXPECT_EQ(result.flag, o.flag);
    EXPECT_EQ(result.output + result.errors, "");
  }
  // A name of no arguments at all (argc 0) runs as well.
  rt::TestPlatform os;
  // The null argv shows that the count is tested before the array is touched.
  EXPECT_EQ(answerArguments(os, kShow, 0, nullptr).request, Request::Run);
}

TEST(Arguments, HelpAndVersionAnswerOnStandardOutputAndTouchNoFile) {
  struct Case {
    const CommandLine* line;
    const char* arg;
    std::string output;
  };
  // The output is compared whole, so a missing line end or a second answer would fail the case.
  // The version comes from the same macro as in the program, so a new version needs no change
  // here.
  const Case cases[] = {
      {&kShow, "--help", "Usage: quoteshow\n"},
      {&kShow, "-h", "Usage: quoteshow\n"},
      {&kPrep, "--help", "Usage: quoteprep [--check]\n"},
      {&kShow, "--version", "quoteshow " KV9_VERSION "\n"},
      {&kPrep, "--version", "quoteprep " KV9_VERSION "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.line->program) + " " + c.arg);
    const Outcome result = answer(*c.line, {c.arg});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.output, c.output);
    EXPECT_EQ(result.errors, "");
    // The platform's own count is checked, so even a file merely looked at through it would be
    // noticed, if the platform counts such a look.
    EXPECT_EQ(result.fileOperations, 0U);
  }
}

TEST(Arguments, AnythingElseIsAComplaintAndTheUsageOnStandardErrorWithStatus2) {
  struct Case {
    const CommandLine* line;
    std::vector<const char*> args;
    std::string complaint;
  };
  // Each complaint is the first line alone; the usage is added in the comparison. The cases with
  // several words fix which reason wins: "--check --import a.txt" names a.txt, as both options are
  // known, while "--check --check" holds no unknown word and gets the general line.
  const Case cases[] = {
      {&kShow, {"-x"}, "quoteshow: unknown argument '-x'\n"},
      {&kShow, {"--check"}, "quoteshow: unknown argument '--check'\n"},
      {&kShow, {"--HELP"}, "quoteshow: unknown argument '--HELP'\n"},
      {&kShow, {"--help=yes"}, "quoteshow: unknown argument '--help=yes'\n"},
      {&kShow, {"-help"}, "quoteshow: unknown argument '-help'\n"},
      {&kShow, {"help"}, "quoteshow: unknown argument 'help'\n"},
      {&kShow, {""}, "quoteshow: unknown argument ''\n"},
      {&kShow, {"--"}, "quoteshow: unknown argument '--'\n"},
      {&kPrep, {"KV9LOGON.DAT"}, "quoteprep: unknown argument 'KV9LOGON.DAT'\n"},
      {&kPrep, {"--check", "extra"}, "quoteprep: unknown argument 'extra'\n"},
      {&kPrep, {"--check", "--check"}, "quoteprep: one option at a time\n"},
      {&kShow, {"--help", "--version"}, "quoteshow: one option at a time\n"},
      {&kPrep, {"--import"}, "quoteprep: --import needs the name of a file\n"},
      {&kPrep, {"--import", ""}, "quoteprep: --import needs the name of a file\n"},
      {&kPrep, {"--heading"}, "quoteprep: --heading needs the heading's text\n"},
      {&kPrep, {"--import", "a.txt", "b.txt"}, "quoteprep: unknown argument 'b.txt'\n"},
      {&kPrep, {"--import", "a.txt", "--export"}, "quoteprep: one option at a time\n"},
      {&kPrep, {"--export", "a.txt"}, "quoteprep: unknown argument 'a.txt'\n"},
      {&kPrep, {"--check", "--import", "a.txt"}, "quoteprep: unknown argument 'a.txt'\n"},
      {&kShow, {"--import", "a.txt"}, "quoteshow: unknown argument '--import'\n"},
      {&kPrep, {"--skip"}, "quoteprep: --skip goes with --import FILE\n"},
      {&kPrep, {"--export", "--skip"}, "quoteprep: --skip goes with --import FILE\n"},
      {&kPrep, {"--import", "a.txt", "--skip", "--skip"}, "quoteprep: one option at a time\n"},
      // An argument cannot put a control or an escape on the terminal.
      {&kShow,
       {"\x1b]2;x\x07\tq\xC3\xA9"},
       "quoteshow: unknown argument '\\x1B]2;x\\x07\\x09q\\xC3\\xA9'\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.complaint);
    const Outcome result = answer(*c.line, c.args);
    // A usage error must be told from a successful answer by its status and by an empty standard
    // output, so both are checked in every case.
    EXPECT_EQ(result.exitCode, kUsageError);
    EXPECT_EQ(result.output, "");
    EXPECT_EQ(result.errors, c.complaint + std::string(c.line->usage));
    EXPECT_EQ(result.fileOperations, 0U);
  }
}

}  // namespace
}  // namespace cli
