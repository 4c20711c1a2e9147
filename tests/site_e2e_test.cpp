// A site's quote directory, owned by root with files every user may read
// but not write: each user sees its quotation, as root does, and no one
// changes it. What stays refused stays refused, and says why on the
// standard error; a FIFO, device or terminal in place of a file, or named
// by TZ, is never opened.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e_support.h"

namespace {

using e2e::padded;
using e2e::record;
using e2e::shown;

constexpr const char* kQuote = "KV9LOGON.DAT";
constexpr const char* kHeading = "KV9QUOTE.DAT";
const std::vector<std::string> kLines = {"Fall seven times,", "stand up eight."};
const std::string kQuoteBytes = record(kLines[0]) + record(kLines[1]);
constexpr const char* kHeadingText = "Words for the day";
const e2e::Clock kMorning{8, 15, 0};

// The seven rows on a stream, with the one pair there is.
std::string shownQuotation(const std::string& heading) {
  return " \n" + heading + "\n\n" + shown(padded(kLines[0])) + "\n" + shown(padded(kLines[1])) +
         "\n \n \n";
}

std::string report(int number, const std::string& raisedAt) {
  std::string text = "\n";
  text += e2e::errorReport(number, "quoteshow/draw.cpp", raisedAt);
  return text;
}

constexpr const char* kOpenCall = "rt::openRecordFile(";

// Who runs the program: root, and two users who own nothing here.
struct User {
  const char* name;
  int uid;  // -1: the test's own user
};
void PrintTo(const User& u, std::ostream* os) {
  *os << u.name;
}
const User kUsers[] = {{"Root", -1}, {"Nobody", 65534}, {"Another", 65533}};

class Site : public e2e::InScratchDir, public ::testing::WithParamInterface<User> {
 protected:
  void SetUp() override {
    InScratchDir::SetUp();
    if (GetParam().uid >= 0 && ::geteuid() != 0) GTEST_SKIP() << "only root can be another user";
    options.uid = GetParam().uid;
    options.gid = GetParam().uid;
    if (options.uid >= 0 && !e2e::canRunAs("quoteshow", options.uid, options.gid)) {
      GTEST_SKIP() << "that user cannot run the installed program";
    }
    // The site's directory: root's (the test's own user's), 0755, files
    // 0644.
    site = path("site");
    std::filesystem::create_directory(site);
    ASSERT_EQ(::chmod(site.c_str(), 0755), 0);
  }

  [[nodiscard]] bool asRoot() const { return options.uid < 0 && ::geteuid() == 0; }
  // The test's own user made the site, so owns it: root, or an ordinary
  // user whose site is then a directory of their own.
  [[nodiscard]] bool ownsSite() const { return options.uid < 0; }

  void writeSiteFile(const std::string& name, const std::string& bytes) const {
    rt::test::writeFile(site + "/" + name, bytes);
    ASSERT_EQ(::chmod((site + "/" + name).c_str(), 0644), 0);
  }

  // A file in the scratch directory that the running user owns.
  void writeOwnFile(const std::string& name, const std::string& bytes, mode_t mode) const {
    write(name, bytes);
    if (options.uid >= 0) {
      ASSERT_EQ(::chown(path(name).c_str(), static_cast<uid_t>(options.uid),
                        static_cast<gid_t>(options.gid)),
                0);
    }
    ASSERT_EQ(::chmod(path(name).c_str(), mode), 0);
  }

  [[nodiscard]] static std::string statusOf(const std::string& file) {
    struct stat st = {};
    if (::lstat(file.c_str(), &st) != 0) return "missing";
    std::ostringstream out;
    out << std::oct << (st.st_mode & 07777) << std::dec << " " << st.st_uid << ":" << st.st_gid
        << " " << st.st_size;
    return out.str();
  }

  e2e::Options options;
  std::string site;
};

TEST_P(Site, ASiteQuoteFileIsShownToEveryUserAndStaysAsItWas) {
  writeSiteFile(kQuote, kQuoteBytes);
  writeSiteFile(kHeading, std::string(kHeadingText) + "\r\n");
  const std::string before = statusOf(site + "/" + kQuote);

  const e2e::Result result = e2e::runAt("quoteshow", site, kMorning, options);

  EXPECT_EQ(result.output, shownQuotation(kHeadingText));
  EXPECT_EQ(result.errors, "");
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(rt::test::readFile(site + "/" + kQuote), kQuoteBytes);
  EXPECT_EQ(statusOf(site + "/" + kQuote), before);
  EXPECT_EQ(rt::test::namesIn(site), (std::vector<std::string>{kQuote, kHeading}));
}

// The package's samples, as it installs them (root's, 0644, in a 0755
// directory), show a quotation to every user.
TEST_P(Site, ThePackagesSamplesShowForEveryUser) {
  const std::filesystem::path examples =
      std::filesystem::path(e2e::program("quoteshow")).parent_path().parent_path() /
      "share/doc/kv9quotes/examples";
  for (const char* name : {kQuote, kHeading}) {
    writeSiteFile(name, rt::test::readFile((examples / name).string()));
  }
  const std::string heading = rt::test::readFile((examples / kHeading).string());

  const e2e::Result result = e2e::runAt("quoteshow", site, kMorning, options);

  EXPECT_EQ(result.errors, "");
  EXPECT_EQ(result.exitCode, 0);
  std::vector<std::string> rows;
  std::istringstream lines(result.output);
  for (std::string row; std::getline(lines, row);) rows.push_back(row);
  ASSERT_EQ(rows.size(), 7U) << result.output;
  EXPECT_EQ(rows[1], shown(heading.substr(0, heading.find('\r'))));
}

// The read-only file of the user's own is still refused (root may write
// any file, so root's is shown), and the standard error says what to do.
TEST_P(Site, TheUsersOwnReadOnlyQuoteFileIsStillError75) {
  writeOwnFile(kQuote, kQuoteBytes, 0444);
  const std::string before = statusOf(path(kQuote));

  const e2e::Result result = e2e::runAt("quoteshow", dir, kMorning, options);

  if (asRoot()) {
    EXPECT_EQ(result.output, shownQuotation(""));
    EXPECT_EQ(result.errors, "");
  } else {
    EXPECT_EQ(result.output, report(75, kOpenCall));
    EXPECT_EQ(result.errors,
              "quoteshow: KV9LOGON.DAT could not be opened (error 75); it is read-only, and "
              "quoteshow refuses a quote file of the user's own that it may not write (chmod u+w "
              "KV9LOGON.DAT mends it)\n");
  }
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(read(kQuote), kQuoteBytes);
  EXPECT_EQ(statusOf(path(kQuote)), before);
}

// A site's file that a user may not read stays refused, and says so.
TEST_P(Site, ASiteQuoteFileTheUserMayNotReadIsError75) {
  writeSiteFile(kQuote, kQuoteBytes);
  ASSERT_EQ(::chmod((site + "/" + kQuote).c_str(), 0600), 0);

  const e2e::Result result = e2e::runAt("quoteshow", site, kMorning, options);

  if (ownsSite()) {
    EXPECT_EQ(result.output, shownQuotation(""));
    EXPECT_EQ(result.errors, "");
  } else {
    EXPECT_EQ(result.output, report(75, kOpenCall));
    EXPECT_EQ(result.errors,
              "quoteshow: KV9LOGON.DAT could not be opened (error 75); this user may not read "
              "it\n");
  }
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(rt::test::readFile(site + "/" + kQuote), kQuoteBytes);
}

// A missing quote file is made where the directory lets the user write:
// in a directory open to every user, by each; in the site's, by its owner
// only.
TEST_P(Site, AMissingQuoteFileIsMadeWhereTheDirectoryLetsIt) {
  const e2e::Result open = e2e::runAt("quoteshow", dir, kMorning, options);
  EXPECT_EQ(open.output, report(62, "stoppedAt(step, tooShort)"));
  EXPECT_EQ(open.errors,
            "quoteshow: KV9LOGON.DAT is empty (error 62); make it: quoteprep "
            "--import FILE\n");
  EXPECT_EQ(read(kQuote), "");

  const e2e::Result closed = e2e::runAt("quoteshow", site, kMorning, options);
  if (ownsSite()) {
    EXPECT_EQ(closed.output, report(62, "stoppedAt(step, tooShort)"));
    EXPECT_EQ(rt::test::readFile(site + "/" + kQuote), "");
  } else {
    EXPECT_EQ(closed.output, report(75, kOpenCall));
    EXPECT_EQ(closed.errors,
              "quoteshow: KV9LOGON.DAT could not be opened (error 75); it is missing and could "
              "not be created here; make it: quoteprep --import FILE\n");
    EXPECT_EQ(rt::test::namesIn(site), std::vector<std::string>{});
  }
  EXPECT_EQ(closed.exitCode, 0);
}

// A FIFO named by TZ is no zone file: the zone it holds stays unread.
TEST_P(Site, AFifoNamedByTzIsNotRead) {
  writeSiteFile(kQuote, kQuoteBytes);
  const std::string fifo = path("zone");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
  ASSERT_EQ(::chmod(fifo.c_str(), 0666), 0);  // whoever runs may read it
  const int holder = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK);
  ASSERT_GE(holder, 0);
  const std::string zone = "TZif2" + std::string(39, '\0');
  ASSERT_EQ(::write(holder, zone.data(), zone.size()), static_cast<ssize_t>(zone.size()));

  const e2e::Result result = e2e::runCommand(e2e::commandLine("quoteshow", options),
                                             {"TZ=:" + fifo, "PATH=/usr/bin:/bin"}, site, options);

  EXPECT_EQ(result.output, shownQuotation(""));
  EXPECT_EQ(result.errors, "");
  EXPECT_EQ(result.exitCode, 0);
  std::string left(zone.size() + 1, '\0');
  EXPECT_EQ(::read(holder, left.data(), left.size()), static_cast<ssize_t>(zone.size()));
  ::close(holder);
}

// Under an emulator strace would see the emulator's own calls.
bool haveStrace() {
  return !e2e::emulated() && ::access("/usr/bin/strace", X_OK) == 0 &&
         ::access("/usr/bin/setpriv", X_OK) == 0;
}

// The opens of a run, traced, that reached a file named in `names` as more
// than a path (a look at the name alone, O_PATH, opens no device or FIFO).
std::string opensOf(const std::string& trace, const std::vector<std::string>& names) {
  std::istringstream calls(trace);
  std::string opened;
  for (std::string call; std::getline(calls, call);) {
    if (call.find("O_PATH") != std::string::npos) continue;
    for (const std::string& name : names) {
      if (call.find('"' + name + '"') != std::string::npos) opened += call + "\n";
    }
  }
  return opened;
}

// A device or FIFO in place of a file, or a terminal named by TZ, is
// refused before it is opened: no pty is allocated for /dev/ptmx, no key
// typed ahead is read from /dev/tty, no FIFO's writer is woken.
TEST_P(Site, ADeviceOrFifoIsRefusedBeforeItIsOpened) {
  if (!haveStrace()) GTEST_SKIP() << "no strace or setpriv, or the programs run under an emulator";
  std::vector<std::string> argv = {"/usr/bin/strace", "-qq", "-o",
                                   path("trace"),     "-e",  "trace=open,openat,openat2"};
  if (options.uid >= 0) {
    const std::string id = std::to_string(options.uid);
    argv.insert(argv.end(), {"/usr/bin/setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups",
                             e2e::sharedProgram("quoteshow")});
  } else {
    argv.push_back(e2e::program("quoteshow"));
  }
  const std::vector<std::string> env = {"TZ=/dev/tty", "PATH=/usr/bin:/bin"};

  ASSERT_EQ(::symlink("/dev/ptmx", (site + "/" + kQuote).c_str()), 0);
  const e2e::Result device = e2e::runCommand(argv, env, site);
  EXPECT_EQ(device.output, report(75, kOpenCall));
  EXPECT_EQ(device.errors,
            "quoteshow: KV9LOGON.DAT could not be opened (error 75); it is a device, not a "
            "regular file\n");
  EXPECT_EQ(device.exitCode, 0);
  EXPECT_EQ(opensOf(read("trace"), {kQuote, "/dev/ptmx"}), "");

  ASSERT_EQ(::unlink((site + "/" + kQuote).c_str()), 0);
  writeSiteFile(kQuote, kQuoteBytes);
  ASSERT_EQ(::mkfifo((site + "/" + kHeading).c_str(), 0644), 0);
  // TZ names the terminal with and without its leading colon, and by way
  // of the system's zone directory, whose own files are opened at once.
  const std::string throughZones = "/usr/share/zoneinfo/../../../dev/tty";
  for (const std::string& tz : {std::string("/dev/tty"), std::string(":/dev/tty"), throughZones}) {
    SCOPED_TRACE(tz);
    const e2e::Result fifo = e2e::runCommand(argv, {"TZ=" + tz, "PATH=/usr/bin:/bin"}, site);
    EXPECT_EQ(fifo.output, shownQuotation(""));
    EXPECT_EQ(fifo.errors, "");
    EXPECT_EQ(opensOf(read("trace"), {kHeading, "/dev/tty", throughZones}), "");
  }
}

// quoteprep's reads too: a device node as the quote file (the pty
// multiplexer's) is refused before any open reaches its driver, by the
// rewrite and by --check, and stays as it was.
TEST_P(Site, QuoteprepOpensNoDeviceAsTheQuoteFile) {
  if (!haveStrace()) GTEST_SKIP() << "no strace or setpriv, or the programs run under an emulator";
  if (::geteuid() != 0) GTEST_SKIP() << "only root may make a device node";
  // Root of a user namespace may make none.
  if (::mknod(path(kQuote).c_str(), S_IFCHR | 0666, makedev(5, 2)) != 0) {
    GTEST_SKIP() << "cannot make a device node here: " << std::strerror(errno);
  }
  ASSERT_EQ(::chmod(path(kQuote).c_str(), 0666), 0);
  for (const bool check : {false, true}) {
    SCOPED_TRACE(check ? "--check" : "the rewrite");
    std::vector<std::string> argv = {"/usr/bin/strace", "-qq", "-o",
                                     path("trace"),     "-e",  "trace=open,openat,openat2"};
    if (options.uid >= 0) {
      const std::string id = std::to_string(options.uid);
      argv.insert(argv.end(), {"/usr/bin/setpriv", "--reuid=" + id, "--regid=" + id,
                               "--clear-groups", e2e::sharedProgram("quoteprep")});
    } else {
      argv.push_back(e2e::program("quoteprep"));
    }
    if (check) argv.emplace_back("--check");
    const e2e::Result result = e2e::runCommand(argv, {"TZ=UTC0", "PATH=/usr/bin:/bin"}, dir);
    EXPECT_EQ(result.exitCode, check ? 2 : 1);
    EXPECT_NE(result.errors.find("KV9LOGON.DAT"), std::string::npos) << result.errors;
    EXPECT_EQ(opensOf(read("trace"), {kQuote}), "");
    struct stat st = {};
    ASSERT_EQ(::lstat(path(kQuote).c_str(), &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    EXPECT_FALSE(exists("KV9LOGON.TEM"));
  }
}

INSTANTIATE_TEST_SUITE_P(Users, Site, ::testing::ValuesIn(kUsers),
                         [](const ::testing::TestParamInfo<User>& u) {
                           return std::string(u.param.name);
                         });

}  // namespace
