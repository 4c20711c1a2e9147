// What the fuzz targets share: a failed property aborts with a message,
// and a scratch directory holds the files a target reads.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace fuzz {

[[noreturn]] inline void fail(const char* what, const char* file, int line) {
  (void)std::fprintf(stderr, "%s:%d: property failed: %s\n", file, line, what);
  std::abort();
}

#define FUZZ_CHECK(condition) \
  ((condition) ? static_cast<void>(0) : ::fuzz::fail(#condition, __FILE__, __LINE__))

// A private directory, entered only while one input runs, so the paths
// that libFuzzer itself uses stay relative to where it was started. The
// run-time library opens names in the current directory, upper-cased,
// which is why the files cannot be named by a full temporary path.
class ScratchDirectory {
 public:
  ScratchDirectory() {
    const char* base = std::getenv("TMPDIR");
    path_ = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/kv9fuzz.XXXXXX";
    if (::mkdtemp(path_.data()) == nullptr) fail("mkdtemp", __FILE__, __LINE__);
    home_ = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    dir_ = ::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (home_ < 0 || dir_ < 0) fail("open scratch directory", __FILE__, __LINE__);
  }
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;
  ScratchDirectory(ScratchDirectory&&) = delete;
  ScratchDirectory& operator=(ScratchDirectory&&) = delete;
  ~ScratchDirectory() {
    for (const std::string& name : made_) ::unlinkat(dir_, name.c_str(), 0);
    ::close(dir_);
    ::close(home_);
    ::rmdir(path_.c_str());
  }

  void enter() const {
    if (::fchdir(dir_) != 0) fail("enter scratch directory", __FILE__, __LINE__);
  }
  void leave() const {
    if (::fchdir(home_) != 0) fail("leave scratch directory", __FILE__, __LINE__);
  }

  // Writes a file of these bytes in the directory, replacing any.
  void writeFile(const std::string& name, const std::uint8_t* data, std::size_t size) {
    const int fd = ::openat(dir_, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) fail("create scratch file", __FILE__, __LINE__);
    std::size_t done = 0;
    while (done < size) {
      const ssize_t n = ::write(fd, data + done, size - done);
      if (n <= 0) fail("write scratch file", __FILE__, __LINE__);
      done += static_cast<std::size_t>(n);
    }
    ::close(fd);
    for (const std::string& made : made_) {
      if (made == name) return;
    }
    made_.push_back(name);
  }

 private:
  std::string path_;
  int home_ = -1;
  int dir_ = -1;
  std::vector<std::string> made_;
};

}  // namespace fuzz
