// The one door to the operating system: files, the clock, the terminal,
// memory for the program's state, and process exit. Nothing else in the
// system makes a system call, so tests can put a fixed clock, a captured
// screen or a failing disk in its place (see testing/test_platform.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace rt {

// How a file is opened.
// Only regular files are opened: a FIFO, socket or device is refused at once
// with EISDIR, as a directory is (a directory still opens for reading, and
// its first read fails). Such a file is refused before it is opened for
// reading or writing, so no device driver sees an open (a pty allocated, a
// tape rewound), no open waits for a peer, and none makes a terminal the
// controlling one.
enum class FileAccess {
  Read,  // reading only; a missing file is an error
  // Reading only, as Read; but never through a symbolic link (ELOOP): the
  // file opened is the one the name itself holds.
  ReadNoFollow,
  ReadWrite,  // reading and writing; a missing file is an error
  // Records, which are only read: for reading only, so no read lease (a
  // quoteprep at its replace) ever holds the open up. A file of the user's
  // own that may not be written is refused as an open for writing would
  // refuse it (EACCES, EROFS), and a directory is EISDIR; another user's
  // file this one may read is opened as it is: its owner decides who
  // changes it (a site's quote file, root's and 0644).
  ReadRecords,
  // Reading and writing; created empty when missing, never through a
  // symbolic link that points nowhere (ELOOP). An existing file keeps its
  // bytes.
  ReadWriteCreate,
  // Writing only; created when missing, never through a symbolic link
  // (ELOOP). An existing file keeps its bytes: the caller empties it, once
  // it knows which file it is.
  WriteCreate,
};

enum class PathKind { Missing, File, Directory };

// What a name stands for, the name itself when it is a symbolic link.
struct PathInfo {
  PathKind kind = PathKind::Missing;
  std::uint64_t size = 0;
  bool readOnly = false;  // a file its owner may not write
  // Which file the name itself is: two names with the same pair are one
  // file (a symbolic link is a file of its own here).
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool symbolicLink = false;
  std::uint32_t owner = 0;
  std::uint32_t mode = 0;  // the permission bits
};

// What kind of file a name or descriptor reaches, for the words of a refusal.
enum class FileType { Regular, Directory, Fifo, Socket, Device };

// Which file an open descriptor reaches, and whose it is.
struct FileInfo {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint32_t mode = 0;  // the permission bits
  std::uint32_t owner = 0;
  std::uint32_t group = 0;
  std::uint64_t links = 0;  // how many names it has
  std::uint64_t size = 0;
  std::int64_t changed = 0;  // the status change time, in nanoseconds
  FileType type = FileType::Regular;

  [[nodiscard]] bool sameFile(const FileInfo& other) const {
    return device == other.device && inode == other.inode;
  }
  // The same file, and nothing has changed it since `other` was taken.
  [[nodiscard]] bool sameFileUnchanged(const FileInfo& other) const {
    return sameFile(other) && size == other.size && changed == other.changed;
  }
};

// Whether a lease could be had on a file: none can while another process
// has the file open for writing.
enum class Lease {
  Held,
  OpenElsewhere,  // for writing
  // Not to be had here: the process is not the file's owner (and lacks
  // CAP_LEASE), or the file system keeps no leases.
  Unavailable,
};

struct LocalTime {
  int hours = 0;       // 0 to 23
  int minutes = 0;     // 0 to 59
  int seconds = 0;     // 0 to 60 (60 in a leap second)
  int hundredths = 0;  // 0 to 99
};

struct DirEntry {
  std::string name;
  bool isDirectory = false;
};

// What a run stopped by a signal says, and the file it removes: see
// Platform::setStopPlan.
struct StopPlan {
  // The line on the standard error: `head`, the signal's name ("SIGINT"),
  // then `tail`, or `keptTail` when the file to remove could not be.
  std::string head;
  std::string tail;
  std::string keptTail;
  // The file to remove, by its name and which file it must still be; an
  // empty name for none.
  std::string removal;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
};

// Every file operation returns 0 on success or the errno value of the
// refusal; results come back through the reference arguments. The value is
// the system's own, but for the few the platform turns into others, said
// call by call below. open, createPrivate, openLocked, read, readAt, write,
// and truncate make a system call that a signal interrupted (EINTR) again
// and never return it: the programs' only handler (setStopPlan's) never
// returns, so an interrupted call is only unfinished. close takes it as
// done (below).
class Platform {
 public:
  Platform() = default;
  Platform(const Platform&) = delete;
  Platform& operator=(const Platform&) = delete;
  Platform(Platform&&) = delete;
  Platform& operator=(Platform&&) = delete;
  virtual ~Platform() = default;

  // Files.
  // Refusals it turns into others, so that the caller sees one refusal for
  // each case it must tell apart:
  // - ENXIO, from a FIFO without a reader or a socket, is EISDIR, and so is
  //   any other file that is neither regular nor a directory: such a file is
  //   refused as a directory is (see FileAccess);
  // - for ReadWriteCreate, ENOENT from a name that exists but reaches no
  //   file (a symbolic link that points nowhere) is ELOOP, as from a link
  //   followed where none may be: the name is there, so "missing" would
  //   mislead.
  virtual int open(const std::string& path, FileAccess access, int& fd) = 0;
  // Makes `path` a new file of this process's own, for writing only: EEXIST
  // when the name is taken, whatever it names. Its permission bits are 0600
  // at most, and it is locked exclusively (flock) before it has its name
  // where the system allows (an unnamed file, then linked in), so no other
  // process ever holds it open or locked. Where the file system cannot
  // lock, the file is made all the same, unlocked. It has no access ACL,
  // whatever default ACL its directory has.
  virtual int createPrivate(const std::string& path, int& fd) = 0;
  // Opens an existing regular file for reading, never through a symbolic
  // link (ELOOP), and takes its exclusive lock without waiting: EWOULDBLOCK,
  // the file closed again, when another process holds it. Where the file
  // system cannot lock, it is opened unlocked.
  virtual int openLocked(const std::string& path, int& fd) = 0;
  // Opens an existing file for reading as open(Read) does, with no more
  // rights than user `owner` has: where this process has more (root, for
  // another user), the open is made under that user's ids and groups, and
  // `asOwner` is set. Every name on the way, a symbolic link's target
  // among them, is then reached only as that user could. By default, with
  // the process's own rights.
  virtual int openAsOwner(const std::string& path, std::uint32_t /*owner*/, int& fd,
                          bool& asOwner) {
    asOwner = false;
    return open(path, FileAccess::Read, fd);
  }
  virtual int read(int fd, unsigned char* buffer, std::size_t count, std::size_t& got) = 0;
  // Up to `count` bytes from `offset`, gathered from as many reads as it
  // takes: fewer only where the file ends.
  virtual int readAt(int fd, std::uint64_t offset, unsigned char* buffer, std::size_t count,
                     std::size_t& got) = 0;
  // Stores all `count` bytes, or returns the refusal that stopped it with
  // `stored` the bytes stored before it. A file system without room refuses
  // with ENOSPC, EDQUOT or EFBIG; what that means is os_errors' business. A
  // write that stores nothing and reports nothing is ENOSPC: the file takes
  // no more, and a loop that tried again would never end.
  virtual int write(int fd, const unsigned char* data, std::size_t count, std::size_t& stored) = 0;
  virtual int seek(int fd, std::uint64_t offset) = 0;
  virtual int size(int fd, std::uint64_t& bytes) = 0;
  virtual int truncate(int fd, std::uint64_t length) = 0;
  virtual int sync(int fd) = 0;
  // Starts putting what was written to `fd` on the disk, without waiting,
  // so a later sync has less left to wait for: a large file's disk writes
  // go on beside the work that makes the next bytes. Only sync promises
  // anything, so there is no answer. By default nothing.
  virtual void startWriteback(int /*fd*/) {}
  // An interrupted close (EINTR) is success: the descriptor is gone all the
  // same, and a second close could close another file's.
  virtual int close(int fd) = 0;
  virtual int fileInfo(int fd, FileInfo& info) = 0;
  // Gives the file the owner and group of `like`, then the POSIX access
  // ACL of the file open on `likeFd` (its bytes as they are; nothing when
  // it has none), then the permission bits of `like`. A process that may
  // not give files away (EPERM, not root) keeps the owner and sets the
  // group as far as it may: that EPERM is no refusal (0). Every other
  // refusal is returned, and then the mode is left as it was, so a file
  // that could not take the ACL is readable by no more users than before.
  virtual int copyOwnerAndMode(int fd, const FileInfo& like, int likeFd) = 0;
  // A read lease on the file open for reading (F_SETLEASE, F_RDLCK): the
  // kernel grants it only while no other process has the file open for
  // writing, and while it is held such an open (or a truncate) waits.
  // Readers are let be. It goes with the descriptor's close. Only a real
  // failure is returned; `lease` says whether it was had.
  virtual int takeLease(int fd, Lease& lease) = 0;
  // Whether the lease held on the file is being broken: another process
  // waits in an open of the file for writing, which goes on once the lease
  // goes.
  virtual int leaseBroken(int fd, bool& broken) = 0;

  // Names.
  // A missing name (ENOENT) is no refusal: 0, and its kind is Missing.
  virtual int pathInfo(const std::string& path, PathInfo& info) = 0;
  // The file that the name reaches, through symbolic links; ENOENT when
  // there is none.
  virtual int fileInfoAt(const std::string& path, FileInfo& info) = 0;
  virtual int listDirectory(const std::string& dir, std::vector<DirEntry>& entries) = 0;
  // Asks the file system itself what the name is now, past any cache: on a
  // network client a cached handle the server no longer knows makes the
  // kernel look the name up afresh. Only its side effect counts.
  virtual void lookAfresh(const std::string& path) = 0;
  virtual int remove(const std::string& path) = 0;
  // Fails with EEXIST, changing nothing, when `to` exists; with EINVAL or
  // ENOSYS where the file system cannot rename without replacing.
  virtual int renameNoReplace(const std::string& from, const std::string& to) = 0;
  // Gives `from` the name `to` in one step, replacing the file `to` names:
  // at every moment `to` names the old file or the new one.
  virtual int replace(const std::string& from, const std::string& to) = 0;
  // Swaps the files that the two names name, in one step; EINVAL or ENOSYS
  // where the file system cannot.
  virtual int exchange(const std::string& first, const std::string& second) = 0;
  // A second name for a file; fails with EEXIST when `to` exists.
  virtual int link(const std::string& from, const std::string& to) = 0;
  // Opens a directory to flush it later with sync, so a directory that
  // cannot be flushed stops a program before it changes anything there.
  virtual int openDirectory(const std::string& dir, int& fd) = 0;

  // The login name of a user, or "" when the system knows none.
  virtual std::string userName(std::uint32_t uid) = 0;

  // The local time of day.
  virtual LocalTime localTime() = 0;
  // Waits that many milliseconds, without a signal's interruption cutting
  // it short (a stop signal ends the program anyway).
  virtual void pause(std::uint32_t milliseconds) = 0;

  // The screen: the program's standard output. A failed write is dropped.
  virtual bool outputIsTerminal() = 0;
  virtual void writeOutput(const char* data, std::size_t count) = 0;
  // The standard output for a text a script keeps (quoteprep --export > f):
  // 0 when every byte was written, else the system's refusal, so a cut-off
  // copy is never taken for a whole one; EBADF when the standard output
  // was closed at the start (>&-), though it then reaches /dev/null, where
  // nothing is kept. By default as writeOutput.
  virtual int writeOutputChecked(const char* data, std::size_t count) {
    writeOutput(data, count);
    return 0;
  }
  // The standard error stream, for the command line's complaints. A failed
  // write is dropped.
  virtual void writeErrorOutput(const char* data, std::size_t count) = 0;
  // Whether the standard error reaches the same file, pipe or terminal as
  // the standard output (2>&1), so that a line written there goes on where
  // the screen's output stopped.
  virtual bool errorOutputFollowsOutput() = 0;

  // Memory for the program's state; nullptr when none can be had.
  virtual void* allocate(std::size_t bytes) = 0;
  virtual void release(void* block) = 0;

  [[noreturn]] virtual void exitProcess(int code) = 0;

  // A run stopped by a signal. From the first call on, SIGINT, SIGTERM and
  // SIGHUP (each unless it was ignored when the program started, as under
  // nohup) end the process as that signal does by default, so its parent
  // sees it killed by the signal (a shell: 130, 143, 129), but first remove
  // the plan's file if its name still reaches that very file, and write the
  // plan's line on the standard error, after a line end where that is a
  // terminal (whose row holds the ^C echoed). A later call replaces the
  // plan. Nothing else is undone or flushed: the work stops where it stood.
  virtual void setStopPlan(const StopPlan& plan) = 0;
  // Holds those signals back until the matching release, so a step that
  // must be whole (a rename and the plan that says it was made) is never
  // cut between; one sent meanwhile is acted on at the release. Nested
  // holds end at the last release.
  virtual void holdStopSignals() = 0;
  virtual void releaseStopSignals() = 0;
};

// The real operating system.
Platform& posixPlatform();

}  // namespace rt
