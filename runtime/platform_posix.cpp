#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/auxv.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>

#include "runtime/platform.h"
#include "runtime/zone.h"

namespace rt {
namespace {

// How a directory is opened, to lock it or flush its entries.
constexpr int kDirectory = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

int openFile(const char* path, int flags, int& fd, mode_t mode = 0666) {
  do {
    fd = ::open(path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd < 0 ? errno : 0;
}

FileInfo infoOf(const struct stat& st) {
  return {static_cast<std::uint64_t>(st.st_dev),
          static_cast<std::uint64_t>(st.st_ino),
          static_cast<std::uint32_t>(st.st_mode & 07777),
          st.st_uid,
          st.st_gid,
          static_cast<std::uint64_t>(st.st_nlink),
          static_cast<std::uint64_t>(st.st_size),
          static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec};
}

bool isSpecial(const std::string& path) {
  struct stat st = {};
  return ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
}

class ZoneFileReader final : public zone::FileReader {
 public:
  std::ptrdiff_t read(const char* path, std::span<unsigned char> buffer) override {
    int fd = -1;
    // Non-blocking, so a FIFO named by TZ cannot hold the program up.
    if (openFile(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK, fd) != 0) return -1;
    // A read that comes short of the buffer has reached the end of a
    // regular file.
    ssize_t got = 0;
    do {
      got = ::read(fd, buffer.data(), buffer.size());
    } while (got < 0 && errno == EINTR);
    ::close(fd);
    if (got < 0 || static_cast<std::size_t>(got) == buffer.size()) return -1;
    return got;
  }
};

class PosixPlatform final : public Platform {
 public:
  PosixPlatform() {
    // Started with a standard descriptor closed, the next file opened would
    // take its number and the screen's output would land in that file.
    pollfd standard[3] = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
    if (::poll(standard, 3, 0) > 0) {
      for (const pollfd& p : standard) {
        if ((p.revents & POLLNVAL) != 0) (void)::open("/dev/null", O_RDWR);  // takes p.fd
      }
    }
    // A closed pipe on the screen must not kill the program, nor must a file
    // size limit: the short write that follows is reported like a full disk.
    (void)std::signal(SIGPIPE, SIG_IGN);
    (void)std::signal(SIGXFSZ, SIG_IGN);
  }

  int open(const std::string& path, FileAccess access, int& fd) override {
    // Non-blocking, so a FIFO cannot hold the open; it has no effect on the
    // regular files that are all the open lets through.
    constexpr int kAlways = O_CLOEXEC | O_NONBLOCK;
    int rc = 0;
    switch (access) {
      case FileAccess::Read: rc = openFile(path.c_str(), kAlways | O_RDONLY, fd); break;
      case FileAccess::ReadWrite: rc = openFile(path.c_str(), kAlways | O_RDWR, fd); break;
      case FileAccess::ReadWriteCreate:
        // O_EXCL creates nothing through a link; a name that exists after
        // all is opened as it is, unless it is a link that points nowhere.
        rc = openFile(path.c_str(), kAlways | O_RDWR | O_CREAT | O_EXCL, fd);
        if (rc == EEXIST) {
          rc = openFile(path.c_str(), kAlways | O_RDWR, fd);
          if (rc == ENOENT) rc = ELOOP;
        }
        break;
      case FileAccess::WriteCreate:
        rc = openFile(path.c_str(), kAlways | O_WRONLY | O_CREAT | O_NOFOLLOW, fd);
        break;
    }
    return admit(path, rc, fd);
  }

  int openToReplace(const std::string& path, std::uint32_t mode, int& fd) override {
    const int rc = openFile(path.c_str(), O_CLOEXEC | O_NONBLOCK | O_WRONLY | O_CREAT | O_NOFOLLOW,
                            fd, static_cast<mode_t>(mode & 0777));
    return admit(path, rc, fd);
  }

  // Lets through the regular files (and directories) that an open reached.
  static int admit(const std::string& path, int rc, int& fd) {
    if (rc == ENXIO && isSpecial(path)) rc = EISDIR;  // a FIFO without a reader, a socket
    if (rc != 0) return rc;
    struct stat st = {};
    if (::fstat(fd, &st) != 0) {
      rc = errno;
    } else if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
      rc = EISDIR;
    }
    if (rc != 0) {
      ::close(fd);
      fd = -1;
      return rc;
    }
    return 0;
  }

  int read(int fd, unsigned char* buffer, std::size_t count, std::size_t& got) override {
    ssize_t n = 0;
    do {
      n = ::read(fd, buffer, count);
    } while (n < 0 && errno == EINTR);
    got = n < 0 ? 0 : static_cast<std::size_t>(n);
    return n < 0 ? errno : 0;
  }

  int readAt(int fd, std::uint64_t offset, unsigned char* buffer, std::size_t count,
             std::size_t& got) override {
    got = 0;
    // A record may come in pieces from a pipe-like file; gather it whole.
    while (got < count) {
      const ssize_t n = ::pread(fd, buffer + got, count - got, static_cast<off_t>(offset + got));
      if (n < 0) {
        if (errno == EINTR) continue;
        return errno;
      }
      if (n == 0) break;
      got += static_cast<std::size_t>(n);
    }
    return 0;
  }

  int write(int fd, const unsigned char* data, std::size_t count, std::size_t& stored) override {
    stored = 0;
    while (stored < count) {
      const ssize_t n = ::write(fd, data + stored, count - stored);
      if (n < 0) {
        if (errno == EINTR) continue;
        return errno;
      }
      // A file that takes nothing and says nothing has no room left.
      if (n == 0) return ENOSPC;
      stored += static_cast<std::size_t>(n);
    }
    return 0;
  }

  int seek(int fd, std::uint64_t offset) override {
    return ::lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0 ? errno : 0;
  }

  int size(int fd, std::uint64_t& bytes) override {
    struct stat st = {};
    if (const int rc = status(fd, st); rc != 0) return rc;
    bytes = static_cast<std::uint64_t>(st.st_size);
    return 0;
  }

  int truncate(int fd, std::uint64_t length) override {
    int rc = 0;
    do {
      rc = ::ftruncate(fd, static_cast<off_t>(length));
    } while (rc != 0 && errno == EINTR);
    return rc != 0 ? errno : 0;
  }

  int sync(int fd) override { return ::fsync(fd) != 0 ? errno : 0; }

  int close(int fd) override {
    // Retrying close after EINTR could close someone else's descriptor.
    return ::close(fd) != 0 && errno != EINTR ? errno : 0;
  }

  int fileInfo(int fd, FileInfo& info) override {
    struct stat st = {};
    if (const int rc = status(fd, st); rc != 0) return rc;
    info = infoOf(st);
    return 0;
  }

  int fileInfoAt(const std::string& path, FileInfo& info) override {
    struct stat st = {};
    if (::stat(path.c_str(), &st) != 0) return errno;
    info = infoOf(st);
    return 0;
  }

  int copyOwnerAndMode(int fd, const FileInfo& like) override {
    // Owner first: a change of owner clears the set-id bits the mode brings.
    // Only root may give a file away; a member of the group may still set
    // the group, and a user outside it keeps their own. Any other refusal
    // (a failing disk, or root refused) would leave a file its owner might
    // not read, so it is returned.
    if (::fchown(fd, like.owner, like.group) != 0) {
      const int err = errno;
      if (err != EPERM || ::geteuid() == 0) return err;
      if (::fchown(fd, static_cast<uid_t>(-1), like.group) != 0 && errno != EPERM) return errno;
    }
    return ::fchmod(fd, static_cast<mode_t>(like.mode)) != 0 ? errno : 0;
  }

  int pathInfo(const std::string& path, PathInfo& info) override {
    struct stat st = {};
    info = {};
    if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT ? 0 : errno;
    info.kind = S_ISDIR(st.st_mode) ? PathKind::Directory : PathKind::File;
    info.size = static_cast<std::uint64_t>(st.st_size);
    info.readOnly = S_ISREG(st.st_mode) && (st.st_mode & S_IWUSR) == 0;
    info.device = static_cast<std::uint64_t>(st.st_dev);
    info.inode = static_cast<std::uint64_t>(st.st_ino);
    return 0;
  }

  int listDirectory(const std::string& dir, std::vector<DirEntry>& entries) override {
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) return errno;
    errno = 0;
    while (const dirent* e = ::readdir(d)) {
      DirEntry entry{e->d_name, e->d_type == DT_DIR};
      if (e->d_type == DT_UNKNOWN) {
        struct stat st = {};
        const std::string full = dir + "/" + entry.name;
        entry.isDirectory = ::lstat(full.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
      }
      entries.push_back(std::move(entry));
    }
    const int err = errno;
    ::closedir(d);
    return err;
  }

  int remove(const std::string& path) override { return ::unlink(path.c_str()) != 0 ? errno : 0; }

  int renameNoReplace(const std::string& from, const std::string& to) override {
    return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0 ? errno
                                                                                            : 0;
  }

  int replace(const std::string& from, const std::string& to) override {
    return ::rename(from.c_str(), to.c_str()) != 0 ? errno : 0;
  }

  int link(const std::string& from, const std::string& to) override {
    return ::link(from.c_str(), to.c_str()) != 0 ? errno : 0;
  }

  int lockDirectory(const std::string& dir, LockMode mode, int& handle) override {
    handle = -1;
    int fd = -1;
    if (const int rc = openFile(dir.c_str(), kDirectory, fd); rc != 0) return rc;
    const int operation = (mode == LockMode::Exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB;
    // No wait: the holder is another run, and this one stops at once.
    int rc = 0;
    do {
      rc = ::flock(fd, operation) == 0 ? 0 : errno;
    } while (rc == EINTR);
    if (rc != 0) {
      ::close(fd);
      // A file system that cannot lock: go on as without locks.
      return rc == ENOLCK || rc == EOPNOTSUPP || rc == EINVAL ? 0 : rc;
    }
    handle = fd;
    return 0;
  }

  void unlockDirectory(int handle) override {
    if (handle >= 0) ::close(handle);
  }

  int syncDirectory(const std::string& dir) override {
    int fd = -1;
    if (const int rc = openFile(dir.c_str(), kDirectory, fd); rc != 0) return rc;
    const int err = ::fsync(fd) != 0 ? errno : 0;
    ::close(fd);
    return err;
  }

  LocalTime localTime() override {
    timespec now{};
    (void)::clock_gettime(CLOCK_REALTIME, &now);
    // The zone is found once, at the first reading, as the C library does.
    if (!zoneLoaded_) {
      ZoneFileReader reader;
      zone_.load({::getenv("TZ"), ::getenv("TZDIR"), ::getauxval(AT_SECURE) != 0}, reader);
      zoneLoaded_ = true;
    }
    LocalTime local = zone::timeOfDayAt(now.tv_sec, zone_.offsetAt(now.tv_sec));
    local.hundredths = static_cast<int>(now.tv_nsec / 10000000);
    return local;
  }

  bool outputIsTerminal() override { return ::isatty(STDOUT_FILENO) == 1; }

  void writeOutput(const char* data, std::size_t count) override {
    writeAll(STDOUT_FILENO, data, count);
  }
  void writeErrorOutput(const char* data, std::size_t count) override {
    writeAll(STDERR_FILENO, data, count);
  }

  void* allocate(std::size_t bytes) override { return ::operator new(bytes, std::nothrow); }
  void release(void* block) override { ::operator delete(block); }

  [[noreturn]] void exitProcess(int code) override { ::_exit(code); }

 private:
  static void writeAll(int fd, const char* data, std::size_t count) {
    while (count > 0) {
      const ssize_t n = ::write(fd, data, count);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;  // the stream is gone; the program goes on
      data += n;
      count -= static_cast<std::size_t>(n);
    }
  }

  static int status(int fd, struct stat& st) { return ::fstat(fd, &st) != 0 ? errno : 0; }

  bool zoneLoaded_ = false;
  zone::LocalZone zone_;  // last: it ends in the untouched part of its buffer
};

}  // namespace

Platform& posixPlatform() {
  static PosixPlatform platform;
  return platform;
}

}  // namespace rt
