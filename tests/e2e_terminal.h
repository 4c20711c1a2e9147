// Runs in a real terminal: a tmux pane of 80 columns and 25 rows of a
// server of its own, its screen read once it has settled.
#pragma once

#include <string>
#include <vector>

#include "tests/e2e_clock.h"

namespace e2e {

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
