#include "runtime/lines.h"

#include <gtest/gtest.h>
#include <cstdlib>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "runtime/test_platform.h"
#include "runtime/test_support.h"

namespace rt {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using testing::errorOf;

const std::string kZ = "\x1a";

std::string x(std::size_t n) {
  std::string run(n, 'x');
  return run;
}

// Each test runs in a fresh temporary directory of its own.
class LinesTest : public testing::InTempDir {
 protected:
  void TearDown() override {
    errorOf([&] { closeAll(table); });
    InTempDir::TearDown();
  }

  static void put(const std::string& name, const std::string& bytes) {
    testing::writeFile(name, bytes);
  }
  static std::string get(const std::string& name) { return testing::readFile(name); }

  static bool exists(const std::string& name) { return fs::exists(fs::symlink_status(name)); }

  // The lines of a file as readLine returns them. Before every read atEnd
  // must say whether a line follows; at the end readLine keeps failing with
  // 62 and atEnd stays true.
  std::vector<Text> linesOf(const std::string& bytes) {
    put("IN.TXT", bytes);
    openInput(table, 1, "IN.TXT", 128);
    std::vector<Text> lines;
    for (std::size_t guard = 0; guard <= bytes.size(); ++guard) {
      const std::int16_t end = atEnd(table, 1);
      Text line;
      const int error = errorOf([&] { line = readLine(table, 1); });
      if (error != 0) {
        EXPECT_EQ(error, err::kInputPastEnd);
        EXPECT_EQ(end, -1) << "atEnd false, but no line followed";
        break;
      }
      EXPECT_EQ(end, 0) << "atEnd true before line " << lines.size() + 1;
      lines.push_back(line);
    }
    EXPECT_EQ(errorOf([&] { readLine(table, 1); }), err::kInputPastEnd);
    EXPECT_EQ(atEnd(table, 1), -1);
    closeChannel(table, 1);
    return lines;
  }

  [[nodiscard]] std::size_t operations(const std::string& name) const {
    return static_cast<std::size_t>(
        std::count(os.operationLog.begin(), os.operationLog.end(), name));
  }

  TestPlatform os;
  ChannelTable table{os};

 private:
};

struct LineCase {
  const char* what;
  std::string bytes;
  std::vector<Text> lines;
};

TEST_F(LinesTest, ReadsLinesByTheLineEndRules) {
  const std::vector<LineCase> cases = {
      {"no line end", "abc", {"abc"}},
      {"CR LF", "abc\r\n", {"abc"}},
      {"empty file", "", {}},
      {"Ctrl-Z first", kZ + "abc\r\n", {}},
      {"Ctrl-Z ends the data", "ab" + kZ + "cd\r\n", {"ab"}},
      {"LF alone is a byte", "abc\ndef\r\n", {"abc\ndef"}},
      {"CR after LF is a byte", "abc\n\rdef\r\n", {"abc\n\rdef"}},
      {"CR after a collected CR ends", "\n\r\r\nq", {"\n\r", "q"}},
      {"LF at line start", "\nabc\r\n", {"\nabc"}},
      {"all LFs after CR skipped", "abc\r\n\n\ndef", {"abc", "def"}},
      {"LFs after CR up to Ctrl-Z", "abc\r\n\n" + kZ + "x", {"abc"}},
      {"CR without LF", "abc\rdef\r", {"abc", "def"}},
      {"empty lines", "\r\n\r\n", {"", ""}},
      {"NUL and TAB", "a\0b\tc\r\n"s, {"a\0b\tc"s}},
      {"300 bytes", x(300) + "\r\n", {x(255), x(45)}},
      {"255 bytes then CR LF", x(255) + "\r\nq", {x(255), "", "q"}},
      {"254 bytes", x(254) + "\r\n", {x(254)}},
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(linesOf(c.bytes), c.lines);
  }
}

// What a line cut at 255 bytes takes along after its 255th byte.
TEST_F(LinesTest, ConsumesAfterTheByteThatFillsTheLine) {
  const std::string sp = x(254) + " ";
  const std::string tab = x(254) + "\t";
  const std::string quote = x(254) + "\"";
  const std::string cr = x(253) + "\n\r";
  const std::string lf = x(254) + "\n";
  const std::vector<LineCase> cases = {
      // Space, TAB or double quote.
      {"spaces and a comma", sp + "  ,yy\r\n", {sp, "yy"}},
      {"one comma only", tab + " \t,,z", {tab, ",z"}},
      {"blanks then CR LFs", quote + " \t\r\n\n\nq", {quote, "q"}},
      {"blanks then LF CR LF", sp + " \n\r\n\nq", {sp, "q"}},
      {"blanks then LFs", sp + "\n\n\nq", {sp, "q"}},
      {"LF then other byte", sp + "\nq", {sp, "q"}},
      {"LF then Ctrl-Z", sp + "\n" + kZ, {sp}},
      {"blanks then other", sp + "  q", {sp, "q"}},
      {"blanks then Ctrl-Z", sp + "  " + kZ + ",q", {sp}},
      {"blanks to the end", sp + " \t ", {sp}},
      {"two quotes", quote + "\"q", {quote, "\"q"}},
      // CR, collected after an LF.
      {"CR then LFs", cr + "\n\nq", {cr, "q"}},
      {"CR then CR", cr + "\r\nq", {cr, "", "q"}},
      {"CR then space", cr + " q", {cr, " q"}},
      // LF.
      {"LF then CR LFs", lf + "\r\n\nq", {lf, "q"}},
      {"LF then LFs", lf + "\n\n\nq", {lf, "q"}},
      {"LF then other", lf + "q", {lf, "q"}},
      {"LF then space", lf + " q", {lf, " q"}},
      // Any other byte.
      {"comma", x(254) + ",,q", {x(254) + ",", ",q"}},
      {"letter then LF", x(255) + "\n\nq", {x(255), "\n\nq"}},
      {"letter then space", x(255) + " q", {x(255), " q"}},
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(linesOf(c.bytes), c.lines);
  }
}

// Every place of a line end around the first block boundary, and a field
// separator read after the 255th byte across the second one.
TEST_F(LinesTest, LinesSpanReadAheadBlocks) {
  for (std::size_t pad = 120; pad <= 130; ++pad) {
    SCOPED_TRACE(pad);
    EXPECT_EQ(linesOf(x(pad) + "\r\n\nab\r"), (std::vector<Text>{x(pad), "ab"}));
    EXPECT_EQ(linesOf(std::string(pad, '\n') + "\r\r"),
              (std::vector<Text>{std::string(pad, '\n') + "\r"}));
  }
  const std::string sp = x(254) + " ";
  EXPECT_EQ(linesOf(sp + " ,q"), (std::vector<Text>{sp, "q"}));  // the comma is byte 257
  EXPECT_EQ(linesOf(x(200) + "\r\n" + x(100)), (std::vector<Text>{x(200), x(100)}));
}

TEST_F(LinesTest, ReadsEachBlockOnceAndNoMoreAtTheEnd) {
  // 128 records of 81 bytes: exactly 81 blocks.
  std::string bytes;
  for (int i = 0; i < 128; ++i) bytes += std::string(79, static_cast<char>('A' + i % 26)) + "\r\n";
  put("IN.TXT", bytes);
  openInput(table, 1, "IN.TXT", 128);
  int lines = 0;
  do {
    EXPECT_EQ(readLine(table, 1), std::string(79, static_cast<char>('A' + lines % 26)));
    ++lines;
  } while (atEnd(table, 1) == 0);
  EXPECT_EQ(lines, 128);
  EXPECT_EQ(operations("read"), 81U);
  EXPECT_EQ(errorOf([&] { readLine(table, 1); }), err::kInputPastEnd);
  EXPECT_EQ(operations("read"), 81U);
}

TEST_F(LinesTest, FileThatShrankEndsWhereTheReadFindsNothing) {
  put("IN.TXT", x(300));
  openInput(table, 1, "IN.TXT", 128);
  fs::resize_file("IN.TXT", 100);
  EXPECT_EQ(readLine(table, 1), x(128));  // the block read at the open
  EXPECT_EQ(atEnd(table, 1), -1);
  EXPECT_EQ(errorOf([&] { readLine(table, 1); }), err::kInputPastEnd);
}

TEST_F(LinesTest, ReadFailureLosesTheLineAndTheChannelGoesOn) {
  put("IN.TXT", x(200) + "\r\nok\r\n");
  openInput(table, 1, "IN.TXT", 128);
  os.failOperation(1, EIO);
  EXPECT_EQ(errorOf([&] { readLine(table, 1); }), err::kMediaError);
  EXPECT_EQ(readLine(table, 1), x(72));
  EXPECT_EQ(readLine(table, 1), "ok");
  EXPECT_EQ(atEnd(table, 1), -1);
}

TEST_F(LinesTest, ChannelAndModeErrors) {
  put("F.DAT", "abc\r\n");
  EXPECT_EQ(errorOf([&] { readLine(table, 7); }), err::kBadChannel);
  EXPECT_EQ(errorOf([&] { atEnd(table, 7); }), err::kBadChannel);
  EXPECT_EQ(errorOf([&] { writeLine(table, 7, "a"); }), err::kBadChannel);
  EXPECT_EQ(errorOf([&] { syncChannel(table, 7); }), err::kBadChannel);

  struct ModeCase {
    const char* mode;
    int read, end, write;
  };
  const ModeCase cases[] = {
      {"I", 0, 0, err::kBadFileMode},
      {"O", err::kBadFileMode, err::kBadFileMode, 0},
      {"A", err::kBadFileMode, err::kBadFileMode, 0},
      {"B", err::kBadFileMode, err::kBadFileMode, err::kBadFileMode},
      {"R", err::kBadFileMode, 0, err::kBadFileMode},
  };
  for (const ModeCase& c : cases) {
    SCOPED_TRACE(c.mode);
    put("F.DAT", "abc\r\n");
    openChannel(table, 1, "F.DAT", c.mode, 81);
    EXPECT_EQ(errorOf([&] { atEnd(table, 1); }), c.end);
    EXPECT_EQ(errorOf([&] { readLine(table, 1); }), c.read);
    EXPECT_EQ(errorOf([&] { writeLine(table, 1, "z"); }), c.write);
    closeChannel(table, 1);
  }
}

TEST_F(LinesTest, AtEndOnRecordChannelFollowsTheLastRecord) {
  put("R.DAT", x(81) + x(40));
  openRecordFile(table, 1, "R.DAT", 81);
  EXPECT_EQ(atEnd(table, 1), -1);  // no record read yet
  getRecord(table, 1, 1);
  EXPECT_EQ(atEnd(table, 1), 0);
  getRecord(table, 1, 2);
  EXPECT_EQ(atEnd(table, 1), -1);
}

TEST_F(LinesTest, WriteLineWritesTextThenLineEndInTwoWrites) {
  put("OUT.TXT", "old contents");
  openOutput(table, 2, "OUT.TXT", 128);
  writeLine(table, 2, std::string(79, 'q'));
  EXPECT_EQ(fs::file_size("OUT.TXT"), 81U);
  EXPECT_EQ(operations("write"), 2U);
  writeLine(table, 2, "");
  EXPECT_EQ(fs::file_size("OUT.TXT"), 83U);
  writeLine(table, 2, "a\0\tb"s + kZ);
  closeChannel(table, 2);
  EXPECT_EQ(get("OUT.TXT"), std::string(79, 'q') + "\r\n\r\na\0\tb"s + kZ + "\r\n");
}

TEST_F(LinesTest, ClosingAnEmptyOutputLeavesAnEmptyFile) {
  put("OUT.TXT", "old contents");
  openOutput(table, 2, "OUT.TXT", 128);
  closeChannel(table, 2);
  EXPECT_EQ(get("OUT.TXT"), "");
}

TEST_F(LinesTest, AppendWritesAtTheMarkAndCloseKeepsWhatWasWritten) {
  put("LOG.TXT", "old\r\n" + kZ + "stale tail that is longer");
  openChannel(table, 3, "LOG.TXT", "A", 0);
  writeLine(table, 3, "new");
  closeChannel(table, 3);
  EXPECT_EQ(get("LOG.TXT"), "old\r\nnew\r\n");
}

TEST_F(LinesTest, ShortWriteFailsWith61AndLeavesTheChannelOpen) {
  openOutput(table, 2, "OUT.TXT", 128);
  os.shortWrite(1, 3);
  EXPECT_EQ(errorOf([&] { writeLine(table, 2, "abcdef"); }), err::kDiskFull);
  EXPECT_EQ(get("OUT.TXT"), "abc");  // no line end after a short text
  os.shortWrite(2, 1);
  EXPECT_EQ(errorOf([&] { writeLine(table, 2, "gh"); }), err::kDiskFull);
  EXPECT_EQ(get("OUT.TXT"), "abcgh\r");
  writeLine(table, 2, "ij");
  EXPECT_EQ(get("OUT.TXT"), "abcgh\rij\r\n");

  // A short write on an Append channel: the close keeps what was stored.
  closeChannel(table, 2);
  put("LOG.TXT", "0123456789");
  openChannel(table, 3, "LOG.TXT", "A", 0);
  os.shortWrite(1, 2);
  EXPECT_EQ(errorOf([&] { writeLine(table, 3, "abcd"); }), err::kDiskFull);
  closeChannel(table, 3);
  EXPECT_EQ(get("LOG.TXT"), "0123456789ab");
}

TEST_F(LinesTest, WriteRefusalIsMappedByTheTable) {
  openOutput(table, 2, "OUT.TXT", 128);
  os.failOperation(1, EIO);
  EXPECT_EQ(errorOf([&] { writeLine(table, 2, "abc"); }), err::kMediaError);
  os.failOperation(2, EROFS);
  EXPECT_EQ(errorOf([&] { writeLine(table, 2, "abc"); }), err::kWriteProtected);
  EXPECT_EQ(get("OUT.TXT"), "abc");
}

TEST_F(LinesTest, SyncsChannelsAndDirectories) {
  openOutput(table, 2, "OUT.TXT", 128);
  writeLine(table, 2, "abc");
  syncChannel(table, 2);
  os.failOperation(1, EIO);
  EXPECT_EQ(errorOf([&] { syncChannel(table, 2); }), err::kMediaError);
  syncDirectory(os, "");
  syncDirectory(os, ".");
  EXPECT_EQ(errorOf([&] { syncDirectory(os, "NODIR"); }), err::kFileNotFound);
  EXPECT_EQ(errorOf([&] { syncDirectory(os, "NODIR/SUB"); }), err::kPathNotFound);
}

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

TEST_F(LinesTest, DeletesOneFileByName) {
  put("KV9LOGON.DAT", "x");
  deleteFile(os, "KV9LOGON.DAT");
  EXPECT_FALSE(exists("KV9LOGON.DAT"));
  EXPECT_EQ(operations("listDirectory"), 0U);
  EXPECT_EQ(errorOf([&] { deleteFile(os, "KV9LOGON.DAT"); }), err::kFileNotFound);
  EXPECT_EQ(errorOf([&] { deleteFile(os, "NODIR/KV9LOGON.DAT"); }), err::kPathNotFound);
  EXPECT_EQ(errorOf([&] { deleteFile(os, ""); }), err::kIllegalCall);

  put("LOWER.DAT", "x");
  EXPECT_EQ(errorOf([&] { deleteFile(os, "lower.dat"); }), err::kFileNotFound);
  EXPECT_TRUE(exists("LOWER.DAT"));

  // A directory and a hidden file are left aside, even by their own name.
  fs::create_directory("SUB");
  put(".HIDDEN", "x");
  EXPECT_EQ(errorOf([&] { deleteFile(os, "SUB"); }), err::kFileNotFound);
  EXPECT_EQ(errorOf([&] { deleteFile(os, ".HIDDEN"); }), err::kFileNotFound);
  EXPECT_TRUE(exists("SUB"));
  EXPECT_TRUE(exists(".HIDDEN"));

  // A NUL would cut the name short.
  EXPECT_EQ(errorOf([&] { deleteFile(os, "LOWER.DAT\0X"s); }), err::kBadFileName);

  // Only the first 256 characters count.
  const std::string longName = "SUB/" + std::string(252, 'L');
  put(longName, "x");
  deleteFile(os, longName + "IGNORED");
  EXPECT_FALSE(exists(longName));
}

TEST_F(LinesTest, DeletesEveryFileTheWildcardsMatch) {
  for (const char* name : {"A.DAT", "B.DAT", "AB.DAT", "C.TXT", "NOEXT", ".H.DAT"}) put(name, "x");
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
  EXPECT_EQ(errorOf([&] { deleteFile(os, "*"); }), err::kFileNotFound);
}

TEST_F(LinesTest, DeletesInTheNamedDirectory) {
  fs::create_directories("SUB/INNER");
  for (const char* name : {"SUB/A.DAT", "SUB/B.TXT", "SUB/.H", "SUB/INNER/C.DAT", "A.DAT"}) {
    put(name, "x");
  }
  deleteFile(os, "SUB/*.DAT");
  EXPECT_FALSE(exists("SUB/A.DAT"));
  EXPECT_TRUE(exists("A.DAT"));
  EXPECT_TRUE(exists("SUB/INNER/C.DAT"));

  deleteFile(os, "SUB/");  // every file of the directory
  EXPECT_FALSE(exists("SUB/B.TXT"));
  EXPECT_TRUE(exists("SUB/.H"));
  EXPECT_TRUE(exists("SUB/INNER/C.DAT"));
  EXPECT_EQ(errorOf([&] { deleteFile(os, "SUB/"); }), err::kFileNotFound);
  EXPECT_EQ(errorOf([&] { deleteFile(os, "NODIR/*.*"); }), err::kPathNotFound);
}

TEST_F(LinesTest, FirstFileThatCannotBeDeletedEndsTheDeletion) {
  for (const char* name : {"A.DAT", "B.DAT", "C.DAT"}) put(name, "x");
  os.failOperation(3, EACCES);  // listing, A, then B
  EXPECT_EQ(errorOf([&] { deleteFile(os, "*.DAT"); }), err::kAccessDenied);
  EXPECT_FALSE(exists("A.DAT"));
  EXPECT_TRUE(exists("B.DAT"));
  EXPECT_TRUE(exists("C.DAT"));

  os.failOperation(1, EIO);
  EXPECT_EQ(errorOf([&] { deleteFile(os, "*.DAT"); }), err::kMediaError);
  EXPECT_TRUE(exists("B.DAT"));
}

TEST_F(LinesTest, RenamesAndMovesFiles) {
  put("KV9LOGON.TEM", "new");
  renameFile(os, "KV9LOGON.TEM", "KV9LOGON.DAT");
  EXPECT_FALSE(exists("KV9LOGON.TEM"));
  EXPECT_EQ(get("KV9LOGON.DAT"), "new");

  put(".HIDDEN", "h");
  renameFile(os, ".HIDDEN", "SHOWN");
  EXPECT_EQ(get("SHOWN"), "h");

  fs::create_directory("SUB");
  renameFile(os, "SHOWN", "SUB/SHOWN");
  EXPECT_EQ(get("SUB/SHOWN"), "h");

  const std::string longest(127, 'N');
  renameFile(os, "SUB/SHOWN", longest);
  EXPECT_EQ(get(longest), "h");
}

TEST_F(LinesTest, RenameOntoAnExistingFileChangesNeither) {
  put("KV9LOGON.TEM", "new");
  put("KV9LOGON.DAT", "old");
  EXPECT_EQ(errorOf([&] { renameFile(os, "KV9LOGON.TEM", "KV9LOGON.DAT"); }), err::kFileExists);
  EXPECT_EQ(get("KV9LOGON.TEM"), "new");
  EXPECT_EQ(get("KV9LOGON.DAT"), "old");
  fs::create_directory("SUB");
  EXPECT_EQ(errorOf([&] { renameFile(os, "KV9LOGON.TEM", "SUB"); }), err::kFileExists);
  EXPECT_EQ(get("KV9LOGON.TEM"), "new");
}

TEST_F(LinesTest, RenameChecksNamesBeforeTheFile) {
  put("A.TEM", "a");
  fs::create_directory("SUB");
  struct Case {
    std::string oldName, newName;
    int error;
  };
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
  EXPECT_EQ(get("A.TEM"), "a");
  EXPECT_TRUE(exists("SUB"));
}

TEST_F(LinesTest, RenameRefusalsGiveTheirNumbers) {
  put("A.TEM", "a");
  const std::pair<int, int> cases[] = {
      {EACCES, err::kFileExists}, {EPERM, err::kFileExists},     {EXDEV, err::kRenameAcrossDrives},
      {EIO, err::kMediaError},    {EROFS, err::kWriteProtected}, {EINVAL, err::kFileSystem},
  };
  for (const auto& [errnoValue, error] : cases) {
    SCOPED_TRACE(errnoValue);
    os.failOperation(2, errnoValue);  // the look at oldName, then the rename
    EXPECT_EQ(errorOf([&] { renameFile(os, "A.TEM", "B.DAT"); }), error);
    EXPECT_EQ(get("A.TEM"), "a");
  }
}

}  // namespace
}  // namespace rt
