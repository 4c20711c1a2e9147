#include "quoteshow/diagnosis.h"

#include <string_view>

#include "cli/messages.h"
#include "runtime/file_objects.h"
#include "runtime/quote_layout.h"
#include "runtime/run_error.h"

namespace quoteshow {
namespace {

// A plain array, not a std::string: no constructor runs at every login.
constexpr const char* kName = rt::quote_layout::kQuoteFile;

// Why an open for records was refused with error 75.
std::string openRefusal(rt::Platform& os) {
  rt::PathInfo link;
  if (os.pathInfo(kName, link) == 0 && link.kind == rt::PathKind::Missing) {
    return "it is missing and could not be created here; " + std::string(cli::kImportAdvice);
  }
  rt::FileInfo file;
  if (os.fileInfoAt(kName, file) != 0) return "it is a symbolic link to no file";
  if (file.type != rt::FileType::Regular) {
    return cli::refusalCause(os, kName, rt::err::kAccessDenied);
  }
  // Readable, so not another user's file, which would have been opened for
  // reading as it is: the user's own, which quoteshow refuses where it may
  // not be written.
  if (rt::RandomAccessFile(os, kName).open() == 0) return cli::readOnlyCause();
  return "this user may not read it";
}

}  // namespace

std::string drawFailure(rt::Platform& os, DrawStep step, int error) {
  std::string what = kName;
  std::string cause(cli::causeOf(error));
  switch (step) {
    case DrawStep::Open:
      what += " could not be opened";
      if (error == rt::err::kAccessDenied) cause = openRefusal(os);
      break;
    case DrawStep::Count:
      if (error == rt::err::kOverflow) {
        what += " is too large";
        cause = "a quote file holds less than 2 GiB";
      } else {
        what += " could not be read";
      }
      break;
    case DrawStep::Empty:
      what += " is empty";
      cause = cli::kImportAdvice;
      break;
    case DrawStep::TooShort:
      what += " holds fewer than two lines";
      cause = "a quote file is lines of 79 characters, each ended by CR LF; ";
      cause += cli::kImportAdvice;
      break;
    case DrawStep::Read: what += " could not be read"; break;
    case DrawStep::CutShort:
      what += " was cut short while it was read";
      cause = "another program changed it";
      break;
    case DrawStep::AllBlank:
      what += " holds no quotation that can be shown";
      cause = "every first line of a pair starts with five spaces";
      break;
    case DrawStep::Close: what += " could not be closed"; break;
  }
  return "quoteshow: " + cli::failure(what, error, cause);
}

std::string headingCloseFailure(int error) {
  const std::string what = std::string(rt::quote_layout::kHeadingFile) + " could not be closed";
  return "quoteshow: " + cli::failure(what, error, cli::causeOf(error));
}

}  // namespace quoteshow
