/*
 * Runs the file functions on real files in a temporary directory, through a TestPlatform that logs
 * operations and can make a chosen one fail. failOperation(n, code) counts from the moment it is
 * called, so each n depends on the exact order of platform calls in the function under test: a
 * call added or dropped there shifts it. Tests of refusals check the error number and also that
 * the files are as they were. Rules with many cases stand in tables that one loop runs through.
 */
#include "runtime/files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "runtime/testing/test_platform.h"
#include "runtime/testing/test_support.h"

namespace rt {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using test::errorOf;
using test::exists;
using test::readFile;
using test::writeFile;

class FilesTest : public test::InTempDir {
 protected:
  // GoogleTest builds a new fixture for each test, so the log starts empty and a count covers the
  // whole test so far.
  [[nodiscard]] std::size_t operations(const std::string& name) const {
    return static_cast<std::size_t>(
        std::count(os.operationLog.begin(), os.operationLog.end(), name));
  }

  TestPlatform os;
};

TEST(WildcardMatch, MatchesLikeTheDirectorySearch) {
  struct Case {
    const char* pattern;
    const char* name;
    bool matches;
  };
  // "***" against the empty name never enters the matching loop and passes because the trailing *s
  // are skipped. "A*B*C" against "AxxBxxCx" finds its C, but a byte is left over and no later C
  // exists. "NAME.*" against "NAMES" fails both tries: there is no dot, and "NAME" alone leaves
  // the S.
  const Case cases[] = {
      {"KV9LOGON.DAT", "KV9LOGON.DAT", true},
      {"KV9LOGON.DAT", "kv9logon.dat", false},  // no change of case
      {"*", "ANY.NAME", true},
      {"*.DAT", "A.DAT", true},
      {"*.DAT", "A.DATA", false},
      {"*.DAT", "A.B.DAT", true},
      {"?.DAT", "A.DAT", true},
      {"?.DAT", "AB.DAT", false},
      {"?.DAT", ".DAT", false},
      {"A*B*C", "AxxBxxBxxC", true},
      {"A*B*C", "AxxBxxCx", false},
      {"***", "", true},
      {"*.*", "NOEXT", true},
      {"*.*", "A.B", true},
      {"NAME.*", "NAME", true},
      {"NAME.*", "NAME.TXT", true},
      {"NAME.*", "NAMES", false},
      {"*X.*", "A.X", false},  // a name with a dot must match as it stands
      {"*X.*", "AX", true},
      {"A?", "A", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(wildcardMatch(c.pattern, c.name), c.matches) << c.pattern << " vs " << c.name;
  }
}

TEST_F(FilesTest, DeletesOneFileByName) {
  writeFile("KV9LOGON.DAT", "x");
  deleteFile(os, "KV9LOGON.DAT");
  EXPECT_FALSE(exists("KV9LOGON.DAT"));
  // A name without wildcards is looked at directly, so no directory is listed.
  EXPECT_EQ(operations("listDirectory"), 0U);
  EXPECT_EQ(errorOf([&] { deleteFile(os, "KV9LOGON.DAT"); }), err::kFileNotFound);
  // A missing directory on the way to the file has its own error, apart from that of a missing
  // file.
  EXPECT_EQ(errorOf([&] { deleteFile(os, "NODIR/KV9LOGON.DAT"); }), err::kPathNotFound);
  EXPECT_EQ(errorOf([&] { deleteFile(os, ""); }), err::kIllegalCall);

  writeFile("LOWER.DAT", "x");
  // The name goes to the system with its case as given, so this one finds nothing.
  EXPECT_EQ(errorOf([&] { deleteFile(os, "lower.dat"); }), err::kFileNotFound);
  EXPECT_TRUE(exists("LOWER.DAT"));

  // A directory and a hidden file are left aside, even by their own name.
  fs::create_directory("SUB");
  writeFile(".HIDDEN", "x");
  // Two different rules refuse these with one error: SUB for its kind, .HIDDEN for its leading
  // dot.
  EXPECT_EQ(errorOf([&] { deleteFile(os, "SUB"); }), err::kFileNotFound);
  EXPECT_EQ(errorOf([&] { deleteFile(os, ".HIDDEN"); }), err::kFileNotFound);
  EXPECT_TRUE(exists("SUB"));
  EXPECT_TRUE(exists(".HIDDEN"));

  // A NUL would cut the name short.
  EXPECT_EQ(errorOf([&] { deleteFile(os, "LOWER.DAT\0X"s); }), err::kBadFileName);

  // Only the first 256 characters count.
  const std::string longName = "SUB/" + std::string(252, 'L');
  // 4 bytes for "SUB/" and 252 more make exactly 256. The name is split over a directory because
  // Linux file systems commonly allow 255 bytes for one part.
  writeFile(longName, "x");
  // The 7 bytes past the limit are cut off, which leaves the name of the file just written.
  deleteFile(os, longName + "IGNORED");
  EXPECT_FALSE(exists(longName));
}

TEST_F(FilesTest, DeletesEveryFileTheWildcardsMatch) {
  for (const char* name : {"A.DAT", "B.DAT", "AB.DAT", "C.TXT", "NOEXT", ".H.DAT"})
    writeFile(name, "x");
  // A directory whose name fits the patterns below, to show that the kind decides and not the
  // name.
  fs::create_directory("D.DAT");

  deleteFile(os, "?.DAT");
  EXPECT_FALSE(exists("A.DAT"));
  EXPECT_FALSE(exists("B.DAT"));
  EXPECT_TRUE(exists("AB.DAT"));

  EXPECT_EQ(errorOf([&] { deleteFile(os, "*.XYZ"); }), err::kFileNotFound);
  EXPECT_EQ(errorOf([&] { deleteFile(os, "D.*"); }), err::kFileNotFound);     // a directory only
  EXPECT_EQ(errorOf([&] { deleteFile(os, "*H.DAT"); }), err::kFileNotFound);  // hidden only

  // NOEXT has no dot and goes only because a pattern ending in ".*" gets a second try without it.
  deleteFile(os, "*.*");
  EXPECT_FALSE(exists("AB.DAT"));
  EXPECT_FALSE(exists("C.TXT"));
  EXPECT_FALSE(exists("NOEXT"));
  EXPECT_TRUE(exists(".H.DAT"));
  EXPECT_TRUE(exists("D.DAT"));
  // .H.DAT and D.DAT are still there and * fits both names, but one is hidden and the other a
  // directory, so nothing is left to delete.
  EXPECT_EQ(errorOf([&] { deleteFile(os, "*"); }), err::kFileNotFound);
}

TEST_F(FilesTest, DeletesInTheNamedDirectory) {
  fs::create_directories("SUB/INNER");
  for (const char* name : {"SUB/A.DAT", "SUB/B.TXT", "SUB/.H", "SUB/INNER/C.DAT", "A.DAT"}) {
    writeFile(name, "x");
  }
  // The prefix is put before each name found, so the A.DAT beside SUB is not touched, and the
  // listing does not go down into INNER.
  deleteFile(os, "SUB/*.DAT");
  EXPECT_FALSE(exists("SUB/A.DAT"));
  EXPECT_TRUE(exists("A.DAT"));
  EXPECT_TRUE(exists("SUB/INNER/C.DAT"));

  deleteFile(os, "SUB/");  // every file of the directory
  EXPECT_FALSE(exists("SUB/B.TXT"));
  EXPECT_TRUE(exists("SUB/.H"));
  EXPECT_TRUE(exists("SUB/INNER/C.DAT"));
  // Only .H and INNER remain in SUB, so the same call now matches no file.
  EXPECT_EQ(errorOf([&] { deleteFile(os, "SUB/"); }), err::kFileNotFound);
  // Here the listing itself fails, which gives the path error instead of "no match".
  EXPECT_EQ(errorOf([&] { deleteFile(os, "NODIR/*.*"); }), err::kPathNotFound);
}

TEST_F(FilesTest, FirstFileThatCannotBeDeletedEndsTheDeletion) {
  for (const char* name : {"A.DAT", "B.DAT", "C.DAT"}) writeFile(name, "x");
  // 1 listing, 3 looks and the removal of A make 5 calls, so the 6th is the removal of B. This
  // needs the listing to give the names in order, A first.
  os.failOperation(6, EACCES);  // the listing, a look at each, then A and B
  EXPECT_EQ(errorOf([&] { deleteFile(os, "*.DAT"); }), err::kAccessDenied);
  EXPECT_FALSE(exists("A.DAT"));
  EXPECT_TRUE(exists("B.DAT"));
  EXPECT_TRUE(exists("C.DAT"));

  // The count starts anew, so 1 is the listing of this second delete; it fails before any file is
  // looked at.
  os.failOperation(1, EIO);
  EXPECT_EQ(errorOf([&] { deleteFile(os, "*.DAT"); }), err::kMediaError);
  EXPECT_TRUE(exists("B.DAT"));
}

TEST_F(FilesTest, AReadOnlyFileIsNotDeleted) {
  // Read-only is the owner's missing write bit, whoever runs the program.
  writeFile("RO.DAT", "x");
  ASSERT_EQ(::chmod("RO.DAT", 0444), 0);
  EXPECT_EQ(errorOf([&] { deleteFile(os, "RO.DAT"); }), err::kAccessDenied);
  EXPECT_TRUE(exists("RO.DAT"));

  // Among the matches of a pattern it stops them all, not half of them.
  writeFile("A.DAT", "x");
  writeFile("Z.DAT", "x");
  // RO.DAT sorts between the other two, so a delete that checked each file just before removing it
  // would have lost A.DAT by now.
  EXPECT_EQ(errorOf([&] { deleteFile(os, "*.DAT"); }), err::kAccessDenied);
  for (const char* name : {"A.DAT", "RO.DAT", "Z.DAT"}) EXPECT_TRUE(exists(name)) << name;

  // A link to it is the link's own file: deleting it leaves the target.
  ASSERT_EQ(::symlink("RO.DAT", "LINK"), 0);
  // On Linux a symbolic link's own mode is 0777, so the look at the link finds nothing read-only.
  deleteFile(os, "LINK");
  EXPECT_FALSE(exists("LINK"));
  EXPECT_TRUE(exists("RO.DAT"));
}

TEST_F(FilesTest, RenamesAndMovesFiles) {
  writeFile("KV9LOGON.TEM", "new");
  renameFile(os, "KV9LOGON.TEM", "KV9LOGON.DAT");
  EXPECT_FALSE(exists("KV9LOGON.TEM"));
  EXPECT_EQ(readFile("KV9LOGON.DAT"), "new");

  writeFile(".HIDDEN", "h");
  // A hidden file can be renamed, though a delete would leave it aside.
  renameFile(os, ".HIDDEN", "SHOWN");
  EXPECT_EQ(readFile("SHOWN"), "h");

  fs::create_directory("SUB");
  // A new name in another directory moves the file.
  renameFile(os, "SHOWN", "SUB/SHOWN");
  EXPECT_EQ(readFile("SUB/SHOWN"), "h");

  // The longest name a rename takes; the test of the name checks below has 128 bytes refused.
  const std::string longest(127, 'N');
  renameFile(os, "SUB/SHOWN", longest);
  EXPECT_EQ(readFile(longest), "h");
}

TEST_F(FilesTest, RenameOntoAnExistingFileChangesNeither) {
  writeFile("KV9LOGON.TEM", "new");
  writeFile("KV9LOGON.DAT", "old");
  EXPECT_EQ(errorOf([&] { renameFile(os, "KV9LOGON.TEM", "KV9LOGON.DAT"); }), err::kFileExists);
  EXPECT_EQ(readFile("KV9LOGON.TEM"), "new");
  EXPECT_EQ(readFile("KV9LOGON.DAT"), "old");
  fs::create_directory("SUB");
  // A directory under the new name counts as existing too, so the file is not moved into it.
  EXPECT_EQ(errorOf([&] { renameFile(os, "KV9LOGON.TEM", "SUB"); }), err::kFileExists);
  EXPECT_EQ(readFile("KV9LOGON.TEM"), "new");
}

TEST_F(FilesTest, WithoutANonReplacingRenameALinkThenARemovalStandIn) {
  // Makes the platform answer like a file system without the non-replacing rename, which sends
  // renameFile the way of link and removal.
  os.noRenameNoReplace = true;
  writeFile("KV9LOGON.TEM", "new");
  renameFile(os, "KV9LOGON.TEM", "KV9LOGON.DAT");
  EXPECT_FALSE(exists("KV9LOGON.TEM"));
  EXPECT_EQ(readFile("KV9LOGON.DAT"), "new");

  // It never replaces either.
  writeFile("KV9LOGON.TEM", "newer");
  // The link refuses an existing name by itself, so the old name's removal is never reached.
  EXPECT_EQ(errorOf([&] { renameFile(os, "KV9LOGON.TEM", "KV9LOGON.DAT"); }), err::kFileExists);
  EXPECT_EQ(readFile("KV9LOGON.DAT"), "new");
  EXPECT_EQ(readFile("KV9LOGON.TEM"), "newer");

  // A file system without second names either: 51, and nothing changed.
  fs::remove("KV9LOGON.DAT");
  os.failOperation(2, EPERM);  // the look at the old name, then the link
  // EPERM from a link is a file system error, while from a rename it means that the file exists:
  // the code is read together with the call it came from.
  EXPECT_EQ(errorOf([&] { renameFile(os, "KV9LOGON.TEM", "KV9LOGON.DAT"); }), err::kFileSystem);
  EXPECT_EQ(readFile("KV9LOGON.TEM"), "newer");
  EXPECT_FALSE(exists("KV9LOGON.DAT"));
}

TEST_F(FilesTest, RenameChecksNamesBeforeTheFile) {
  writeFile("A.TEM", "a");
  fs::create_directory("SUB");
  struct Case {
    std::string oldName, newName;
    int error;
  };
  // The rows that pair MISSING with a bad new name prove the order: had the disk been looked at
  // first, they would give kFileNotFound. In the last row both names pass the text checks and
  // A.TEM is found, so the error comes from the rename itself.
  const Case cases[] = {
      {"MISSING", std::string(128, 'N'), err::kBadFileName},  // newName before oldName
      {"MISSING", "B*", err::kBadFileName},
      {"MISSING", "B?", err::kBadFileName},
      {std::string(128, 'O'), "B.DAT", err::kBadFileName},
      {"A.*", "B.DAT", err::kBadFileName},
      {"A.TEM", "B\0X"s, err::kBadFileName},
      {"MISSING", "B.DAT", err::kFileNotFound},
      {"", "B.DAT", err::kFileNotFound},
      {"SUB", "B.DAT", err::kFileNotFound},  // a directory is not a file
      {"NODIR/A.TEM", "B.DAT", err::kPathNotFound},
      {"A.TEM", "NODIR/B.DAT", err::kPathNotFound},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.oldName + " -> " + c.newName);
    EXPECT_EQ(errorOf([&] { renameFile(os, c.oldName, c.newName); }), c.error);
  }
  EXPECT_EQ(readFile("A.TEM"), "a");
  EXPECT_TRUE(exists("SUB"));
}

TEST_F(FilesTest, RenameRefusalsGiveTheirNumbers) {
  writeFile("A.TEM", "a");
  // The system's code on the left is given to the rename, the run error on the right must come
  // out. EACCES and EPERM mean an existing file here, while a removal refused with EACCES gives
  // kAccessDenied.
  const std::pair<int, int> cases[] = {
      {EACCES, err::kFileExists}, {EPERM, err::kFileExists},     {EXDEV, err::kRenameAcrossDrives},
      {EIO, err::kMediaError},    {EROFS, err::kWriteProtected}, {EOVERFLOW, err::kFileSystem},
  };
  for (const auto& [errnoValue, error] : cases) {
    SCOPED_TRACE(errnoValue);
    // Set again in every round, since the count runs from this call.
    os.failOperation(2, errnoValue);  // the look at oldName, then the rename
    EXPECT_EQ(errorOf([&] { renameFile(os, "A.TEM", "B.DAT"); }), error);
    EXPECT_EQ(readFile("A.TEM"), "a");
  }
}

TEST_F(FilesTest, ReplaceSwapsTheFileInOneStepAfterTheChecksOfADelete) {
  writeFile("KV9LOGON.TEM", "new");
  writeFile("KV9LOGON.DAT", "old");
  replaceFile(os, "KV9LOGON.TEM", "KV9LOGON.DAT");
  EXPECT_FALSE(exists("KV9LOGON.TEM"));
  EXPECT_EQ(readFile("KV9LOGON.DAT"), "new");
  // A removal followed by a rename would leave the same files behind, so only the log can tell the
  // two apart.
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
  // NODIR in the new name fails at the look, before anything is replaced. The empty new name is a
  // bad name here, where a rename gives an empty old name kFileNotFound.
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
    // Checked after every case, so a refused replace that still moved something shows up in its
    // own round and does not upset the next one.
    EXPECT_EQ(readFile("KV9LOGON.TEM"), "newer");
    EXPECT_EQ(readFile("KV9LOGON.DAT"), "new");
    EXPECT_EQ(readFile("RO.DAT"), "read-only");
  }
  os.failOperation(3, EACCES);  // the looks at both names, then the replace
  EXPECT_EQ(errorOf([&] { replaceFile(os, "KV9LOGON.TEM", "KV9LOGON.DAT"); }), err::kAccessDenied);
  EXPECT_EQ(readFile("KV9LOGON.DAT"), "new");
}

TEST_F(FilesTest, TwoNamesOfOneFileAreToldFromALinkAndFromACopy) {
  writeFile("KV9LOGON.DAT", "quotes");
  writeFile("COPY", "quotes");
  // A hard link is a second entry for the same inode; the symbolic link on the next line gets an
  // inode of its own.
  ASSERT_EQ(::link("KV9LOGON.DAT", "SECOND"), 0);
  ASSERT_EQ(::symlink("KV9LOGON.DAT", "LINK"), 0);
  EXPECT_TRUE(namesOneFile(os, "KV9LOGON.DAT", "SECOND"));
  EXPECT_FALSE(namesOneFile(os, "KV9LOGON.DAT", "LINK")) << "dropping a link's target loses it";
  // Equal contents do not count, only device and inode.
  EXPECT_FALSE(namesOneFile(os, "KV9LOGON.DAT", "COPY"));
  EXPECT_FALSE(namesOneFile(os, "KV9LOGON.DAT", "MISSING"));
}

TEST_F(FilesTest, AFileIsStillTheSameUntilItIsWrittenOrReplaced) {
  writeFile("KV9LOGON.DAT", "quotes\r\n");
  FileInfo was;
  ASSERT_EQ(os.fileInfoAt("KV9LOGON.DAT", was), 0);
  EXPECT_TRUE(stillSameFile(os, "KV9LOGON.DAT", was));
  ASSERT_EQ(::symlink("KV9LOGON.DAT", "LINK"), 0);
  EXPECT_TRUE(stillSameFile(os, "LINK", was)) << "the file a link reaches";

  // The same 8 bytes as the first file, so neither size nor contents could reveal the swap.
  writeFile("OTHER", "quotes\r\n");
  ASSERT_EQ(::rename("OTHER", "KV9LOGON.DAT"), 0);
  EXPECT_FALSE(stillSameFile(os, "KV9LOGON.DAT", was)) << "replaced, as sed -i does";
  // Read afresh, because `was` still describes the file just replaced and every later comparison
  // would be false for that reason alone.
  ASSERT_EQ(os.fileInfoAt("KV9LOGON.DAT", was), 0);
  // From 8 bytes to 3: the size differs even if the clock has not moved on between the two
  // changes.
  ASSERT_EQ(::truncate("KV9LOGON.DAT", 3), 0);
  EXPECT_FALSE(stillSameFile(os, "KV9LOGON.DAT", was)) << "cut short";
  fs::remove("KV9LOGON.DAT");
  // A missing file is answered with false and raises nothing.
  EXPECT_FALSE(stillSameFile(os, "KV9LOGON.DAT", was)) << "gone";
}

TEST_F(FilesTest, SyncsDirectories) {
  syncDirectory(os, "");
  syncDirectory(os, ".");
  fs::create_directory("SUB");
  syncDirectory(os, "SUB");
  // One call each for the empty text, "." and SUB, so the empty text did reach the disk as the
  // current directory.
  EXPECT_EQ(operations("syncDirectory"), 3U);
  EXPECT_EQ(errorOf([&] { syncDirectory(os, "NODIR"); }), err::kFileNotFound);
  // A missing directory further up is the path error; a missing last part, as in the line before,
  // is the file error.
  EXPECT_EQ(errorOf([&] { syncDirectory(os, "NODIR/SUB"); }), err::kPathNotFound);
  os.failOperation(1, EIO);
  EXPECT_EQ(errorOf([&] { syncDirectory(os, "."); }), err::kMediaError);
}

TEST_F(FilesTest, ALeftoverGoesUnlessARunAtWorkHoldsIt) {
  struct Case {
    const char* what;
    mode_t mode;  // of the leftover, when it is a file
    bool locked;  // another open of it holds its lock
    Leftover found;
  };
  // Mode 0444 does not protect a leftover, since a removal needs rights on the directory and not
  // on the file. The last two rows are both locked and differ only in the mode: 0600 & 077 is 0
  // and the lock counts, 0644 & 077 is 044 and it does not.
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
    // Opened in every case, locked only in some, which shows that an open alone does not hold a
    // leftover. A flock belongs to the open it was made through, so it also keeps out a second
    // open in the same process.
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
  // One link leads to a file and the other to nothing; neither matters, as the name is removed
  // without following it.
  for (const char* target : {"TARGET", "NOWHERE"}) {
    ASSERT_EQ(::symlink(target, "W.TEM"), 0);
    EXPECT_EQ(removeLeftover(os, "W.TEM", refusal), Leftover::Removed);
    EXPECT_FALSE(fs::is_symlink("W.TEM"));
  }
  EXPECT_EQ(readFile("TARGET"), "kept");
  EXPECT_EQ(removeLeftover(os, "W.TEM", refusal), Leftover::None);
  fs::create_directory("W.TEM");
  EXPECT_EQ(errorOf([&] { (void)removeLeftover(os, "W.TEM", refusal); }), err::kAccessDenied);
  // Set before the removal was tried, so it can be read although the call raised.
  EXPECT_TRUE(refusal.directory);
  fs::remove("W.TEM");

  // A refused removal says whose the file is and whether the sticky rule
  // refused it.
  for (const int denial : {EPERM, EACCES}) {
    SCOPED_TRACE(denial);
    writeFile("W.TEM", "left");
    // Cleared, so that values left by the directory case or by the round before cannot pass for
    // new ones.
    refusal = {};
    // The look at the name, the lock, the looks at the file, the removal.
    os.failOperation(5, denial);
    EXPECT_EQ(errorOf([&] { (void)removeLeftover(os, "W.TEM", refusal); }), err::kAccessDenied);
    // The removal is last but one because the close of the locked descriptor follows it, even when
    // it fails.
    EXPECT_EQ(os.operationLog[os.operationLog.size() - 2], "remove");
    // This process made the file, so its effective user owns it.
    EXPECT_EQ(refusal.owner, ::geteuid());
    // Linux answers EPERM when a sticky directory forbids the removal and EACCES when the
    // directory's permissions do.
    EXPECT_EQ(refusal.sticky, denial == EPERM);
    EXPECT_TRUE(exists("W.TEM"));
  }
}

TEST_F(FilesTest, AnOpenFileIsReplacedOnlyWhenNothingHasChangedOrHoldsIt) {
  struct Case {
    const char* what;
    Replaced outcome;
  };
  // The expected outcome also chooses, in the switch below, what is done to the files before the
  // replace.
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
    // Taken before any tampering, so it describes the real work file in every case.
    ASSERT_EQ(os.fileInfoAt("W.TEM", work), 0);
    ChannelTable table(os);
    // The open sets the baseline, so each change must come after it to be noticed.
    openInput(table, 1, "Q.DAT");
    int writer = -1;
    switch (c.outcome) {
      case Replaced::Done: break;
      case Replaced::Changed: {
        // The stream is a temporary and closes at the end of this statement. Were it still open,
        // the outcome would be OpenElsewhere; as it is, only the growth from 5 to 11 bytes is left
        // to find.
        std::ofstream("Q.DAT", std::ios::app | std::ios::binary) << "more\r\n";
        break;
      }
      // Stays open across the replace, unlike the stream above, and changes nothing in the file.
      case Replaced::OpenElsewhere: writer = ::open("Q.DAT", O_WRONLY | O_CLOEXEC); break;
      case Replaced::WorkFileGone:
        writeFile("OTHER", "other\r\n");
        // Puts another inode under the work file's name, so the name exists but no longer fits
        // `work`.
        ASSERT_EQ(::rename("OTHER", "W.TEM"), 0);
        break;
    }
    // A reader is no writer.
    const int reader = ::open("Q.DAT", O_RDONLY | O_CLOEXEC);
    EXPECT_EQ(replaceOpenFile(table, 1, "Q.DAT", "W.TEM", work), c.outcome);
    ::close(reader);
    // The close lets go of the lease before anything here opens the file.
    closeAll(table);
    if (writer >= 0) ::close(writer);
    // The work file's name is used up by a replace that succeeds; in the other cases something
    // must still stand under it.
    EXPECT_EQ(exists("W.TEM"), c.outcome != Replaced::Done);
    EXPECT_EQ(readFile("Q.DAT") == "new\r\n", c.outcome == Replaced::Done);
  }
}

TEST_F(FilesTest, AHeldDirectoryIsOpenedFirstAndFlushedLater) {
  {
    // In a block of its own, so that the descriptor is closed before the counts below.
    const HeldDirectory here(os, "");
    here.flush();
    os.failOperation(1, EIO);
    EXPECT_EQ(errorOf([&] { here.flush(); }), err::kMediaError);
  }
  // Two flushes but one open: a flush uses the held descriptor and does not open the directory
  // again.
  EXPECT_EQ(operations("openDirectory"), 1U);
  EXPECT_EQ(operations("close"), 1U);
  // The constructor itself raises, so a caller learns of the refusal before it has an object to
  // flush.
  EXPECT_EQ(errorOf([&] { const HeldDirectory missing(os, "NODIR"); }), err::kFileNotFound);
  for (const int refusal : {EACCES, EMFILE}) {
    os.failOperation(1, refusal);
    EXPECT_EQ(errorOf([&] { const HeldDirectory refused(os, "."); }),
              refusal == EACCES ? err::kAccessDenied : err::kTooManyFiles);
  }
}

}  // namespace
}  // namespace rt
