#include "runtime/replace.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "runtime/lines.h"
#include "runtime/testing/names_only_platform.h"
#include "runtime/testing/platform_wrapper.h"
#include "runtime/testing/test_platform.h"
#include "runtime/testing/test_support.h"

namespace rt {
namespace {

namespace fs = std::filesystem;
using test::errorOf;
using test::exists;
using test::readFile;
using test::writeFile;

class ReplaceTest : public test::InTempDir {
 protected:
  [[nodiscard]] std::size_t operations(const std::string& name) const {
    return static_cast<std::size_t>(
        std::count(os.operationLog.begin(), os.operationLog.end(), name));
  }

  TestPlatform os;
  ChannelTable table{os};
};

// The permission bits of a file.
mode_t modeOf(const char* name) {
  struct stat st = {};
  EXPECT_EQ(::stat(name, &st), 0) << name;
  return st.st_mode & 07777;
}

TEST_F(ReplaceTest, ALeftoverGoesUnlessARunAtWorkHoldsIt) {
  struct Case {
    const char* what;
    mode_t mode;  // of the leftover, when it is a file
    bool locked;  // another open of it holds its lock
    Leftover found;
  };
  const Case cases[] = {
      {"a private file of a stopped run", 0600, false, Leftover::Removed},
      {"a read-only one", 0444, false, Leftover::Removed},
      {"a private one a run at work holds", 0600, true, Leftover::Held},
      // Anyone who may read it could hold that lock.
      {"one open to others, locked", 0644, true, Leftover::Removed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writeFile("W.TEM", "left");
    ASSERT_EQ(::chmod("W.TEM", c.mode), 0);
    const int holder = ::open("W.TEM", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    if (c.locked) {
      ASSERT_EQ(::flock(holder, LOCK_EX), 0);
    }
    LeftoverRefusal refusal;
    EXPECT_EQ(removeLeftover(os, "W.TEM", refusal), c.found);
    ::close(holder);
    EXPECT_EQ(exists("W.TEM"), c.found == Leftover::Held);
    fs::remove("W.TEM");
  }

  // A link goes as itself, and nothing it points to is touched.
  LeftoverRefusal refusal;
  writeFile("TARGET", "kept");
  for (const char* target : {"TARGET", "NOWHERE"}) {
    ASSERT_EQ(::symlink(target, "W.TEM"), 0);
    EXPECT_EQ(removeLeftover(os, "W.TEM", refusal), Leftover::Removed);
    EXPECT_FALSE(fs::is_symlink("W.TEM"));
  }
  EXPECT_EQ(readFile("TARGET"), "kept");
  EXPECT_EQ(removeLeftover(os, "W.TEM", refusal), Leftover::None);
  fs::create_directory("W.TEM");
  EXPECT_EQ(errorOf([&] { (void)removeLeftover(os, "W.TEM", refusal); }), err::kAccessDenied);
  EXPECT_TRUE(refusal.directory);
  fs::remove("W.TEM");

  // A refused removal says whose the file is and whether the sticky rule
  // refused it.
  for (const int denial : {EPERM, EACCES}) {
    SCOPED_TRACE(denial);
    writeFile("W.TEM", "left");
    refusal = {};
    // The look at the name, the lock, the looks at the file before and
    // after the watch and at the name, the removal.
    os.failOperation(7, denial);
    EXPECT_EQ(errorOf([&] { (void)removeLeftover(os, "W.TEM", refusal); }), err::kAccessDenied);
    EXPECT_EQ(os.operationLog[os.operationLog.size() - 2], "remove");
    EXPECT_EQ(refusal.owner, ::geteuid());
    EXPECT_EQ(refusal.sticky, denial == EPERM);
    EXPECT_TRUE(exists("W.TEM"));
  }
}

// Where a lock covers one host only (sshfs), or is let go a moment after
// its holder was killed (GlusterFS), a private work file is a leftover only
// once its lock is had and it then stays as it is while watched: a live
// run's changes or goes.
TEST_F(ReplaceTest, APrivateLeftoverIsTakenOnlyOnceItStaysUnchangedWhileWatched) {
  struct Case {
    const char* what;
    int lockedPauses;  // pauses before another's lock goes; -1 never
    std::function<void()> meanwhile;
    Leftover found;
  };
  const auto append = [] { std::ofstream("W.TEM", std::ios::app) << "more"; };
  const auto renamed = [] {
    writeFile("NEW", "another run's");
    ASSERT_EQ(::chmod("NEW", 0600), 0);
    ASSERT_EQ(::rename("NEW", "W.TEM"), 0);
  };
  const Case cases[] = {
      {"a stopped run's, unchanged", 0, {}, Leftover::Removed},
      {"written to meanwhile by a run on another host", 0, append, Leftover::Held},
      {"given to another run meanwhile", 0, renamed, Leftover::Held},
      {"a killed run's lock let go late", 3, {}, Leftover::Removed},
      {"a lock that stays", -1, {}, Leftover::Held},
      {"renamed by its run while its lock was held", -1, renamed, Leftover::Held},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writeFile("W.TEM", "left");
    ASSERT_EQ(::chmod("W.TEM", 0600), 0);
    int holder = ::open("W.TEM", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    if (c.lockedPauses != 0) {
      ASSERT_EQ(::flock(holder, LOCK_EX), 0);
    }
    int pauses = 0;
    os.onPause = [&] {
      if (++pauses == c.lockedPauses && holder >= 0) {
        ::close(holder);
        holder = -1;
      }
      if (c.meanwhile && pauses == 1) c.meanwhile();
    };
    LeftoverRefusal refusal;
    EXPECT_EQ(removeLeftover(os, "W.TEM", refusal), c.found);
    EXPECT_GT(pauses, 0);
    if (holder >= 0) ::close(holder);
    EXPECT_EQ(exists("W.TEM"), c.found == Leftover::Held);
    fs::remove("W.TEM");
  }
  os.onPause = {};
}

// A live run on another host, whose lock is not seen here (sshfs), renames
// its work file away while it is watched: private as it is written, or
// given the quote file's access just before its rename. Where a look at an
// open file goes by its name, nothing is left to look at; that run was
// alive, its file is no leftover, and the name is free.
TEST_F(ReplaceTest, ALiveRunsWorkFileRenamedAwayWhileWatchedIsLeftAlone) {
  NamesOnlyPlatform names(os);
  for (const mode_t mode : {mode_t{0600}, mode_t{0644}}) {
    SCOPED_TRACE(mode);
    writeFile("W.TEM", "another run's");
    ASSERT_EQ(::chmod("W.TEM", mode), 0);
    os.onPause = [] { ASSERT_EQ(::rename("W.TEM", "W.DAT"), 0); };
    LeftoverRefusal refusal;
    EXPECT_EQ(removeLeftover(names, "W.TEM", refusal), Leftover::None);
    os.onPause = {};
    EXPECT_EQ(readFile("W.DAT"), "another run's");
    fs::remove("W.DAT");
  }
}

// A client that kept, for a moment, the name of a work file the other host
// renamed away, and opened through it the file it had become (GlusterFS):
// the file looks unchanged, but by the watch's end the name reaches
// nothing. Nothing is removed, and the name is free.
class NameKeptForAMoment final : public PlatformWrapper {
 public:
  using PlatformWrapper::PlatformWrapper;
  int pathInfo(const std::string& path, PathInfo& info) override {
    if (!expired || path != "W.TEM") return PlatformWrapper::pathInfo(path, info);
    info = {};
    return 0;
  }
  int fileInfoAt(const std::string& path, FileInfo& info) override {
    return expired && path == "W.TEM" ? ENOENT : PlatformWrapper::fileInfoAt(path, info);
  }
  bool expired = false;
};

TEST_F(ReplaceTest, ANameThatReachesNothingAfterTheWatchIsFreeAndNothingIsRemoved) {
  NameKeptForAMoment cached(os);
  writeFile("W.TEM", "the quote file it has become");
  os.onPause = [&] { cached.expired = true; };
  LeftoverRefusal refusal;
  EXPECT_EQ(removeLeftover(cached, "W.TEM", refusal), Leftover::None);
  os.onPause = {};
  EXPECT_EQ(readFile("W.TEM"), "the quote file it has become");
}

// The same client, where the file the kept name reaches is the quote file
// it was renamed to, whose status the rename changed: the watch sees the
// change as it is taken in from the server, and the server's listing has
// no such name. Nothing is removed, and the name is free.
class NameKeptOnTheFileItBecame final : public PlatformWrapper {
 public:
  using PlatformWrapper::PlatformWrapper;
  int pathInfo(const std::string& path, PathInfo& info) override {
    return PlatformWrapper::pathInfo(kept(path), info);
  }
  int fileInfoAt(const std::string& path, FileInfo& info) override {
    return PlatformWrapper::fileInfoAt(kept(path), info);
  }
  int openLocked(const std::string& path, int& fd) override {
    return PlatformWrapper::openLocked(kept(path), fd);
  }
  int remove(const std::string& path) override { return PlatformWrapper::remove(kept(path)); }

 private:
  static std::string kept(const std::string& path) { return path == "W.TEM" ? "W.DAT" : path; }
};

TEST_F(ReplaceTest, ANameOnlyACacheKeepsIsFreeThoughItsFileChangesWhileWatched) {
  NameKeptOnTheFileItBecame cached(os);
  writeFile("W.DAT", "the quote file it has become");
  os.onPause = [] { ASSERT_EQ(::chmod("W.DAT", 0640), 0); };
  LeftoverRefusal refusal;
  EXPECT_EQ(removeLeftover(cached, "W.TEM", refusal), Leftover::None);
  os.onPause = {};
  EXPECT_EQ(readFile("W.DAT"), "the quote file it has become");
  fs::remove("W.DAT");
}

// A name seen from a network file system's cache whose file is gone by
// the open: what is under the name by now may be another run's new work
// file, which no removal by the name may take.
TEST_F(ReplaceTest, ALeftoverGoneByItsOpenIsNoneAndTheNameIsLeftAlone) {
  for (const int gone : {ENOENT, ESTALE}) {
    SCOPED_TRACE(gone);
    writeFile("W.TEM", "another run's new one");
    os.failCalls("openLocked", 1, gone);
    LeftoverRefusal refusal;
    EXPECT_EQ(removeLeftover(os, "W.TEM", refusal), Leftover::None);
    EXPECT_EQ(readFile("W.TEM"), "another run's new one");
  }
}

TEST_F(ReplaceTest, AWorkFileThatMayBeTheOnlyCopyIsKeptUnderAnotherName) {
  EXPECT_EQ(keepLeftover(os, "W.TEM", "W.OLD"), Leftover::None);
  writeFile("W.OLD", "older");
  writeFile("W.TEM", "part of a text");
  ASSERT_EQ(::chmod("W.TEM", 0600), 0);
  EXPECT_EQ(keepLeftover(os, "W.TEM", "W.OLD"), Leftover::Removed);
  EXPECT_FALSE(exists("W.TEM"));
  EXPECT_EQ(readFile("W.OLD"), "part of a text");
  // A run at work keeps its own.
  writeFile("W.TEM", "a live run's");
  ASSERT_EQ(::chmod("W.TEM", 0600), 0);
  os.onPause = [] { std::ofstream("W.TEM", std::ios::app) << "more"; };
  EXPECT_EQ(keepLeftover(os, "W.TEM", "W.OLD"), Leftover::Held);
  os.onPause = {};
  EXPECT_EQ(readFile("W.TEM"), "a live run'smore");
  EXPECT_EQ(readFile("W.OLD"), "part of a text");
}

// A second name that a network file system's cache still showed, gone by
// the removal: it is dropped all the same.
TEST_F(ReplaceTest, ASecondNameGoneByItsRemovalIsDropped) {
  writeFile("KV9LOGON.DAT", "quotes");
  ASSERT_EQ(::link("KV9LOGON.DAT", "KV9LOGON.TEM"), 0);
  os.failCalls("remove", 1, ENOENT);
  EXPECT_NO_THROW(dropSecondName(os, "KV9LOGON.DAT", "KV9LOGON.TEM"));
  os.failCalls("remove", 0, 0);
  EXPECT_EQ(readFile("KV9LOGON.DAT"), "quotes");
}

TEST_F(ReplaceTest, TwoNamesOfOneFileAreToldFromALinkAndFromACopy) {
  writeFile("KV9LOGON.DAT", "quotes");
  writeFile("COPY", "quotes");
  ASSERT_EQ(::link("KV9LOGON.DAT", "SECOND"), 0);
  ASSERT_EQ(::symlink("KV9LOGON.DAT", "LINK"), 0);
  EXPECT_TRUE(namesOneFile(os, "KV9LOGON.DAT", "SECOND"));
  EXPECT_FALSE(namesOneFile(os, "KV9LOGON.DAT", "LINK")) << "dropping a link's target loses it";
  EXPECT_FALSE(namesOneFile(os, "KV9LOGON.DAT", "COPY"));
  EXPECT_FALSE(namesOneFile(os, "KV9LOGON.DAT", "MISSING"));
}

TEST_F(ReplaceTest, AWorkFileIsPrivateUntilItIsGivenTheAccessOfTheFileItReplaces) {
  writeFile("Q.DAT", "private\r\n");
  for (const mode_t quoteMode : {0600U, 0640U, 0664U, 02644U}) {
    SCOPED_TRACE(quoteMode);
    (void)::unlink("W.TEM");
    ASSERT_EQ(::chmod("Q.DAT", quoteMode), 0);
    openInput(table, 1, "Q.DAT");
    openOutputToReplace(table, 2, "W.TEM", 1);
    // Whatever the quote file allows, and whatever the umask, no one but
    // this user may open the work file while it is written.
    EXPECT_EQ(modeOf("W.TEM") & 077, 0U);
    writeLine(table, 2, "a line");
    EXPECT_EQ(modeOf("W.TEM") & 077, 0U);
    giveReplacedAccess(table, 2, 1);
    EXPECT_EQ(modeOf("W.TEM"), quoteMode);
    closeAll(table);
    EXPECT_EQ(readFile("W.TEM"), "a line\r\n");
  }
}

TEST_F(ReplaceTest, AWorkFileIsMadeAnewOrNotAtAll) {
  writeFile("Q.DAT", "private\r\n");
  openInput(table, 1, "Q.DAT");
  // A name already there, a link that points nowhere among them, is never
  // opened: 58, and it stays as it was.
  writeFile("W.TEM", "old");
  ASSERT_EQ(::symlink("NOWHERE", "L.TEM"), 0);
  for (const char* taken : {"W.TEM", "L.TEM"}) {
    SCOPED_TRACE(taken);
    EXPECT_EQ(errorOf([&] { openOutputToReplace(table, 2, taken, 1); }), err::kFileExists);
    EXPECT_EQ(table.find(2), nullptr);
  }
  EXPECT_EQ(readFile("W.TEM"), "old");
  EXPECT_FALSE(exists("NOWHERE"));

  // A refused owner or ACL leaves the mode as it was: private.
  ASSERT_EQ(::chmod("Q.DAT", 0644), 0);
  openOutputToReplace(table, 2, "N.TEM", 1);
  os.failOperation(2, EIO);  // the look at Q.DAT, then the owner
  EXPECT_EQ(errorOf([&] { giveReplacedAccess(table, 2, 1); }), err::kMediaError);
  EXPECT_EQ(os.operationLog.back(), "copyOwnerAndMode");
  EXPECT_EQ(modeOf("N.TEM") & 077, 0U);
  closeAll(table);
}

TEST_F(ReplaceTest, AFileIsStillTheSameUntilItIsWrittenOrReplaced) {
  writeFile("KV9LOGON.DAT", "quotes\r\n");
  FileInfo was;
  ASSERT_EQ(os.fileInfoAt("KV9LOGON.DAT", was), 0);
  EXPECT_TRUE(stillSameFile(os, "KV9LOGON.DAT", was));
  ASSERT_EQ(::symlink("KV9LOGON.DAT", "LINK"), 0);
  EXPECT_TRUE(stillSameFile(os, "LINK", was)) << "the file a link reaches";

  writeFile("OTHER", "quotes\r\n");
  ASSERT_EQ(::rename("OTHER", "KV9LOGON.DAT"), 0);
  EXPECT_FALSE(stillSameFile(os, "KV9LOGON.DAT", was)) << "replaced, as sed -i does";
  ASSERT_EQ(os.fileInfoAt("KV9LOGON.DAT", was), 0);
  ASSERT_EQ(::truncate("KV9LOGON.DAT", 3), 0);
  EXPECT_FALSE(stillSameFile(os, "KV9LOGON.DAT", was)) << "cut short";
  fs::remove("KV9LOGON.DAT");
  EXPECT_FALSE(stillSameFile(os, "KV9LOGON.DAT", was)) << "gone";
}

TEST_F(ReplaceTest, ReplaceSwapsTheFileInOneStepAfterTheChecksOfADelete) {
  writeFile("KV9LOGON.TEM", "new");
  writeFile("KV9LOGON.DAT", "old");
  replaceFile(os, "KV9LOGON.TEM", "KV9LOGON.DAT");
  EXPECT_FALSE(exists("KV9LOGON.TEM"));
  EXPECT_EQ(readFile("KV9LOGON.DAT"), "new");
  EXPECT_EQ(operations("remove"), 0U) << "no moment without the file";

  // Refused, nothing changes: the file replaced is checked as a delete
  // checks it, whoever runs the program.
  fs::create_directory("SUB");
  writeFile("RO.DAT", "read-only");
  ASSERT_EQ(::chmod("RO.DAT", 0444), 0);
  writeFile("KV9LOGON.TEM", "newer");
  struct Case {
    std::string oldName, newName;
    int error;
  };
  const Case cases[] = {
      {"KV9LOGON.TEM", "MISSING", err::kFileNotFound},
      {"KV9LOGON.TEM", "SUB", err::kFileNotFound},
      {"KV9LOGON.TEM", "RO.DAT", err::kAccessDenied},
      {"MISSING", "KV9LOGON.DAT", err::kFileNotFound},
      {"SUB", "KV9LOGON.DAT", err::kFileNotFound},
      {"KV9LOGON.TEM", "*.DAT", err::kBadFileName},
      {"KV9LOGON.TEM", "", err::kBadFileName},
      {"KV9LOGON.TEM", "NODIR/KV9LOGON.DAT", err::kPathNotFound},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.oldName + " -> " + c.newName);
    EXPECT_EQ(errorOf([&] { replaceFile(os, c.oldName, c.newName); }), c.error);
    EXPECT_EQ(readFile("KV9LOGON.TEM"), "newer");
    EXPECT_EQ(readFile("KV9LOGON.DAT"), "new");
    EXPECT_EQ(readFile("RO.DAT"), "read-only");
  }
  os.failOperation(3, EACCES);  // the looks at both names, then the replace
  EXPECT_EQ(errorOf([&] { replaceFile(os, "KV9LOGON.TEM", "KV9LOGON.DAT"); }), err::kAccessDenied);
  EXPECT_EQ(readFile("KV9LOGON.DAT"), "new");
}

TEST_F(ReplaceTest, AnOpenFileIsReplacedOnlyWhenNothingHasChangedOrHoldsIt) {
  struct Case {
    const char* what;
    Replaced outcome;
  };
  const Case cases[] = {
      {"nothing changed", Replaced::Done},
      {"appended to since the open", Replaced::Changed},
      {"open for writing elsewhere", Replaced::OpenElsewhere},
      {"another file under the work file's name", Replaced::WorkFileGone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writeFile("Q.DAT", "old\r\n");
    writeFile("W.TEM", "new\r\n");
    FileInfo work;
    ASSERT_EQ(os.fileInfoAt("W.TEM", work), 0);
    openInput(table, 1, "Q.DAT");
    int writer = -1;
    switch (c.outcome) {
      case Replaced::Done: break;
      case Replaced::Changed: {
        std::ofstream("Q.DAT", std::ios::app | std::ios::binary) << "more\r\n";
        break;
      }
      case Replaced::OpenElsewhere: writer = ::open("Q.DAT", O_WRONLY | O_CLOEXEC); break;
      case Replaced::WorkFileGone:
        writeFile("OTHER", "other\r\n");
        ASSERT_EQ(::rename("OTHER", "W.TEM"), 0);
        break;
    }
    // A reader is no writer.
    const int reader = ::open("Q.DAT", O_RDONLY | O_CLOEXEC);
    EXPECT_EQ(replaceOpenFile(table, 1, "Q.DAT", "W.TEM", work), c.outcome);
    if (c.outcome == Replaced::Done) {
      EXPECT_EQ(readFile("W.TEM"), "old\r\n") << "the old file, under the work file's name";
      dropReplaced(os, "W.TEM");
    }
    ::close(reader);
    // The close lets go of the lease before anything here opens the file.
    closeAll(table);
    if (writer >= 0) ::close(writer);
    EXPECT_EQ(exists("W.TEM"), c.outcome != Replaced::Done);
    EXPECT_EQ(readFile("Q.DAT") == "new\r\n", c.outcome == Replaced::Done);
  }
}

TEST_F(ReplaceTest, ANewFileIsPlacedOnlyWhileItsWorkFileIsThisRunsOwn) {
  openNewOutput(table, 2, "w.tem");
  writeLine(table, 2, "first");
  const FileInfo work = finishWorkFile(table, 2);
  EXPECT_EQ(placeNewFile(os, "W.TEM", "Q.DAT", work), Replaced::Done);
  closeAll(table);
  EXPECT_EQ(readFile("Q.DAT"), "first\r\n");

  // Another file under the work file's name is not this run's to place.
  openNewOutput(table, 2, "W.TEM");
  const FileInfo second = finishWorkFile(table, 2);
  closeAll(table);
  writeFile("OTHER", "other");
  ASSERT_EQ(::rename("OTHER", "W.TEM"), 0);
  EXPECT_EQ(placeNewFile(os, "W.TEM", "R.DAT", second), Replaced::WorkFileGone);
  EXPECT_FALSE(exists("R.DAT"));
}

// Runs a look just before the work file is renamed, on a file system that
// keeps no leases (as a network one) or, with `leasedWithoutExchange`, one
// with a lease here but no exchange of names (sshfs and GlusterFS through
// FUSE), where the plain rename is the replace.
class AtTheRename final : public PlatformWrapper {
 public:
  AtTheRename(Platform& target, std::function<void()> look, bool leasedWithoutExchange = false)
      : PlatformWrapper(target),
        look_(std::move(look)),
        leasedWithoutExchange_(leasedWithoutExchange) {}
  int renameNoReplace(const std::string& from, const std::string& to) override {
    look_();
    return target().renameNoReplace(from, to);
  }
  int exchange(const std::string& first, const std::string& second) override {
    if (leasedWithoutExchange_) return EINVAL;
    look_();
    return target().exchange(first, second);
  }
  int replace(const std::string& from, const std::string& to) override {
    if (leasedWithoutExchange_) look_();
    return target().replace(from, to);
  }
  int takeLease(int fd, Lease& lease) override {
    if (leasedWithoutExchange_) return target().takeLease(fd, lease);
    lease = Lease::Unavailable;
    return 0;
  }

 private:
  std::function<void()> look_;
  bool leasedWithoutExchange_;
};

TEST_F(ReplaceTest, TheWorkFileStaysLockedUntilItHasItsNewName) {
  std::optional<Leftover> seen;
  AtTheRename looking(os, [&] {
    // Another run, just then, would find the work file held, not left.
    LeftoverRefusal refusal;
    seen = removeLeftover(os, "W.TEM", refusal);
  });
  ChannelTable channels(looking);
  openNewOutput(channels, 2, "W.TEM");
  writeLine(channels, 2, "new");
  const FileInfo work = finishWorkFile(channels, 2);
  EXPECT_EQ(placeNewFile(looking, "W.TEM", "Q.DAT", work), Replaced::Done);
  closeAll(channels);
  EXPECT_EQ(seen, Leftover::Held);
  EXPECT_EQ(readFile("Q.DAT"), "new\r\n");
}

TEST_F(ReplaceTest, WithoutALeaseOrAnExchangeTheFileReplacedIsClosedBeforeTheRename) {
  // A network file system (sshfs) turns a rename over an open file into a
  // removal and a rename, with no file under the name between the two.
  for (const bool leasedWithoutExchange : {false, true}) {
    SCOPED_TRACE(leasedWithoutExchange ? "a lease, no exchange" : "no lease");
    writeFile("Q.DAT", "old\r\n");
    bool open = true;
    ChannelTable* seenBy = nullptr;
    AtTheRename looking(
        os, [&] { open = seenBy->find(1) != nullptr; }, leasedWithoutExchange);
    ChannelTable channels(looking);
    seenBy = &channels;
    openInput(channels, 1, "Q.DAT");
    openOutputToReplace(channels, 2, "W.TEM", 1);
    writeLine(channels, 2, "new");
    const FileInfo work = finishWorkFile(channels, 2);
    EXPECT_EQ(replaceOpenFile(channels, 1, "Q.DAT", "W.TEM", work), Replaced::Done);
    EXPECT_FALSE(open);
    dropReplaced(os, "W.TEM");
    closeAll(channels);
    EXPECT_EQ(readFile("Q.DAT"), "new\r\n");
    EXPECT_FALSE(exists("W.TEM"));
  }
}

// A writer that opens the file for writing just as the run trades the
// names: its open waits on the run's lease, found by the file it was given.
class WriterAtTheExchange final : public PlatformWrapper {
 public:
  explicit WriterAtTheExchange(Platform& target) : PlatformWrapper(target) {}
  ~WriterAtTheExchange() override {
    if (writer_.joinable()) writer_.join();
  }
  WriterAtTheExchange(const WriterAtTheExchange&) = delete;
  WriterAtTheExchange& operator=(const WriterAtTheExchange&) = delete;
  WriterAtTheExchange(WriterAtTheExchange&&) = delete;
  WriterAtTheExchange& operator=(WriterAtTheExchange&&) = delete;

  int takeLease(int fd, Lease& lease) override {
    const int rc = target().takeLease(fd, lease);
    leaseFd_ = fd;
    lease_ = lease;
    return rc;
  }
  int exchange(const std::string& first, const std::string& second) override {
    if (!writer_.joinable() && lease_ == Lease::Held) {
      writer_ = std::thread([] {
        const int fd = ::open("Q.DAT", O_WRONLY | O_APPEND | O_CLOEXEC);
        if (fd < 0) return;
        (void)!::write(fd, "edit\r\n", 6);
        ::close(fd);
      });
      // The kernel marks the lease as breaking once the open waits on it.
      bool broken = false;
      while (!broken && target().leaseBroken(leaseFd_, broken) == 0) std::this_thread::yield();
    }
    return target().exchange(first, second);
  }
  void join() {
    if (writer_.joinable()) writer_.join();
  }
  [[nodiscard]] Lease lease() const { return lease_; }

 private:
  std::thread writer_;
  int leaseFd_ = -1;
  Lease lease_ = Lease::Unavailable;
};

TEST_F(ReplaceTest, AWriterThatOpensTheFileDuringTheReplaceKeepsItsEdit) {
  writeFile("Q.DAT", "old\r\n");
  writeFile("W.TEM", "new\r\n");
  FileInfo work;
  ASSERT_EQ(os.fileInfoAt("W.TEM", work), 0);
  WriterAtTheExchange racing(os);
  ChannelTable channels(racing);
  openInput(channels, 1, "Q.DAT");
  const Replaced outcome = replaceOpenFile(channels, 1, "Q.DAT", "W.TEM", work);
  // The close lets go of the lease, and the writer's open goes on.
  closeAll(channels);
  racing.join();
  if (racing.lease() != Lease::Held) GTEST_SKIP() << "no lease on this file system";
  EXPECT_EQ(outcome, Replaced::OpenElsewhere);
  EXPECT_EQ(readFile("Q.DAT"), "old\r\nedit\r\n") << "the edit went to the file replaced";
  EXPECT_EQ(readFile("W.TEM"), "new\r\n");
}

TEST_F(ReplaceTest, AHeldDirectoryIsOpenedFirstAndFlushedLater) {
  {
    const HeldDirectory here(os, "");
    here.flush();
    os.failOperation(1, EIO);
    EXPECT_EQ(errorOf([&] { here.flush(); }), err::kMediaError);
  }
  EXPECT_EQ(operations("openDirectory"), 1U);
  EXPECT_EQ(operations("close"), 1U);
  EXPECT_EQ(errorOf([&] { const HeldDirectory missing(os, "NODIR"); }), err::kFileNotFound);
  for (const int refusal : {EACCES, EMFILE}) {
    os.failOperation(1, refusal);
    EXPECT_EQ(errorOf([&] { const HeldDirectory refused(os, "."); }),
              refusal == EACCES ? err::kAccessDenied : err::kTooManyFiles);
  }
}

}  // namespace
}  // namespace rt
