// The texts that quoteprep --import is tried on, as an editor writes them,
// with the records each gives or the problems that stop it. The unit test
// and the end-to-end test both loop over this one table; the text is read
// from "quotes.txt".
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "runtime/quote_layout.h"

namespace quoteprep::cases {

// Builds a table of sample texts for the import, each with one of two outcomes: the lines of the
// resulting quote file and the message of success, or the whole of standard error. For a text that
// imports, recordsOf turns the lines into the file's bytes and wrote makes the message. For one
// that stops, at makes a line for each problem and notImported the closing line. The name of the
// text file is part of these messages, so a test must save the text under this very name.
inline const std::string kImported = "quotes.txt";

struct ImportCase {
  const char* name;
  std::string text;
  // The lines of the quote file (code page 437 bytes) when it imports...
  std::vector<std::string> lines;
  std::string summary = {};  // ...and the line on the standard output
  // ...or all of standard error when it stops (then nothing changes).
  std::string errors = {};
  std::string notes = {};  // standard error when it imports
  bool skipUnfit = false;  // imported with --skip-unfit
};
// GoogleTest finds this overload through the namespace of ImportCase.
inline void PrintTo(const ImportCase& c, std::ostream* os) {
  *os << c.name;
}

// The prepared quote file of the lines.
inline std::string recordsOf(const std::vector<std::string>& lines) {
  // The same width as in the quote file itself; each line gives 79 + 2 = 81 bytes.
  constexpr auto kWidth = static_cast<std::size_t>(rt::quote_layout::kTextWidth);
  std::string out;
  // A copy, since the padding changes it and the table is const.
  for (std::string line : lines) {
    // This would also cut a longer line without a word, so a case must list lines of at most 79
    // bytes.
    line.resize(kWidth, ' ');
    out += line + "\r\n";
  }
  return out;
}

// The caller words the counts. An odd number of lines counts whole pairs and names the rest: three
// lines are "1 quotation and a last line without its partner".
inline std::string wrote(const std::string& counts) {
  return "quoteprep: KV9LOGON.DAT written from quotes.txt: " + counts + "\n";
}

// Lines and columns count from 1, and a column is a character, not a byte: in the CJK case the
// second character stands at column 2, though the first takes three bytes of UTF-8.
inline std::string at(int line, int column, const std::string& what) {
  return kImported + ":" + std::to_string(line) + ":" + std::to_string(column) + ": " + what + "\n";
}

// `counts` gives all the problems, even when fewer are listed, and the closing words hold the
// import to leaving the quote file alone.
inline std::string notImported(const std::string& counts) {
  return "quoteprep: quotes.txt not imported: " + counts + "; nothing changed\n";
}

inline const std::string kLacks = ", a character code page 437 lacks: write another in its place";
inline const std::string kLeadingTab =
    "a TAB starts a quotation's first line: it would fill the first five columns with blanks, "
    "and a quotation whose first five columns are blank is never shown; start it with five "
    "spaces to keep it out of the draw on purpose, else remove the TAB";
inline const std::string kGap =
    "a blank line where a quotation's first line falls: that quotation is never shown, and if "
    "the line was meant as a gap, every quotation after it pairs with the wrong partner (five "
    "spaces first keep a quotation out on purpose)";
inline const std::string kEntryTail =
    "; a quotation is two lines of at most 79 columns, and an entry is never cut or folded";
inline std::string gapAt(int line) {
  return kImported + ":" + std::to_string(line) + ": " + kGap + "\n";
}
inline std::string entryAt(int line, const std::string& what) {
  return kImported + ":" + std::to_string(line) + ": " + what + "\n";
}
inline std::string tooLong(int columns) {
  return std::to_string(columns) +
         " columns, more than the 79 of a line; a line is never folded, as that would shift "
         "every pair after it: shorten it or break it into a quotation of its own";
}
inline std::string notUtf8(const std::string& hex) {
  return "byte " + hex +
         " is not UTF-8: convert the text to UTF-8 first, a Latin-1 text for instance with: "
         "iconv -f LATIN1 -t UTF-8";
}

inline const std::vector<ImportCase>& importCases() {
  static const std::vector<ImportCase> cases = [] {
    using namespace std::string_literals;
    const std::string x76(76, 'x');
    std::string manyEuros;
    for (int i = 0; i < 25; ++i) manyEuros += "\u20AC\n";
    std::string lateSeparator;
    for (int i = 0; i < 1001; ++i) lateSeparator += "x\n";
    lateSeparator += "%\n";
    std::string twentyShown;
    for (int i = 1; i <= 20; ++i) twentyShown += at(i, 1, "U+20AC (\u20AC)" + kLacks);
    return std::vector<ImportCase>{
        // Texts that import.
        {"accents",
         "Caf\u00E9 cr\u00E8me, na\u00EFve\n\u00C7a va, se\u00F1or \u00BD \u00B0\n",
         {"Caf\x82 cr\x8Ame, na\x8Bve",
          "\x80"
          "a va, se\xA4or \xAB \xF8"},
         wrote("2 lines, 1 quotation that can be shown")},
        // A letter and its combining mark are the one character they
        // compose to, in one column: 78 and 1 fill the line.
        {"letters and combining marks",
         "Cafe\u0301 = Caf\u00E9, cre\u0300me, C\u0327a, \u212B\u2126\n" + std::string(78, 'x') +
             "e\u0301\n",
         {"Caf\x82 = Caf\x82, cr\x8Ame, \x80"
          "a, \x8F\xEA",
          std::string(78, 'x') + "\x82"},
         wrote("2 lines, 1 quotation that can be shown")},
        // Every glyph to its byte, byte 0 by its own mark.
        {"glyphs of control bytes",
         "\u263A \u2302\u25D9\u25CB\u266A\n\u2400x\u00A0\u2588\n",
         {"\x01 \x7F\x0A\x09\x0D", "\x00x\xFF\xDB"s},
         wrote("2 lines, 1 quotation that can be shown")},
        {"TABs to the next multiple of 8",
         "a\tb\n  x\tc\td\n",
         {"a       b", "  x     c       d"},
         wrote("2 lines, 1 quotation that can be shown")},
        {"typography",
         "\u2018single\u2019 \u201Cdouble\u201D\n\u2013 en \u2014 em \u2026\n",
         {"'single' \"double\"", "- en - em ..."},
         wrote("2 lines, 1 quotation that can be shown")},
        {"CR LF line ends",
         "Fall seven times,\r\nstand up eight.\r\n",
         {"Fall seven times,", "stand up eight."},
         wrote("2 lines, 1 quotation that can be shown")},
        {"no final line end",
         "Fall seven times,\nstand up eight.",
         {"Fall seven times,", "stand up eight."},
         wrote("2 lines, 1 quotation that can be shown")},
        // A blank first line keeps its quotation out, and is named: as a gap
        // it would shift every pair after it.
        {"empty lines are lines",
         "one\n\n\ntwo\n",
         {"one", "", "", "two"},
         wrote("4 lines, 1 quotation that can be shown and 1 kept out by five blanks first"),
         {},
         gapAt(3)},
        {"a gap between quotations",
         "one\ntwo\n\nthree\n   \nfour\n",
         {"one", "two", "", "three", "", "four"},
         wrote("6 lines, 1 quotation that can be shown and 2 kept out by five blanks first"),
         {},
         gapAt(3) + gapAt(5)},
        {"a TAB first on a second line, as author lines are",
         "Fall seven times,\n\t\t-- a proverb\n",
         {"Fall seven times,", "                -- a proverb"},
         wrote("2 lines, 1 quotation that can be shown")},
        // Bold and underline as old collections write them.
        {"backspace overstrikes",
         "b\bbold, _\bu_\bnder\n__\b\bUN, x\b_, fl'\bechette, c\b,a\n",
         {"bold, under",
          "UN, x, fl\x82"
          "chette, \x87"
          "a"},
         wrote("2 lines, 1 quotation that can be shown")},
        // The form an export writes a lone % in: a line like any other.
        {"a % with a space after it",
         "% \nsecond\n",
         {"%", "second"},
         wrote("2 lines, 1 quotation that can be shown")},
        {"a fortune collection",
         "One line\n%\nTwo\n\t\t-- lines\n%\n",
         {"One line", "", "Two", "                -- lines"},
         wrote("2 entries of a fortune collection, 2 quotations that can be shown")},
        {"a fortune collection with CR LF, empty entries and no last %",
         "%\r\nA\r\nB\r\n%\r\n%\r\n     C\r\nD",
         {"A", "B", "     C", "D"},
         wrote("2 entries of a fortune collection, 1 quotation that can be shown and 1 kept out "
               "by five blanks first")},
        {"entries that cannot be a quotation, left out",
         "a\nb\nc\n%\nshort\n%\n" + std::string(85, 'x') + "\n%\n\tTAB first\nsecond\n",
         {"short", ""},
         wrote("1 entry of a fortune collection, 1 quotation that can be shown"),
         {},
         "quoteprep: quotes.txt: 3 entries left out, not being two lines of at most 79 "
         "columns that can be shown\n",
         true},
        {"an odd count",
         "one\ntwo\nthree\n",
         {"one", "two", "three"},
         wrote("3 lines, 1 quotation that can be shown, and a last line without its partner, never "
               "shown")},
        {"five spaces kept",
         "     hidden\nits second\n",
         {"     hidden", "its second"},
         wrote("2 lines, 0 quotations that can be shown and 1 kept out by five blanks first")},
        // The look-alike's three columns count: 76 and 3 fill the line.
        {"79 columns after mapping",
         x76 + "\u2026\n" + std::string(79, 'y') + "\n",
         {x76 + "...", std::string(79, 'y')},
         wrote("2 lines, 1 quotation that can be shown")},
        {"a byte order mark first",
         "\uFEFFone\ntwo\n",
         {"one", "two"},
         wrote("2 lines, 1 quotation that can be shown")},

        // Texts that stop, each problem where it stands.
        {"CJK",
         "\u6F22\u5B57 kanji\nsecond\n",
         {},
         {},
         at(1, 1, "U+6F22 (\u6F22)" + kLacks) + at(1, 2, "U+5B57 (\u5B57)" + kLacks) +
             notImported("2 problems")},
        // Marks that compose to no character of the code page, whatever
        // their order (cedilla goes first in canonical order), and marks
        // at the start of a line or after a TAB, which no letter takes.
        {"combining marks code page 437 has no character for",
         "a\u0308\u0301 c\u0301\u0327 e\n\u0301first\t\u0301\u0308\n",
         {},
         {},
         at(1, 1,
            "U+0061 U+0308 U+0301 (a\u0308\u0301), which together make a character code page "
            "437 lacks: write another in its place") +
             at(1, 3,
                "U+0063 U+0301 U+0327 (c\u0301\u0327), which together make a character code "
                "page 437 lacks: write another in its place") +
             at(2, 1,
                "U+0301 (\u0301), a combining mark with no character before it to combine "
                "with: write it after the character it marks, or remove it") +
             at(2, 9,
                "U+0301 U+0308 (\u0301\u0308), combining marks with no character before them "
                "to combine with: write them after the character they mark, or remove them") +
             notImported("4 problems")},
        {"a character code page 437 lacks",
         "price: 5 \u20AC\nU+2010\u2010\n",
         {},
         {},
         at(1, 10, "U+20AC (\u20AC)" + kLacks) + at(2, 7, "U+2010 (\u2010)" + kLacks) +
             notImported("2 problems")},
        {"Latin-1",
         "Caf\xE9 cr\xE8me\nsecond\n",
         {},
         {},
         at(1, 4, notUtf8("0xE9")) + at(1, 8, notUtf8("0xE8")) + notImported("2 problems")},
        // A byte that starts no character, then a letter and its mark:
        // read in any pieces, the letter keeps its mark.
        {"a stray lead byte before a letter and its mark",
         "\xF3"
         "fe\u0301\nsecond\n",
         {},
         {},
         at(1, 1, notUtf8("0xF3")) + notImported("1 problem")},
        {"a long line",
         std::string(80, 'z') + "\nshort\n" + std::string(100, 'w') + "\n",
         {},
         {},
         at(1, 80, tooLong(80)) + at(3, 80, tooLong(100)) + notImported("2 problems")},
        {"long after mapping",
         std::string(77, 'x') + "\u2026\n" + std::string(75, 'x') + "\tb\n",
         {},
         {},
         at(1, 80, tooLong(80)) + at(2, 80, tooLong(81)) + notImported("2 problems")},
        {"a leading TAB",
         "\tindented\nsecond\n",
         {},
         {},
         at(1, 1, kLeadingTab) + notImported("1 problem")},
        // Only the very first character may be the mark an editor puts
        // there; anywhere else it is a character like any other.
        {"a byte order mark past the start",
         "one\uFEFF\n\uFEFFtwo\n",
         {},
         {},
         at(1, 4, "U+FEFF" + kLacks) + at(2, 1, "U+FEFF" + kLacks) + notImported("2 problems")},
        {"control bytes",
         "a\x1a"
         "b\nc\x1b[1m\nd\re\n",
         {},
         {},
         at(1, 2, "a Ctrl-Z (byte 26), which is no character of a text; remove it") +
             at(2, 2,
                "control byte 27, which is no character of a text; remove it, or write \u2190 "
                "to mean its glyph") +
             at(3, 2,
                "a CR (byte 13) that ends no line: a line ends with LF or CR LF; remove it, or "
                "write \u266A to mean its glyph") +
             notImported("3 problems")},
        // A mark that could act on the terminal is named, not written.
        {"a direction mark",
         "a\u202Eb\nsecond\n",
         {},
         {},
         at(1, 2, "U+202E" + kLacks) + notImported("1 problem")},
        {"an empty text",
         "",
         {},
         {},
         "quotes.txt: holds no line: there is nothing to import\n" + notImported("1 problem")},
        {"entries that cannot be a quotation",
         "a\nb\nc\n%\nshort\n%\n" + std::string(85, 'x') + "\nx\n%\n\tTAB first\nsecond\n",
         {},
         {},
         entryAt(1, "an entry of 3 lines" + kEntryTail) +
             entryAt(7, "an entry of 2 lines, one of 85 columns" + kEntryTail) +
             entryAt(10,
                     "an entry whose first line starts with a TAB: as a quotation it would "
                     "start with blanks, and one whose first five columns are blank is never "
                     "shown") +
             "quoteprep: quotes.txt holds 3 entries that cannot be a quotation; to import the "
             "others and leave these out: quoteprep --import quotes.txt --skip-unfit\n" +
             notImported("3 problems")},
        {"a % line too late for a fortune collection",
         lateSeparator,
         {},
         {},
         at(1002, 1,
            "a line that is only %, as between the entries of a fortune collection; the text "
            "is read as two lines a quotation, as no such line comes among its first 1000 "
            "lines: move the collection's first % up, or remove this one") +
             notImported("1 problem")},
        {"backspaces that strike nothing or another character",
         "\bx\nab\bc\nd\b\n",
         {},
         {},
         at(1, 1, "a backspace (byte 8) with no character before it to overstrike; remove it") +
             at(2, 2,
                "b overstruck by another character: only a character over itself (bold) or "
                "over or under _ (underline) imports, as the character") +
             at(3, 1, "a backspace (byte 8) with no character after it to overstrike; remove it") +
             notImported("3 problems")},
        {"more problems than are shown",
         manyEuros,
         {},
         {},
         twentyShown + notImported("25 problems, the first 20 shown")},
    };
  }();
  return cases;
}

}  // namespace quoteprep::cases
