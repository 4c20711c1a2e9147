// The installed programs' command line: --help, -h and --version answer
// and touch no file; anything else is refused with status 2 and the usage
// on standard error, touching no file either.
#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "tests/e2e_support.h"

namespace {

using namespace std::string_literals;

struct ArgumentCase {
  const char* name;
  const char* program;
  std::vector<std::string> args;
  int status;
  std::string output;  // "usage": the program's usage text
  std::string errors;  // a complaint, followed by the usage text
};
void PrintTo(const ArgumentCase& c, std::ostream* os) {
  *os << c.name;
}

class Arguments : public e2e::InScratchDir, public ::testing::WithParamInterface<ArgumentCase> {
 protected:
  e2e::Result run(const char* name, const std::vector<std::string>& args) const {
    e2e::Options options;
    options.args = args;
    return e2e::runOnce(name, dir, options);
  }
};

// In an empty directory (where a run without arguments would create the
// quote file) and beside quote files that a rewrite would change.
TEST_P(Arguments, AnswerOrRefuseAndTouchNoFile) {
  const ArgumentCase& c = GetParam();
  const std::string usage = run(c.program, {"--help"}).output;
  ASSERT_TRUE(usage.starts_with("Usage: "s + c.program)) << usage;
  for (const bool withFiles : {false, true}) {
    SCOPED_TRACE(withFiles ? "beside quote files" : "in an empty directory");
    if (withFiles) {
      write("KV9LOGON.DAT", "A line of text\nand another\n");
      write("KV9QUOTE.DAT", "Words for the day\r\n");
      write("KV9LOGON.TEM", "an old work file\r\n");
    }
    const std::map<std::string, std::string> before = snapshot();
    const e2e::Result result = run(c.program, c.args);
    EXPECT_EQ(result.exitCode, c.status);
    EXPECT_EQ(result.output, c.output == "usage" ? usage : c.output);
    EXPECT_EQ(result.errors, c.errors.empty() ? "" : c.errors + usage);
    EXPECT_EQ(snapshot(), before);
  }
}

INSTANTIATE_TEST_SUITE_P(
    CommandLines, Arguments,
    ::testing::Values(
        ArgumentCase{"ShowHelp", "quoteshow", {"--help"}, 0, "usage", ""},
        ArgumentCase{"ShowShortHelp", "quoteshow", {"-h"}, 0, "usage", ""},
        ArgumentCase{"PrepHelp", "quoteprep", {"--help"}, 0, "usage", ""},
        ArgumentCase{"PrepShortHelp", "quoteprep", {"-h"}, 0, "usage", ""},
        ArgumentCase{
            "ShowVersion", "quoteshow", {"--version"}, 0, "quoteshow " KV9_VERSION "\n", ""},
        ArgumentCase{
            "PrepVersion", "quoteprep", {"--version"}, 0, "quoteprep " KV9_VERSION "\n", ""},
        ArgumentCase{
            "ShowUnknown", "quoteshow", {"-x"}, 2, "", "quoteshow: unknown argument '-x'\n"},
        ArgumentCase{"ShowHasNoCheck",
                     "quoteshow",
                     {"--check"},
                     2,
                     "",
                     "quoteshow: unknown argument '--check'\n"},
        ArgumentCase{"PrepFileName",
                     "quoteprep",
                     {"KV9LOGON.DAT"},
                     2,
                     "",
                     "quoteprep: unknown argument 'KV9LOGON.DAT'\n"},
        ArgumentCase{
            "PrepEmptyArgument", "quoteprep", {""}, 2, "", "quoteprep: unknown argument ''\n"},
        ArgumentCase{"PrepTwoOptions",
                     "quoteprep",
                     {"--check", "--help"},
                     2,
                     "",
                     "quoteprep: one option at a time\n"},
        ArgumentCase{"ShowEscapeInArgument",
                     "quoteshow",
                     {"\x1b[2J"},
                     2,
                     "",
                     "quoteshow: unknown argument '\\x1B[2J'\n"}),
    [](const ::testing::TestParamInfo<ArgumentCase>& c) { return std::string(c.param.name); });

// The usage says what the program does, which files it uses and where its
// manual page is.
TEST_F(Arguments, UsageNamesTheFilesAndTheManualPage) {
  const struct {
    const char* program;
    std::vector<std::string> mentions;
  } programs[] = {
      {"quoteshow",
       {"KV9LOGON.DAT", "KV9QUOTE.DAT", "--version", "man quoteshow",
        "share/man/man1/quoteshow.1.gz"}},
      {"quoteprep",
       {"KV9LOGON.DAT", "KV9LOGON.TEM", "--check", "--version", "man quoteprep",
        "share/man/man1/quoteprep.1.gz"}},
  };
  for (const auto& p : programs) {
    SCOPED_TRACE(p.program);
    const std::string usage = run(p.program, {"-h"}).output;
    for (const std::string& mention : p.mentions) {
      EXPECT_NE(usage.find(mention), std::string::npos) << mention;
    }
    // The manual page named is installed there.
    const std::filesystem::path prefix =
        std::filesystem::path(e2e::program(p.program)).parent_path().parent_path();
    EXPECT_TRUE(std::filesystem::exists(prefix / "share/man/man1" / (p.program + ".1.gz"s)));
  }
}

}  // namespace
