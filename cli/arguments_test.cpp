#include "cli/arguments.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/testing/test_platform.h"

namespace cli {
namespace {

const CommandLine kShow{"quoteshow", "Usage: quoteshow\n", ""};
const CommandLine kPrep{"quoteprep", "Usage: quoteprep [--check]\n", "--check"};

struct Outcome {
  Request returned = Request::Bad;  // when the call returned
  int exitCode = -1;                // when it ended the process
  std::string output;
  std::string errors;
  std::uint64_t fileOperations = 0;
};

Outcome answer(const CommandLine& line, std::vector<const char*> args) {
  args.insert(args.begin(), "/usr/bin/program");
  rt::TestPlatform os;
  Outcome outcome;
  try {
    outcome.returned = answerArguments(os, line, static_cast<int>(args.size()), args.data());
  } catch (const rt::ProcessExit& exit) {
    outcome.exitCode = exit.code;
  }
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
    EXPECT_EQ(none.output + none.errors, "");
  }
  EXPECT_EQ(answer(kPrep, {"--check"}).returned, Request::Extra);
  // A name of no arguments at all (argc 0) runs as well.
  rt::TestPlatform os;
  EXPECT_EQ(answerArguments(os, kShow, 0, nullptr), Request::Run);
}

TEST(Arguments, HelpAndVersionAnswerOnStandardOutputAndTouchNoFile) {
  struct Case {
    const CommandLine* line;
    const char* arg;
    std::string output;
  };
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
    EXPECT_EQ(result.fileOperations, 0U);
  }
}

TEST(Arguments, AnythingElseIsAComplaintAndTheUsageOnStandardErrorWithStatus2) {
  struct Case {
    const CommandLine* line;
    std::vector<const char*> args;
    std::string complaint;
  };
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
      // An argument cannot put a control or an escape on the terminal.
      {&kShow,
       {"\x1b]2;x\x07\tq\xC3\xA9"},
       "quoteshow: unknown argument '\\x1B]2;x\\x07\\x09q\\xC3\\xA9'\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.complaint);
    const Outcome result = answer(*c.line, c.args);
    EXPECT_EQ(result.exitCode, kUsageError);
    EXPECT_EQ(result.output, "");
    EXPECT_EQ(result.errors, c.complaint + std::string(c.line->usage));
    EXPECT_EQ(result.fileOperations, 0U);
  }
}

}  // namespace
}  // namespace cli
