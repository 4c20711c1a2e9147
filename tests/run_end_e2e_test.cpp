// The end of a run on a terminal: a run that stops in the middle of a row,
// as every error report does, ends that row, so the shell's prompt starts
// a row of its own; output to a pipe or a file ends exactly where the
// program stopped.
#include <filesystem>
#include <string>
#include <vector>

#include "tests/e2e_support.h"

namespace {

const e2e::Clock kMorning{8, 15, 0};

std::string errorLine() {
  return e2e::errorReport(62, "quoteshow/draw.cpp", "stoppedAt(step, tooShort)");
}

constexpr const char* kNoPairNote =
    "quoteshow: KV9LOGON.DAT is empty (error 62); make it: quoteprep --import FILE";

class RunEnd : public e2e::InScratchDir {};

TEST_F(RunEnd, AnErrorReportOnATerminalEndsItsRow) {
  if (!e2e::terminalAvailable()) GTEST_SKIP() << "tmux is not installed";
  // No quote file: it is created empty, and no pair can be shown.
  const e2e::TerminalRun run = e2e::runInTerminal("quoteshow", dir, kMorning, "$ quoteshow\n");
  ASSERT_EQ(run.problem, "");
  // The standard error's line, which says why, stands on a row of its own.
  std::vector<std::string> expected = {"$ quoteshow", "", errorLine(), kNoPairNote};
  expected.resize(25);
  EXPECT_EQ(run.screen, expected);
  EXPECT_EQ(run.cursorRow, 5);
  EXPECT_EQ(run.cursorColumn, 1);
  EXPECT_EQ(run.exitCode, 0);
}

TEST_F(RunEnd, OnAPipeOrInAFileTheReportEndsWhereItStopped) {
  // Built by appending: a literal put before a temporary string sets off a
  // false -Wrestrict in GCC 12 at -O3.
  std::string report = "\n";
  report += errorLine();
  EXPECT_EQ(e2e::runAt("quoteshow", dir, kMorning).output, report);
  std::filesystem::remove(path("KV9LOGON.DAT"));
  std::string command = "'";
  command += e2e::command("quoteshow");
  command += "' > out";
  const e2e::Result toFile = e2e::runShell(command, dir, {"TZ=UTC0"});
  EXPECT_EQ(toFile.exitCode, 0);
  EXPECT_EQ(read("out"), report);
  EXPECT_EQ(toFile.errors, std::string(kNoPairNote) + "\n");
  // Both streams in one file: the standard error's line starts a line of
  // its own after the report, which the screen's bytes leave unended.
  std::filesystem::remove(path("KV9LOGON.DAT"));
  const e2e::Result together = e2e::runShell(command + " 2>&1", dir, {"TZ=UTC0"});
  EXPECT_EQ(together.exitCode, 0);
  EXPECT_EQ(read("out"), report + "\n" + kNoPairNote + "\n");
}

// A run that ends at the start of a row adds nothing: quoteprep clears the
// screen at its end and leaves the cursor at the top.
TEST_F(RunEnd, ARunEndingAtTheStartOfARowAddsNothing) {
  if (!e2e::terminalAvailable()) GTEST_SKIP() << "tmux is not installed";
  write("KV9LOGON.DAT", "Fall seven times,\r\nstand up eight.\r\n");
  const e2e::TerminalRun run = e2e::runInTerminal("quoteprep", dir, kMorning, "$ quoteprep\n");
  ASSERT_EQ(run.problem, "");
  EXPECT_EQ(run.screen, std::vector<std::string>(25));
  EXPECT_EQ(run.cursorRow, 1);
  EXPECT_EQ(run.cursorColumn, 1);
  EXPECT_EQ(read("KV9LOGON.DAT"),
            e2e::record("Fall seven times,") + e2e::record("stand up eight."));
}

}  // namespace
