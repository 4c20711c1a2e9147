// The installed programs against a hostile or careless user, and against
// another program at work in the same directory: the quote file is replaced
// in one step, the work file is never anyone else's, a login is never held
// up, and a run that stops says so.
//
// A run of quoteprep is held in the middle of its copy without any timing:
// its echo goes to a pipe that the test does not read, and the echo of a
// long file is far more than the pipe and the program's buffer hold, so
// once the first byte has come the program cannot reach the replace until
// the test reads on.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/e2e_support.h"

namespace {

using e2e::quoteFile;

const std::string kQuote = "KV9LOGON.DAT";
const std::string kWork = "KV9LOGON.TEM";
constexpr int kNobody = 65534;

// Enough lines that the echo (some 80 bytes a line) is many times what a
// pipe holds.
std::vector<std::string> longLines() {
  constexpr int kCount = 20000;
  std::vector<std::string> lines;
  lines.reserve(kCount);
  for (int i = 0; i < kCount; ++i) lines.push_back("Quotation line " + std::to_string(i));
  return lines;
}

std::string sourceOf(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) out += line + "\r\n";
  return out;
}

// A quoteprep held in the middle of its copy.
class HeldRun {
 public:
  explicit HeldRun(const std::string& dir) {
    int echo[2];
    int errors[2];
    if (::pipe2(echo, O_CLOEXEC) != 0 || ::pipe2(errors, O_CLOEXEC) != 0) return;
    const std::string binary = e2e::command("quoteprep");
    pid_ = ::fork();
    if (pid_ == 0) {
      const int devnull = ::open("/dev/null", O_RDONLY);
      ::dup2(devnull, STDIN_FILENO);
      ::dup2(echo[1], STDOUT_FILENO);
      ::dup2(errors[1], STDERR_FILENO);
      if (::chdir(dir.c_str()) != 0) ::_exit(126);
      char* argv[] = {const_cast<char*>(binary.c_str()), nullptr};
      char tz[] = "TZ=UTC0";
      char path[] = "PATH=/usr/bin:/bin";
      char* envp[] = {tz, path, nullptr};
      ::execve(argv[0], argv, envp);
      ::_exit(127);
    }
    ::close(echo[1]);
    ::close(errors[1]);
    echo_ = echo[0];
    errors_ = errors[0];
    // The first byte of the echo: the work file is open and being written.
    char first = 0;
    started_ = pid_ > 0 && ::read(echo_, &first, 1) == 1;
  }
  HeldRun(const HeldRun&) = delete;
  HeldRun& operator=(const HeldRun&) = delete;
  HeldRun(HeldRun&&) = delete;
  HeldRun& operator=(HeldRun&&) = delete;
  ~HeldRun() { (void)finish(); }

  [[nodiscard]] bool started() const { return started_; }

  // Lets the run go on to its end; its result.
  e2e::Result finish() {
    if (pid_ <= 0) return result_;
    char buffer[65536];
    while (::read(echo_, buffer, sizeof buffer) > 0) {
    }
    ssize_t n = 0;
    while ((n = ::read(errors_, buffer, sizeof buffer)) > 0) {
      result_.errors.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(echo_);
    ::close(errors_);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    if (WIFEXITED(status)) result_.exitCode = WEXITSTATUS(status);
    return result_;
  }

 private:
  pid_t pid_ = -1;
  int echo_ = -1;
  int errors_ = -1;
  bool started_ = false;
  e2e::Result result_;
};

// Whether user 65534 may open the file for reading.
bool nobodyCanRead(const std::string& file) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(2);
    ::_exit(::open(file.c_str(), O_RDONLY | O_CLOEXEC) >= 0 ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Under an emulator strace would fault the emulator's own system calls,
// which need not be the program's one for one.
bool haveStrace() {
  return !e2e::emulated() && ::access("/usr/bin/strace", X_OK) == 0;
}

// The program run under strace with `args` (a fault to inject, or a trace
// to keep), in `dir`.
e2e::Result underStrace(const std::string& name, const std::string& dir,
                        const std::vector<std::string>& args,
                        const std::vector<std::string>& env = {"TZ=UTC0", "PATH=/usr/bin:/bin"}) {
  std::vector<std::string> argv = {"/usr/bin/strace", "-qq"};
  argv.insert(argv.end(), args.begin(), args.end());
  argv.push_back(e2e::program(name));
  return e2e::runCommand(argv, env, dir);
}

class Replace : public e2e::InScratchDir {
 protected:
  [[nodiscard]] e2e::Result prep() const { return e2e::runOnce("quoteprep", dir); }
  [[nodiscard]] mode_t modeOf(const std::string& name) const {
    struct stat st {};
    EXPECT_EQ(::stat(path(name).c_str(), &st), 0) << name;
    return st.st_mode & 07777;
  }
  static bool isRoot() { return ::geteuid() == 0; }
};

TEST_F(Replace, APrivateQuoteFileIsNeverReadableThroughTheWorkFile) {
  if (!isRoot()) GTEST_SKIP() << "needs root to try the files as another user";
  const std::vector<std::string> lines = longLines();
  write(kQuote, sourceOf(lines));
  ASSERT_EQ(::chmod(path(kQuote).c_str(), 0600), 0);
  {
    HeldRun run(dir);
    ASSERT_TRUE(run.started());
    EXPECT_FALSE(nobodyCanRead(path(kWork))) << "another user opens the work file mid-run";
    const e2e::Result result = run.finish();
    EXPECT_EQ(result.exitCode, 0);
  }
  EXPECT_TRUE(read(kQuote) == quoteFile(lines));
  EXPECT_EQ(modeOf(kQuote), 0600U);

  // Nor after a run that stopped: the part written stays private.
  write(kQuote, "a private line\r\nand another\r\n");
  ASSERT_EQ(::chmod(path(kQuote).c_str(), 0600), 0);
  write(kWork, "an old work file\r\n");
  ASSERT_EQ(::chmod(path(kWork).c_str(), 0644), 0);
  e2e::Options options;
  options.fileSizeLimit = 100;
  const e2e::Result result = e2e::runOnce("quoteprep", dir, options);
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(read(kWork), quoteFile({"a private line", "and another"}).substr(0, 100));
  EXPECT_EQ(modeOf(kWork), 0600U);
  EXPECT_FALSE(nobodyCanRead(path(kWork)));
}

TEST_F(Replace, AWorkFileWithASecondNameIsNeverWritten) {
  // `ln ../notes.txt KV9LOGON.TEM`: a file elsewhere, reached by a hard link.
  write("notes.txt", "my notes\n");
  write(kQuote, "a quotation\r\nits end\r\n");
  ASSERT_EQ(::link(path("notes.txt").c_str(), path(kWork).c_str()), 0);
  const e2e::Result result = prep();
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.errors,
            "quoteprep: KV9LOGON.TEM could not be made ready for writing (error 75); KV9LOGON.DAT "
            "unchanged; nothing written to KV9LOGON.TEM\n");
  EXPECT_EQ(read("notes.txt"), "my notes\n");
  EXPECT_EQ(read(kQuote), "a quotation\r\nits end\r\n");
}

TEST_F(Replace, EditsMadeDuringARunAreKept) {
  const std::vector<std::string> lines = longLines();
  const std::string source = sourceOf(lines);
  const std::string edited = source + "A line added meanwhile\r\n";
  struct Case {
    const char* what;
    bool replaced;  // as sed -i does it: a new file under the name
  };
  for (const Case& c : {Case{"lines appended", false}, Case{"the file replaced", true}}) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(path(kWork));
    write(kQuote, source);
    HeldRun run(dir);
    ASSERT_TRUE(run.started());
    if (c.replaced) {
      write("edited", edited);
      ASSERT_EQ(::rename(path("edited").c_str(), path(kQuote).c_str()), 0);
    } else {
      const int fd = ::open(path(kQuote).c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
      ASSERT_GE(fd, 0);
      const std::string added = "A line added meanwhile\r\n";
      ASSERT_EQ(::write(fd, added.data(), added.size()), static_cast<ssize_t>(added.size()));
      ::close(fd);
    }
    const e2e::Result result = run.finish();
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.errors,
              "quoteprep: KV9LOGON.DAT was changed by another program while it was read "
              "(error 75); KV9LOGON.DAT left as it now is; KV9LOGON.TEM holds the 20000 lines "
              "written from the old one\n");
    EXPECT_TRUE(read(kQuote) == edited) << "the edit is lost";
  }
}

TEST_F(Replace, AnOwnerThatCannotBeSetStopsTheRunBeforeTheReplace) {
  if (!isRoot()) GTEST_SKIP() << "only root may give a file to another owner";
  if (!haveStrace()) GTEST_SKIP() << "no strace, or the programs run under an emulator";
  write(kQuote, "a quotation\r\nits end\r\n");
  ASSERT_EQ(::chown(path(kQuote).c_str(), 1234, 1234), 0);
  ASSERT_EQ(::chmod(path(kQuote).c_str(), 0640), 0);
  const e2e::Result result =
      underStrace("quoteprep", dir, {"-o", "/dev/null", "-e", "inject=fchown,fchownat:error=EIO"});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.errors,
            "quoteprep: KV9LOGON.TEM could not be made ready for writing (error 72); KV9LOGON.DAT "
            "unchanged; nothing written to KV9LOGON.TEM\n");
  EXPECT_EQ(read(kQuote), "a quotation\r\nits end\r\n");
  struct stat st {};
  ASSERT_EQ(::stat(path(kQuote).c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 1234U);
  EXPECT_EQ(st.st_gid, 1234U);
}

TEST_F(Replace, NoLockAndNoUnreadableDirectoryHoldsUpALogin) {
  const std::vector<std::string> lines = {"First quotation,", "its second line."};
  write(kQuote, quoteFile(lines));
  write("KV9QUOTE.DAT", "Heading\r\n");
  ASSERT_EQ(::chmod(path(kQuote).c_str(), 0666), 0);
  const std::string shown =
      " \nHeading\n\n" + e2e::padded(lines[0]) + "\n" + e2e::padded(lines[1]) + "\n \n \n";

  // Another user's exclusive lock on the directory.
  const int held = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  e2e::Result result = e2e::runAt("quoteshow", dir, {0, 0, 0});
  ::close(held);
  EXPECT_EQ(result.output, shown);

  // A directory the user may search but not read.
  e2e::Options nobody;
  nobody.uid = kNobody;
  nobody.gid = kNobody;
  if (!isRoot() || !e2e::canRunAs("quoteshow", kNobody, kNobody)) {
    GTEST_SKIP() << "uid 65534 cannot run the installed program";
  }
  for (const mode_t mode : {0711U, 0311U}) {
    SCOPED_TRACE(mode);
    ASSERT_EQ(::chmod(dir.c_str(), mode), 0);
    result = e2e::runAt("quoteshow", dir, {0, 0, 0}, nobody);
    ASSERT_EQ(::chmod(dir.c_str(), 0777), 0);
    EXPECT_EQ(result.output, shown);
    EXPECT_EQ(result.exitCode, 0);
  }
}

TEST_F(Replace, AStoppedRunSaysWhatStoppedItAndACompleteOneSaysNothing) {
  write(kQuote, "");
  e2e::Result result = prep();
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.output, "");
  EXPECT_EQ(result.errors,
            "quoteprep: KV9LOGON.DAT holds no line (error 62); KV9LOGON.DAT unchanged; "
            "KV9LOGON.TEM holds the 0 lines written\n");

  write(kQuote, "one\r\ntwo\r\n");
  result = prep();
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.errors, "");
  EXPECT_EQ(read(kQuote), quoteFile({"one", "two"}));
}

TEST_F(Replace, TwoNamesOfOneFileAreFinished) {
  // What the old rename's fallback left when the link was made and the old
  // name's removal failed: every later run did nothing, and mv refused.
  write(kQuote, "a quotation\r\nits end\r\n");
  ASSERT_EQ(::link(path(kQuote).c_str(), path(kWork).c_str()), 0);
  const e2e::Result result = prep();
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.errors, "");
  EXPECT_EQ(read(kQuote), quoteFile({"a quotation", "its end"}));
  EXPECT_FALSE(exists(kWork));
}

TEST_F(Replace, TheReadmesRecoveryMendsEachStateAStoppedRunCanLeave) {
  const std::string recovery = e2e::readmeBlock("<!-- tested: recovery -->");
  ASSERT_FALSE(recovery.empty());
  const std::string source = "a quotation\r\nits end\r\n";
  const std::string copy = quoteFile({"a quotation", "its end"});
  struct State {
    const char* what;
    std::optional<std::string> quote;
    std::optional<std::string> work;
    bool oneFile;
  };
  const State states[] = {
      {"a work file beside the quote file", source, copy.substr(0, 100), false},
      {"an empty quote file and the copy in the work file", "", copy, false},
      {"no quote file and the copy in the work file", std::nullopt, copy, false},
      {"two names of one file", source, std::nullopt, true},
  };
  for (const State& s : states) {
    SCOPED_TRACE(s.what);
    for (const std::string& name : {kQuote, kWork}) std::filesystem::remove(path(name));
    if (s.quote) write(kQuote, *s.quote);
    if (s.work) write(kWork, *s.work);
    if (s.oneFile) {
      ASSERT_EQ(::link(path(kQuote).c_str(), path(kWork).c_str()), 0);
    }
    const e2e::Result result = e2e::runShell(
        recovery, dir, {"PATH=" + e2e::programDirectory() + ":/usr/bin:/bin", "TZ=UTC0"});
    EXPECT_EQ(result.exitCode, 0) << result.errors;
    EXPECT_EQ(contentOf(kQuote), copy);
    EXPECT_FALSE(exists(kWork));
  }
}

TEST_F(Replace, ARecordReadShortIsError62NotABlankQuotation) {
  if (!haveStrace()) GTEST_SKIP() << "no strace, or the programs run under an emulator";
  // As when another program cuts the file short while it is read.
  write(kQuote, quoteFile({"First quotation,", "its second line."}));
  // Only the record reads: a loader (in a build linked dynamically) reads
  // with pread too. The run's calls come in a fixed order, so a first run
  // finds which pread is the first record's.
  const std::string trace = path("trace");
  ASSERT_EQ(underStrace("quoteshow", dir, {"-o", trace, "-e", "trace=pread64"}).exitCode, 0);
  int nth = 0;
  std::istringstream calls(read("trace"));
  for (std::string call; std::getline(calls, call);) {
    ++nth;
    if (call.find("\", 81, ") != std::string::npos) break;
  }
  ASSERT_GT(nth, 0);
  const e2e::Result result = underStrace(
      "quoteshow", dir,
      {"-o", "/dev/null", "-e", "inject=pread64:retval=0:when=" + std::to_string(nth) + "+"});
  EXPECT_EQ(result.exitCode, 0);
  std::string report = "\n";
  report += e2e::errorReport(62, "quoteshow/draw.cpp", "if (!cameWhole)");
  EXPECT_EQ(result.output, report);
}

TEST_F(Replace, AColonAloneForTzIsUtcAndReadsNoZoneFile) {
  if (!haveStrace()) GTEST_SKIP() << "no strace, or the programs run under an emulator";
  write(kQuote, quoteFile({"First quotation,", "its second line."}));
  const std::string trace = path("trace");
  const e2e::Result result = underStrace("quoteshow", dir, {"-o", trace, "-e", "trace=open,openat"},
                                         {"TZ=:", "PATH=/usr/bin:/bin"});
  EXPECT_EQ(result.exitCode, 0);
  const std::string calls = read("trace");
  EXPECT_NE(calls.find(kQuote), std::string::npos) << calls;
  EXPECT_EQ(calls.find("localtime"), std::string::npos) << calls;
  EXPECT_EQ(calls.find("zoneinfo"), std::string::npos) << calls;
}

}  // namespace
