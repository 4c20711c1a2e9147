#include "runtime/console.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/testing/test_platform.h"
#include "runtime/utf8.h"

namespace rt {
namespace {

constexpr std::string_view kClear = "\x1b[H\x1b[2J";
const std::string kBlankRow(Console::kColumns, ' ');

Text repeated(std::size_t n, char c = 'x') {
  Text t(n, c);  // not braces: they would make a two-byte text
  return t;
}

// Bytes "a", "b", ... cycling, so a misplaced stretch shows.
Text letters(std::size_t n) {
  Text t;
  for (std::size_t i = 0; i < n; ++i) t += static_cast<char>('a' + i % 26);
  return t;
}

// What a few writes send, on a stream and on a terminal.
struct OutputCase {
  const char* what;
  void (*write)(Console&);
  std::string stream;
  std::string terminal;
};

class ConsoleTest : public ::testing::Test {
 protected:
  Console& start(bool terminal = false) {
    os.terminal = terminal;
    screen.emplace(os);
    screen->takeOver();
    return *screen;
  }
  // Everything written, once the display is handed back.
  const std::string& finish() {
    screen->handBack();
    return os.output;
  }
  // Puts the cursor at row, column of a fresh screen with newLines and
  // spaces, on a stream unless told; the output then starts empty.
  Console& startAt(int row, int column, bool terminal = false) {
    Console& c = start(terminal);
    for (int r = 1; r < row; ++r) c.newLine();
    c.writeBytes(repeated(static_cast<std::size_t>(column - 1), ' '));
    EXPECT_EQ(c.cursorRow(), row);
    EXPECT_EQ(c.cursorColumn(), column);
    c.handBack();
    os.output.clear();
    return c;
  }
  // A fresh screen with a case's writes made on it; the output so far
  // is theirs alone.
  Console& startWith(const OutputCase& k, bool terminal) {
    os.output.clear();
    Console& c = start(terminal);
    k.write(c);
    return c;
  }
  void expectBlank(int row) { EXPECT_EQ(screen->rowText(row), kBlankRow) << "row " << row; }

  TestPlatform os;
  std::optional<Console> screen;
};

// Strict UTF-8 check; also refuses every C0 control except the line end
// of the output kind and the ESC of the clear sequence, and C1 controls.
::testing::AssertionResult cleanOutput(std::string_view out, bool terminal) {
  std::size_t i = 0;
  while (i < out.size()) {
    const auto b = static_cast<unsigned char>(out[i]);
    if (b == 0x1B) {
      if (!terminal || out.substr(i, kClear.size()) != kClear) {
        return ::testing::AssertionFailure() << "stray ESC at " << i;
      }
      i += kClear.size();
      continue;
    }
    if (terminal && b == '\r' && i + 1 < out.size() && out[i + 1] == '\n') {
      i += 2;
      continue;
    }
    if (!terminal && b == '\n') {
      ++i;
      continue;
    }
    if (b < 0x20 || b == 0x7F)
      return ::testing::AssertionFailure() << "control " << +b << " at " << i;
    const utf8::Decoded d = utf8::decodeAt(out, i);
    if (d.length == 0) return ::testing::AssertionFailure() << "bad UTF-8 at " << i;
    if (d.point >= 0x80 && d.point < 0xA0) {
      return ::testing::AssertionFailure() << "C1 control at " << i;
    }
    i += d.length;
  }
  return ::testing::AssertionSuccess();
}

// Decodes glyph output that holds no line ends (checked by cleanOutput).
std::u32string decode(std::string_view out) {
  std::u32string points;
  for (std::size_t i = 0; i < out.size();) {
    const utf8::Decoded d = utf8::decodeAt(out, i);
    points += d.point;
    i += d.length == 0 ? 1 : d.length;
  }
  return points;
}

TEST_F(ConsoleTest, StartsAtRowOneWithNothingWritten) {
  Console& c = start(true);
  EXPECT_EQ(c.cursorRow(), 1);
  EXPECT_EQ(c.cursorColumn(), 1);
  EXPECT_FALSE(c.pendingWrap());
  c.softKeyLineOff();
  EXPECT_EQ(c.cursorRow(), 1);
  EXPECT_EQ(c.cursorColumn(), 1);
  for (int r = 1; r <= Console::kRows; ++r) expectBlank(r);
  EXPECT_EQ(finish(), "");
}

TEST_F(ConsoleTest, EmptyTextChangesNothing) {
  Console& c = startAt(3, 80);
  c.writeText("");
  EXPECT_EQ(c.cursorRow(), 3);
  EXPECT_EQ(c.cursorColumn(), 80);
  c.writeBytes("");
  EXPECT_EQ(c.cursorColumn(), 80);
  EXPECT_EQ(finish(), "");
}

// A text written at column 1 of row 1, then a newLine.
struct RowCase {
  std::size_t length;
  int row, column;                       // cursor after the text
  int rowAfterNewLine;                   // cursor row after the newLine (column 1)
  std::vector<std::size_t> outputLines;  // stream output: lengths of its lines
};

TEST_F(ConsoleTest, TextAtColumnOneThenNewLine) {
  const RowCase cases[] = {
      {1, 1, 2, 2, {1}},           {79, 1, 80, 2, {79}},  // the quote lines: no row skipped
      {80, 2, 1, 3, {80, 0}},                             // fills the row: the newLine skips one
      {81, 2, 2, 3, {80, 1}},  // longer than a row: wraps, no line end first
      {160, 3, 1, 4, {80, 80, 0}},
  };
  for (const RowCase& k : cases) {
    SCOPED_TRACE(k.length);
    os.output.clear();
    Console& c = start();
    const Text text = letters(k.length);
    c.writeText(text);
    EXPECT_EQ(c.cursorRow(), k.row);
    EXPECT_EQ(c.cursorColumn(), k.column);
    EXPECT_FALSE(c.pendingWrap());
    const std::size_t onFirst = std::min<std::size_t>(80, k.length);
    EXPECT_EQ(c.rowText(1), text.substr(0, 80) + std::string(80 - onFirst, ' '));
    c.newLine();
    EXPECT_EQ(c.cursorRow(), k.rowAfterNewLine);
    EXPECT_EQ(c.cursorColumn(), 1);
    std::string expected;
    std::size_t taken = 0;
    for (const std::size_t n : k.outputLines) {
      expected += text.substr(taken, n) + "\n";
      taken += n;
    }
    EXPECT_EQ(finish(), expected);
  }
}

struct FitCase {
  int column;
  std::size_t length;
  bool movesFirst;
};

TEST_F(ConsoleTest, FitTestMovesOnlyTextsThatFitOnARow) {
  const FitCase cases[] = {
      {75, 6, false},                    // ends exactly in column 80
      {75, 7, true},    {75, 10, true},  // written whole on the next row
      {75, 100, false},                  // longer than a row: 6 here, the rest below
      {2, 80, true},    {2, 81, false}, {1, 80, false},
  };
  for (const FitCase& k : cases) {
    SCOPED_TRACE(::testing::Message() << k.column << "/" << k.length);
    Console& c = startAt(1, k.column);
    const Text text = letters(k.length);
    c.writeText(text);
    const auto first = static_cast<std::size_t>(k.column - 1);
    if (k.movesFirst) {
      expectBlank(1);
      EXPECT_EQ(c.rowText(2).substr(0, k.length), text);
    } else {
      const std::size_t here = std::min<std::size_t>(k.length, 80 - first);
      EXPECT_EQ(c.rowText(1).substr(first),
                text.substr(0, here) + std::string(80 - first - here, ' '));
      EXPECT_EQ(c.rowText(2).substr(0, std::min<std::size_t>(80, k.length - here)),
                text.substr(here, 80));
    }
  }
  // The 100-character case in full: 6, 80 and 14 characters.
  Console& c = startAt(1, 75);
  const Text text = letters(100);
  c.writeText(text);
  EXPECT_EQ(c.cursorRow(), 3);
  EXPECT_EQ(c.cursorColumn(), 15);
  EXPECT_EQ(finish(), text.substr(0, 6) + "\n" + text.substr(6, 80) + "\n" + text.substr(86));
}

TEST_F(ConsoleTest, WriteBytesHasNoFitTest) {
  Console& c = startAt(1, 75);
  c.writeBytes("Error 53");
  EXPECT_EQ(c.rowText(1).substr(74), "Error ");
  EXPECT_EQ(c.rowText(2).substr(0, 3), "53 ");
  EXPECT_EQ(c.cursorRow(), 2);
  EXPECT_EQ(c.cursorColumn(), 3);
}

TEST_F(ConsoleTest, ControlBytesAreGlyphsOnOneRow) {
  Console& c = start();
  using namespace std::string_literals;
  const Text text = "a\rb\nc\td\be\f\x1a\x07\x1b[2J\0z"s;
  c.writeText(text);
  EXPECT_EQ(c.cursorRow(), 1);
  EXPECT_EQ(c.cursorColumn(), 19);
  EXPECT_EQ(c.rowText(1).substr(0, 18), text);
  EXPECT_EQ(finish(), "a\u266Ab\u25D9c\u25CBd\u25D8e\u2640\u2192\u2022\u2190[2J z");
  EXPECT_TRUE(cleanOutput(os.output, false));
}

TEST_F(ConsoleTest, GlyphBytesInUtf8) {
  Console& c = start(true);
  c.writeBytes(std::string("\x00\x01\x1b\x7f\x80\xff", 6));
  EXPECT_EQ(finish(), " \xE2\x98\xBA\xE2\x86\x90\xE2\x8C\x82\xC3\x87\xC2\xA0\r\n");
}

TEST_F(ConsoleTest, EveryByteShowsAsADistinctPrintableGlyph) {
  for (const bool terminal : {false, true}) {
    SCOPED_TRACE(terminal);
    os.output.clear();
    Console& c = start(terminal);
    // One byte per row, so the glyphs can be decoded apart from line ends.
    std::u32string points;
    for (int b = 0; b < 256; ++b) {
      c.newLine();
      c.handBack();
      os.output.clear();
      // A mark after it: a terminal gets no blank that ends a row.
      c.writeBytes(std::string(1, static_cast<char>(b)) + "|");
      c.handBack();
      ASSERT_TRUE(cleanOutput(os.output, terminal)) << b;
      // On a terminal the hand-back ends the row.
      if (terminal && os.output.ends_with("\r\n")) os.output.resize(os.output.size() - 2);
      const std::u32string one = decode(os.output);
      ASSERT_EQ(one.size(), 2U) << b;
      EXPECT_EQ(one[1], U'|');
      points += one[0];
      EXPECT_EQ(c.cell(c.cursorRow(), 1), b);
    }
    EXPECT_EQ(points[0], U' ');
    for (char32_t p = 32; p < 127; ++p) EXPECT_EQ(points[p], p);
    // Byte 0 and the space share the blank; every other glyph is its own.
    const std::set<char32_t> distinct(points.begin(), points.end());
    EXPECT_EQ(distinct.size(), 255U);
  }
}

TEST_F(ConsoleTest, EveryByteAmidPrintableTextShowsAsItsGlyph) {
  // Printable text goes out in runs, several bytes at a time; each other
  // byte at each place in a run must still come out as its own glyph.
  std::u32string shown(256, U'\0');
  for (int b = 0; b < 256; ++b) {
    os.output.clear();
    Console& c = start(false);
    c.writeBytes(std::string(1, static_cast<char>(b)));
    c.handBack();
    shown[static_cast<std::size_t>(b)] = decode(os.output).at(0);
  }
  for (int b = 0; b < 256; ++b) {
    for (std::size_t at = 0; at < 20; ++at) {
      std::string text = "abcdefghij0123456789";
      text[at] = static_cast<char>(b);
      os.output.clear();
      Console& c = start(false);
      c.writeText(text);
      c.handBack();
      std::u32string expected = U"abcdefghij0123456789";
      expected[at] = shown[static_cast<std::size_t>(b)];
      ASSERT_EQ(decode(os.output), expected) << "byte " << b << " at " << at;
    }
  }
}

TEST_F(ConsoleTest, LineEndsByOutputKind) {
  for (const bool terminal : {false, true}) {
    SCOPED_TRACE(terminal);
    os.output.clear();
    Console& c = start(terminal);
    c.writeText("ab");
    c.newLine();
    c.writeText(letters(81));
    c.clearScreen();
    c.writeText("z");
    const std::string end = terminal ? "\r\n" : "\n";
    const std::string clear = terminal ? std::string(kClear) : "";
    std::string expected = "ab";
    expected += end;
    expected += letters(80);
    expected += end;
    expected += "c";
    expected += clear;
    expected += "z";
    expected += terminal ? "\r\n" : "";  // the end finishes the row on a terminal
    EXPECT_EQ(finish(), expected);
    EXPECT_TRUE(cleanOutput(os.output, terminal));
  }
}

// The end of a run finishes a row left unfinished, on a terminal only, so
// the shell's prompt starts a row of its own; the model does not move.
TEST_F(ConsoleTest, HandBackEndsAnUnfinishedRowOnATerminalOnly) {
  const OutputCase cases[] = {
      {"nothing written", [](Console&) {}, "", ""},
      {"a row left open", [](Console& c) { c.writeBytes("Error 62"); }, "Error 62", "Error 62\r\n"},
      {"a row ended",
       [](Console& c) {
         c.writeText("ab");
         c.newLine();
       },
       "ab\n", "ab\r\n"},
      {"a full row, moved on", [](Console& c) { c.writeText(letters(80)); }, letters(80) + "\n",
       letters(80) + "\r\n"},
      {"the screen cleared last",
       [](Console& c) {
         c.writeText("echo");
         c.clearScreen();
       },
       "echo", "echo" + std::string(kClear)},
  };
  for (const OutputCase& k : cases) {
    for (const bool terminal : {false, true}) {
      SCOPED_TRACE(std::string(k.what) + (terminal ? " on a terminal" : " on a stream"));
      Console& c = startWith(k, terminal);
      const int row = c.cursorRow();
      const int column = c.cursorColumn();
      EXPECT_EQ(finish(), terminal ? k.terminal : k.stream);
      EXPECT_EQ(c.cursorRow(), row);
      EXPECT_EQ(c.cursorColumn(), column);
    }
  }
  // A wrap pending on row 24: the terminal's own cursor waits in the last
  // column and the next output starts a row anyway.
  Console& c = startAt(24, 1, true);
  c.writeText(letters(80));
  ASSERT_TRUE(c.pendingWrap());
  EXPECT_EQ(finish(), letters(80));
}

// Blanks that end a row show nothing, so a terminal is not sent them: one
// narrower than 80 columns would wrap them into a blank row of their own.
// A stream keeps every byte; the model keeps every cell.
TEST_F(ConsoleTest, ATerminalIsSentNoBlanksThatEndARow) {
  const std::string spaces78(78, ' ');
  const OutputCase cases[] = {
      {"a padded row, then its line end",
       [](Console& c) {
         c.writeText("one" + Text(76, ' '));
         c.newLine();
       },
       "one" + std::string(76, ' ') + "\n", "one\r\n"},
      {"blanks inside a row",
       [](Console& c) {
         c.writeText("a   b");
         c.newLine();
       },
       "a   b\n", "a   b\r\n"},
      {"blanks, then more of the row",
       [](Console& c) {
         c.writeText("one  ");
         c.writeText("two");
       },
       "one  two", "one  two\r\n"},
      {"byte 0 shows blank too",
       [](Console& c) {
         c.writeBytes(std::string("x\0\0", 3));
         c.newLine();
       },
       "x  \n", "x\r\n"},
      {"a row of one blank",
       [](Console& c) {
         c.writeText(" ");
         c.newLine();
       },
       " \n", "\r\n"},
      {"a full row ending in blanks moves on without them",
       [](Console& c) { c.writeText("ab" + Text(78, ' ')); }, "ab" + spaces78 + "\n", "ab\r\n"},
      {"a long text wraps, its blanks held on each row",
       [](Console& c) { c.writeBytes(letters(78) + "   cd  "); }, letters(78) + "  \n" + " cd  ",
       letters(78) + "\r\n" + " cd\r\n"},
      {"a clear wipes what was held",
       [](Console& c) {
         c.writeText("one   ");
         c.clearScreen();
         c.writeText("two");
       },
       "one   two", "one" + std::string(kClear) + "two\r\n"},
  };
  for (const OutputCase& k : cases) {
    for (const bool terminal : {false, true}) {
      SCOPED_TRACE(std::string(k.what) + (terminal ? " on a terminal" : " on a stream"));
      Console& c = startWith(k, terminal);
      const std::string row(c.rowText(1));
      EXPECT_EQ(finish(), terminal ? k.terminal : k.stream);
      if (!terminal) continue;
      EXPECT_TRUE(cleanOutput(os.output, terminal));
      // The model is the same either way.
      EXPECT_EQ(startWith(k, false).rowText(1), row);
    }
  }
}

// A row full to the last column of row 24 waits for its scroll; handed
// back then, its line end stands for the blanks held.
TEST_F(ConsoleTest, AtTheHandBackALineEndStandsForTheBlanksHeldOnAWrapPending) {
  Console& c = start(true);
  for (int r = 1; r < 24; ++r) c.newLine();
  c.handBack();
  os.output.clear();
  c.writeText("ab" + Text(78, ' '));
  ASSERT_TRUE(c.pendingWrap());
  EXPECT_EQ(finish(), "ab\r\n");
  EXPECT_EQ(c.rowText(24), "ab" + std::string(78, ' '));
}

TEST_F(ConsoleTest, ClearScreenBlanksAllAndHomesTheCursor) {
  Console& c = startAt(24, 1);
  c.writeText(letters(80));  // leaves a wrap pending
  ASSERT_TRUE(c.pendingWrap());
  c.clearScreen();
  EXPECT_FALSE(c.pendingWrap());
  EXPECT_EQ(c.cursorRow(), 1);
  EXPECT_EQ(c.cursorColumn(), 1);
  for (int r = 1; r <= Console::kRows; ++r) expectBlank(r);
  c.writeText("top");
  EXPECT_EQ(c.rowText(1).substr(0, 4), "top ");
}

TEST_F(ConsoleTest, ScrollsRowsOneTo24Only) {
  // 100 labelled lines: the ring turns several times.
  Console& c = start();
  std::string expected;
  for (int k = 1; k <= 100; ++k) {
    const std::string label = "line " + std::to_string(k);
    c.writeText(label);
    c.newLine();
    expected += label + "\n";
  }
  EXPECT_EQ(c.cursorRow(), 24);
  EXPECT_EQ(c.cursorColumn(), 1);
  for (int r = 1; r <= 23; ++r) {
    const std::string label = "line " + std::to_string(77 + r);
    EXPECT_EQ(c.rowText(r), label + std::string(80 - label.size(), ' ')) << r;
  }
  expectBlank(24);
  expectBlank(25);
  EXPECT_EQ(finish(), expected);  // read as text: the rows, in order
}

TEST_F(ConsoleTest, LongTextScrollsWithinItself) {
  Console& c = startAt(24, 1);
  const Text text = letters(3 * 80 + 5);
  c.writeText(text);
  EXPECT_EQ(c.cursorRow(), 24);
  EXPECT_EQ(c.cursorColumn(), 6);
  EXPECT_EQ(c.rowText(21), text.substr(0, 80));
  EXPECT_EQ(c.rowText(23), text.substr(160, 80));
  EXPECT_EQ(c.rowText(24).substr(0, 6), text.substr(240) + " ");
  expectBlank(25);
}

TEST_F(ConsoleTest, PendingWrapOnRow24) {
  Console& c = startAt(24, 1);
  os.output.clear();
  c.writeText("row 23");
  c.newLine();
  c.writeText(letters(80));
  EXPECT_TRUE(c.pendingWrap());
  EXPECT_EQ(c.cursorRow(), 24);
  EXPECT_EQ(c.cursorColumn(), 0);
  // Not scrolled yet, and no line end written for it.
  EXPECT_EQ(c.rowText(24), letters(80));
  EXPECT_EQ(c.rowText(23).substr(0, 6), "row 23");
  c.handBack();
  EXPECT_EQ(os.output, "row 23\n" + letters(80));

  // The newLine makes the waiting scroll and then its own: a row skipped.
  c.newLine();
  EXPECT_FALSE(c.pendingWrap());
  EXPECT_EQ(c.cursorRow(), 24);
  EXPECT_EQ(c.cursorColumn(), 1);
  EXPECT_EQ(c.rowText(21).substr(0, 6), "row 23");
  EXPECT_EQ(c.rowText(22), letters(80));
  expectBlank(23);
  expectBlank(24);
  expectBlank(25);
  EXPECT_EQ(finish(), "row 23\n" + letters(80) + "\n\n");
}

TEST_F(ConsoleTest, PendingWrapThenMoreText) {
  Console& c = startAt(24, 1);
  c.writeText(letters(80));
  ASSERT_TRUE(c.pendingWrap());
  // No fit test move while pending: the first byte makes the scroll.
  c.writeText("0123456789");
  EXPECT_FALSE(c.pendingWrap());
  EXPECT_EQ(c.rowText(23), letters(80));
  EXPECT_EQ(c.rowText(24).substr(0, 11), "0123456789 ");
  EXPECT_EQ(c.cursorColumn(), 11);
  // A full row again while pending: one scroll, pending once more.
  c.writeText(repeated(70));
  c.writeText(repeated(80, 'y'));
  EXPECT_TRUE(c.pendingWrap());
  EXPECT_EQ(c.rowText(24), repeated(80, 'y'));
  EXPECT_EQ(c.rowText(22), letters(80));
  expectBlank(25);
  EXPECT_EQ(finish(), letters(80) + "\n0123456789" + repeated(70) + "\n" + repeated(80, 'y'));
}

TEST_F(ConsoleTest, LargeEchoSurvivesBufferFlushes) {
  // Lines of three-byte glyphs, so buffer boundaries fall everywhere.
  Console& c = start(true);
  const Text line = repeated(79, '\xB0');
  std::string glyphRow;
  for (int i = 0; i < 79; ++i) glyphRow += "\u2591";
  std::string expected;
  for (int k = 0; k < 1000; ++k) {
    c.writeText(line);
    c.newLine();
    expected += glyphRow + "\r\n";
  }
  // Written out as the buffer fills, before the end.
  EXPECT_GT(os.output.size(), 0U);
  EXPECT_EQ(expected.compare(0, os.output.size(), os.output), 0);
  EXPECT_EQ(finish(), expected);
  EXPECT_EQ(c.rowText(23), line + " ");
}

}  // namespace
}  // namespace rt
