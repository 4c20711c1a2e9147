#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/auxv.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <string_view>
#include <vector>

#include "runtime/platform.h"
#include "runtime/zone.h"

namespace rt {
namespace {

// How a directory is opened, to lock it or flush its entries.
constexpr int kDirectory = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
// Where a file's POSIX access ACL is kept, as the kernel's own bytes.
constexpr const char* kAccessAcl = "system.posix_acl_access";

// An exclusive lock without waiting; 0 also where the file system cannot
// lock, as a lock only keeps two runs apart.
int lockWithoutWaiting(int fd) {
  int rc = 0;
  do {
    rc = ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 0 : errno;
  } while (rc == EINTR);
  return rc == ENOLCK || rc == EOPNOTSUPP || rc == EINVAL ? 0 : rc;
}

// The directory part of a path, for a file to be made in it.
std::string directoryOf(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// Copies the access ACL of one open file to another; 0 when it has none.
int copyAcl(int fd, int likeFd) {
  std::array<char, 4096> acl{};
  const ssize_t size = ::fgetxattr(likeFd, kAccessAcl, acl.data(), acl.size());
  if (size < 0) return errno == ENODATA || errno == ENOTSUP ? 0 : errno;
  return ::fsetxattr(fd, kAccessAcl, acl.data(), static_cast<std::size_t>(size), 0) != 0 ? errno
                                                                                         : 0;
}

// Takes away the access ACL a new file inherited from its directory's
// default ACL: its entries would give users the mode's group bits (the
// ACL's mask) once the mode opens them. 0 when it has none.
int dropInheritedAcl(int fd) {
  if (::fremovexattr(fd, kAccessAcl) == 0) return 0;
  return errno == ENODATA || errno == ENOTSUP ? 0 : errno;
}

int openFile(const char* path, int flags, int& fd, mode_t mode = 0666) {
  do {
    fd = ::open(path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd < 0 ? errno : 0;
}

FileType typeOf(mode_t mode) {
  if (S_ISDIR(mode)) return FileType::Directory;
  if (S_ISFIFO(mode)) return FileType::Fifo;
  if (S_ISSOCK(mode)) return FileType::Socket;
  if (S_ISCHR(mode) || S_ISBLK(mode)) return FileType::Device;
  return FileType::Regular;
}

FileInfo infoOf(const struct stat& st) {
  return {static_cast<std::uint64_t>(st.st_dev),
          static_cast<std::uint64_t>(st.st_ino),
          static_cast<std::uint32_t>(st.st_mode & 07777),
          st.st_uid,
          st.st_gid,
          static_cast<std::uint64_t>(st.st_nlink),
          static_cast<std::uint64_t>(st.st_size),
          static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec,
          typeOf(st.st_mode)};
}

bool isSpecial(const std::string& path) {
  struct stat st = {};
  return ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
}

// How an open that meets a lease breaking is tried again: 100 times, a
// millisecond apart.
constexpr int kLeaseTries = 100;
constexpr long kLeasePause = 1'000'000;

// What every open of an existing file asks: no wait for a FIFO's peer, no
// terminal made the controlling one, nothing left open across an exec.
constexpr int kOpenAlways = O_CLOEXEC | O_NONBLOCK | O_NOCTTY;

// The file system types of every FUSE mount and of FUSE's control file
// system, which lists each mount by its device number.
constexpr decltype(statfs::f_type) kFuseMagic = 0x65735546;
constexpr decltype(statfs::f_type) kFuseControlMagic = 0x65735543;
constexpr const char* kFuseControl = "/sys/fs/fuse/connections";

enum class Listed { Yes, No, Unknown };

// Sets whether reads of the descriptor go past the host's page cache
// (O_DIRECT): true when that changed it.
bool readPastCache(int fd, bool past) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ((flags & O_DIRECT) != 0) == past) return false;
  return ::fcntl(fd, F_SETFL, past ? flags | O_DIRECT : flags & ~O_DIRECT) == 0;
}

// Whether the FUSE control file system lists the file system of device
// `dev`: a local look, where a statfs of the file system itself would be a
// round trip to its server (NFS, FUSE). Unknown where it is not mounted
// (a container, a chroot). A FUSE mount made in a user namespace of its
// own is never listed, and is taken for none.
Listed fuseControlLists(dev_t dev) {
  std::array<char, 64> name{};
  (void)std::snprintf(name.data(), name.size(), "%s/%u", kFuseControl, minor(dev));
  struct stat st = {};
  if (::stat(name.data(), &st) == 0) return Listed::Yes;
  struct statfs fs = {};
  return ::statfs(kFuseControl, &fs) == 0 && fs.f_type == kFuseControlMagic ? Listed::No
                                                                            : Listed::Unknown;
}

// The name of a file opened, found as a path alone (O_PATH): that reaches
// no device driver and waits for no peer, so what the name is can be known
// before the file itself is opened.
class FoundFile {
 public:
  FoundFile(const FoundFile&) = delete;
  FoundFile& operator=(const FoundFile&) = delete;
  FoundFile(FoundFile&&) = delete;
  FoundFile& operator=(FoundFile&&) = delete;
  ~FoundFile() {
    if (fd_ >= 0) ::close(fd_);
  }

  // Finds the file the name reaches; 0, or the refusal (EISDIR for a FIFO,
  // socket or device, which is not to be opened at all). Without `follow`,
  // the file the name itself holds: a symbolic link there is ELOOP.
  FoundFile(const char* path, int& rc, bool follow = true)
      : path_(path), noFollow_(follow ? 0 : O_NOFOLLOW) {
    rc = openFile(path, O_PATH | O_CLOEXEC | noFollow_, fd_);
    if (rc != 0) return;
    if (::fstat(fd_, &st_) != 0) {
      rc = errno;
    } else if (S_ISLNK(st_.st_mode)) {
      rc = ELOOP;
    } else if (!S_ISREG(st_.st_mode) && !S_ISDIR(st_.st_mode)) {
      rc = EISDIR;
    }
  }

  [[nodiscard]] const struct stat& status() const { return st_; }

  // The file system's status, asked once (on FUSE each question is a
  // round trip to the server): true with `fs`.
  bool fileSystem(struct statfs& fs) const {
    if (!fsAsked_) {
      fsKnown_ = ::fstatfs(fd_, &fs_) == 0;
      fsAsked_ = true;
    }
    fs = fs_;
    return fsKnown_;
  }

  // Opens the file found, with `flags` (see openFound). With `pastCache`,
  // a regular file on FUSE is then read past the host's page cache
  // (O_DIRECT), through this open's own handle: a FUSE file system that
  // keys its inodes by path (sshfs) keeps one cache for every open of a
  // name, so a read could return the bytes another open of the file just
  // replaced put there, and a login show the old text, or one line of
  // each. Set after the open, so the file system's server opens the file
  // as ever (GlusterFS, told of O_DIRECT at the open, showed logins the
  // file just replaced as empty in 5 runs of 14, each of 500 replaces).
  int open(int flags, int& fd, bool pastCache = false) const {
    const int rc = openFound(flags, fd);
    if (rc == 0 && pastCache && S_ISREG(st_.st_mode) && onFuse()) (void)readPastCache(fd, true);
    return rc;
  }

 private:
  // Opens the file found, with `flags`, through the path descriptor, so
  // the file opened is the one looked at even if the name has changed
  // meanwhile. Without /proc, by its name again, and then it must still be
  // the file found (a regular file or directory).
  int openFound(int flags, int& fd) const {
    std::array<char, 32> name{};
    (void)std::snprintf(name.data(), name.size(), "/proc/self/fd/%d", fd_);
    int rc = openFile(name.data(), flags | kOpenAlways, fd);
    // A non-blocking open of a file under a lease is refused while the
    // lease breaks (a write lease, or a read one for an open for writing).
    // Its holder, who must be the file's owner or root, lets go at once or
    // the kernel breaks it after lease-break-time (45 s): so the open is
    // tried again for a tenth of a second at most, and then refused, as no
    // login may wait longer. Only on the regular file found here.
    for (int tries = 0; rc == EAGAIN && S_ISREG(st_.st_mode) && tries < kLeaseTries; ++tries) {
      const timespec pause{0, kLeasePause};
      (void)::nanosleep(&pause, nullptr);
      rc = openFile(name.data(), flags | kOpenAlways, fd);
    }
    if (rc != ENOENT) return rc;
    rc = openFile(path_, flags | kOpenAlways | noFollow_, fd);
    if (rc != 0) return rc;
    struct stat now = {};
    if (::fstat(fd, &now) != 0) {
      rc = errno;
    } else if (now.st_dev != st_.st_dev || now.st_ino != st_.st_ino) {
      rc = EISDIR;  // the name was given to another file between the looks
    }
    if (rc != 0) {
      ::close(fd);
      fd = -1;
    }
    return rc;
  }

  [[nodiscard]] bool onFuse() const {
    if (major(st_.st_dev) != 0) return false;
    const Listed listed = fuseControlLists(st_.st_dev);
    if (listed != Listed::Unknown) return listed == Listed::Yes;
    struct statfs fs = {};
    return fileSystem(fs) && fs.f_type == kFuseMagic;
  }

  const char* path_;
  int noFollow_;
  int fd_ = -1;
  struct stat st_ = {};
  mutable struct statfs fs_ = {};
  mutable bool fsAsked_ = false;
  mutable bool fsKnown_ = false;
};

// The quick way to a file, for a name that holds a regular file itself,
// no link: a look at the name, then an open of it that must reach the file
// looked at. Between the two the name may come to hold another file, but
// only by a writer of the directory, who cannot make a device there (that
// takes root); a FIFO put there is opened for no wait and let go at once.
// A link, and any failure, is left to the careful way (FoundFile), which
// costs a first reach into /proc: as much as a tenth of a login's start.

// True when the name holds a regular file itself, on a disk's file system
// (one with a block device: ext4, XFS), its status in `seen`; else `rc` is
// ENOENT where there is nothing by that name, not even a link. Any other
// file system (a network one, FUSE, tmpfs, btrfs) takes the careful way:
// on GlusterFS a login's look and open by name could meet the attributes
// its client kept for the replace's work file, just made and empty, as
// the new quote file's ("empty", in 4 of 6 runs of 200 replaces, against
// none but in a run whose client had gone wrong otherwise too).
bool looksPlain(const char* path, struct stat& seen, int& rc) {
  if (::fstatat(AT_FDCWD, path, &seen, AT_SYMLINK_NOFOLLOW) != 0) {
    rc = errno == ENOENT ? ENOENT : 0;
    return false;
  }
  return S_ISREG(seen.st_mode) && major(seen.st_dev) != 0;
}

// Opens the name looked at, with `flags`: true with `fd` on that file.
bool openSeen(const char* path, int flags, const struct stat& seen, int& fd) {
  if (openFile(path, flags | kOpenAlways | O_NOFOLLOW, fd) != 0) return false;
  struct stat now = {};
  if (::fstat(fd, &now) == 0 && now.st_dev == seen.st_dev && now.st_ino == seen.st_ino) {
    return true;
  }
  ::close(fd);
  fd = -1;
  return false;
}

// Opens an existing regular file (or directory) with `flags`; a FIFO,
// socket or device is EISDIR, never opened.
int openExisting(const char* path, int flags, int& fd, bool follow = true, bool pastCache = false) {
  fd = -1;
  int rc = 0;
  struct stat seen = {};
  if (looksPlain(path, seen, rc)) {
    if (openSeen(path, flags, seen, fd)) return 0;
  } else if (rc != 0) {
    return rc;
  }
  const FoundFile found(path, rc, follow);
  return rc != 0 ? rc : found.open(flags, fd, pastCache);
}

// A read refused (EINVAL) past the cache, by a FUSE file system that hands
// O_DIRECT on to a disk of its own (GlusterFS's bricks, which want aligned
// reads, refused them when told of it at the open), is made through the
// cache from then on: true when the descriptor was read past it and no
// longer is. Such a file system keys its inodes by file, not by path, so
// its cache holds no other file's.
bool readThroughCache(int fd) {
  return readPastCache(fd, false);
}

// The system's own zone files: /etc/localtime and the zone directory's,
// every name on the way root's, so no user can put a device or FIFO there.
bool isSystemZoneFile(std::string_view path) {
  return path == "/etc/localtime" ||
         (path.starts_with("/usr/share/zoneinfo/") && path.find("..") == std::string_view::npos);
}

class ZoneFileReader final : public zone::FileReader {
 public:
  std::ptrdiff_t read(const char* path, std::span<unsigned char> buffer) override {
    int fd = -1;
    // A device or FIFO named by TZ (TZ=/dev/tty) is no zone file: it is
    // not opened, so no key typed ahead is read from it. The system's own
    // (a link, at every login) is opened at once and only checked.
    if (isSystemZoneFile(path)) {
      struct stat st = {};
      if (openFile(path, O_RDONLY | kOpenAlways, fd) != 0) return -1;
      if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return -1;
      }
    } else if (openExisting(path, O_RDONLY, fd) != 0) {
      return -1;
    }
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

// The handler of the stop signals, and all it reads. The plan is copied in
// only while those signals are held back, so the handler never meets it
// half changed, and the handler makes only calls a signal handler may.
namespace stopping {

constexpr std::array<int, 3> kSignals = {SIGINT, SIGTERM, SIGHUP};

template <std::size_t N>
struct Bytes {
  std::array<char, N> data{};
  std::size_t length = 0;
  void assign(std::string_view text) {
    length = std::min(text.size(), N);
    std::memcpy(data.data(), text.data(), length);
  }
};

struct State {
  Bytes<256> head;
  Bytes<512> tail;
  Bytes<512> keptTail;
  std::array<char, 4096> removal{};  // NUL-ended; empty for none
  dev_t device = 0;
  ino_t inode = 0;
  bool lineEndFirst = false;  // the standard error is a terminal
  bool caught = false;
  int holds = 0;
  sigset_t before{};  // the mask the first hold found
};

State& state() {
  static State s;
  return s;
}

sigset_t stopSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal : kSignals) sigaddset(&set, signal);
  return set;
}

const char* nameOf(int signal) {
  switch (signal) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    default: return "SIGHUP";
  }
}

// Whether the file to remove is gone: removed here, when its name still
// reaches it, and not another one made under the name since.
bool removePlanned(const State& s) {
  if (s.removal[0] == '\0') return true;
  struct stat st = {};
  return ::fstatat(AT_FDCWD, s.removal.data(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
         st.st_dev == s.device && st.st_ino == s.inode &&
         ::unlinkat(AT_FDCWD, s.removal.data(), 0) == 0;
}

extern "C" void onStopSignal(int signal) {
  const State& s = state();
  const bool removed = removePlanned(s);
  std::array<char, 1400> line{};
  std::size_t at = 0;
  const auto add = [&](const char* bytes, std::size_t count) {
    const std::size_t n = std::min(count, line.size() - at);
    std::memcpy(line.data() + at, bytes, n);
    at += n;
  };
  if (s.lineEndFirst) add("\r\n", 2);
  add(s.head.data.data(), s.head.length);
  const char* name = nameOf(signal);
  add(name, std::strlen(name));
  const auto& tail = removed ? s.tail : s.keptTail;
  add(tail.data.data(), tail.length);
  add("\n", 1);
  (void)!::write(STDERR_FILENO, line.data(), at);
  // Then the signal's own end, so the parent learns what stopped the run.
  struct sigaction byDefault = {};
  byDefault.sa_handler = SIG_DFL;
  sigemptyset(&byDefault.sa_mask);
  (void)::sigaction(signal, &byDefault, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  (void)::sigprocmask(SIG_UNBLOCK, &only, nullptr);
  (void)::raise(signal);
  ::_exit(128 + signal);  // not reached: the default action ends the process
}

void hold() {
  State& s = state();
  sigset_t set = stopSignals();
  sigset_t before;
  (void)::sigprocmask(SIG_BLOCK, &set, &before);
  if (s.holds++ == 0) s.before = before;
}

void release() {
  State& s = state();
  if (s.holds == 0 || --s.holds > 0) return;
  (void)::sigprocmask(SIG_SETMASK, &s.before, nullptr);
}

void setPlan(const StopPlan& plan) {
  hold();
  State& s = state();
  s.head.assign(plan.head);
  s.tail.assign(plan.tail);
  s.keptTail.assign(plan.keptTail);
  const bool fits = plan.removal.size() < s.removal.size();
  const std::size_t length = fits ? plan.removal.size() : 0;
  std::memcpy(s.removal.data(), plan.removal.data(), length);
  s.removal[length] = '\0';
  s.device = static_cast<dev_t>(plan.device);
  s.inode = static_cast<ino_t>(plan.inode);
  if (!s.caught) {
    s.caught = true;
    s.lineEndFirst = ::isatty(STDERR_FILENO) == 1;
    struct sigaction catching = {};
    catching.sa_handler = onStopSignal;
    catching.sa_mask = stopSignals();  // one stop at a time
    for (const int signal : kSignals) {
      struct sigaction was = {};
      // A signal ignored from the start (nohup, a background job of a
      // shell without job control) stays ignored, as its starter meant.
      if (::sigaction(signal, nullptr, &was) == 0 && was.sa_handler == SIG_IGN) continue;
      (void)::sigaction(signal, &catching, nullptr);
    }
  }
  release();
}

}  // namespace stopping

// The file's dirty pages set on their way to the disk, without waiting; a
// failure shows at the sync. Where the system has no such call, nothing.
void startWritingBack(int fd) {
#ifdef SYNC_FILE_RANGE_WRITE
  (void)::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
#else
  (void)fd;
#endif
}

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
      outputClosedAtStart_ = (standard[1].revents & POLLNVAL) != 0;
    }
    // A closed pipe on the screen must not kill the program, nor must a file
    // size limit: the short write that follows is reported like a full disk.
    (void)std::signal(SIGPIPE, SIG_IGN);
    (void)std::signal(SIGXFSZ, SIG_IGN);
  }

  int open(const std::string& path, FileAccess access, int& fd) override {
    fd = -1;
    switch (access) {
      case FileAccess::Read: return openExisting(path.c_str(), O_RDONLY, fd);
      case FileAccess::ReadNoFollow: return openExisting(path.c_str(), O_RDONLY, fd, false, true);
      case FileAccess::ReadWrite: return openExisting(path.c_str(), O_RDWR, fd);
      case FileAccess::ReadRecords: return openRecords(path.c_str(), fd);
      case FileAccess::ReadWriteCreate: {
        // O_EXCL creates nothing through a link, and opens nothing that is
        // there; a name that exists after all is opened as it is, unless it
        // is a link that points nowhere.
        const int rc = openFile(path.c_str(), kOpenAlways | O_RDWR | O_CREAT | O_EXCL, fd);
        if (rc != EEXIST) return rc;
        const int existing = openExisting(path.c_str(), O_RDWR, fd);
        return existing == ENOENT ? ELOOP : existing;
      }
      case FileAccess::WriteCreate: {
        const int rc = openFile(path.c_str(), kOpenAlways | O_WRONLY | O_CREAT | O_NOFOLLOW, fd);
        return admit(path, rc, fd);
      }
    }
    return EINVAL;
  }

  // For reading only; the user's own file refused where an open for
  // writing would be, by its owner's mode bits (root's by none) and by a
  // file system mounted read-only. The owner is the one of the file found,
  // so the file opened is that one.
  static int openRecords(const char* path, int& fd) {
    fd = -1;
    int rc = 0;
    const uid_t user = ::geteuid();
    struct stat seen = {};
    if (looksPlain(path, seen, rc)) {
      if (const int refused = refusedAsOwn(seen, user); refused != 0) return refused;
      if (openSeen(path, O_RDONLY, seen, fd)) return onReadOnlyMount(seen, user, fd);
    } else if (rc != 0) {
      return rc;
    }
    const FoundFile found(path, rc);
    if (rc != 0) return rc;
    const struct stat& st = found.status();
    if (S_ISDIR(st.st_mode)) return EISDIR;
    if (const int refused = refusedAsOwn(st, user); refused != 0) return refused;
    rc = found.open(O_RDONLY, fd, true);
    return rc != 0 ? rc : onReadOnlyMount(st, user, fd, &found);
  }

  // The user's own file whose owner may not write it: EACCES (root's never).
  static int refusedAsOwn(const struct stat& st, uid_t user) {
    return st.st_uid == user && user != 0 && (st.st_mode & S_IWUSR) == 0 ? EACCES : 0;
  }

  // The user's own file open on a file system mounted read-only: closed,
  // EROFS. Another user's is left open, 0. The file system is asked
  // through `found` where that has asked it already.
  static int onReadOnlyMount(const struct stat& st, uid_t user, int& fd,
                             const FoundFile* found = nullptr) {
    if (st.st_uid != user) return 0;
    struct statfs fs = {};
    const bool known = found != nullptr ? found->fileSystem(fs) : ::fstatfs(fd, &fs) == 0;
    if (known && (fs.f_flags & ST_RDONLY) != 0) {
      ::close(fd);
      fd = -1;
      return EROFS;
    }
    return 0;
  }

  int createPrivate(const std::string& path, int& fd) override {
    // Unnamed first, so the lock is on it before any other process can
    // reach it by name; linked in through its /proc name, which needs no
    // privilege (AT_EMPTY_PATH would).
    int rc = openFile(directoryOf(path).c_str(), O_CLOEXEC | O_WRONLY | O_TMPFILE, fd, 0600);
    if (rc == 0) {
      rc = lockWithoutWaiting(fd);
      if (rc == 0) rc = dropInheritedAcl(fd);
      if (rc == 0) {
        const std::string self = "/proc/self/fd/" + std::to_string(fd);
        rc = ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0
                 ? 0
                 : errno;
      }
      if (rc == 0) return 0;
      ::close(fd);
      fd = -1;
      // Without /proc the unnamed file cannot get its name; made by name.
      if (rc != ENOENT) return rc;
    } else if (rc != EOPNOTSUPP && rc != EISDIR && rc != EINVAL) {
      // EISDIR and EINVAL come from a kernel without unnamed files.
      return rc;
    }
    rc = openFile(path.c_str(), O_CLOEXEC | O_NONBLOCK | O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW,
                  fd, 0600);
    // sshfs says a name taken as a refusal (EPERM): it is EEXIST, as a
    // local file system says it before any right is looked at.
    struct stat there = {};
    if ((rc == EPERM || rc == EACCES) && ::lstat(path.c_str(), &there) == 0) rc = EEXIST;
    if (rc == 0) {
      rc = lockWithoutWaiting(fd);
      if (rc == 0) rc = dropInheritedAcl(fd);
      if (rc != 0) {
        ::close(fd);
        fd = -1;
      }
    }
    return rc;
  }

  int openLocked(const std::string& path, int& fd) override {
    int rc = admit(
        path, openFile(path.c_str(), O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_RDONLY | O_NOFOLLOW, fd),
        fd);
    if (rc == 0) {
      rc = lockWithoutWaiting(fd);
      if (rc != 0) {
        ::close(fd);
        fd = -1;
      }
    }
    return rc == EAGAIN ? EWOULDBLOCK : rc;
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
    } while (n < 0 && (errno == EINTR || (errno == EINVAL && readThroughCache(fd))));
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
        if (errno == EINTR || (errno == EINVAL && readThroughCache(fd))) continue;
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

  void startWriteback(int fd) override { startWritingBack(fd); }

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

  void lookAfresh(const std::string& path) override {
    // A forced look asks the server (FUSE sends it on); a stale handle
    // there makes the kernel look the name up again, past its cache.
    struct statx st = {};
    (void)::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW | AT_STATX_FORCE_SYNC,
                  STATX_BASIC_STATS, &st);
  }

  int copyOwnerAndMode(int fd, const FileInfo& like, int likeFd) override {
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
    // The ACL before the mode: the mode's group bits are the ACL's mask,
    // which without the ACL would open the file to the whole group.
    if (const int rc = copyAcl(fd, likeFd); rc != 0) return rc;
    return ::fchmod(fd, static_cast<mode_t>(like.mode)) != 0 ? errno : 0;
  }

  int takeLease(int fd, Lease& lease) override {
    lease = Lease::Held;
    // The kernel signals a lease holder when another process opens the file
    // for writing; the lease goes at once anyway, so that is no reason to
    // end. Set here, so a program that takes no lease pays nothing for it.
    (void)std::signal(SIGIO, SIG_IGN);
    if (::fcntl(fd, F_SETLEASE, F_RDLCK) == 0) return 0;
    switch (errno) {
      case EAGAIN:
      case EBUSY: lease = Lease::OpenElsewhere; return 0;
      case EACCES:  // not the owner, nor CAP_LEASE
      case EINVAL:  // a file system without leases
      case ENOLCK:
      case EOPNOTSUPP: lease = Lease::Unavailable; return 0;
      default: return errno;
    }
  }

  int leaseBroken(int fd, bool& broken) override {
    const int type = ::fcntl(fd, F_GETLEASE);
    if (type < 0) return errno;
    // A lease being broken reports the type it is going to.
    broken = type != F_RDLCK;
    return 0;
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
    info.symbolicLink = S_ISLNK(st.st_mode);
    info.owner = st.st_uid;
    info.mode = static_cast<std::uint32_t>(st.st_mode & 07777);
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

  int exchange(const std::string& first, const std::string& second) override {
    return ::renameat2(AT_FDCWD, first.c_str(), AT_FDCWD, second.c_str(), RENAME_EXCHANGE) != 0
               ? errno
               : 0;
  }

  int link(const std::string& from, const std::string& to) override {
    return ::link(from.c_str(), to.c_str()) != 0 ? errno : 0;
  }

  int openDirectory(const std::string& dir, int& fd) override {
    return openFile(dir.c_str(), kDirectory, fd);
  }

  std::string userName(std::uint32_t uid) override {
    return nameOf(accountsFile("/etc/passwd"), uid);
  }

  int openAsOwner(const std::string& path, std::uint32_t owner, int& fd, bool& asOwner) override {
    asOwner = ::geteuid() == 0 && owner != 0;
    if (!asOwner) return open(path, FileAccess::Read, fd);
    const std::vector<gid_t> groups = groupsOf(owner);
    const gid_t savedGid = ::getegid();
    std::vector<gid_t> saved(static_cast<std::size_t>(std::max(::getgroups(0, nullptr), 0)));
    if (::getgroups(static_cast<int>(saved.size()), saved.data()) < 0) return errno;
    // Under the owner's ids for the open alone: every name on the path, a
    // link's target among them, is reached as the owner would reach it.
    int rc = ::setgroups(groups.size(), groups.data()) == 0 ? 0 : errno;
    if (rc == 0 && ::setegid(groups[0]) != 0) rc = errno;
    if (rc == 0 && ::seteuid(owner) != 0) rc = errno;
    if (rc == 0) rc = open(path, FileAccess::Read, fd);
    // A process left with another user's rights must not go on.
    if (::seteuid(0) != 0 || ::setegid(savedGid) != 0 ||
        ::setgroups(saved.size(), saved.data()) != 0) {
      std::abort();
    }
    return rc;
  }

  void pause(std::uint32_t milliseconds) override {
    timespec left{static_cast<time_t>(milliseconds / 1000U),
                  static_cast<long>(milliseconds % 1000U) * 1000000L};
    while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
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

  bool errorOutputFollowsOutput() override {
    struct stat out = {};
    struct stat err = {};
    return ::fstat(STDOUT_FILENO, &out) == 0 && ::fstat(STDERR_FILENO, &err) == 0 &&
           out.st_dev == err.st_dev && out.st_ino == err.st_ino;
  }

  void writeOutput(const char* data, std::size_t count) override {
    (void)writeAll(STDOUT_FILENO, data, count);
  }
  int writeOutputChecked(const char* data, std::size_t count) override {
    // What the caller wanted kept would go nowhere.
    if (outputClosedAtStart_) return EBADF;
    return writeAll(STDOUT_FILENO, data, count);
  }
  void writeErrorOutput(const char* data, std::size_t count) override {
    (void)writeAll(STDERR_FILENO, data, count);
  }

  void* allocate(std::size_t bytes) override { return ::operator new(bytes, std::nothrow); }
  void release(void* block) override { ::operator delete(block); }

  [[noreturn]] void exitProcess(int code) override { ::_exit(code); }

  void setStopPlan(const StopPlan& plan) override { stopping::setPlan(plan); }
  void holdStopSignals() override { stopping::hold(); }
  void releaseStopSignals() override { stopping::release(); }

 private:
  // 0, or why the stream took no more; the callers that need no answer
  // go on without it.
  static int writeAll(int fd, const char* data, std::size_t count) {
    while (count > 0) {
      const ssize_t n = ::write(fd, data, count);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return errno;
      if (n == 0) return EIO;
      data += n;
      count -= static_cast<std::size_t>(n);
    }
    return 0;
  }

  static int status(int fd, struct stat& st) { return ::fstat(fd, &st) != 0 ? errno : 0; }

  // The name of the passwd line "name:x:uid:..." for uid, or "".
  // One of the account files itself: the C library's lookup would load
  // other libraries into a program linked statically.
  static std::string accountsFile(const char* path) {
    int fd = -1;
    if (openFile(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK, fd) != 0) return {};
    std::string text;
    std::array<char, 4096> buffer{};
    ssize_t n = 0;
    while ((n = ::read(fd, buffer.data(), buffer.size())) > 0 || (n < 0 && errno == EINTR)) {
      if (n > 0) text.append(buffer.data(), static_cast<std::size_t>(n));
    }
    ::close(fd);
    return text;
  }

  // The fields of each line of an account file, in turn.
  template <typename Each>
  static void eachAccount(const std::string& text, Each&& each) {
    std::size_t start = 0;
    while (start < text.size()) {
      std::size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      std::vector<std::string_view> fields;
      const std::string_view line(text.data() + start, end - start);
      for (std::size_t at = 0;;) {
        const std::size_t colon = line.find(':', at);
        fields.push_back(line.substr(at, colon == std::string_view::npos ? colon : colon - at));
        if (colon == std::string_view::npos) break;
        at = colon + 1;
      }
      each(fields);
      start = end + 1;
    }
  }

  // A user's group first, then the others it is a member of. A user the
  // system does not know has its own number as its group, and no other.
  static std::vector<gid_t> groupsOf(std::uint32_t uid) {
    const std::string id = std::to_string(uid);
    std::string name;
    std::vector<gid_t> groups{static_cast<gid_t>(uid)};
    const auto number = [](std::string_view text) {
      return static_cast<gid_t>(std::strtoul(std::string(text).c_str(), nullptr, 10));
    };
    eachAccount(accountsFile("/etc/passwd"), [&](const std::vector<std::string_view>& f) {
      if (name.empty() && f.size() > 3 && f[2] == id) {
        name = f[0];
        groups[0] = number(f[3]);
      }
    });
    if (name.empty()) return groups;
    eachAccount(accountsFile("/etc/group"), [&](const std::vector<std::string_view>& f) {
      if (f.size() < 4) return;
      for (std::size_t at = 0; at <= f[3].size();) {
        std::size_t comma = f[3].find(',', at);
        if (comma == std::string_view::npos) comma = f[3].size();
        if (f[3].substr(at, comma - at) == name) groups.push_back(number(f[2]));
        at = comma + 1;
      }
    });
    return groups;
  }

  static std::string nameOf(const std::string& passwd, std::uint32_t uid) {
    const std::string id = std::to_string(uid);
    std::size_t start = 0;
    while (start < passwd.size()) {
      std::size_t end = passwd.find('\n', start);
      if (end == std::string::npos) end = passwd.size();
      const std::string_view line(passwd.data() + start, end - start);
      const std::size_t first = line.find(':');
      const std::size_t second =
          first == std::string_view::npos ? first : line.find(':', first + 1);
      const std::size_t third =
          second == std::string_view::npos ? second : line.find(':', second + 1);
      if (third != std::string_view::npos && line.substr(second + 1, third - second - 1) == id) {
        return std::string(line.substr(0, first));
      }
      start = end + 1;
    }
    return {};
  }

  bool outputClosedAtStart_ = false;
  bool zoneLoaded_ = false;
  zone::LocalZone zone_;  // last: it ends in the untouched part of its buffer
};

}  // namespace

Platform& posixPlatform() {
  static PosixPlatform platform;
  return platform;
}

}  // namespace rt
