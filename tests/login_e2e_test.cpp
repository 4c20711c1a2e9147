// quoteshow at login, set up as the README says: a login shell in a real
// terminal (a tmux pane) reads ~/.profile and shows the quotation above its
// first prompt; a login whose output is not a terminal shows nothing.
#include <unistd.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "tests/e2e_support.h"

namespace {

using e2e::record;

const std::vector<std::string> kLines = {"Fall seven times,", "stand up eight."};
constexpr const char* kHeading = "Words for the day";

struct LoginCase {
  const char* name;
  const char* shell;
  bool quotes;  // whether ~/quotes exists
};
void PrintTo(const LoginCase& c, std::ostream* os) {
  *os << c.name;
}

class Login : public e2e::InScratchDir, public ::testing::WithParamInterface<LoginCase> {
 protected:
  // The README's lines, between what the test needs: the installed
  // programs first in PATH, and, in a pane, the fixed clock before and a
  // note of the shell's directory after.
  void writeProfile(bool withQuotes) const {
    const std::string snippet = e2e::readmeBlock("<!-- tested: login lines -->");
    ASSERT_NE(snippet.find("quoteshow"), std::string::npos) << snippet;
    write(".profile", "PATH=" + e2e::programDirectory() +
                          ":$PATH\n"
                          "if [ -n \"${KV9_CLOCK-}\" ]; then\n"
                          "  IFS= read -r TZ < \"$KV9_CLOCK\"; export TZ\n"
                          "fi\n" +
                          snippet +
                          "if [ -n \"${KV9_DONE-}\" ]; then\n"
                          "  date +'%s %N' > \"$KV9_END\"\n"
                          "  pwd > \"$KV9_DONE.part\" && mv \"$KV9_DONE.part\" \"$KV9_DONE\"\n"
                          "fi\n");
    if (withQuotes) {
      std::filesystem::create_directory(path("quotes"));
      write("quotes/KV9LOGON.DAT", record(kLines[0]) + record(kLines[1]));
      write("quotes/KV9QUOTE.DAT", std::string(kHeading) + "\r\n");
    }
  }

  static bool haveShell(const std::string& shell) {
    return ::access(("/bin/" + shell).c_str(), X_OK) == 0;
  }
};

TEST_P(Login, ALoginShellOnATerminalShowsTheQuotationAboveItsPrompt) {
  if (!e2e::terminalAvailable()) GTEST_SKIP() << "tmux is not installed";
  const LoginCase& c = GetParam();
  if (!haveShell(c.shell)) GTEST_SKIP() << c.shell << " is not installed";
  writeProfile(c.quotes);

  const e2e::TerminalRun run =
      e2e::runInPane({"exec " + std::string(c.shell) + " -l\n", dir, dir, {7, 30, 0}, ""});
  ASSERT_EQ(run.problem, "");

  // The shell stays in its own directory.
  EXPECT_EQ(run.done, dir + "\n");
  std::vector<std::string> expected;
  if (c.quotes) {
    // The rows as seen: the blanks that pad them are not.
    expected = {"", kHeading, "", kLines[0], kLines[1], "", ""};
  }
  const auto rows = static_cast<std::ptrdiff_t>(expected.size());
  EXPECT_EQ(std::vector<std::string>(run.screen.begin(), run.screen.begin() + rows), expected);
  // Then the prompt, on a row of its own, and nothing else.
  const std::string prompt = run.screen[expected.size()];
  EXPECT_FALSE(prompt.empty());
  EXPECT_EQ(prompt.find("Error"), std::string::npos) << prompt;
  EXPECT_EQ(run.cursorRow, static_cast<int>(expected.size()) + 1);
  for (std::size_t r = expected.size() + 1; r < run.screen.size(); ++r) {
    EXPECT_EQ(run.screen[r], "") << "row " << r + 1;
  }
  // Nothing was created where the quote files are not.
  if (!c.quotes) {
    EXPECT_FALSE(exists("KV9LOGON.DAT"));
  }
}

INSTANTIATE_TEST_SUITE_P(Shells, Login,
                         ::testing::Values(LoginCase{"Sh", "sh", true},
                                           LoginCase{"Bash", "bash", true},
                                           LoginCase{"ShWithoutQuotes", "sh", false}),
                         [](const ::testing::TestParamInfo<LoginCase>& c) {
                           return std::string(c.param.name);
                         });

// `ssh host command`, scp and scripts: the output is no terminal, so
// quoteshow does not run (it would have created the missing quote file).
TEST_F(Login, ALoginWhoseOutputIsNoTerminalShowsNothing) {
  writeProfile(true);
  std::filesystem::remove(path("quotes/KV9LOGON.DAT"));
  for (const char* shell : {"sh", "bash"}) {
    if (!haveShell(shell)) continue;
    SCOPED_TRACE(shell);
    const e2e::Result result = e2e::runShell(std::string("exec ") + shell + " -l -c pwd", dir,
                                             {"HOME=" + dir, "PATH=/usr/bin:/bin", "LC_ALL=C"});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.output, dir + "\n");
    EXPECT_EQ(result.errors, "");
    EXPECT_FALSE(exists("quotes/KV9LOGON.DAT"));
  }
}

}  // namespace
