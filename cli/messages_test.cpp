/*
 * Checks the words for a refusal against real directory entries, since they depend on what the
 * name reaches as well as on the error number. The number is handed in directly; no file is opened
 * to provoke it.
 */
#include "cli/messages.h"

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/run_error.h"
#include "runtime/testing/test_platform.h"
#include "runtime/testing/test_support.h"

namespace cli {
namespace {

class MessagesTest : public rt::test::InTempDir {
 protected:
  rt::TestPlatform os;
};

// Error 75 stands for a file that may not be read and for a name that
// reaches no regular file alike: the words tell them apart by what is there.
TEST_F(MessagesTest, ARefusalSaysWhatTheNameReaches) {
  struct Case {
    const char* what;
    std::function<void()> setUp;
    int error;
    const char* cause;
  };
  // The link expects the directory's words, so the look has to follow links.
  const std::vector<Case> cases = {
      {"missing", [] {}, rt::err::kFileNotFound,
       "there is no such file; make it: quoteprep --import FILE"},
      {"a directory", [] { ASSERT_EQ(::mkdir("KV9LOGON.DAT", 0755), 0); }, rt::err::kAccessDenied,
       "it is a directory, not a regular file"},
      {"a FIFO", [] { ASSERT_EQ(::mkfifo("KV9LOGON.DAT", 0644), 0); }, rt::err::kAccessDenied,
       "it is a FIFO, not a regular file"},
      {"a link to a directory", [] { ASSERT_EQ(::symlink(".", "KV9LOGON.DAT"), 0); },
       rt::err::kAccessDenied, "it is a directory, not a regular file"},
      {"a regular file", [] { rt::test::writeFile("KV9LOGON.DAT", "x"); }, rt::err::kAccessDenied,
       "access denied"},
      {"a full disk", [] {}, rt::err::kDiskFull, "the disk is full"},
      {"a number that says nothing more", [] {}, rt::err::kInputPastEnd, ""},
  };
  // The cases share one name, so the last entry is removed first: unlink takes files, FIFOs and
  // links, rmdir an empty directory, and the call that does not apply simply fails.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ::unlink("KV9LOGON.DAT");
    ::rmdir("KV9LOGON.DAT");
    c.setUp();
    EXPECT_EQ(quoteFileCause(os, c.error), c.cause);
  }
  ::rmdir("KV9LOGON.DAT");
}

// Uses a device that already exists, as making one normally needs privileges.
TEST_F(MessagesTest, ACharacterDeviceIsADevice) {
  EXPECT_EQ(refusalCause(os, "/dev/null", rt::err::kAccessDenied),
            "it is a device, not a regular file");
}

}  // namespace
}  // namespace cli
