// A run stopped by a signal, as a user stops it (Ctrl-C, kill, a closed
// terminal): one line on standard error, its own work file removed, and the
// end by that very signal, which the shell sees.
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/e2e_support.h"

namespace {

const std::string kQuote = "KV9LOGON.DAT";
const std::string kWork = "KV9LOGON.TEM";

class StoppedBySignal : public e2e::InScratchDir {
 protected:
  // Starts quoteprep in the directory with its screen on a pipe that is
  // never read, so the run is held in its echo, its work file made, until
  // it is stopped; its standard error goes to the file ERR. Gives the
  // process id, and the pipe's end to read from in `screen`.
  pid_t startHeld(int& screen) const {
    int pipeEnds[2];
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0) return -1;
    // The smallest pipe the system gives, so the hold needs few lines.
    (void)::fcntl(pipeEnds[1], F_SETPIPE_SZ, 4096);
    std::vector<std::string> args = e2e::commandLine("quoteprep", {});
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::string env[] = {"PATH=/usr/bin:/bin", "LC_ALL=C", "TZ=UTC0"};
    char* envp[] = {env[0].data(), env[1].data(), env[2].data(), nullptr};
    const std::string errors = path("ERR");
    const pid_t pid = ::fork();
    if (pid == 0) {
      // As a shell starts a command: these signals at their defaults and
      // not blocked, whatever the test suite was started with.
      for (const int s : {SIGINT, SIGTERM, SIGHUP}) (void)::signal(s, SIG_DFL);
      sigset_t none;
      sigemptyset(&none);
      (void)::sigprocmask(SIG_SETMASK, &none, nullptr);
      const int err = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int in = ::open("/dev/null", O_RDONLY);
      if (err < 0 || in < 0 || ::dup2(in, STDIN_FILENO) < 0 ||
          ::dup2(pipeEnds[1], STDOUT_FILENO) < 0 || ::dup2(err, STDERR_FILENO) < 0 ||
          ::chdir(dir.c_str()) != 0) {
        ::_exit(126);
      }
      ::execve(argv[0], argv.data(), envp);
      ::_exit(127);
    }
    ::close(pipeEnds[1]);
    screen = pipeEnds[0];
    return pid;
  }
};

TEST_F(StoppedBySignal, SaysSoRemovesItsWorkFileAndEndsByTheSignal) {
  // Far more echo than the pipe and the screen's buffer hold.
  std::string source;
  for (int i = 0; i < 2000; ++i) source += "line " + std::to_string(i) + "\r\n";
  const struct {
    int signal;
    const char* name;
  } cases[] = {{SIGINT, "SIGINT"}, {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write(kQuote, source);
    int screen = -1;
    const pid_t pid = startHeld(screen);
    ASSERT_GT(pid, 0);
    // The first echo on the pipe: the work file is made and the copy
    // under way. The run cannot end before the pipe is read.
    pollfd echo = {screen, POLLIN, 0};
    const bool echoed = ::poll(&echo, 1, 60000) == 1;
    if (echoed) {
      EXPECT_TRUE(exists(kWork));
    }
    ::kill(pid, c.signal);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ::close(screen);
    ASSERT_TRUE(echoed) << "quoteprep never echoed a line";
    ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
    EXPECT_EQ(WTERMSIG(status), c.signal);
    EXPECT_EQ(read("ERR"), std::string("quoteprep: stopped by ") + c.name +
                               "; KV9LOGON.DAT unchanged; KV9LOGON.TEM removed\n");
    EXPECT_FALSE(exists(kWork));
    EXPECT_EQ(read(kQuote), source);
    // Nothing is left that the next run must mend.
    const e2e::Result next = e2e::runOnce("quoteprep", dir);
    EXPECT_EQ(next.exitCode, 0) << next.errors;
  }
}

// On a terminal the line takes a row of its own, below whatever the row
// the signal came on holds (the ^C a terminal echoes).
TEST_F(StoppedBySignal, OnATerminalTheLineStandsOnARowOfItsOwn) {
  if (!e2e::terminalAvailable()) GTEST_SKIP() << "tmux is not installed";
  std::string source;
  for (int i = 0; i < 2000; ++i) source += "line " + std::to_string(i) + "\r\n";
  write(kQuote, source);
  // The screen's echo goes to a pipe whose reader stops after its first
  // bytes, so the run is held with its work file made; the standard error
  // is the terminal.
  const std::string script =
      "cd '" + dir +
      "' || exit 1\n"
      "cat \"$KV9_BEFORE\"\n"
      "IFS= read -r tz < \"$KV9_CLOCK\"\n"
      "mkfifo held\n"
      "{ head -c 1 > got; exec sleep 3600; } < held &\n"
      "'" +
      e2e::command("quoteprep") +
      "' > held &\n"
      "pid=$!\n"
      "while [ ! -s got ]; do sleep 0.01; done\n"
      "kill -TERM $pid\n"
      "wait $pid 2>/dev/null  # not the shell's own word for the signal\n"
      "code=$?\n"
      "date +'%s %N' > \"$KV9_END\"\n"
      "echo $code > \"$KV9_DONE.part\" && mv \"$KV9_DONE.part\" \"$KV9_DONE\"\n"
      "exec sleep 3600\n";
  const e2e::TerminalRun run = e2e::runInPane({script, dir, "", {12, 0, 0}, "before\n"});
  ASSERT_EQ(run.problem, "");
  EXPECT_EQ(run.done, "143\n");
  std::vector<std::string> expected = {
      "before", "", "quoteprep: stopped by SIGTERM; KV9LOGON.DAT unchanged; KV9LOGON.TEM removed"};
  expected.resize(25);
  EXPECT_EQ(run.screen, expected);
  EXPECT_FALSE(exists(kWork));
}

}  // namespace
