#include "quoteprep/compose.h"

#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "quoteprep/printable.h"
#include "runtime/utf8.h"

namespace quoteprep::compose {
namespace {

// The character that starts the UTF-8 text, and how many bytes it takes.
struct Read {
  std::size_t length;
  Character character;
};
Read characterAt(std::string_view utf8) {
  const rt::utf8::Decoded first = rt::utf8::decodeAt(utf8, 0);
  Character c(first.point);
  const std::size_t marks = c.addMarks(utf8.substr(first.length));
  return {first.length + marks, c};
}

TEST(Compose, EachCharacterAsWrittenComposesToItsOneCodePointOrToNone) {
  const struct {
    const char* name;
    std::string_view text;  // the character, then what follows it
    std::size_t length;     // the character's bytes
    char32_t composed;
  } cases[] = {
      {"a letter alone", "e", 1, U'e'},
      {"precomposed", "\u00E9x", 2, 0xE9},
      {"a letter and its mark", "e\u0301x", 3, 0xE9},
      {"capital and ring", "A\u030A", 3, 0xC5},
      {"cedilla, a class of its own", "c\u0327", 3, 0xE7},
      {"the mark that is canonically U+0301", "e\u0341", 3, 0xE9},
      {"a sign that is canonically a letter", "\u212B", 3, 0xC5},
      {"the ohm sign", "\u2126", 3, 0x3A9},
      {"the Kelvin sign", "\u212A\u0301", 5, kNoPoint},
      // Composes in Unicode, but to a character the import lacks.
      {"o and double acute", "o\u030B", 3, kNoPoint},
      {"a written character and one mark more", "\u00E4\u0301", 4, kNoPoint},
      {"two marks, which compose to no letter of the import", "a\u0308\u0301", 5, kNoPoint},
      // Cedilla (class 202) goes before the acute (230) in canonical order,
      // and c, cedilla, acute is U+1E09: either way no letter of the import.
      {"marks out of canonical order", "c\u0301\u0327", 5, kNoPoint},
      {"a mark first", "\u0301e", 2, kNoPoint},
      {"marks first", "\u0301\u0308", 4, kNoPoint},
      {"a mark not of this character's letter", "x\u0301", 3, kNoPoint},
      // Hangul jamo compose with class 0 and are taken as characters each.
      {"a starter that composes only with a starter", "\u1100\u1161", 3, 0x1100},
      {"a character the import lacks", "\u20AC\u0301", 5, kNoPoint},
      {"a mark cut short", "e\xCC", 1, U'e'},
      {"a byte that is no UTF-8 after the letter", "e\xFF", 1, U'e'},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Read read = characterAt(c.text);
    EXPECT_EQ(read.length, c.length);
    EXPECT_EQ(read.character.composed(), c.composed);
  }
}

TEST(Compose, AddTakesOnlyMarksOneAtATime) {
  Character c(U'u');
  EXPECT_TRUE(c.add(0x308));
  EXPECT_EQ(c.composed(), 0xFCU);
  EXPECT_FALSE(c.add(U'x'));
  EXPECT_FALSE(c.add(0x1161));  // a Hangul vowel, class 0
  EXPECT_EQ(c.marks(), 1U);
  EXPECT_EQ(c.composed(), 0xFCU);
  EXPECT_TRUE(c.add(0x323));
  EXPECT_EQ(c.composed(), kNoPoint);
}

TEST(Compose, MarksAreTheCodePointsOfNonZeroCombiningClass) {
  const char32_t marks[] = {0x0300, 0x0327, 0x034E, 0x0591, 0x20D0, 0xFE20, 0x1D165};
  for (const char32_t mark : marks) EXPECT_TRUE(isMark(mark)) << codePointName(mark);
  // Below U+0300; a spacing accent; class 0 though combining; a variation
  // selector; the combining grapheme joiner; beyond the last code point.
  const char32_t others[] = {0x0041, 0x00B4, 0x02FF, 0x0BBE, 0xFE0F, 0x034F, 0x110000};
  for (const char32_t other : others) EXPECT_FALSE(isMark(other)) << codePointName(other);
}

TEST(Compose, WrittenNamesWhatTheUserWrote) {
  const struct {
    std::string_view text;
    std::string written;
  } cases[] = {
      {"\u20AC", "U+20AC (\u20AC)"},
      {"a\u0308\u0301", "U+0061 U+0308 U+0301 (a\u0308\u0301)"},
      {"c\u0301\u0327", "U+0063 U+0301 U+0327 (c\u0301\u0327)"},
      {"\u0301", "U+0301 (\u0301)"},
      {"\u202E\u0301\n", "U+202E U+0301"},  // a direction mark is never shown
      {"\U0001F642\u0301", "U+1F642 U+0301 (\U0001F642\u0301)"},
  };
  for (const auto& c : cases) EXPECT_EQ(characterAt(c.text).character.written(), c.written);
}

// A letter with a million marks (a line can be that long): the character
// holds a few of them, names those and counts the rest.
TEST(Compose, AnyNumberOfMarksIsOneCharacterHeldInLittle) {
  std::string text = "e";
  for (int i = 0; i < 1'000'000; ++i) text += "\u0301";
  text += "x";
  const Read read = characterAt(text);
  EXPECT_EQ(read.length, text.size() - 1);
  EXPECT_EQ(read.character.marks(), 1'000'000U);
  EXPECT_EQ(read.character.composed(), kNoPoint);
  std::string named = "U+0065";
  for (int i = 0; i < 7; ++i) named += " U+0301";
  EXPECT_EQ(read.character.written(), named + " and 999993 marks more");
  static_assert(sizeof(Character) < 64, "a character holds a few code points, not all");
}

// The one byte's look that settles a plain letter: no mark starts below
// lead byte 0xCC, and a mark's lead byte is always seen as one.
TEST(Compose, MarkMayStartAtTheLeadByteOfAnyMark) {
  EXPECT_FALSE(markMayStart("e", 1));
  EXPECT_FALSE(markMayStart("ex", 1));
  EXPECT_FALSE(markMayStart("e\u00E9", 1));  // lead byte 0xC3
  EXPECT_FALSE(markMayStart("e\u02FF", 1));  // 0xCB, the last below U+0300
  EXPECT_TRUE(markMayStart("e\u0300", 1));
  EXPECT_TRUE(markMayStart("e\U0001D165", 1));
}

}  // namespace
}  // namespace quoteprep::compose
