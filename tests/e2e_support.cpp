#include "tests/e2e_support.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#ifndef KV9_INSTALLED_BIN
#error "KV9_INSTALLED_BIN must name the directory of the installed programs"
#endif
#ifndef KV9_SOURCE_DIR
#error "KV9_SOURCE_DIR must name the source tree"
#endif

extern char** environ;

namespace e2e {

std::string program(const std::string& name) { return std::string(KV9_INSTALLED_BIN) + "/" + name; }

std::string tzFor(const Clock& clock) {
  const long now = static_cast<long>(std::time(nullptr)) % 86400;
  const long want = clock.hours * 3600L + clock.minutes * 60L + clock.seconds;
  long shift = ((want - now) % 86400 + 86400) % 86400;  // local = UTC + shift
  if (shift > 43200) shift -= 86400;
  // POSIX offsets count west of UTC: the sign is the other way round.
  const long west = -shift;
  const long magnitude = west < 0 ? -west : west;
  char tz[32];
  std::snprintf(tz, sizeof tz, "XXX%c%02ld:%02ld:%02ld", west < 0 ? '-' : '+', magnitude / 3600,
                magnitude / 60 % 60, magnitude % 60);
  return tz;
}

namespace {

void waitForEarlyInASecond() {
  using std::chrono::system_clock;
  for (;;) {
    const auto since = system_clock::now().time_since_epoch();
    const auto fraction =
        std::chrono::duration_cast<std::chrono::milliseconds>(since).count() % 1000;
    if (fraction < 150) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(1000 - fraction + 5));
  }
}

}  // namespace

Result runAt(const std::string& name, const std::string& dir, const Clock& clock,
             const Options& options) {
  int out[2];
  if (::pipe(out) != 0) return {};
  waitForEarlyInASecond();
  const std::string tz = "TZ=" + tzFor(clock);

  std::vector<std::string> env = {tz, "PATH=/usr/bin:/bin", "LC_ALL=C"};
  env.insert(env.end(), options.extraEnv.begin(), options.extraEnv.end());
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  const std::string binary = program(name);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    ::close(out[0]);
    ::close(out[1]);
    const int devnull = ::open("/dev/null", O_RDWR);
    ::dup2(devnull, STDIN_FILENO);
    if (::chdir(dir.c_str()) != 0) ::_exit(126);
    if (options.gid >= 0 && ::setgid(static_cast<gid_t>(options.gid)) != 0) ::_exit(126);
    if (options.uid >= 0 && ::setuid(static_cast<uid_t>(options.uid)) != 0) ::_exit(126);
    char* argv[] = {const_cast<char*>(binary.c_str()), nullptr};
    ::execve(binary.c_str(), argv, envp.data());
    ::_exit(127);
  }
  ::close(out[1]);
  Result result;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(out[0], buffer, sizeof buffer);
    if (n <= 0) break;
    result.output.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  return result;
}

void InScratchDir::SetUp() {
  std::string pattern = (std::filesystem::temp_directory_path() / "kv9-e2e-XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  dir = pattern;
  // Open to every user, for the runs as an unprivileged one.
  ::chmod(dir.c_str(), 0777);
}

void InScratchDir::TearDown() {
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
}

void InScratchDir::write(const std::string& name, const std::string& bytes) const {
  std::ofstream file(path(name), std::ios::binary | std::ios::trunc);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string InScratchDir::read(const std::string& name) const {
  std::ifstream file(path(name), std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

bool InScratchDir::exists(const std::string& name) const {
  return std::filesystem::exists(path(name));
}

std::string padded(const std::string& text) {
  std::string line = text.substr(0, 79);
  line.resize(79, ' ');
  return line;
}

std::string record(const std::string& text) { return padded(text) + "\r\n"; }

int sourceLine(const std::string& file, const std::string& needle) {
  std::ifstream source(std::string(KV9_SOURCE_DIR) + "/" + file);
  std::string text;
  for (int number = 1; std::getline(source, text); ++number) {
    if (text.find(needle) != std::string::npos) return number;
  }
  ADD_FAILURE() << needle << " not found in " << file;
  return 0;
}

}  // namespace e2e
