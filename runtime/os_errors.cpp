#include "runtime/os_errors.h"

#include <cerrno>

namespace rt {

int errorFromErrno(int errnoValue) {
  switch (errnoValue) {
    // Refusals.
    case ENOENT: return err::kFileNotFound;
    case ENOTDIR: return err::kPathNotFound;
    case EMFILE:
    case ENFILE: return err::kTooManyFiles;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EBUSY: return err::kAccessDenied;
    case EXDEV: return err::kRenameAcrossDrives;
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

void raiseFileError(Platform& os, int errnoValue, const std::string& path, const Where& where) {
  int number = errorFromErrno(errnoValue);
  if (number == err::kFileNotFound) {
    const auto slash = path.rfind('/');
    if (slash != std::string::npos && slash != 0) {
      PathKind kind = PathKind::Missing;
      if (os.pathKind(path.substr(0, slash), kind) == 0 && kind != PathKind::Directory) {
        number = err::kPathNotFound;
      }
    }
  }
  raise(number, where);
}

}  // namespace rt
