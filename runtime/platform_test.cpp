#include "runtime/platform.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/testing/test_support.h"

namespace rt {
namespace {

using PosixPlatformTest = test::InTempDir;

// What a file is now, whatever call came before: another program may
// change it between the open and the question.
TEST_F(PosixPlatformTest, LengthAndModeAreTheFilesOwnRightAfterTheOpen) {
  test::writeFile("FILE", "abc");
  ASSERT_EQ(::chmod("FILE", 0644), 0);
  Platform& os = posixPlatform();
  int fd = -1;
  ASSERT_EQ(os.open("FILE", FileAccess::ReadWrite, fd), 0);
  {
    std::ofstream other("FILE", std::ios::binary | std::ios::app);
    other << "defgh";
  }
  ASSERT_EQ(::chmod("FILE", 0600), 0);
  std::uint64_t bytes = 0;
  EXPECT_EQ(os.size(fd, bytes), 0);
  EXPECT_EQ(bytes, 8U);
  FileInfo info{};
  EXPECT_EQ(os.fileInfo(fd, info), 0);
  EXPECT_EQ(info.mode, 0600U);
  EXPECT_EQ(os.close(fd), 0);
}

// Counts the opens of the files it watches (inotify's IN_OPEN), which an
// open for reading or writing makes and a look at the name alone does not.
class OpenWatch {
 public:
  OpenWatch() : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}
  OpenWatch(const OpenWatch&) = delete;
  OpenWatch& operator=(const OpenWatch&) = delete;
  OpenWatch(OpenWatch&&) = delete;
  OpenWatch& operator=(OpenWatch&&) = delete;
  ~OpenWatch() {
    if (fd_ >= 0) ::close(fd_);
  }
  [[nodiscard]] bool watch(const char* name) const {
    return ::inotify_add_watch(fd_, name, IN_OPEN) >= 0;
  }
  // The opens seen since the last call.
  [[nodiscard]] int opens() const {
    int count = 0;
    alignas(inotify_event) char events[4096];
    for (ssize_t n = 0; (n = ::read(fd_, events, sizeof events)) > 0;) {
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(events + at);
        count += (event->mask & IN_OPEN) != 0 ? 1 : 0;
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    return count;
  }

 private:
  int fd_;
};

// No FIFO, socket or device is opened, by any access: each is refused as a
// directory is, before it is opened for reading or writing (a pty would be
// allocated, a waiting writer woken, a tape rewound). The data a FIFO held
// is all still there.
TEST_F(PosixPlatformTest, NoAccessOpensAFifoOrADevice) {
  ASSERT_EQ(::mkfifo("FIFO", 0666), 0);
  const int holder = ::open("FIFO", O_RDWR | O_NONBLOCK);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(::write(holder, "TZif", 4), 4);
  std::vector<std::string> names = {"FIFO"};
  // A device node of the test's own, so no other program's opens count.
  if (::mknod("DEVICE", S_IFCHR | 0666, makedev(1, 3)) == 0) names.emplace_back("DEVICE");
  const OpenWatch watch;
  for (const std::string& name : names) ASSERT_TRUE(watch.watch(name.c_str())) << name;
  (void)watch.opens();
  // Older kernels report a look at the name alone as an open too; then
  // only the refusals can be checked here.
  const int probe = ::open("FIFO", O_PATH | O_CLOEXEC);
  ASSERT_GE(probe, 0);
  ::close(probe);
  const bool pathLooksCount = watch.opens() != 0;

  Platform& os = posixPlatform();
  for (const std::string& name : names) {
    for (const FileAccess access : {FileAccess::Read, FileAccess::ReadWrite,
                                    FileAccess::ReadRecords, FileAccess::ReadWriteCreate}) {
      SCOPED_TRACE(name + " access " + std::to_string(static_cast<int>(access)));
      int fd = -1;
      EXPECT_EQ(os.open(name, access, fd), EISDIR);
      EXPECT_EQ(fd, -1);
      if (!pathLooksCount) {
        EXPECT_EQ(watch.opens(), 0);
      }
    }
  }
  char bytes[8];
  EXPECT_EQ(::read(holder, bytes, sizeof bytes), 4);
  ::close(holder);
}

// A name that holds a regular file one moment and a FIFO the next (its
// directory's writer trading them, over and over) opens only ever as the
// regular file, or is refused: the file opened is the one looked at.
TEST_F(PosixPlatformTest, ANameTradedForAFifoOpensOnlyAsTheFileLookedAt) {
  test::writeFile("NAME", "abc");
  ASSERT_EQ(::mkfifo("SPARE", 0666), 0);
  const int holder = ::open("SPARE", O_RDWR | O_NONBLOCK);  // a writer is there
  ASSERT_GE(holder, 0);
  if (::renameat2(AT_FDCWD, "NAME", AT_FDCWD, "SPARE", RENAME_EXCHANGE) != 0) {
    ::close(holder);
    GTEST_SKIP() << "no exchange of names on this file system: " << std::strerror(errno);
  }
  std::atomic<bool> done = false;
  std::thread trader([&done] {
    while (!done) (void)::renameat2(AT_FDCWD, "NAME", AT_FDCWD, "SPARE", RENAME_EXCHANGE);
  });
  Platform& os = posixPlatform();
  int opened = 0;
  int wrong = 0;
  for (int round = 0; round < 4000; ++round) {
    for (const FileAccess access : {FileAccess::Read, FileAccess::ReadRecords}) {
      int fd = -1;
      const int rc = os.open("NAME", access, fd);
      if (rc == 0) {
        struct stat st = {};
        ++opened;
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) ++wrong;
        (void)os.close(fd);
      } else if (rc != EISDIR) {
        ++wrong;
      }
    }
  }
  done = true;
  trader.join();
  ::close(holder);
  EXPECT_EQ(wrong, 0) << "of " << opened << " opens";
}

// What a child in a mount namespace of its own returns when the mounts it
// needs cannot be had (a chroot, a container without the right).
constexpr int kNoNamespace = -1;

// Runs `child` in a forked child with a private mount namespace, so the
// mounts it makes are seen by no one else; it returns how many of its
// checks failed, or kNoNamespace. The test skips where there is none.
void inOwnMountNamespace(const std::function<int()>& child) {
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      ::_exit(2);
    }
    const int failures = child();
    ::_exit(failures == kNoNamespace ? 2 : failures == 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 2) GTEST_SKIP() << "no mount namespace to be had here";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Without /proc (a chroot, a container that mounts none) a file found is
// opened by its name again, and must still be the one looked at.
TEST_F(PosixPlatformTest, WithoutProcTheFileFoundIsOpenedByItsName) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root may hide /proc in a mount namespace";
  test::writeFile("FILE", "abc");
  ASSERT_EQ(::mkfifo("FIFO", 0666), 0);
  inOwnMountNamespace([] {
    // An empty file system over /proc.
    if (::mount("none", "/proc", "tmpfs", 0, nullptr) != 0) return kNoNamespace;
    Platform& os = posixPlatform();
    int fd = -1;
    int failures = 0;
    std::uint64_t bytes = 0;
    if (os.open("FILE", FileAccess::ReadWrite, fd) != 0 || os.size(fd, bytes) != 0 || bytes != 3) {
      ++failures;
    }
    (void)os.close(fd);
    if (os.open("FIFO", FileAccess::Read, fd) != EISDIR || fd != -1) ++failures;
    if (os.open("MISSING", FileAccess::Read, fd) != ENOENT) ++failures;
    return failures;
  });
}

// A descriptor read past the cache (as the quote file is on FUSE) whose
// file system wants aligned reads there (GlusterFS hands O_DIRECT on to
// its bricks) is read through the cache instead, by either read.
TEST_F(PosixPlatformTest, AReadRefusedPastTheCacheIsMadeThroughIt) {
  std::string text;
  for (int i = 0; i < 200; ++i) text += "line " + std::to_string(i) + "\r\n";
  test::writeFile("FILE", text);
  Platform& os = posixPlatform();
  int fd = -1;
  ASSERT_EQ(os.open("FILE", FileAccess::ReadRecords, fd), 0);
  const int flags = ::fcntl(fd, F_GETFL);
  if (::fcntl(fd, F_SETFL, flags | O_DIRECT) != 0) {
    (void)os.close(fd);
    GTEST_SKIP() << "this file system reads nothing past its cache (no O_DIRECT)";
  }
  std::vector<unsigned char> buffer(81);
  if (::pread(fd, buffer.data(), buffer.size(), 3) >= 0) {
    (void)os.close(fd);
    GTEST_SKIP() << "this file system reads past its cache at any offset";
  }
  std::size_t got = 0;
  ASSERT_EQ(os.readAt(fd, 3, buffer.data(), buffer.size(), got), 0);
  EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(got)),
            text.substr(3, 81));
  ASSERT_EQ(::fcntl(fd, F_SETFL, flags | O_DIRECT), 0);
  ASSERT_EQ(::lseek(fd, 5, SEEK_SET), 5);
  ASSERT_EQ(os.read(fd, buffer.data(), buffer.size(), got), 0);
  EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(got)),
            text.substr(5, 81));
  EXPECT_EQ(os.close(fd), 0);
}

// Another user's file on a file system mounted read-only is read as it
// is too; the user's own there stays refused.
TEST_F(PosixPlatformTest, AnotherUsersFileOnAReadOnlyFileSystemOpensForReading) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root may mount a file system";
  inOwnMountNamespace([this] {
    if (::mount("none", ".", "tmpfs", 0, "size=64k") != 0 || ::chdir("..") != 0 ||
        ::chdir(std::filesystem::path(dir_).c_str()) != 0) {
      return kNoNamespace;
    }
    test::writeFile("THEIRS", "theirs");
    test::writeFile("OWN", "own");
    if (::chown("THEIRS", 65534, 65534) != 0 ||
        ::mount(nullptr, ".", nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
      return kNoNamespace;
    }
    Platform& os = posixPlatform();
    int fd = -1;
    int failures = 0;
    if (os.open("THEIRS", FileAccess::ReadRecords, fd) != 0) ++failures;
    (void)os.close(fd);
    if (os.open("OWN", FileAccess::ReadRecords, fd) != EROFS) ++failures;
    if (os.open("THEIRS", FileAccess::ReadWrite, fd) != EROFS) ++failures;
    return failures;
  });
}

// What one open as user 65534 gave: 0 or the refusal, and whether the
// descriptor took a write.
struct AsUser {
  int refusal = -1;
  bool writable = false;
};

AsUser openAsUser(const std::string& name, FileAccess access, bool ownFile) {
  int result[2];
  if (::pipe(result) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(result[0]);
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(1);
    if (ownFile) {
      test::writeFile(name, "mine");
      ::chmod(name.c_str(), 0444);
    }
    int fd = -1;
    AsUser seen;
    seen.refusal = posixPlatform().open(name, access, fd);
    seen.writable = fd >= 0 && ::write(fd, "", 0) == 0 && ::pwrite(fd, "x", 1, 100) == 1;
    (void)!::write(result[1], &seen, sizeof seen);
    ::_exit(0);
  }
  ::close(result[1]);
  AsUser seen;
  if (::read(result[0], &seen, sizeof seen) != sizeof seen) seen = {};
  ::close(result[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return seen;
}

// Records are only read: another user's file that this one may read opens
// for reading, as it is; the user's own read-only file and a file that may
// not be read are refused as an open for writing would be.
TEST_F(PosixPlatformTest, AnotherUsersReadableFileOpensForReadingOnly) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can be another user and come back";
  ASSERT_EQ(::chmod(".", 0777), 0);
  struct Case {
    const char* what;
    const char* name;
    mode_t mode;  // of root's file; 0 for a file the user makes its own
    FileAccess access;
    int refusal;
    bool writable;
  };
  const Case cases[] = {
      {"root's 0644 file, records", "SITE", 0644, FileAccess::ReadRecords, 0, false},
      {"root's 0644 file, read and write", "SITE", 0644, FileAccess::ReadWrite, EACCES, false},
      // Opened for reading only, which no read lease holds up.
      {"root's 0666 file is read as well", "SHARED", 0666, FileAccess::ReadRecords, 0, false},
      {"root's 0600 file", "PRIVATE", 0600, FileAccess::ReadRecords, EACCES, false},
      {"the user's own 0444 file", "OWN", 0, FileAccess::ReadRecords, EACCES, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const bool own = c.mode == 0;
    if (!own) {
      test::writeFile(c.name, "root's");
      ASSERT_EQ(::chmod(c.name, c.mode), 0);
    }
    const AsUser seen = openAsUser(c.name, c.access, own);
    EXPECT_EQ(seen.refusal, c.refusal);
    EXPECT_EQ(seen.writable, c.writable);
    if (!own && !c.writable) {
      EXPECT_EQ(test::readFile(c.name), "root's");
    }
  }
}

}  // namespace
}  // namespace rt
