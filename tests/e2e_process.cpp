#include "tests/e2e_process.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "runtime/testing/test_support.h"

#ifndef KV9_INSTALLED_BIN
#error "KV9_INSTALLED_BIN must name the directory of the installed programs"
#endif

// A cross build names the emulator that runs its programs, its words
// separated by '|'; a native build none.
#ifndef KV9_EMULATOR
#define KV9_EMULATOR ""
#endif

namespace e2e {

namespace {

std::vector<std::string> emulator() {
  std::vector<std::string> words;
  std::string word;
  for (const char c : std::string(KV9_EMULATOR)) {
    if (c != '|') {
      word += c;
    } else if (!word.empty()) {
      words.push_back(word);
      word.clear();
    }
  }
  if (!word.empty()) words.push_back(word);
  return words;
}

// A directory of this process's own in the system's temporary directory,
// open to every user: the build tree may lie where another user cannot
// reach it (a clone in /root or in a 0700 home), so the runs as another
// user start a copy of the installed program from here. A cross build's
// scripts that start each program through the emulator live here too, for
// a shell or a PATH. Removed when the process ends.
class SharedPrograms {
 public:
  static SharedPrograms& instance() {
    static SharedPrograms shared;
    return shared;
  }
  SharedPrograms(const SharedPrograms&) = delete;
  SharedPrograms& operator=(const SharedPrograms&) = delete;
  ~SharedPrograms() {
    if (dir_.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  // A copy of the installed program, which any user can run.
  std::string copyOf(const std::string& name) {
    std::string copy = directory() + "/bin/" + name;
    if (!std::filesystem::exists(copy)) {
      std::filesystem::create_directories(directory() + "/bin");
      ::chmod((directory() + "/bin").c_str(), 0755);
      std::filesystem::copy_file(program(name), copy);
      ::chmod(copy.c_str(), 0755);
    }
    return copy;
  }

  // A directory of scripts named as the programs, each starting the
  // installed one through the emulator.
  std::string emulatedDirectory() {
    std::string bin = directory() + "/emulated";
    if (!std::filesystem::exists(bin)) {
      std::filesystem::create_directories(bin);
      ::chmod(bin.c_str(), 0755);
      for (const char* name : {"quoteshow", "quoteprep"}) {
        std::string script = "#!/bin/sh\nexec";
        // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) on a
        // literal added to a temporary string.
        for (const std::string& word : emulator()) {
          script += ' ';
          script += shellQuoted(word);
        }
        script += ' ';
        script += shellQuoted(program(name));
        script += " \"$@\"\n";
        const std::string file = bin + "/" + name;
        rt::test::writeFile(file, script);
        ::chmod(file.c_str(), 0755);
      }
    }
    return bin;
  }

 private:
  SharedPrograms() = default;

  const std::string& directory() {
    if (dir_.empty()) {
      std::string pattern =
          (std::filesystem::temp_directory_path() / "kv9-programs-XXXXXX").string();
      if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::filesystem::filesystem_error("no directory for the programs", pattern,
                                                std::error_code(errno, std::generic_category()));
      }
      ::chmod(pattern.c_str(), 0755);
      dir_ = pattern;
    }
    return dir_;
  }

  std::string dir_;
};

}  // namespace

std::string shellQuoted(const std::string& text) {
  std::string quoted = "'";
  for (const char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

std::string program(const std::string& name) {
  return std::string(KV9_INSTALLED_BIN) + "/" + name;
}

std::string programDirectory() {
  if (emulator().empty()) return KV9_INSTALLED_BIN;
  return SharedPrograms::instance().emulatedDirectory();
}

bool emulated() {
  return !emulator().empty();
}

std::string command(const std::string& name) {
  return programDirectory() + "/" + name;
}

namespace {

// Starts argv[0] (a full path) with exactly `env`, in `dir` when given and
// as options say, its input from /dev/null and its standard output and error
// on `out` and `err` (/dev/null when -1). The child's process id, or -1.
pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
            const std::string& dir, const Options& options, int out, int err) {
  std::vector<std::string> args = argv;
  std::vector<std::string> vars = env;
  std::vector<char*> argp;
  argp.reserve(args.size() + 1);
  for (std::string& a : args) argp.push_back(a.data());
  argp.push_back(nullptr);
  std::vector<char*> envp;
  envp.reserve(vars.size() + 1);
  for (std::string& e : vars) envp.push_back(e.data());
  envp.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int devnull = ::open("/dev/null", O_RDWR);
    ::dup2(devnull, STDIN_FILENO);
    ::dup2(out >= 0 ? out : devnull, STDOUT_FILENO);
    ::dup2(err >= 0 ? err : devnull, STDERR_FILENO);
    if (!dir.empty() && ::chdir(dir.c_str()) != 0) ::_exit(126);
    // Another user has none of root's groups (setpriv --clear-groups).
    if (options.gid >= 0 && ::setgroups(0, nullptr) != 0) ::_exit(126);
    if (options.gid >= 0 && ::setgid(static_cast<gid_t>(options.gid)) != 0) ::_exit(126);
    if (options.uid >= 0 && ::setuid(static_cast<uid_t>(options.uid)) != 0) ::_exit(126);
    if (options.fileSizeLimit >= 0) {
      const auto limit = static_cast<rlim_t>(options.fileSizeLimit);
      const rlimit fsize{limit, limit};
      if (::setrlimit(RLIMIT_FSIZE, &fsize) != 0) ::_exit(126);
    }
    if (options.openFileLimit >= 0) {
      const auto limit = static_cast<rlim_t>(options.openFileLimit);
      const rlimit nofile{limit, limit};
      if (::setrlimit(RLIMIT_NOFILE, &nofile) != 0) ::_exit(126);
    }
    for (const int fd : options.closed) ::close(fd);
    ::execve(argp[0], argp.data(), envp.data());
    ::_exit(127);
  }
  return pid;
}

}  // namespace

std::vector<std::string> programEnvironment(const std::string& tz, const Options& options) {
  std::vector<std::string> env = {"TZ=" + tz, "PATH=/usr/bin:/bin", "LC_ALL=C"};
  if (!options.zoneDirectory.empty()) env.push_back("TZDIR=" + options.zoneDirectory);
  env.insert(env.end(), options.extraEnv.begin(), options.extraEnv.end());
  return env;
}

std::vector<std::string> commandLine(const std::string& name, const Options& options) {
  std::vector<std::string> argv = emulator();
  argv.push_back(options.uid >= 0 ? SharedPrograms::instance().copyOf(name) : program(name));
  argv.insert(argv.end(), options.args.begin(), options.args.end());
  return argv;
}

Result runCommand(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                  const std::string& dir, const Options& options) {
  int out[2];
  int err[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return {};
  if (::pipe2(err, O_CLOEXEC) != 0) {
    ::close(out[0]);
    ::close(out[1]);
    return {};
  }
  const pid_t pid = spawn(argv, env, dir, options, out[1], err[1]);
  ::close(out[1]);
  ::close(err[1]);
  Result result;
  // Both streams at once, so a child that fills one pipe never waits on us.
  pollfd streams[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* targets[2] = {&result.output, &result.errors};
  int open = pid < 0 ? 0 : 2;
  char buffer[65536];
  while (open > 0) {
    if (::poll(streams, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (streams[i].fd < 0 || streams[i].revents == 0) continue;
      const ssize_t n = ::read(streams[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        targets[i]->append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        ::close(streams[i].fd);
        streams[i].fd = -1;
        --open;
      }
    }
  }
  for (const pollfd& stream : streams) {
    if (stream.fd >= 0) ::close(stream.fd);
  }
  if (pid < 0) return result;
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  return result;
}

Result runOnce(const std::string& name, const std::string& dir, const Options& options) {
  return runCommand(commandLine(name, options), programEnvironment("UTC0", options), dir, options);
}

Result runShell(const std::string& command, const std::string& dir,
                const std::vector<std::string>& env) {
  return runCommand({"/bin/sh", "-c", command}, env, dir);
}

pid_t startOnce(const std::string& name, const std::string& dir, const Options& options) {
  return spawn(commandLine(name, options), programEnvironment("UTC0", options), dir, options, -1,
               -1);
}

std::string programFor(const std::string& name, int uid) {
  return uid >= 0 ? SharedPrograms::instance().copyOf(name) : program(name);
}

std::string sharedProgram(const std::string& name) {
  return SharedPrograms::instance().copyOf(name);
}

bool canRunAs(const std::string& name, int uid, int gid) {
  const std::string binary = SharedPrograms::instance().copyOf(name);
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::setgid(static_cast<gid_t>(gid)) != 0) ::_exit(1);
    if (::setuid(static_cast<uid_t>(uid)) != 0) ::_exit(1);
    ::_exit(::access(binary.c_str(), X_OK) == 0 ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace e2e
