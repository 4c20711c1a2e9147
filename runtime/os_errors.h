// How the operating system's refusals and device failures become error
// numbers. This is the one place that decides it: every file operation
// hands its refusals here, with the kind of call that was refused.
#pragma once

#include <string>

#include "runtime/platform.h"
#include "runtime/run_error.h"

namespace rt {

// The file calls of the platform, for the refusals whose number depends on
// the call that met them.
enum class FileCall {
  Open,
  Read,
  Write,
  Seek,
  Size,
  Truncate,
  Sync,
  Close,
  FileInfo,
  CopyOwnerAndMode,
  PathInfo,
  FileInfoAt,
  ListDirectory,
  Remove,
  Rename,
  Replace,
  Link,
  SyncDirectory,
  OpenDirectory,
  Lease,
};

// The error number for the refusal errnoValue of a call of that kind:
// - a write that finds no room (ENOSPC, EDQUOT, EFBIG) is "disk full", and
//   so is a flush (of a file or a directory) or a close that finds none
//   (ENOSPC, EDQUOT) for what was written before: the file system may have
//   taken it on credit;
// - a rename that is denied, as it is when the new name exists, is "file
//   already exists";
// - the link that stands in for a rename where the file system cannot
//   rename without replacing: a new name that exists is "file already
//   exists", and every other refusal, a file system without second names
//   among them, is a file-system error;
// - everything else by the refusal alone, whatever the call.
int errorFor(FileCall call, int errnoValue);

// Whether a refusal of a rename that must not replace says the file system
// cannot rename that way at all (EINVAL, ENOSYS), so another way is needed.
bool cannotRenameWithoutReplacing(int errnoValue);

// Whether a refusal says the name reaches no file (ENOENT).
bool reachesNoFile(int errnoValue);

// Whether a refusal of a create says the name is taken (EEXIST).
bool nameTaken(int errnoValue);

// Whether a refusal says the handle the name was found by is stale
// (ESTALE): the file was replaced on a network file system's server since
// this host looked, and the name, looked up again, reaches the new one.
bool staleHandle(int errnoValue);

// Whether a refusal says another process holds the lock (EWOULDBLOCK).
bool heldByAnother(int errnoValue);

// Whether a refused removal was the sticky directory's rule (EPERM): only
// the file's owner, the directory's or root may remove a file there.
bool refusedBySticky(int errnoValue);

// Whether a refusal of a write says there is no file to write to at all:
// the descriptor is closed (EBADF), as a standard output closed at the
// start (>&-) is.
bool closedDescriptor(int errnoValue);

// Whether a refusal of an open says the name reaches a directory, FIFO,
// socket or device, which are not opened as files.
bool reachesNoRegularFile(int errnoValue);

// The error number for a refusal of a call on `path`. A missing file whose
// directory is missing too is "path not found".
int fileErrorNumber(Platform& os, FileCall call, int errnoValue, const std::string& path);

// Raises the error fileErrorNumber gives.
[[noreturn]] void raiseFileError(Platform& os, FileCall call, int errnoValue,
                                 const std::string& path, const Where& where);

// Raises the error for a name that reaches no file, as fileErrorNumber gives
// it for a look at the name.
[[noreturn]] void raiseNoFile(Platform& os, const std::string& path, const Where& where);

}  // namespace rt
