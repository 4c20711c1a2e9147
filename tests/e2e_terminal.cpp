#include "tests/e2e_terminal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <thread>
#include <utility>

#include "tests/e2e_screen.h"

namespace e2e {

namespace {

std::string findTmux() {
  for (const char* candidate : {"/usr/bin/tmux", "/usr/local/bin/tmux", "/bin/tmux"}) {
    if (::access(candidate, X_OK) == 0) return candidate;
  }
  return {};
}

std::vector<std::string> splitRows(const std::string& text) {
  std::vector<std::string> rows;
  std::string row;
  for (const char c : text) {
    if (c == '\n') {
      rows.push_back(row);
      row.clear();
    } else {
      row += c;
    }
  }
  if (!row.empty()) rows.push_back(row);
  return rows;
}

// One tmux server of its own, on a socket in a private directory, so that
// runs never meet each other or a user's sessions; killed when done.
class TmuxServer {
 public:
  TmuxServer(std::string tmux, const std::string& control)
      : tmux_(std::move(tmux)),
        socket_(control + "/socket"),
        env_{"PATH=/usr/bin:/bin", "LC_ALL=C.UTF-8", "SHELL=/bin/sh", "HOME=" + control} {}
  TmuxServer(const TmuxServer&) = delete;
  TmuxServer& operator=(const TmuxServer&) = delete;
  ~TmuxServer() { (void)run({"kill-server"}); }

  [[nodiscard]] Result run(const std::vector<std::string>& args) const {
    std::vector<std::string> argv = {tmux_, "-u", "-f", "/dev/null", "-S", socket_};
    argv.insert(argv.end(), args.begin(), args.end());
    return runCommand(argv, env_);
  }

  [[nodiscard]] std::vector<std::string> screen() const {
    // Every row to its end (-N) with the escapes of any colour or
    // attribute other than the default (-e), as a person sees it.
    std::vector<std::string> rows =
        splitRows(run({"capture-pane", "-p", "-N", "-e", "-t", "kv9"}).output);
    for (std::string& row : rows) row = seenRow(row);
    return rows;
  }
  [[nodiscard]] std::string format(const std::string& text) const {
    std::string value = run({"display-message", "-p", "-t", "kv9", text}).output;
    if (!value.empty() && value.back() == '\n') value.pop_back();
    return value;
  }

 private:
  std::string tmux_;
  std::string socket_;
  std::vector<std::string> env_;
};

// Polls `done` every 20 ms until it holds or `seconds` have passed.
template <class Done>
bool pollFor(double seconds, Done&& done) {
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::milliseconds(static_cast<long>(seconds * 1000));
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

constexpr const char* kTerminalState =
    "title=#{pane_title} alternate=#{alternate_on} cursor=#{cursor_flag} insert=#{insert_flag} "
    "keypad-cursor=#{keypad_cursor_flag} keypad=#{keypad_flag} mouse=#{mouse_any_flag} "
    "wrap=#{wrap_flag} origin=#{origin_flag} "
    "region=#{scroll_region_upper}-#{scroll_region_lower}";

}  // namespace

bool terminalAvailable() {
  return !findTmux().empty();
}

namespace {

// A private directory for a pane's control files, apart from the pane's
// own directory, which holds only the program's files; removed when done.
class ControlDirectory {
 public:
  ControlDirectory() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kv9-tmux-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ControlDirectory(const ControlDirectory&) = delete;
  ControlDirectory& operator=(const ControlDirectory&) = delete;
  ~ControlDirectory() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }

  [[nodiscard]] bool made() const { return !path_.empty(); }
  [[nodiscard]] std::string file(const std::string& name) const { return path_ + "/" + name; }
  [[nodiscard]] const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Writes the pane's script and its text `before`, makes the clock's fifo,
// and gives the command the pane starts with; empty when that failed.
std::string preparePane(const PaneScript& pane, const ControlDirectory& control) {
  if (::mkfifo(control.file("go").c_str(), 0600) != 0) return {};
  {
    std::ofstream file(control.file("before"), std::ios::binary);
    file << pane.before;
    std::ofstream script(control.file("pane.sh"));
    script << pane.script;
    if (!file || !script) return {};
  }
  const std::string home = pane.home.empty() ? control.path() : pane.home;
  return "HOME=" + shellQuoted(home) + " KV9_BEFORE=" + shellQuoted(control.file("before")) +
         " KV9_CLOCK=" + shellQuoted(control.file("go")) +
         " KV9_END=" + shellQuoted(control.file("end")) +
         " KV9_DONE=" + shellQuoted(control.file("done")) + " exec sh " +
         shellQuoted(control.file("pane.sh"));
}

// Waits until the pane reads its clock and shows `before` at its top, and
// gives the fifo open for writing; -1 with `problem` set when it did not.
int awaitPaneReady(const TmuxServer& server, const PaneScript& pane,
                   const ControlDirectory& control, std::string& problem) {
  int fd = -1;
  const std::string go = control.file("go");
  if (!pollFor(15, [&] { return (fd = ::open(go.c_str(), O_WRONLY | O_NONBLOCK)) >= 0; })) {
    problem = "the pane never read its clock";
    return -1;
  }
  std::vector<std::string> beforeRows = splitRows(pane.before);
  for (std::string& row : beforeRows) row = seenRow(row);
  const bool beforeShown = pollFor(10, [&] {
    const std::vector<std::string> rows = server.screen();
    if (rows.size() < beforeRows.size()) return false;
    return std::equal(beforeRows.begin(), beforeRows.end(), rows.begin());
  });
  if (!beforeShown) {
    ::close(fd);
    problem = "the pane never showed the text before the run";
    return -1;
  }
  return fd;
}

// Sends the TZ that fixes the clock, waits for the script to finish, and
// takes what it left and its reading of the clock; false when it failed.
bool runPaneScript(const std::string& tz, int fd, const ControlDirectory& control,
                   TerminalRun& result, Timing& timing) {
  const std::string line = tz + "\n";
  const bool sent = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  ::close(fd);
  if (!sent) {
    result.problem = "could not send the clock";
    return false;
  }
  const std::string doneFile = control.file("done");
  if (!pollFor(30, [&] { return std::filesystem::exists(doneFile); })) {
    result.problem = "the pane's script did not finish";
    return false;
  }
  std::ifstream file(doneFile, std::ios::binary);
  result.done.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  std::ifstream end(control.file("end"));
  Instant reading;
  if (end >> reading.second >> reading.nanoseconds) timing.end = reading;
  return true;
}

// tmux draws what the pane wrote on its own time: waits until the screen
// and the cursor have stayed the same for a while, then reads them.
bool readSettledScreen(const TmuxServer& server, TerminalRun& result) {
  std::string last;
  int unchanged = 0;
  const bool settled = pollFor(10, [&] {
    std::string look = server.format("#{cursor_x},#{cursor_y}");
    for (const std::string& row : server.screen()) look += "\n" + row;
    unchanged = look == last ? unchanged + 1 : 0;
    last = look;
    return unchanged >= 5;
  });
  if (!settled) {
    result.problem = "the screen never settled";
    return false;
  }
  result.screen = server.screen();
  result.screen.resize(25);
  const std::string cursor = server.format("#{cursor_x} #{cursor_y}");
  std::istringstream(cursor) >> result.cursorColumn >> result.cursorRow;
  ++result.cursorColumn;
  ++result.cursorRow;
  result.stateAfter = server.format(kTerminalState);
  return true;
}

TerminalRun paneAttempt(const PaneScript& pane, const std::function<std::string()>& fix,
                        Timing& timing) {
  TerminalRun result;
  const std::string tmux = findTmux();
  if (tmux.empty()) {
    result.problem = "tmux not found";
    return result;
  }
  const ControlDirectory control;
  if (!control.made()) {
    result.problem = "no control directory";
    return result;
  }
  const std::string command = preparePane(pane, control);
  if (command.empty()) {
    result.problem = "could not prepare the pane's files";
    return result;
  }
  const TmuxServer server(tmux, control.path());
  const Result started = server.run(
      {"new-session", "-d", "-s", "kv9", "-x", "80", "-y", "25", "-c", pane.dir, command});
  if (started.exitCode != 0) {
    result.problem = "tmux new-session failed";
    return result;
  }
  const int fd = awaitPaneReady(server, pane, control, result.problem);
  if (fd < 0) return result;
  result.stateBefore = server.format(kTerminalState);
  if (runPaneScript(fix(), fd, control, result, timing)) (void)readSettledScreen(server, result);
  return result;
}

}  // namespace

TerminalRun runInPane(const PaneScript& pane) {
  TerminalRun run;
  atFixedTime(pane.clock, [&](const std::function<std::string()>& fix, Timing& timing) {
    run = paneAttempt(pane, fix, timing);
    // A terminal that failed is reported as it is, not run again.
    if (!run.problem.empty()) timing.start.reset();
  });
  return run;
}

TerminalRun runInTerminal(const std::string& name, const std::string& dir, const Clock& clock,
                          const std::string& before) {
  // The pane prints `before`, waits for the TZ that fixes the clock, runs
  // the program, reads the clock right after it, records its exit code and
  // then stays quiet.
  const std::string script =
      "cd " + shellQuoted(dir) +
      " || exit 1\n"
      "cat \"$KV9_BEFORE\"\n"
      "IFS= read -r tz < \"$KV9_CLOCK\"\n"
      "LC_ALL=C TZ=\"$tz\" " +
      shellQuoted(command(name)) +
      "\n"
      "code=$?\n"
      "date +'%s %N' > \"$KV9_END\"\n"
      "echo $code > \"$KV9_DONE.part\" && mv \"$KV9_DONE.part\" \"$KV9_DONE\"\n"
      "exec sleep 3600\n";
  TerminalRun run = runInPane({script, dir, "", clock, before});
  if (run.problem.empty()) std::istringstream(run.done) >> run.exitCode;
  return run;
}

}  // namespace e2e
