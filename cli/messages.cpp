/*
 * Puts a failed file operation into words, from its error number and, where that is ambiguous,
 * from a look at what the name reaches. quoteFileCause builds on refusalCause, which asks kindOf
 * before it falls back on the table behind causeOf; failure joins a finished cause to what failed.
 * Throughout, an empty text means that there is nothing to add.
 */
#include "cli/messages.h"

#include <array>

#include "runtime/quote_layout.h"
#include "runtime/run_error.h"

namespace cli {
namespace {

struct Cause {
  int error;
  std::string_view words;
};

// Searched from the top by causeOf; a number not listed here yields no words, and the line then
// shows the number alone.
constexpr std::array kCauses{
    Cause{rt::err::kOutOfMemory, "out of memory"},
    Cause{rt::err::kOutOfTextSpace, "out of memory"},
    Cause{rt::err::kFileSystem, "the file system refused it"},
    Cause{rt::err::kFileNotFound, "there is no such file"},
    Cause{rt::err::kDeviceFailure, "the device failed"},
    Cause{rt::err::kDiskFull, "the disk is full"},
    Cause{rt::err::kTooManyFiles, "too many open files"},
    Cause{rt::err::kWriteProtected, "the file system is read-only"},
    Cause{rt::err::kNotReady, "no medium in the drive"},
    Cause{rt::err::kMediaError, "the disk failed to read or write"},
    Cause{rt::err::kAccessDenied, "access denied"},
    Cause{rt::err::kPathNotFound, "a directory on its path is missing"},
};

std::string_view kindWords(rt::FileType type) {
  switch (type) {
    case rt::FileType::Regular: break;
    case rt::FileType::Directory: return "a directory";
    case rt::FileType::Fifo: return "a FIFO";
    case rt::FileType::Socket: return "a socket";
    case rt::FileType::Device: return "a device";
  }
  return {};
}

}  // namespace

std::string_view causeOf(int error) {
  for (const Cause& c : kCauses) {
    if (c.error == error) return c.words;
  }
  return {};
}

std::string_view kindOf(rt::Platform& os, const std::string& name) {
  rt::FileInfo info;
  // A failed look gives the same empty answer as a regular file, so refusalCause falls back on the
  // table's words for both.
  if (os.fileInfoAt(name, info) != 0) return {};
  return kindWords(info.type);
}

std::string refusalCause(rt::Platform& os, const std::string& name, int error) {
  if (error == rt::err::kAccessDenied) {
    if (const std::string_view kind = kindOf(os, name); !kind.empty()) {
      return "it is " + std::string(kind) + ", not a regular file";
    }
  }
  return std::string(causeOf(error));
}

std::string quoteFileCause(rt::Platform& os, int error) {
  std::string cause = refusalCause(os, rt::quote_layout::kQuoteFile, error);
  // The advice follows the table's words after "; ", so the entry for a missing file must not be
  // empty.
  if (error == rt::err::kFileNotFound) cause += "; " + std::string(kImportAdvice);
  return cause;
}

std::string readOnlyCause() {
  const std::string name(rt::quote_layout::kQuoteFile);
  return "it is read-only, and quoteshow opens a quote file of the user's own for writing too "
         "(chmod u+w " +
         name + " mends it)";
}

// Every byte but 13 and 26 gets the line feed's answer, so the caller must pass only a byte that
// would be misread.
std::string_view misreadAs(unsigned char byte) {
  constexpr unsigned char kCr = 13;
  constexpr unsigned char kCtrlZ = 26;
  if (byte == kCr) return "a line end";
  if (byte == kCtrlZ) return "the end of the data";
  return "part of a line end";
}

std::string failure(std::string_view what, int error, std::string_view cause) {
  std::string line(what);
  line += " (error ";
  line += std::to_string(error);
  line += ")";
  if (!cause.empty()) {
    line += "; ";
    line += cause;
  }
  return line;
}

}  // namespace cli
