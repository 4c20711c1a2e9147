/*
 * Checks deletion, renaming and wildcard matching on real files, with a test platform between the
 * code and the system. The platform can refuse a chosen operation, counted from the moment the
 * refusal is set, so a test that uses this depends on the exact sequence of calls in deleteFile or
 * renameFile; an added or dropped platform call there shifts the count. After a refusal the tests
 * also look at the files themselves, to see that what should be untouched is.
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
  // The log belongs to the fixture, and GoogleTest makes a new one for each test, so the count
  // starts at zero.
  [[nodiscard]] std::size_t operations(const std::string& name) const {
    return static_cast<std::size_t>(
        std::count(os.operationLog.begin(), os.operationLog.end(), name));
  }

  TestPlatform os;
};

// Needs no fixture, as the matcher works on two strings and touches no file.
TEST(WildcardMatch, MatchesLikeTheDirectorySearch) {
  struct Case {
    const char* pattern;
    const char* name;
    bool matches;
  };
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
  // A name without wildcards goes straight to the file; the directory is not listed.
  EXPECT_EQ(operations("listDirectory"), 0U);
  EXPECT_EQ(errorOf([&] { deleteFile(os, "KV9LOGON.DAT"); }), err::kFileNotFound);
  EXPECT_EQ(errorOf([&] { deleteFile(os, "NODIR/KV9LOGON.DAT"); }), err::kPathNotFound);
  EXPECT_EQ(errorOf([&] { deleteFile(os, ""); }), err::kIllegalCall);

  writeFile("LOWER.DAT", "x");
  EXPECT_EQ(errorOf([&] { deleteFile(os, "lower.dat"); }), err::kFileNotFound);
  EXPECT_TRUE(exists("LOWER.DAT"));

  // A directory and a hidden file are left aside, even by their own name.
  fs::create_directory("SUB");
  writeFile(".HIDDEN", "x");
  EXPECT_EQ(errorOf([&] { deleteFile(os, "SUB"); }), err::kFileNotFound);
  EXPECT_EQ(errorOf([&] { deleteFile(os, ".HIDDEN"); }), err::kFileNotFound);
  EXPECT_TRUE(exists("SUB"));
  EXPECT_TRUE(exists(".HIDDEN"));

  // A NUL would cut the name short.
  EXPECT_EQ(errorOf([&] { deleteFile(os, "LOWER.DAT\0X"s); }), err::kBadFileName);

  // Only the first 256 characters count.
  const std::string longName = "SUB/" + std::string(252, 'L');
  writeFile(longName, "x");
  // SUB/ and 252 letters make exactly 256 bytes, so IGNORED is cut off whole. The 252 also stay
  // within the 255 bytes that Linux allows for one file name.
  deleteFile(os, longName + "IGNORED");
  EXPECT_FALSE(exists(longName));
}

TEST_F(FilesTest, DeletesEveryFileTheWildcardsMatch) {
  for (const char* name : {"A.DAT", "B.DAT", "AB.DAT", "C.TXT", "NOEXT", ".H.DAT"})
    writeFile(name, "x");
  // A directory whose name fits ?.DAT, so it survives only because directories are skipped.
  fs::create_directory("D.DAT");

  deleteFile(os, "?.DAT");
  EXPECT_FALSE(exists("A.DAT"));
  EXPECT_FALSE(exists("B.DAT"));
  EXPECT_TRUE(exists("AB.DAT"));

  EXPECT_EQ(errorOf([&] { deleteFile(os, "*.XYZ"); }), err::kFileNotFound);
  EXPECT_EQ(errorOf([&] { deleteFile(os, "D.*"); }), err::kFileNotFound);     // a directory only
  EXPECT_EQ(errorOf([&] { deleteFile(os, "*H.DAT"); }), err::kFileNotFound);  // hidden only

  deleteFile(os, "*.*");
  EXPECT_FALSE(exists("AB.DAT"));
  EXPECT_FALSE(exists("C.TXT"));
  EXPECT_FALSE(exists("NOEXT"));
  EXPECT_TRUE(exists(".H.DAT"));
  EXPECT_TRUE(exists("D.DAT"));
  // The hidden file and the directory are still there, yet neither counts as a match.
  EXPECT_EQ(errorOf([&] { deleteFile(os, "*"); }), err::kFileNotFound);
}

TEST_F(FilesTest, DeletesInTheNamedDirectory) {
  // INNER holds a .DAT file too, to show that a pattern does not descend into subdirectories.
  fs::create_directories("SUB/INNER");
  for (const char* name : {"SUB/A.DAT", "SUB/B.TXT", "SUB/.H", "SUB/INNER/C.DAT", "A.DAT"}) {
    writeFile(name, "x");
  }
  deleteFile(os, "SUB/*.DAT");
  EXPECT_FALSE(exists("SUB/A.DAT"));
  EXPECT_TRUE(exists("A.DAT"));
  EXPECT_TRUE(exists("SUB/INNER/C.DAT"));

  deleteFile(os, "SUB/");  // every file of the directory
  EXPECT_FALSE(exists("SUB/B.TXT"));
  EXPECT_TRUE(exists("SUB/.H"));
  EXPECT_TRUE(exists("SUB/INNER/C.DAT"));
  // SUB still holds .H and INNER, so this is the error for no match and not for an empty or
  // missing directory.
  EXPECT_EQ(errorOf([&] { deleteFile(os, "SUB/"); }), err::kFileNotFound);
  EXPECT_EQ(errorOf([&] { deleteFile(os, "NODIR/*.*"); }), err::kPathNotFound);
}

TEST_F(FilesTest, FirstFileThatCannotBeDeletedEndsTheDeletion) {
  for (const char* name : {"A.DAT", "B.DAT", "C.DAT"}) writeFile(name, "x");
  // Operation 1 lists, 2 to 4 look at the three files, 5 removes A.DAT and 6 is the refused
  // removal of B.DAT. The test relies on the listing giving A before B.
  os.failOperation(6, EACCES);  // the listing, a look at each, then A and B
  EXPECT_EQ(errorOf([&] { deleteFile(os, "*.DAT"); }), err::kAccessDenied);
  EXPECT_FALSE(exists("A.DAT"));
  EXPECT_TRUE(exists("B.DAT"));
  EXPECT_TRUE(exists("C.DAT"));

  // The count starts again here, so operation 1 is the listing and no file has been looked at yet.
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
  // The read-only name sorts between the other two, so deleting while still checking would lose
  // one of them whether the listing runs forwards or backwards.
  EXPECT_EQ(errorOf([&] { deleteFile(os, "*.DAT"); }), err::kAccessDenied);
  for (const char* name : {"A.DAT", "RO.DAT", "Z.DAT"}) EXPECT_TRUE(exists(name)) << name;

  // A link to it is the link's own file: deleting it leaves the target.
  ASSERT_EQ(::symlink("RO.DAT", "LINK"), 0);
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
  // Renaming accepts a hidden file by its name, while deleteFile leaves it aside.
  renameFile(os, ".HIDDEN", "SHOWN");
  EXPECT_EQ(readFile("SHOWN"), "h");

  fs::create_directory("SUB");
  renameFile(os, "SHOWN", "SUB/SHOWN");
  EXPECT_EQ(readFile("SUB/SHOWN"), "h");

  const std::string longest(127, 'N');
  // 127 bytes is the longest name accepted; the table of bad names below tries 128.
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
  // A directory takes up the name just as a file does.
  EXPECT_EQ(errorOf([&] { renameFile(os, "KV9LOGON.TEM", "SUB"); }), err::kFileExists);
  EXPECT_EQ(readFile("KV9LOGON.TEM"), "new");
}

TEST_F(FilesTest, WithoutANonReplacingRenameALinkThenARemovalStandIn) {
  // The platform now refuses renameNoReplace with a code that cannotRenameWithoutReplacing
  // accepts, which sends renameFile on to link and remove.
  os.noRenameNoReplace = true;
  writeFile("KV9LOGON.TEM", "new");
  renameFile(os, "KV9LOGON.TEM", "KV9LOGON.DAT");
  EXPECT_FALSE(exists("KV9LOGON.TEM"));
  EXPECT_EQ(readFile("KV9LOGON.DAT"), "new");

  // It never replaces either.
  writeFile("KV9LOGON.TEM", "newer");
  // The link is refused because the new name exists, and the removal of the old name is not
  // reached, so both files keep their contents.
  EXPECT_EQ(errorOf([&] { renameFile(os, "KV9LOGON.TEM", "KV9LOGON.DAT"); }), err::kFileExists);
  EXPECT_EQ(readFile("KV9LOGON.DAT"), "new");
  EXPECT_EQ(readFile("KV9LOGON.TEM"), "newer");

  // A file system without second names either: 51, and nothing changed.
  fs::remove("KV9LOGON.DAT");
  // The rename refused through noRenameNoReplace does not count as an operation, which makes the
  // link number 2. EPERM from a link gives kFileSystem, while the same code from a rename gives
  // kFileExists, because the kind of call takes part in the choice.
  os.failOperation(2, EPERM);  // the look at the old name, then the link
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
  // A missing old file paired with a bad new name must give the name's error, which proves that
  // names are checked first. The s suffix keeps the bytes after the NUL; a plain literal would
  // arrive as just B.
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
  // None of the refused calls may have moved the file that several cases name.
  EXPECT_EQ(readFile("A.TEM"), "a");
  EXPECT_TRUE(exists("SUB"));
}

TEST_F(FilesTest, RenameRefusalsGiveTheirNumbers) {
  writeFile("A.TEM", "a");
  const std::pair<int, int> cases[] = {
      {EACCES, err::kFileExists}, {EPERM, err::kFileExists},     {EXDEV, err::kRenameAcrossDrives},
      {EIO, err::kMediaError},    {EROFS, err::kWriteProtected}, {EOVERFLOW, err::kFileSystem},
  };
  for (const auto& [errnoValue, error] : cases) {
    SCOPED_TRACE(errnoValue);
    // Set anew on each turn, and the count restarts with it. Since a refused rename leaves A.TEM
    // in place, the next turn begins from the same state.
    os.failOperation(2, errnoValue);  // the look at oldName, then the rename
    EXPECT_EQ(errorOf([&] { renameFile(os, "A.TEM", "B.DAT"); }), error);
    EXPECT_EQ(readFile("A.TEM"), "a");
  }
}

}  // namespace
}  // namespace rt
