#include "runtime/os_errors.h"

#include <cerrno>

namespace rt {
namespace {

int errorForRefusal(int errnoValue) {
  switch (errnoValue) {
    // Refusals.
    case ENOENT: return err::kFileNotFound;
    case ENOTDIR: return err::kPathNotFound;
    case EMFILE:
    case ENFILE: return err::kTooManyFiles;
    case EACCES:
    case EPERM:
    case EISDIR:
    case ELOOP:  // a symbolic link where none may be followed
    case EBUSY: return err::kAccessDenied;
    case EXDEV: return err::kRenameAcrossDrives;
    case EEXIST: return err::kFileExists;
    case ENOMEM: return err::kOutOfMemory;
    // Failures of the device itself.
    case EROFS: return err::kWriteProtected;
    case ENOMEDIUM: return err::kNotReady;
    case EIO:
    case EMEDIUMTYPE: return err::kMediaError;
    case ENXIO:
    case ENODEV: return err::kDeviceFailure;
    default: return err::kFileSystem;
  }
}

}  // namespace

int errorFor(FileCall call, int errnoValue) {
  switch (call) {
    case FileCall::Write:
      if (errnoValue == ENOSPC || errnoValue == EDQUOT || errnoValue == EFBIG) {
        return err::kDiskFull;
      }
      // Other refusals of a write go on to the general table, so EIO is still a media error.
      break;
    case FileCall::Sync:
    case FileCall::SyncDirectory:
    case FileCall::Close:
      if (errnoValue == ENOSPC || errnoValue == EDQUOT) return err::kDiskFull;
      break;
    case FileCall::Rename:
      if (errnoValue == EEXIST || errnoValue == EACCES || errnoValue == EPERM) {
        return err::kFileExists;
      }
      break;
    case FileCall::Link:
      // Only a name that is taken is the user's to mend; the rest says the
      // file system cannot give the rename a second way.
      return errnoValue == EEXIST ? err::kFileExists : err::kFileSystem;
    default: break;
  }
  return errorForRefusal(errnoValue);
}

bool cannotRenameWithoutReplacing(int errnoValue) {
  return errnoValue == EINVAL || errnoValue == ENOSYS;
}

bool staleHandle(int errnoValue) {
  return errnoValue == ESTALE;
}

bool reachesNoFile(int errnoValue) {
  return errnoValue == ENOENT;
}

bool nameTaken(int errnoValue) {
  return errnoValue == EEXIST;
}

bool heldByAnother(int errnoValue) {
  // EAGAIN has the same value on Linux, so it matches too.
  return errnoValue == EWOULDBLOCK;
}

bool refusedBySticky(int errnoValue) {
  return errnoValue == EPERM;
}

bool closedDescriptor(int errnoValue) {
  return errnoValue == EBADF;
}

bool reachesNoRegularFile(int errnoValue) {
  return errnoValue == EISDIR;
}

void raiseNoFile(Platform& os, const std::string& path, const Where& where) {
  // PathInfo has no case of its own in errorFor, so ENOENT starts as "file not found" and only the
  // parent check can change it.
  raiseFileError(os, FileCall::PathInfo, ENOENT, path, where);
}

void raiseFileError(Platform& os, FileCall call, int errnoValue, const std::string& path,
                    const Where& where) {
  // A read or a look at an open file that finds no file there (GlusterFS
  // says ENOENT where the file was replaced on another host) is a stale
  // handle too: the name reaches another file now.
  const bool onDescriptor =
      call == FileCall::Read || call == FileCall::Size || call == FileCall::FileInfo;
  throw RunError(fileErrorNumber(os, call, errnoValue, path), where.line(),
                 staleHandle(errnoValue) || (onDescriptor && reachesNoFile(errnoValue)));
}

int fileErrorNumber(Platform& os, FileCall call, int errnoValue, const std::string& path) {
  int number = errorFor(call, errnoValue);
  if (number == err::kFileNotFound) {
    const auto slash = path.rfind('/');
    // A bare name, or one directly under the root, has no parent worth a look and stays "file not
    // found".
    if (slash != std::string::npos && slash != 0) {
      PathInfo parent;
      // If the look at the parent itself fails, the first number stands. For "FILE/MISSING", where
      // FILE is a regular file, the look succeeds but finds no directory, so the path is at fault.
      if (os.pathInfo(path.substr(0, slash), parent) == 0 && parent.kind != PathKind::Directory) {
        number = err::kPathNotFound;
      }
    }
  }
  return number;
}

}  // namespace rt
