/*
 * Checks line reading, the end-of-data test and line writing on channels, using files in a
 * temporary directory. Many read tests share a helper that writes the bytes, opens them as channel
 * 1 and asks for the end before each read, so the two answers must agree. Write tests compare the
 * file's bytes afterwards. The platform under the channel table logs operations and can make a
 * chosen coming one fail or fall short, which lets tests count reads and provoke disk errors.
 * Several sizes sit around the 128-byte read-ahead block, the first of which is read at the open.
 */
#include "runtime/lines.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/testing/line_rule_cases.h"
#include "runtime/testing/test_platform.h"
#include "runtime/testing/test_support.h"

namespace rt {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using test::errorOf;
using test::readFile;
using test::writeFile;

// Kept as a string of its own so that it can be joined with +: written inside a literal, the hex
// escape would also swallow following letters such as "ef".
const std::string kZ = "\x1a";

std::string x(std::size_t n) {
  std::string run(n, 'x');
  return run;
}

// The fixture is built anew for each test, so channel numbers are free and the operation log
// starts empty.
class LinesTest : public test::InTempDir {
 protected:
  void TearDown() override {
    // Channels a test left open are closed before the base class tears down; errorOf takes up an
    // error from the close, so that the base teardown still runs.
    errorOf([&] { closeAll(table); });
    InTempDir::TearDown();
  }

  // The lines of a file as readLine returns them. Before every read atEnd
  // must say whether a line follows; at the end readLine keeps failing with
  // 62 and atEnd stays true.
  std::vector<std::string> linesOf(const std::string& bytes) {
    writeFile("IN.TXT", bytes);
    openInput(table, 1, "IN.TXT");
    std::vector<std::string> lines;
    // Each successful read consumes at least one byte, so n bytes give at most n lines and the
    // extra pass meets the end. The bound stops a reader that makes no progress from looping
    // forever.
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
    // A second failing read shows that the end is stable: a Ctrl-Z stays unread and stops this
    // read as well.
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
  // Constructed from os, so it must stay declared after it.
  ChannelTable table{os};
};

// The shared table, which the end-to-end tests also run through quoteprep.
TEST_F(LinesTest, ReadsLinesByTheLineRules) {
  for (const test::LineRuleCase& c : test::lineRuleCases()) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(linesOf(c.bytes), c.lines);
  }
}

// What each read consumed, line end and cut included, adds up to where the
// data ends; only the spaces, TABs and comma a 255-byte cut eats count as
// taken.
TEST_F(LinesTest, CountsWhatEachLineConsumed) {
  struct Case {
    const char* what;
    std::string bytes;
    std::vector<std::uint64_t> consumed;
    std::vector<std::size_t> took;
  };
  // In the first case "ab", the CR and three LFs make 6. In the fifth, the 255th byte is the first
  // of four spaces; the other three and the comma are taken after the cut, giving 255 + 4 = 259,
  // and "kept" with CR LF is 6. In the last, the cut falls on the LF, so the CR behind it is a
  // line end and not a collected byte: 255 + 2 = 257.
  const Case cases[] = {
      {"CR LF and LFs after it", "ab\r\n\n\ncd", {6, 2}, {0, 0}},
      {"CR after a collected LF is a byte", "a\n\rb\r\n", {6}, {0}},
      {"Ctrl-Z not consumed", "ab\r\ncd" + kZ + "ef", {4, 2}, {0, 0}},
      {"255 ordinary, then CR LF: nothing consumed", x(255) + "\r\nq", {255, 2, 1}, {0, 0, 0}},
      {"255 ending in a space eats the spaces and a comma",
       x(254) + "    ,kept\r\n",
       {259, 6},
       {4, 0}},
      {"255 ending in a TAB then CR LF", x(254) + "\t \r\nq", {258, 1}, {1, 0}},
      {"255 ending in LF then CR LF", x(254) + "\n\r\nq", {257, 1}, {0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writeFile("IN.TXT", c.bytes);
    openInput(table, 1, "IN.TXT");
    std::vector<std::uint64_t> consumed;
    std::vector<std::size_t> took;
    // The end test must guard the read, since a read with no data left raises an error that
    // nothing here catches.
    while (atEnd(table, 1) == 0) {
      const LineRead line = readCountedLine(table, 1);
      consumed.push_back(line.consumed);
      took.push_back(line.cutTook);
    }
    closeChannel(table, 1);
    EXPECT_EQ(consumed, c.consumed);
    EXPECT_EQ(took, c.took);
  }
}

// Every place of a line end around the first block boundary, and a field
// separator read after the 255th byte across the second one.
TEST_F(LinesTest, LinesSpanReadAheadBlocks) {
  for (std::size_t pad = 120; pad <= 130; ++pad) {
    SCOPED_TRACE(pad);
    // With pad 127 the CR is the last byte of the first block and its LFs open the second, so
    // skipping them has to cross the boundary.
    EXPECT_EQ(linesOf(x(pad) + "\r\n\nab\r"), (std::vector<std::string>{x(pad), "ab"}));
    // The first CR follows a collected LF and is kept; the second follows that CR and ends the
    // line. With pad 128 the LF that decides this lies in the block before.
    EXPECT_EQ(linesOf(std::string(pad, '\n') + "\r\r"),
              (std::vector<std::string>{std::string(pad, '\n') + "\r"}));
  }
  const std::string sp = x(254) + " ";
  EXPECT_EQ(linesOf(sp + " ,q"), (std::vector<std::string>{sp, "q"}));  // the comma is byte 257
  // The second line starts at offset 202, crosses the boundary at 256 and ends with the file,
  // without a line end.
  EXPECT_EQ(linesOf(x(200) + "\r\n" + x(100)), (std::vector<std::string>{x(200), x(100)}));
}

// Ordinary bytes are taken several at a time: a CR, a CR after an LF and a
// Ctrl-Z are each found at every place within a run of them.
TEST_F(LinesTest, LineEndsAndDataEndAtEveryPlaceInALongLine) {
  for (std::size_t at = 0; at < 40; ++at) {
    SCOPED_TRACE(at);
    EXPECT_EQ(linesOf(x(at) + "\r" + x(40 - at)), (std::vector<std::string>{x(at), x(40 - at)}));
    EXPECT_EQ(linesOf(x(at) + "\n\r" + x(40 - at)),
              (std::vector<std::string>{x(at) + "\n\r" + x(40 - at)}));
    // With nothing before the Ctrl-Z the first read fails with 62, so no line is expected, not
    // even an empty one.
    if (at == 0) {
      EXPECT_EQ(linesOf(kZ + x(40)), std::vector<std::string>{});
    } else {
      EXPECT_EQ(linesOf(x(at) + kZ + x(40 - at)), std::vector<std::string>{x(at)});
    }
  }
}

TEST_F(LinesTest, ReadsEachBlockOnceAndNoMoreAtTheEnd) {
  // 128 records of 81 bytes: exactly 81 blocks.
  std::string bytes;
  // 128 x 81 = 10368 bytes = 81 x 128, so the file ends exactly on a block boundary. The letter
  // changes from record to record, which would expose a block skipped or read twice.
  for (int i = 0; i < 128; ++i) bytes += std::string(79, static_cast<char>('A' + i % 26)) + "\r\n";
  writeFile("IN.TXT", bytes);
  openInput(table, 1, "IN.TXT");
  int lines = 0;
  do {
    EXPECT_EQ(readLine(table, 1), std::string(79, static_cast<char>('A' + lines % 26)));
    ++lines;
  } while (atEnd(table, 1) == 0);
  EXPECT_EQ(lines, 128);
  // The count includes the block read at the open, and finding the end of the file costs no
  // further read.
  EXPECT_EQ(operations("read"), 81U);
  EXPECT_EQ(errorOf([&] { readLine(table, 1); }), err::kInputPastEnd);
  EXPECT_EQ(operations("read"), 81U);
}

TEST_F(LinesTest, FileThatShrankEndsWhereTheReadFindsNothing) {
  writeFile("IN.TXT", x(300));
  openInput(table, 1, "IN.TXT");
  fs::resize_file("IN.TXT", 100);
  // The next block would start at offset 128, past the new size of 100, so the line ends with the
  // bytes already buffered.
  EXPECT_EQ(readLine(table, 1), x(128));  // the block read at the open
  EXPECT_EQ(atEnd(table, 1), -1);
  EXPECT_EQ(errorOf([&] { readLine(table, 1); }), err::kInputPastEnd);
}

TEST_F(LinesTest, ReadFailureLosesTheLineAndTheChannelGoesOn) {
  writeFile("IN.TXT", x(200) + "\r\nok\r\n");
  openInput(table, 1, "IN.TXT");
  // Counted from here, the first operation is the read of the second block, as the open has
  // already fetched the first.
  os.failOperation(1, EIO);
  EXPECT_EQ(errorOf([&] { readLine(table, 1); }), err::kMediaError);
  // The 128 bytes taken before the failure are gone; reading resumes at offset 128, leaving 200 -
  // 128 = 72.
  EXPECT_EQ(readLine(table, 1), x(72));
  EXPECT_EQ(readLine(table, 1), "ok");
  EXPECT_EQ(atEnd(table, 1), -1);
}

TEST_F(LinesTest, ChannelAndModeErrors) {
  writeFile("F.DAT", "abc\r\n");
  EXPECT_EQ(errorOf([&] { readLine(table, 7); }), err::kBadChannel);
  EXPECT_EQ(errorOf([&] { atEnd(table, 7); }), err::kBadChannel);
  EXPECT_EQ(errorOf([&] { writeLine(table, 7, "a"); }), err::kBadChannel);

  struct ModeCase {
    const char* mode;
    // Expected error of each call, 0 for none.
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
    // Written afresh for each mode, because the output modes change the file.
    writeFile("F.DAT", "abc\r\n");
    openChannel(table, 1, "F.DAT", c.mode, 81);
    EXPECT_EQ(errorOf([&] { atEnd(table, 1); }), c.end);
    EXPECT_EQ(errorOf([&] { readLine(table, 1); }), c.read);
    EXPECT_EQ(errorOf([&] { writeLine(table, 1, "z"); }), c.write);
    closeChannel(table, 1);
  }
}

TEST_F(LinesTest, AtEndOnRecordChannelFollowsTheLastRecord) {
  // One full record and one of 40 bytes: the end is reported according to whether the last record
  // read came full, not by whether more records follow.
  writeFile("R.DAT", x(81) + x(40));
  openRecordFile(table, 1, "R.DAT", 81);
  EXPECT_EQ(atEnd(table, 1), -1);  // no record read yet
  getRecord(table, 1, 1);
  EXPECT_EQ(atEnd(table, 1), 0);
  getRecord(table, 1, 2);
  EXPECT_EQ(atEnd(table, 1), -1);
}

TEST_F(LinesTest, WriteLineWritesTextThenLineEndInTwoWrites) {
  writeFile("OUT.TXT", "old contents");
  openOutput(table, 2, "OUT.TXT");
  writeLine(table, 2, std::string(79, 'q'));
  // The size is checked with the channel still open, so the bytes must reach the file without
  // waiting for the close: 79 + 2 = 81.
  EXPECT_EQ(fs::file_size("OUT.TXT"), 81U);
  EXPECT_EQ(operations("write"), 2U);
  writeLine(table, 2, "");
  EXPECT_EQ(fs::file_size("OUT.TXT"), 83U);
  // NUL, TAB and Ctrl-Z in a text are written as they are; the s suffix keeps the literal from
  // ending at the NUL.
  writeLine(table, 2, "a\0\tb"s + kZ);
  closeChannel(table, 2);
  EXPECT_EQ(readFile("OUT.TXT"), std::string(79, 'q') + "\r\n\r\na\0\tb"s + kZ + "\r\n");
}

TEST_F(LinesTest, ClosingAnEmptyOutputLeavesAnEmptyFile) {
  writeFile("OUT.TXT", "old contents");
  openOutput(table, 2, "OUT.TXT");
  closeChannel(table, 2);
  EXPECT_EQ(readFile("OUT.TXT"), "");
}

TEST_F(LinesTest, AppendWritesAtTheMarkAndCloseKeepsWhatWasWritten) {
  // Writing starts at offset 5, over the Ctrl-Z. The tail is longer than the new line, so remnants
  // would show if the close did not cut the file at 10 bytes.
  writeFile("LOG.TXT", "old\r\n" + kZ + "stale tail that is longer");
  openChannel(table, 3, "LOG.TXT", "A", 0);
  writeLine(table, 3, "new");
  closeChannel(table, 3);
  EXPECT_EQ(readFile("LOG.TXT"), "old\r\nnew\r\n");
}

TEST_F(LinesTest, ShortWriteFailsWith61AndLeavesTheChannelOpen) {
  openOutput(table, 2, "OUT.TXT");
  os.shortWrite(1, 3);
  EXPECT_EQ(errorOf([&] { writeLine(table, 2, "abcdef"); }), err::kDiskFull);
  EXPECT_EQ(readFile("OUT.TXT"), "abc");  // no line end after a short text
  // The second write is the line end: "gh" is stored whole, directly after "abc", and then just
  // the CR.
  os.shortWrite(2, 1);
  EXPECT_EQ(errorOf([&] { writeLine(table, 2, "gh"); }), err::kDiskFull);
  EXPECT_EQ(readFile("OUT.TXT"), "abcgh\r");
  writeLine(table, 2, "ij");
  EXPECT_EQ(readFile("OUT.TXT"), "abcgh\rij\r\n");

  // A short write on an Append channel: the close keeps what was stored.
  closeChannel(table, 2);
  // Without a Ctrl-Z the append starts at the end of the file, offset 10, and the two stored bytes
  // make 12.
  writeFile("LOG.TXT", "0123456789");
  openChannel(table, 3, "LOG.TXT", "A", 0);
  os.shortWrite(1, 2);
  EXPECT_EQ(errorOf([&] { writeLine(table, 3, "abcd"); }), err::kDiskFull);
  closeChannel(table, 3);
  EXPECT_EQ(readFile("LOG.TXT"), "0123456789ab");
}

TEST_F(LinesTest, WriteRefusalIsMappedByTheTable) {
  openOutput(table, 2, "OUT.TXT");
  os.failOperation(1, EIO);
  EXPECT_EQ(errorOf([&] { writeLine(table, 2, "abc"); }), err::kMediaError);
  // The text goes out and the line end is refused, so "abc" remains; the refusals that follow hit
  // the text itself and add nothing.
  os.failOperation(2, EROFS);
  EXPECT_EQ(errorOf([&] { writeLine(table, 2, "abc"); }), err::kWriteProtected);
  EXPECT_EQ(readFile("OUT.TXT"), "abc");
  // No room, however the file system says so, is a full disk.
  for (const int noRoom : {ENOSPC, EDQUOT, EFBIG}) {
    SCOPED_TRACE(noRoom);
    os.failOperation(1, noRoom);
    EXPECT_EQ(errorOf([&] { writeLine(table, 2, "de"); }), err::kDiskFull);
  }
  EXPECT_EQ(readFile("OUT.TXT"), "abc");
}

}  // namespace
}  // namespace rt
