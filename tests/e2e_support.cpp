#include "tests/e2e_support.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <sstream>
#include <thread>
#include <utility>

#ifndef KV9_INSTALLED_BIN
#error "KV9_INSTALLED_BIN must name the directory of the installed programs"
#endif
#ifndef KV9_SOURCE_DIR
#error "KV9_SOURCE_DIR must name the source tree"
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
        for (const std::string& word : emulator()) script += " " + shellQuoted(word);
        script += " " + shellQuoted(program(name)) + " \"$@\"\n";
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

Instant realTimeNow() {
  timespec now{};
  (void)::clock_gettime(CLOCK_REALTIME, &now);
  return {static_cast<long long>(now.tv_sec), now.tv_nsec};
}

std::string tzFor(const Clock& clock, long long now) {
  const long today = static_cast<long>(now % 86400);
  const long want = clock.hours * 3600L + clock.minutes * 60L + clock.seconds;
  long shift = ((want - today) % 86400 + 86400) % 86400;  // local = UTC + shift
  if (shift > 43200) shift -= 86400;
  // POSIX offsets count west of UTC: the sign is the other way round.
  const long west = -shift;
  const long magnitude = west < 0 ? -west : west;
  char tz[32];
  (void)std::snprintf(tz, sizeof tz, "XXX%c%02ld:%02ld:%02ld", west < 0 ? '-' : '+',
                      magnitude / 3600, magnitude / 60 % 60, magnitude % 60);
  return tz;
}

namespace {

constexpr long kEarly = 100'000'000;  // a start this far into a second
constexpr long kHalf = 500'000'000;   // hundredths from 50 on round up
constexpr int kAttempts = 20;

// Waits until early in a second and returns the reading that saw it.
Instant earlyInASecond() {
  for (;;) {
    const Instant now = realTimeNow();
    if (now.nanoseconds < kEarly) return now;
    const long wait = 1'000'000'000 - now.nanoseconds + 1'000'000;
    std::this_thread::sleep_for(std::chrono::nanoseconds(wait));
  }
}

// What one attempt of a fixed-time run saw of the clock.
struct Timing {
  std::optional<Instant> start;  // set by `fix`; unset when the program never ran
  std::optional<Instant> end;    // a reading after the program's exit, if the attempt has one
};

// Runs `attempt` until the program it starts ran, start to exit, within the
// first half of the second its clock was fixed for (the programs round to the
// nearest second and may read the clock more than once). The attempt calls
// `fix()` right before it starts the program: it waits until early in a
// second and returns the TZ that fixes the local time at `clock` then.
template <class Attempt>
auto atFixedTime(const Clock& clock, Attempt&& attempt) {
  decltype(attempt(std::function<std::string()>(), std::declval<Timing&>())) result{};
  for (int i = 0; i < kAttempts; ++i) {
    Timing timing;
    const std::function<std::string()> fix = [&] {
      timing.start = earlyInASecond();
      return tzFor(clock, timing.start->second);
    };
    result = attempt(fix, timing);
    if (!timing.start) return result;  // it never ran: nothing to judge
    const Instant end = timing.end ? *timing.end : realTimeNow();
    if (end.second == timing.start->second && end.nanoseconds < kHalf) return result;
  }
  ADD_FAILURE() << "no run of " << kAttempts
                << " fell within the half second its clock was fixed for";
  return result;
}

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

std::vector<std::string> environment(const std::string& tz, const Options& options) {
  std::vector<std::string> env = {"TZ=" + tz, "PATH=/usr/bin:/bin", "LC_ALL=C"};
  if (!options.zoneDirectory.empty()) env.push_back("TZDIR=" + options.zoneDirectory);
  env.insert(env.end(), options.extraEnv.begin(), options.extraEnv.end());
  return env;
}

// Writes the zone file FIXED into `directory`: one type, at the offset of
// the TZ string `tz` ("XXX+hh:mm:ss"), which is also its footer. The TZ
// that names it.
std::string fixedZoneFile(const std::string& tz, const std::string& directory) {
  const long west =
      (tz[3] == '-' ? -1 : 1) * (std::stol(tz.substr(4, 2)) * 3600 +
                                 std::stol(tz.substr(7, 2)) * 60 + std::stol(tz.substr(10, 2)));
  const auto big = [](std::string& out, long value) {
    for (int shift = 24; shift >= 0; shift -= 8) {
      out += static_cast<char>((static_cast<unsigned long>(value) >> shift) & 0xFFU);
    }
  };
  std::string file;
  for (int block = 0; block < 2; ++block) {
    file += "TZif2" + std::string(15, '\0');
    for (const long count : {0L, 0L, 0L, 0L, 1L, 4L}) big(file, count);
    big(file, -west);
    file += std::string("\0\0XXX\0", 6);
  }
  file += "\n" + tz + "\n";
  rt::test::writeFile(directory + "/FIXED", file);
  return ":FIXED";
}

}  // namespace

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

Result runAt(const std::string& name, const std::string& dir, const Clock& clock,
             const Options& options) {
  return atFixedTime(clock, [&](const std::function<std::string()>& fix, Timing& /*timing*/) {
    std::string tz = fix();
    if (!options.zoneDirectory.empty()) tz = fixedZoneFile(tz, options.zoneDirectory);
    return runCommand(commandLine(name, options), environment(tz, options), dir, options);
  });
}

Result runOnce(const std::string& name, const std::string& dir, const Options& options) {
  return runCommand(commandLine(name, options), environment("UTC0", options), dir, options);
}

Result runShell(const std::string& command, const std::string& dir,
                const std::vector<std::string>& env) {
  return runCommand({"/bin/sh", "-c", command}, env, dir);
}

pid_t startOnce(const std::string& name, const std::string& dir, const Options& options) {
  return spawn(commandLine(name, options), environment("UTC0", options), dir, options, -1, -1);
}

void InScratchDir::SetUp() {
  InTempDir::SetUp();
  dir = dir_.string();
  // Open to every user, for the runs as an unprivileged one.
  ::chmod(dir.c_str(), 0777);
}

void InScratchDir::write(const std::string& name, const std::string& bytes) const {
  rt::test::writeFile(path(name), bytes);
}

std::string InScratchDir::read(const std::string& name) const {
  return rt::test::readFile(path(name));
}

bool InScratchDir::exists(const std::string& name) const {
  return rt::test::exists(path(name));
}

std::optional<std::string> InScratchDir::contentOf(const std::string& name) const {
  return rt::test::contentOf(path(name));
}

std::map<std::string, std::string> InScratchDir::snapshot() const {
  std::map<std::string, std::string> entries;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    entries[name] = entry.is_directory() ? "<dir>" : read(name);
  }
  return entries;
}

int sourceLine(const std::string& file, const std::string& needle) {
  std::ifstream source(std::string(KV9_SOURCE_DIR) + "/" + file);
  std::string text;
  for (int number = 1; std::getline(source, text); ++number) {
    if (text.find(needle) != std::string::npos) return number;
  }
  ADD_FAILURE() << needle << " not found in " << file;
  return 0;
}

std::string errorReport(int number, const std::string& file, const std::string& needle) {
  return "Error " + std::to_string(number) +
         " at pgm-ctr: " + std::to_string(sourceLine(file, needle));
}

std::string readmeBlock(const std::string& heading) {
  std::ifstream readme(std::string(KV9_SOURCE_DIR) + "/README.md");
  std::string line;
  bool seen = false;
  bool inside = false;
  std::string block;
  while (std::getline(readme, line)) {
    if (!seen) {
      seen = line == heading;
    } else if (!inside) {
      inside = line.starts_with("```");
    } else if (line.starts_with("```")) {
      return block;
    } else {
      block += line + "\n";
    }
  }
  ADD_FAILURE() << "no code block after " << heading << " in README.md";
  return {};
}

}  // namespace e2e

namespace e2e {

namespace {

// The colours and attributes in force, by the number of the one they
// belong to (1 bold, 4 underline, 38 foreground, ...), each with the
// parameters that set it.
using Rendition = std::map<int, std::string>;

std::vector<std::string> splitOn(const std::string& text, char separator) {
  std::vector<std::string> parts(1);
  for (const char c : text) {
    if (c == separator) {
      parts.emplace_back();
    } else {
      parts.back() += c;
    }
  }
  return parts;
}

int numberIn(const std::string& text) {
  int value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return -1;
    value = value * 10 + (c - '0');
  }
  return value;
}

// An extended colour (38, 48, 58) as "N;5;I" or "N;2;R;G;B", from the
// colon form in one parameter or the semicolon form over several.
std::string extendedColour(int which, const std::vector<std::string>& params, std::size_t& i) {
  std::vector<std::string> words = splitOn(params[i], ':');
  if (words.size() == 1) {
    words.clear();
    words.push_back(params[i]);
    const std::size_t more = i + 1 < params.size() && params[i + 1] == "2" ? 4 : 2;
    for (std::size_t k = 1; k <= more && i + 1 < params.size(); ++k) words.push_back(params[++i]);
  } else if (words.size() == 6 && words[1] == "2") {
    words.erase(words.begin() + 2);  // the colour space, left empty
  }
  std::string colour = std::to_string(which);
  for (std::size_t k = 1; k < words.size(); ++k) colour += ";" + words[k];
  return colour;
}

void applyRendition(Rendition& in, const std::string& sequence) {
  const std::vector<std::string> params = splitOn(sequence, ';');
  for (std::size_t i = 0; i < params.size(); ++i) {
    const std::string& param = params[i];
    const int code = numberIn(splitOn(param, ':')[0]);
    if (code < 0) continue;  // not a parameter tmux writes
    if (code == 0) {
      in.clear();
    } else if (code == 38 || code == 48 || code == 58) {
      in[code] = extendedColour(code, params, i);
    } else if ((code >= 30 && code <= 37) || (code >= 90 && code <= 97)) {
      in[38] = param;
    } else if ((code >= 40 && code <= 47) || (code >= 100 && code <= 107)) {
      in[48] = param;
    } else if (code == 39 || code == 49 || code == 59) {
      in.erase(code - 1);
    } else if (code == 4) {
      if (param == "4:0") {
        in.erase(4);
      } else {
        in[4] = param == "4:1" ? "4" : param;
      }
    } else if (code == 21) {
      in[4] = "4:2";
    } else if (code == 22) {
      in.erase(1);
      in.erase(2);
    } else if (code >= 23 && code <= 29 && code != 26) {
      in.erase(code - 20);
      if (code == 25) in.erase(6);  // rapid blink too
    } else if (code == 55) {
      in.erase(53);
    } else {
      in[code] = param;
    }
  }
}

std::string renditionText(const Rendition& in) {
  std::string text;
  for (const auto& [code, params] : in) text += (text.empty() ? "" : ";") + params;
  return text;
}

// One cell of a row: what sets it apart besides its glyph (escapes other
// than colours and attributes, kept as written), its rendition and glyph.
struct Cell {
  std::string escapes;
  std::string rendition;
  std::string glyph;
};

// The length of the escape sequence at `at` (an ESC): a control sequence
// up to its final byte, an operating-system command up to BEL or ST, or
// ESC and one byte.
std::size_t escapeLength(const std::string& row, std::size_t at) {
  std::size_t end = at + 1;
  if (end >= row.size()) return 1;
  if (row[end] == '[') {
    ++end;
    while (end < row.size() && (row[end] < 0x40 || row[end] > 0x7E)) ++end;
    return std::min(end + 1, row.size()) - at;
  }
  if (row[end] == ']') {
    while (++end < row.size()) {
      if (row[end] == '\a') return end + 1 - at;
      if (row[end] == '\x1b' && end + 1 < row.size() && row[end + 1] == '\\') return end + 2 - at;
    }
    return row.size() - at;
  }
  return 2;
}

std::vector<Cell> cellsOf(const std::string& row) {
  std::vector<Cell> cells;
  Rendition in;
  std::string escapes;
  for (std::size_t i = 0; i < row.size();) {
    if (row[i] == '\x1b') {
      const std::size_t length = escapeLength(row, i);
      const std::string sequence = row.substr(i, length);
      if (length >= 3 && sequence[1] == '[' && sequence.back() == 'm') {
        applyRendition(in, sequence.substr(2, length - 3));
      } else {
        escapes += sequence;
      }
      i += length;
      continue;
    }
    // A glyph is one UTF-8 sequence: a byte and the continuation bytes after it.
    std::size_t end = i + 1;
    while (end < row.size() && (static_cast<unsigned char>(row[end]) & 0xC0U) == 0x80U) ++end;
    cells.push_back({std::exchange(escapes, {}), renditionText(in), row.substr(i, end - i)});
    i = end;
  }
  if (!escapes.empty()) cells.push_back({escapes, renditionText(in), ""});
  return cells;
}

}  // namespace

std::string seenRow(const std::string& captured) {
  std::vector<Cell> cells = cellsOf(captured);
  while (!cells.empty() && cells.back().glyph == " " && cells.back().escapes.empty() &&
         cells.back().rendition.empty()) {
    cells.pop_back();
  }
  std::string row;
  std::string in;
  for (const Cell& cell : cells) {
    if (cell.rendition != in) {
      if (cell.rendition.empty()) {
        row += "\x1b[0m";
      } else {
        row += std::string("\x1b[") + (in.empty() ? "" : "0;") + cell.rendition + "m";
      }
      in = cell.rendition;
    }
    row += cell.escapes + cell.glyph;
  }
  if (!in.empty()) row += "\x1b[0m";
  return row;
}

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
  return atFixedTime(pane.clock, [&](const std::function<std::string()>& fix, Timing& timing) {
    TerminalRun run = paneAttempt(pane, fix, timing);
    // A terminal that failed is reported as it is, not run again.
    if (!run.problem.empty()) timing.start.reset();
    return run;
  });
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
