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
#include <grp.h>
#include <pthread.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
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
  // As user `uid` (and the group of that number), or as the test's own.
  explicit HeldRun(const std::string& dir, int uid = -1) {
    int echo[2];
    int errors[2];
    if (::pipe2(echo, O_CLOEXEC) != 0 || ::pipe2(errors, O_CLOEXEC) != 0) return;
    e2e::Options as;
    as.uid = uid;
    as.gid = uid;
    std::vector<std::string> words = e2e::commandLine("quoteprep", as);
    std::vector<char*> argv;
    argv.reserve(words.size() + 1);
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      const int devnull = ::open("/dev/null", O_RDONLY);
      ::dup2(devnull, STDIN_FILENO);
      ::dup2(echo[1], STDOUT_FILENO);
      ::dup2(errors[1], STDERR_FILENO);
      if (::chdir(dir.c_str()) != 0) ::_exit(126);
      if (uid >= 0 && (::setgroups(0, nullptr) != 0 || ::setgid(static_cast<gid_t>(uid)) != 0 ||
                       ::setuid(static_cast<uid_t>(uid)) != 0)) {
        ::_exit(126);
      }
      char tz[] = "TZ=UTC0";
      char path[] = "PATH=/usr/bin:/bin";
      char* envp[] = {tz, path, nullptr};
      ::execve(argv[0], argv.data(), envp);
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

  // Ends the run as a crash would, in the middle of its copy.
  void kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::close(echo_);
    ::close(errors_);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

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
    struct stat st = {};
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
  // `ln ../notes.txt KV9LOGON.TEM`: a file elsewhere, reached by a hard
  // link. Only the name goes; the work file is made anew.
  write("notes.txt", "my notes\n");
  write(kQuote, "a quotation\r\nits end\r\n");
  ASSERT_EQ(::link(path("notes.txt").c_str(), path(kWork).c_str()), 0);
  const e2e::Result result = prep();
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.errors, "");
  EXPECT_EQ(read("notes.txt"), "my notes\n");
  EXPECT_EQ(read(kQuote), quoteFile({"a quotation", "its end"}));
  EXPECT_FALSE(exists(kWork));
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
            "quoteprep: KV9LOGON.TEM could not be given the owner, group, access list and mode of "
            "KV9LOGON.DAT (error 72); KV9LOGON.DAT unchanged; KV9LOGON.TEM holds the 2 lines "
            "written\n");
  EXPECT_EQ(read(kQuote), "a quotation\r\nits end\r\n");
  EXPECT_EQ(modeOf(kWork) & 077, 0U) << "the copy stays private";
  struct stat st = {};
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
            "quoteprep: KV9LOGON.DAT holds no line (error 62); make it: quoteprep --import FILE; "
            "KV9LOGON.DAT unchanged; "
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
  const std::string copy = quoteFile({"a quotation", "its end"});
  // A first import stopped part way: never put in place, kept aside.
  const std::string part = copy.substr(0, 100);
  struct State {
    const char* what;
    std::optional<std::string> quote;
    std::optional<std::string> work;
    bool oneFile;
    std::optional<std::string> kept;
  };
  const State states[] = {
      {"a work file beside the quote file", copy, part, false, std::nullopt},
      {"an empty quote file and a part in the work file", "", part, false, part},
      {"no quote file and a part in the work file", std::nullopt, part, false, part},
      {"two names of one file", copy, std::nullopt, true, std::nullopt},
  };
  for (const State& s : states) {
    SCOPED_TRACE(s.what);
    for (const std::string& name : {kQuote, kWork, std::string("KV9LOGON.OLD")}) {
      std::filesystem::remove(path(name));
    }
    write("quotes.txt", "a quotation\nits end\n");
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
    EXPECT_EQ(contentOf("KV9LOGON.OLD"), s.kept);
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

// The users a case is tried as: root, and the owner of the files, an
// ordinary user; a second ordinary user is the one who attacks.
struct Runner {
  const char* who;
  int uid;  // -1: root, the test's own
};
constexpr Runner kRunners[] = {{"root", -1}, {"uid 65534", kNobody}};
constexpr int kOther = 65533;

e2e::Options as(int uid) {
  e2e::Options options;
  options.uid = uid;
  options.gid = uid;
  return options;
}

// Runs `body` in a child as that user, its exit code.
template <typename Body>
int asUser(int uid, Body body) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(static_cast<gid_t>(uid)) != 0 ||
        ::setuid(static_cast<uid_t>(uid)) != 0) {
      ::_exit(120);
    }
    ::_exit(body());
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// How a person is told whose a file is.
std::string userCalled(int uid) {
  const passwd* entry = ::getpwuid(static_cast<uid_t>(uid));
  return entry != nullptr ? std::string(entry->pw_name) : "uid " + std::to_string(uid);
}

class AsUsers : public Replace {
 protected:
  void SetUp() override {
    Replace::SetUp();
    if (!isRoot()) GTEST_SKIP() << "needs root to try the files as other users";
    if (!e2e::canRunAs("quoteprep", kNobody, kNobody)) {
      GTEST_SKIP() << "uid 65534 cannot run the installed program";
    }
  }
  // The directory and the files in it become the runner's, as in their home.
  void giveTo(const Runner& runner, const std::vector<std::string>& names) const {
    if (runner.uid < 0) return;
    const auto id = static_cast<uid_t>(runner.uid);
    ASSERT_EQ(::chown(dir.c_str(), id, id), 0);
    ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
    for (const std::string& name : names) ASSERT_EQ(::lchown(path(name).c_str(), id, id), 0);
  }
  [[nodiscard]] e2e::Result prepAs(const Runner& runner) const {
    return e2e::runOnce("quoteprep", dir, runner.uid < 0 ? e2e::Options{} : as(runner.uid));
  }
  void fresh() const {
    ::chmod(dir.c_str(), 0777);
    ::chown(dir.c_str(), 0, 0);
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
      std::filesystem::remove_all(entry.path());
    }
  }
};

TEST_F(AsUsers, AQuoteFileThatIsALinkOrHasTwoNamesIsRefused) {
  // Root's secret, in a directory of root's that no one else may enter.
  const std::string vault = path("vault");
  for (const Runner& runner : kRunners) {
    SCOPED_TRACE(runner.who);
    for (const bool hardLink : {false, true}) {
      SCOPED_TRACE(hardLink ? "a second name" : "a symbolic link");
      fresh();
      std::filesystem::create_directory(vault);
      write("vault/secret", "root's secret line\n");
      ASSERT_EQ(::chmod(path("vault/secret").c_str(), 0644), 0);
      if (hardLink) {
        // A user may only link files they own: their own second name.
        write("elsewhere", "a quotation\r\n");
        ASSERT_EQ(::link(path("elsewhere").c_str(), path(kQuote).c_str()), 0);
        giveTo(runner, {kQuote});
      } else {
        ASSERT_EQ(::chmod(vault.c_str(), 0700), 0);
        ASSERT_EQ(::symlink(path("vault/secret").c_str(), path(kQuote).c_str()), 0);
        giveTo(runner, {kQuote});
      }
      const auto before = snapshot();
      const e2e::Result result = prepAs(runner);
      EXPECT_EQ(result.exitCode, 1);
      EXPECT_EQ(result.errors,
                hardLink ? "quoteprep: KV9LOGON.DAT has more than one name (a hard link), which a "
                           "replace would part: prepare the file where it is, under one name "
                           "(error 75); nothing changed\n"
                         : "quoteprep: KV9LOGON.DAT is a symbolic link, which quoteprep does not "
                           "follow: prepare the file where it is (error 75); nothing changed\n");
      EXPECT_EQ(snapshot(), before);
      EXPECT_EQ(read("vault/secret"), "root's secret line\n");
    }
  }
}

// Whether any file of the directory itself (not through a link, nor in a
// directory below it) holds `marker`.
bool anyFileHolds(const std::string& dir, const std::string& marker) {
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (!entry.is_regular_file() || entry.is_symlink()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.find(marker) != std::string::npos) return true;
  }
  return false;
}

TEST_F(AsUsers, AQuoteFileSwappedWithALinkDuringTheRunsOfRootNeverReachesPastIt) {
  const Runner& owner = kRunners[1];
  const std::string vault = path("vault");
  std::filesystem::create_directory(vault);
  ASSERT_EQ(::chmod(vault.c_str(), 0700), 0);
  const std::string secret = "root's secret line";
  write("vault/secret", secret + "\r\n");
  ASSERT_EQ(::chmod(path("vault/secret").c_str(), 0600), 0);
  write(kQuote, "a quotation\r\nits second line\r\n");
  ASSERT_EQ(::symlink(path("vault/secret").c_str(), path("SWAP").c_str()), 0);
  giveTo(owner, {kQuote, "SWAP"});

  // The owner's loop: the quote file and the link trade names, again and
  // again, in one step each. Paused between runs, so what a run left is
  // looked at as it left it.
  std::mutex swap;
  std::atomic<bool> swapping{false};
  std::atomic<bool> done{false};
  std::atomic<long> swaps{0};
  const std::string quote = path(kQuote);
  const std::string link = path("SWAP");
  std::thread swapper([&] {
    while (!done) {
      const std::lock_guard<std::mutex> hold(swap);
      if (!swapping) continue;
      if (::renameat2(AT_FDCWD, quote.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE) == 0) {
        ++swaps;
      }
    }
  });
  // Under an emulator a run costs some fifty times as much.
  const int runs = e2e::emulated() ? 100 : 1000;
  int leaked = 0;
  for (int run = 0; run < runs && leaked == 0; ++run) {
    swapping = true;
    const e2e::Result result = e2e::runOnce("quoteprep", dir);
    swapping = false;
    { const std::lock_guard<std::mutex> paused(swap); }
    EXPECT_TRUE(result.exitCode == 0 || result.exitCode == 1) << result.errors;
    if (anyFileHolds(dir, secret)) leaked = run + 1;
  }
  done = true;
  swapper.join();
  EXPECT_EQ(leaked, 0) << "run " << leaked << " left a copy of the root-only file";
  EXPECT_GT(swaps.load(), 0);
  EXPECT_EQ(read("vault/secret"), secret + "\r\n");
}

TEST_F(AsUsers, ALeftoverWorkFileNeverStopsALaterRunThatMayRemoveIt) {
  struct Case {
    const char* what;
    mode_t mode;
    bool roots;  // left by root's run, killed before it gave the file away
  };
  const Case cases[] = {
      {"a read-only leftover", 0444, false},
      {"root's private leftover", 0600, true},
      {"a leftover open to all", 0666, false},
  };
  for (const Runner& runner : kRunners) {
    SCOPED_TRACE(runner.who);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      fresh();
      write(kQuote, "one\r\ntwo\r\n");
      write(kWork, "left over\r\n");
      giveTo(runner, c.roots ? std::vector<std::string>{kQuote} : std::vector{kQuote, kWork});
      ASSERT_EQ(::chmod(path(kWork).c_str(), c.mode), 0);
      const e2e::Result result = prepAs(runner);
      EXPECT_EQ(result.exitCode, 0) << result.errors;
      EXPECT_EQ(read(kQuote), quoteFile({"one", "two"}));
      EXPECT_FALSE(exists(kWork));
    }
  }
}

TEST_F(AsUsers, ALeftoverThatCannotGoIsNamedWithItsOwnerAndWhy) {
  // A sticky directory open to all, as /tmp: the other user's planted work
  // file may be removed by none but them, the directory's owner and root.
  const Runner& owner = kRunners[1];
  write(kQuote, "one\r\ntwo\r\n");
  ASSERT_EQ(::chown(path(kQuote).c_str(), kNobody, kNobody), 0);
  ASSERT_EQ(::chmod(dir.c_str(), 01777), 0);
  write(kWork, "planted\r\n");
  ASSERT_EQ(::chown(path(kWork).c_str(), kOther, kOther), 0);
  ASSERT_EQ(::chmod(path(kWork).c_str(), 0644), 0);
  const auto before = snapshot();
  e2e::Result result = prepAs(owner);
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.errors, "quoteprep: KV9LOGON.TEM, left by a run that stopped, is owned by " +
                               userCalled(kOther) +
                               " and could not be removed: the directory is sticky, and neither "
                               "it nor the file is yours (error 75); nothing changed\n");
  EXPECT_EQ(snapshot(), before);

  // Root may remove it, and goes on.
  result = prepAs(kRunners[0]);
  EXPECT_EQ(result.exitCode, 0) << result.errors;
  EXPECT_EQ(read(kQuote), quoteFile({"one", "two"}));
}

TEST_F(AsUsers, ADescriptorOnAnOldWorkFileReadsNothingANewRunWrites) {
  for (const Runner& runner : kRunners) {
    SCOPED_TRACE(runner.who);
    fresh();
    write(kQuote, "a private line\r\n");
    write(kWork, "old\r\n");
    giveTo(runner, {kQuote, kWork});
    ASSERT_EQ(::chmod(path(kQuote).c_str(), 0600), 0);
    ASSERT_EQ(::chmod(path(kWork).c_str(), 0644), 0);
    // The other user opens the old work file and keeps it open.
    int ready[2];
    int go[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(go), 0);
    const std::string work = path(kWork);
    const pid_t spy = ::fork();
    if (spy == 0) {
      if (::setgroups(0, nullptr) != 0 || ::setgid(kOther) != 0 || ::setuid(kOther) != 0) {
        ::_exit(120);
      }
      const int fd = ::open(work.c_str(), O_RDONLY);
      char c = fd >= 0 ? 'y' : 'n';
      (void)::write(ready[1], &c, 1);
      (void)::read(go[0], &c, 1);
      char seen[256];
      const ssize_t n = ::pread(fd, seen, sizeof seen, 0);
      ::_exit(n == 5 && std::string(seen, 5) == "old\r\n" ? 0 : 1);
    }
    char opened = 0;
    ASSERT_EQ(::read(ready[0], &opened, 1), 1);
    ASSERT_EQ(opened, 'y');
    const e2e::Result result = prepAs(runner);
    (void)::write(go[1], "x", 1);
    int status = 0;
    ::waitpid(spy, &status, 0);
    for (const int fd : {ready[0], ready[1], go[0], go[1]}) ::close(fd);
    EXPECT_EQ(result.exitCode, 0) << result.errors;
    EXPECT_EQ(read(kQuote), quoteFile({"a private line"}));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "the other user's descriptor reads what the run wrote";
  }
}

TEST_F(AsUsers, OnlyARunAtWorkHoldsOffAnotherAndNotAnotherUsersLock) {
  const std::vector<std::string> lines = longLines();
  for (const Runner& runner : kRunners) {
    SCOPED_TRACE(runner.who);
    fresh();
    write(kQuote, sourceOf(lines));
    giveTo(runner, {kQuote});
    // The other user locks the directory, and a leftover anyone may read.
    write(kWork, "left over\r\n");
    ASSERT_EQ(::chmod(path(kWork).c_str(), 0644), 0);
    giveTo(runner, {kWork});
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const std::string directory = dir;
    const std::string work = path(kWork);
    const pid_t holder = ::fork();
    if (holder == 0) {
      if (::setgroups(0, nullptr) != 0 || ::setgid(kOther) != 0 || ::setuid(kOther) != 0) {
        ::_exit(120);
      }
      const int d = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY);
      const int w = ::open(work.c_str(), O_RDONLY);
      const char c =
          d >= 0 && w >= 0 && ::flock(d, LOCK_EX) == 0 && ::flock(w, LOCK_EX) == 0 ? 'y' : 'n';
      (void)::write(ready[1], &c, 1);
      ::pause();
      ::_exit(0);
    }
    char locked = 0;
    ASSERT_EQ(::read(ready[0], &locked, 1), 1);
    e2e::Result result = prepAs(runner);
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    ::close(ready[0]);
    ::close(ready[1]);
    ASSERT_EQ(locked, 'y');
    EXPECT_EQ(result.exitCode, 0) << result.errors;
    EXPECT_EQ(read(kQuote), quoteFile(lines));

    // A run at work keeps a second one off; once it crashed, it does not.
    write(kQuote, sourceOf(lines));
    giveTo(runner, {kQuote});
    {
      HeldRun first(dir, runner.uid);
      ASSERT_TRUE(first.started());
      const auto before = read(kQuote);
      result = prepAs(runner);
      EXPECT_EQ(result.exitCode, 1);
      EXPECT_EQ(result.errors,
                "quoteprep: another quoteprep is running here: it holds KV9LOGON.TEM (error 75); "
                "nothing changed\n");
      EXPECT_EQ(read(kQuote), before);
      first.kill();
    }
    EXPECT_TRUE(exists(kWork)) << "the crashed run's work file";
    result = prepAs(runner);
    EXPECT_EQ(result.exitCode, 0) << result.errors;
    EXPECT_EQ(read(kQuote), quoteFile(lines));
  }
}

TEST_F(AsUsers, AWriterHoldingTheQuoteFileOpenIsSeenAndItsLinesKept) {
  const std::vector<std::string> lines = longLines();
  for (const Runner& runner : kRunners) {
    SCOPED_TRACE(runner.who);
    fresh();
    write(kQuote, sourceOf(lines));
    giveTo(runner, {kQuote});
    int writer = -1;
    {
      HeldRun run(dir, runner.uid);
      ASSERT_TRUE(run.started());
      // `cat >> KV9LOGON.DAT`, started during the run, writes on after it.
      writer = ::open(path(kQuote).c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
      ASSERT_GE(writer, 0);
      const e2e::Result result = run.finish();
      EXPECT_EQ(result.exitCode, 1);
      EXPECT_EQ(result.errors,
                "quoteprep: KV9LOGON.DAT is open for writing in another program, which could go "
                "on writing to the old file: run quoteprep again once it is closed (error 75); "
                "KV9LOGON.DAT unchanged; KV9LOGON.TEM holds the 20000 lines written\n");
    }
    const std::string added = "typed while it ran\r\n";
    ASSERT_EQ(::write(writer, added.data(), added.size()), static_cast<ssize_t>(added.size()));
    ::close(writer);
    EXPECT_TRUE(read(kQuote) == sourceOf(lines) + added) << "the writer's line is lost";
  }
}

// The access ACL's bytes, or nothing when the file has none.
std::optional<std::string> aclOf(const std::string& file) {
  char bytes[1024];
  const ssize_t n = ::getxattr(file.c_str(), "system.posix_acl_access", bytes, sizeof bytes);
  if (n < 0) return std::nullopt;
  return std::string(bytes, static_cast<std::size_t>(n));
}

TEST_F(AsUsers, AnAccessListIsCarriedOverOrTheRunStopsWithNothingChanged) {
  if (::access("/usr/bin/setfacl", X_OK) != 0) GTEST_SKIP() << "no setfacl (package acl)";
  for (const Runner& runner : kRunners) {
    SCOPED_TRACE(runner.who);
    fresh();
    write(kQuote, "for carol only\r\n");
    giveTo(runner, {kQuote});
    ASSERT_EQ(::chmod(path(kQuote).c_str(), 0600), 0);
    const e2e::Result set = e2e::runCommand(
        {"/usr/bin/setfacl", "-m", "u:" + std::to_string(kOther) + ":r", path(kQuote)},
        {"PATH=/usr/bin:/bin"});
    if (set.exitCode != 0) GTEST_SKIP() << "no ACLs here: " << set.errors;
    const std::optional<std::string> acl = aclOf(path(kQuote));
    ASSERT_TRUE(acl);
    const mode_t mode = modeOf(kQuote);
    const e2e::Result result = prepAs(runner);
    EXPECT_EQ(result.exitCode, 0) << result.errors;
    EXPECT_EQ(aclOf(path(kQuote)), acl);
    EXPECT_EQ(modeOf(kQuote), mode);
    const std::string quote = path(kQuote);
    const auto canRead = [&](int uid) {
      return asUser(uid, [&] { return ::open(quote.c_str(), O_RDONLY) >= 0 ? 0 : 1; }) == 0;
    };
    EXPECT_TRUE(canRead(kOther)) << "the user the list names";
    EXPECT_FALSE(canRead(65532)) << "a user the list does not name";

    if (!haveStrace()) continue;
    // An ACL that cannot be set: the work file stays private.
    write(kQuote, "for carol only\r\n");
    const std::string before = read(kQuote);
    const e2e::Options options = runner.uid < 0 ? e2e::Options{} : as(runner.uid);
    const e2e::Result refused = e2e::runCommand(
        {"/usr/bin/strace", "-qq", "-o", "/dev/null", "-e", "inject=fsetxattr:error=EOPNOTSUPP",
         e2e::programFor("quoteprep", runner.uid)},
        {"TZ=UTC0", "PATH=/usr/bin:/bin"}, dir, options);
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_EQ(refused.errors,
              "quoteprep: KV9LOGON.TEM could not be given the owner, group, access list and mode "
              "of KV9LOGON.DAT (error 51); KV9LOGON.DAT unchanged; KV9LOGON.TEM holds the 1 lines "
              "written\n");
    EXPECT_EQ(read(kQuote), before);
    EXPECT_EQ(modeOf(kWork) & 077, 0U);
    EXPECT_EQ(aclOf(path(kWork)), std::nullopt);
  }
}

TEST_F(Replace, ADirectorysDefaultAccessListGivesNoNewFileAReader) {
  if (::access("/usr/bin/setfacl", X_OK) != 0) GTEST_SKIP() << "no setfacl (package acl)";
  // Made before the default ACL, so it inherits none; rewritten in place
  // below, so it keeps none.
  write(kQuote, "for the group\r\n");
  const e2e::Result set =
      e2e::runCommand({"/usr/bin/setfacl", "-d", "-m", "u:" + std::to_string(kOther) + ":r", dir},
                      {"PATH=/usr/bin:/bin"});
  if (set.exitCode != 0) GTEST_SKIP() << "no ACLs here: " << set.errors;
  // A quote file that has no ACL, whatever its mode, gets none: the
  // entries a new file inherits from the directory would open it to the
  // users they name as soon as its mode gives the group a right.
  for (const mode_t mode : {0600U, 0640U, 0644U}) {
    SCOPED_TRACE(mode);
    write(kQuote, "for the group\r\n");
    ASSERT_EQ(::chmod(path(kQuote).c_str(), mode), 0);
    ASSERT_EQ(aclOf(path(kQuote)), std::nullopt);
    const e2e::Result result = prep();
    EXPECT_EQ(result.exitCode, 0) << result.errors;
    EXPECT_EQ(aclOf(path(kQuote)), std::nullopt);
    EXPECT_EQ(modeOf(kQuote), mode);
  }
  // A first import's file is the user's alone, with no ACL either.
  std::filesystem::remove(path(kQuote));
  write("quotes.txt", "one\ntwo\n");
  std::vector<std::string> argv = e2e::commandLine("quoteprep", {});
  argv.insert(argv.end(), {"--import", "quotes.txt"});
  const e2e::Result imported = e2e::runCommand(argv, {"TZ=UTC0"}, dir);
  EXPECT_EQ(imported.exitCode, 0) << imported.errors;
  EXPECT_EQ(aclOf(path(kQuote)), std::nullopt);
  EXPECT_EQ(modeOf(kQuote), 0600U);
}

TEST_F(AsUsers, TheDirectorysFailuresAreNamedForWhatTheyAre) {
  const Runner& owner = kRunners[1];
  write(kQuote, "one\r\n");
  giveTo(owner, {kQuote});
  // A directory its owner may write but not read.
  ASSERT_EQ(::chmod(dir.c_str(), 0300), 0);
  e2e::Result result = prepAs(owner);
  ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.errors,
            "quoteprep: the directory could not be opened for reading, as flushing it needs "
            "(error 75); nothing changed\n");
  EXPECT_EQ(read(kQuote), "one\r\n");

  // No descriptor left beside the standard three. An emulator, or the
  // sanitizers' run-time library, needs descriptors before the program runs.
#ifdef KV9_SANITIZED
  GTEST_SKIP() << "a sanitized program cannot start with only three descriptors";
#endif
  if (e2e::emulated()) GTEST_SKIP() << "the emulator cannot start with only three descriptors";
  for (const Runner& runner : kRunners) {
    SCOPED_TRACE(runner.who);
    e2e::Options options = runner.uid < 0 ? e2e::Options{} : as(runner.uid);
    options.openFileLimit = 3;
    result = e2e::runOnce("quoteprep", dir, options);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.errors,
              "quoteprep: the directory could not be opened: too many files are open (error 67); "
              "nothing changed\n");
    EXPECT_EQ(read(kQuote), "one\r\n");
    EXPECT_FALSE(exists(kWork));
  }
}

TEST_F(Replace, AQuoteFileOf2GiBOrMoreIsToldAsItIs) {
  // Sparse: no disk is used, and nothing reads it.
  write(kQuote, "");
  ASSERT_EQ(::truncate(path(kQuote).c_str(), 2147483648LL), 0);
  write(kWork, "an old work file\r\n");
  // Names and sizes only: reading 2 GiB back would cost more than the run.
  const std::vector<std::string> before = rt::test::namesIn(dir);
  const e2e::Result result = prep();
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.errors,
            "quoteprep: KV9LOGON.DAT is 2 GiB or longer, more than quoteshow can read (error 6); "
            "nothing changed\n");
  EXPECT_EQ(rt::test::namesIn(dir), before);
  EXPECT_EQ(std::filesystem::file_size(path(kQuote)), 2147483648U);
  EXPECT_EQ(read(kWork), "an old work file\r\n");
}

TEST_F(Replace, NoRoomAtTheFlushIsADiskFull) {
  if (!haveStrace()) GTEST_SKIP() << "no strace, or the programs run under an emulator";
  for (const char* refusal : {"ENOSPC", "EDQUOT"}) {
    SCOPED_TRACE(refusal);
    write(kQuote, "one\r\ntwo\r\n");
    const e2e::Result result = underStrace(
        "quoteprep", dir,
        {"-o", "/dev/null", "-e", std::string("inject=fsync:error=") + refusal + ":when=1"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.errors,
              "quoteprep: KV9LOGON.TEM could not be flushed to the disk and closed (error 61); "
              "the disk is full; KV9LOGON.DAT unchanged; KV9LOGON.TEM holds the 2 lines written\n");
    EXPECT_EQ(read(kQuote), "one\r\ntwo\r\n");
  }
}

TEST_F(Replace, AQuoteFileUnderALeaseNeverHoldsUpALogin) {
  // quoteprep holds a lease on the quote file for the moment of its
  // replace, and may be stopped there (SIGSTOP, a slow disk); the kernel
  // would hold an open for writing until lease-break-time (45 s). A login's
  // quoteshow opens the file for reading only, which no read lease holds
  // up. Here the test holds the lease for the whole login, and lets go
  // only if the kernel tells it (SIGIO) that the login's open waits.
  const std::vector<std::string> lines = {"First quotation,", "its second line."};
  write(kQuote, quoteFile(lines));
  write("KV9QUOTE.DAT", "Heading\r\n");
  sigset_t io;
  sigemptyset(&io);
  sigaddset(&io, SIGIO);
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &io, nullptr), 0);
  const int held = ::open(path(kQuote).c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  if (::fcntl(held, F_SETLEASE, F_RDLCK) != 0) {
    ::close(held);
    GTEST_SKIP() << "no lease here: " << std::strerror(errno);
  }
  std::atomic<bool> done{false};
  e2e::Result result;
  std::thread login([&] {
    result = e2e::runAt("quoteshow", dir, {0, 0, 0});
    done = true;
  });
  bool asked = false;
  const timespec tick{0, 50'000'000};
  while (!asked && !done) asked = ::sigtimedwait(&io, nullptr, &tick) == SIGIO;
  (void)::fcntl(held, F_SETLEASE, F_UNLCK);
  ::close(held);
  login.join();
  ASSERT_EQ(::pthread_sigmask(SIG_UNBLOCK, &io, nullptr), 0);
  EXPECT_FALSE(asked) << "the login's open waited on the lease";
  EXPECT_EQ(result.output,
            " \nHeading\n\n" + e2e::padded(lines[0]) + "\n" + e2e::padded(lines[1]) + "\n \n \n");
  EXPECT_EQ(result.exitCode, 0);
}

TEST_F(Replace, AWriteLeaseTheOwnerHoldsKeepsALoginWaitingATenthOfASecondAtMost) {
  // A write lease holds up even an open for reading, until its holder (the
  // file's owner, or root) lets go or the kernel breaks it after
  // lease-break-time (45 s). The login tries again for a tenth of a second
  // and then shows the error, long before the kernel would break the lease.
  write(kQuote, quoteFile({"First quotation,", "its second line."}));
  sigset_t io;
  sigemptyset(&io);
  sigaddset(&io, SIGIO);
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &io, nullptr), 0);
  const int held = ::open(path(kQuote).c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(held, 0);
  if (::fcntl(held, F_SETLEASE, F_WRLCK) != 0) {
    ::close(held);
    ASSERT_EQ(::pthread_sigmask(SIG_UNBLOCK, &io, nullptr), 0);
    GTEST_SKIP() << "no lease here: " << std::strerror(errno);
  }
  const e2e::Result result = e2e::runAt("quoteshow", dir, {0, 0, 0});
  const timespec none{0, 0};
  const bool asked = ::sigtimedwait(&io, nullptr, &none) == SIGIO;
  (void)::fcntl(held, F_SETLEASE, F_UNLCK);
  ::close(held);
  ASSERT_EQ(::pthread_sigmask(SIG_UNBLOCK, &io, nullptr), 0);
  EXPECT_TRUE(asked) << "the login's open did not meet the lease";
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.output.find("First quotation"), std::string::npos)
      << "the login waited for the lease to be broken";
  EXPECT_NE(result.output.find("Error 51"), std::string::npos) << result.output;
}

}  // namespace
