// The small quote files that quoteprep --check is tried on: one for each
// finding, and clean ones, with the report and exit status each must give.
// The unit test and the end-to-end test both loop over this one table.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "runtime/quote_layout.h"

namespace quoteprep::cases {

// Builds a table of small quote files, each paired with the exact standard output and exit status
// that the check must give for it. A case's report is put together from found, which makes one
// finding line at a time, and closed by summary when nothing was found or by findings when
// something was. The string constants hold the wording that several cases share, so a changed
// message is mended in one place. Tests compare the whole report, so the order in which a case
// joins its pieces is the order in which the check must print them.
inline const std::string kHeading = "Words for the day\r\n";

// The cases fill this by position, so the two optional members stand last and a case that needs
// neither stops after the status. A case with a work file must spell out the heading before it, as
// the last two cases do.
struct CheckCase {
  const char* name;
  std::string file;    // KV9LOGON.DAT
  // Compared as a whole, so a finding too many fails a case as surely as one that is absent.
  std::string report;  // the whole standard output
  int status;
  // The default is a clean heading, so that a case about the quote file gets no finding about the
  // heading. std::nullopt and "" are different cases: the first writes no heading file and expects
  // "missing", the second writes an empty one and expects "no line".
  std::optional<std::string> heading = kHeading;  // KV9QUOTE.DAT, if any
  // Without a value no work file is written, which is the state after a run that was not stopped.
  std::optional<std::string> work{};              // KV9LOGON.TEM, if any
};
// Test output names a case, not its bytes.
inline void PrintTo(const CheckCase& c, std::ostream* os) {
  *os << c.name;
}

// One finding on a line ("" for the file as a whole).
inline std::string found(const std::string& line, const std::string& text,
                         const std::string& file = "KV9LOGON.DAT") {
  // An empty `line` drops the number together with its colon: found("3", "x") gives
  // "KV9LOGON.DAT:3: x", while found("", "x") gives "KV9LOGON.DAT: x". The line is a string and
  // not a number for the sake of that empty form.
  return file + ":" + (line.empty() ? "" : line + ":") + " " + text + "\n";
}

// Used directly by the clean cases, whose last line carries no pointer to the manual. The caller
// writes the counts out, singular or plural, so "1 line" and "2 lines" are both put to the test.
inline std::string summary(const std::string& counts) {
  return "KV9LOGON.DAT: " + counts + "\n";
}

// Goes through summary, so the two kinds of last line differ by the pointer to the manual alone.
inline std::string findings(const std::string& counts) {
  return summary(counts + " (see WRITING A QUOTE FILE in quoteprep(1))");
}

inline const std::string kImport = "quoteprep --import KV9LOGON.DAT";
inline const std::string kLfFix =
    "; import it instead, which takes LF and CR LF line ends: " + kImport;
inline const std::string kLfRefused = ", and quoteprep refuses it where it has no CR";
inline const std::string kUtf8Fix =
    "; the file is in UTF-8: import it instead, which maps it to code page 437: " + kImport;
inline const std::string kLatin1Fix =
    "; if the file is in Latin-1, convert and import it: iconv -f LATIN1 -t UTF-8 KV9LOGON.DAT "
    "> quotes.txt && quoteprep --import quotes.txt";
// Notes change nothing in the exit status.
inline const std::string kNotPrepared =
    "KV9LOGON.DAT: note: not yet in the prepared layout (every line 79 characters, ended by CR "
    "LF): quoteprep will prepare it\n";
inline const std::string kNoPartner =
    "the last line has no partner to make a pair: it is never shown; add its second line, or "
    "remove it";
inline const std::string kFoldFix =
    "; shorten it, or break it at a space into a quotation of its own (a fold would shift every "
    "pair after it)";
inline const std::string kTabFix = "; import the text instead, which expands TABs: " + kImport;
// The README's recipe for the heading, word for word.
inline const std::string kHeadingFix =
    "; write it for instance with: quoteprep --heading 'Words for the day'";
// Expected for a file of no bytes and also for one that starts with Ctrl-Z. In the second case it
// follows the finding on the Ctrl-Z itself, so that file gives 2 findings with 0 lines.
inline const std::string kNoLine =
    "no line (the file is empty or starts with Ctrl-Z): quoteprep would leave it as it is, "
    "with an empty KV9LOGON.TEM beside it";
// `after` must leave its parenthesis open, as the text added here closes it: pass "25 bytes after
// it (1 line", not "(1 line)". The bytes are counted without the Ctrl-Z and with the line ends. In
// CtrlZBetweenQuotations they are 7 + 7 + 9 + 9 = 32, in 4 lines. The \032 that tr is given is
// octal for 26.
inline std::string ctrlZ(const std::string& after) {
  return "a Ctrl-Z (byte 26) ends the data: it and the " + after +
         ") are never read, and quoteprep leaves them out; remove it, for instance with: "
         "tr -d '\\032' < KV9LOGON.DAT > quotes.new && mv quotes.new KV9LOGON.DAT";
}

// The note on a byte of a prepared record that a rewrite by lines misreads.
inline std::string misread(const std::string& as) {
  return ", which a rewrite by lines would read as " + as +
         ": quoteprep leaves this prepared file as it is; to change the text, edit it and import "
         "it again: quoteprep --import FILE";
}

// A line as the rewrite writes it: the text width and CR LF.
inline std::string prepared(const std::string& text) {
  // The width comes from the layout header as another integer type; the cast lets it serve as a
  // string size without a mix of signed and unsigned.
  constexpr auto kWidth = static_cast<std::size_t>(rt::quote_layout::kTextWidth);
  // Cuts a text that is too long; the resize after it then pads a short one, so the result has the
  // full width whatever comes in. With CR LF a record is 79 + 2 = 81 bytes, the origin of the 81
  // and 162 bytes that the work file cases expect.
  std::string line = text.substr(0, kWidth);
  line.resize(kWidth, ' ');
  return line + "\r\n";
}

// Makes a text in which a byte's value tells its place, so that a cut one byte off shows in the
// report. A run of one letter could not tell the difference.
inline std::string digits(std::size_t count) {
  std::string text;
  // Counts from 0: the byte at index 79, the first to go when a line is cut at 79, is '9'. That is
  // why LineOver255InPieces starts its quoted part with digits(90).substr(79), the 11 digits up to
  // index 89, and adds digits(29) to make the 40 glyphs quoted before the dots.
  for (std::size_t i = 0; i < count; ++i) text += static_cast<char>('0' + i % 10);
  return text;
}

// Used where the length is the point. The LF text is 57 bytes, and five times that is 285, more
// than the 255 of one line, so LfLineEndsLongFile reads as 2 lines of 255 and 30 bytes.
inline std::string repeated(const std::string& text, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += text;
  return out;
}

inline std::vector<CheckCase> checkCases() {
  return {
      // Clean files.
      // What the import writes from glyphs (U+263A, U+25CB, and U+251C U+00EB,
      // which happen to form a UTF-8 sequence): bytes of a prepared record,
      // notes only, so a check right after a clean import passes.
      {"ImportedGlyphs", prepared("\x01 smile \t and \xC3\x89") + prepared("second"),
       found("1", "note: UTF-8 at byte 15: \u00C9 (U+00C9) shows as the 2 glyphs \u251C\u00EB" +
                      kUtf8Fix) +
           found("1",
                 "note: TAB at byte 9: not expanded, it shows as \u25CB and counts as one of the "
                 "79 bytes" +
                     kTabFix) +
           found("1",
                 "note: control byte 1 at byte 1: it shows as \u263A; remove it unless that glyph "
                 "is meant") +
           summary("2 lines, nothing found"),
       0},
      // Bytes the import writes from ♪, → and ◙, which the line rules would
      // read as a line end, the end of the data, and part of a line end
      // (an LF first in a record): read by records, quoteshow's way, they
      // are notes, and the rewrite leaves the file as it is. An LF before
      // a CR keeps that CR a byte of the line: a glyph like any other.
      {"ImportedLineEndGlyphs",
       prepared("Music \r here") + prepared("and \x1a there") + prepared("\n first") +
           prepared("x\n\r y"),
       found("1", "note: control byte 13 at byte 7: it shows as \u266A" + misread("a line end")) +
           found("2", "note: control byte 26 at byte 5: it shows as \u2192" +
                          misread("the end of the data")) +
           found("3", "note: control byte 10 at byte 1: it shows as \u25D9" +
                          misread("part of a line end")) +
           found("4",
                 "note: control byte 10 at byte 2: it shows as \u25D9 (2 control bytes in the "
                 "line); remove it unless that glyph is meant") +
           summary("4 lines, nothing found"),
       0},
      {"PreparedFile", prepared("Fall seven times,") + prepared("stand up eight."),
       summary("2 lines, nothing found"), 0},
      {"ShortLinesWithCrLf",
       "Fall seven times,\r\nstand up eight.\r\n    Four spaces first are shown.\r\n" +
           std::string(79, 'y'),  // the last line may lack its line end
       kNotPrepared + summary("4 lines, nothing found"), 0},
      {"CodePage437Letters", "Caf\x82 cr\x8Ame\r\nna\xA4ve \x94\r\n",
       kNotPrepared + summary("2 lines, nothing found"), 0},

      // Lines cut at 79 bytes.
      {"LongLineCut",
       "A journey of a thousand miles begins with a single step, and the road goes ever "
       "on.\r\nLao Tzu\r\n",
       found("1", "83 bytes, cut at 79: the last 4 go (\" on.\")" + kFoldFix) + kNotPrepared +
           findings("2 lines, 1 finding"),
       1},
      {"LineOver255InPieces", digits(300) + "\r\n",
       found("1",
             "255 bytes, cut at 79: the last 176 go (\"" + digits(90).substr(79) + digits(29) +
                 "...\"); a line holds at most 255 bytes, and a longer one goes on as the next "
                 "line" +
                 kFoldFix) +
           kNotPrepared + findings("2 lines, 1 finding"),
       1},
      // What goes is shown as glyphs: an escape in it does not reach the terminal.
      {"CutPartShownAsGlyphs", std::string(79, 'a') + "\x1b[2J\x07 gone\r\nsecond\r\n",
       found("1", "89 bytes, cut at 79: the last 10 go (\"\u2190[2J\u2022 gone\")" + kFoldFix) +
           found("1",
                 "control byte 27 at byte 80: it shows as \u2190 (2 control bytes in the line); "
                 "remove it unless that glyph is meant") +
           kNotPrepared + findings("2 lines, 2 findings"),
       1},

      // LF alone.
      {"LfLineEnds", "Fall seven times,\nstand up eight.\nStill waters\nrun deep.\n",
       found("1",
             "the line ends are LF alone, and only CR ends a line: the file reads as one long "
             "line, cut into lines of at most 255 bytes, each LF shown as \u25D9" +
                 kLfRefused + kLfFix) +
           found("1", kNoPartner) + findings("1 line, 2 findings"),
       1},
      // Said once, though every piece of the file holds LFs.
      {"LfLineEndsLongFile",
       repeated("Fall seven times,\nstand up eight.\nStill waters\nrun deep.\n", 5),
       found("1",
             "the line ends are LF alone, and only CR ends a line: the file reads as one long "
             "line, cut into lines of at most 255 bytes, each LF shown as \u25D9" +
                 kLfRefused + kLfFix) +
           found("1",
                 "255 bytes, cut at 79: the last 176 go (\"d up eight.\u25D9Still "
                 "waters\u25D9run deep.\u25D9Fall ...\")" +
                     kFoldFix) +
           findings("2 lines, 2 findings"),
       1},
      {"StrayLf", "first line\r\nsecond\nline\r\n",
       found("2",
             "holds an LF alone, and only CR ends a line: the LF stays in the line, shown as "
             "\u25D9" +
                 kLfFix) +
           kNotPrepared + findings("2 lines, 1 finding"),
       1},

      // UTF-8.
      {"Utf8TwoBytes", "Caf\xC3\xA9 cr\xC3\xA8me\r\nsecond\r\n",
       found("1",
             "UTF-8 at byte 4: \u00E9 (U+00E9) shows as the 2 glyphs \u251C\u2310 (2 such "
             "sequences in the line)" +
                 kUtf8Fix) +
           kNotPrepared + findings("2 lines, 1 finding"),
       1},
      {"Utf8ThreeAndFourBytes", "\xE2\x80\x9CQuoted\xE2\x80\x9D\r\nsmile \xF0\x9F\x99\x82\r\n",
       found("1",
             "UTF-8 at byte 1: \u201C (U+201C) shows as the 3 glyphs \u0393\u00C7\u00A3 (2 "
             "such sequences in the line)" +
                 kUtf8Fix) +
           found("2",
                 "UTF-8 at byte 7: \xF0\x9F\x99\x82 (U+1F642) shows as the 4 glyphs "
                 "\u2261\u0192\u00D6\u00E9") +
           kNotPrepared + findings("2 lines, 2 findings"),
       1},
      // A direction mark is named, not written out.
      {"Utf8FormatCharacterNotWritten",
       "a\xE2\x80\xAE"
       "b\x1b\r\nc\r\n",
       found("1", "UTF-8 at byte 2: (U+202E) shows as the 3 glyphs \u0393\u00C7\u00AB" + kUtf8Fix) +
           found("1",
                 "control byte 27 at byte 6: it shows as \u2190; remove it unless that glyph is "
                 "meant") +
           kNotPrepared + findings("2 lines, 2 findings"),
       1},

      // Marks that act on a terminal or hide what follows are named, not written.
      {"Utf8InvisibleMarksNamed",
       "a\xD8\x9C"               // U+061C, a direction mark
       "b\xC2\xAD"               // U+00AD, a soft hyphen
       "c\xE1\xA0\x8E"           // U+180E, a format mark
       "d\xCD\xB8"               // U+0378, unassigned
       "e\xC2\x85"               // U+0085, a C1 control
       "\r\nf\xEE\x80\x80\r\n",  // U+E000, private use
       found("1",
             "UTF-8 at byte 2: (U+061C) shows as the 2 glyphs \u256A\u00A3 (5 such sequences in "
             "the line)" +
                 kUtf8Fix) +
           found("2", "UTF-8 at byte 2: (U+E000) shows as the 3 glyphs \u03B5\u00C7\u00C7") +
           kNotPrepared + findings("2 lines, 2 findings"),
       1},

      {"Tabs", "\tIndented by a TAB\tand another\r\nsecond\r\n",
       found("1",
             "TAB at byte 1: not expanded, it shows as \u25CB and counts as one of the 79 bytes "
             "(2 TABs in the line)" +
                 kTabFix) +
           kNotPrepared + findings("2 lines, 1 finding"),
       1},

      // Control bytes and Latin-1 in the quote file.
      {"ControlBytes",
       "a\x01"
       "b\x7f\x1b[2J\r\nsecond\r\n",
       found("1",
             "control byte 1 at byte 2: it shows as \u263A (3 control bytes in the line); remove "
             "it unless that glyph is meant") +
           kNotPrepared + findings("2 lines, 1 finding"),
       1},
      {"Latin1", "Caf\xE9 cr\xE8me\r\nna\xEFve\r\n",
       found("1",
             "looks like Latin-1 at byte 4: byte 233 shows as \u0398, in Latin-1 it is \u00E9" +
                 kLatin1Fix) +
           found("2",
                 "looks like Latin-1 at byte 3: byte 239 shows as \u2229, in Latin-1 it is "
                 "\u00EF") +
           kNotPrepared + findings("2 lines, 2 findings"),
       1},
      // Code page 437's own letters beside plain ones, and its sharp s.
      {"CodePage437NotLatin1",
       "Stra\xE1"
       "e \x82t\x82\r\n\xB3 3\xF8 \xE0\r\n",
       kNotPrepared + summary("2 lines, nothing found"), 0},

      // A prepared file edited by hand: quoteprep prepares it again.
      {"EditedPreparedFile", prepared("a") + "added by hand\r\n" + prepared("c") + prepared("d"),
       found("2",
             "note: 13 bytes and not a record of 79 and CR LF as the lines before it: the "
             "prepared file was edited, and quoteprep will prepare it again") +
           summary("4 lines, nothing found"),
       0},
      {"PreparedFileLastLineEdited", prepared("a") + std::string(79, 'b'),
       found("2",
             "note: 79 bytes and not a record of 79 and CR LF as the lines before it: the "
             "prepared file was edited, and quoteprep will prepare it again") +
           summary("2 lines, nothing found"),
       0},

      // Pairs that are never shown.
      {"FiveSpacesFirst", "first\r\nsecond\r\n     indented quotation\r\nits second line\r\n",
       found("3",
             "note: starts with five spaces: the pair of lines 3 and 4 is never shown (the way "
             "to keep a quotation out of the draw; to show it, remove a space)") +
           kNotPrepared + summary("4 lines, nothing found"),
       0},
      {"EmptyLineShiftsThePairs", "one\r\ntwo\r\n\r\nthree\r\nfour\r\n",
       found("3",
             "empty, or only spaces: the pair of lines 3 and 4 is never shown; an empty line "
             "between quotations shifts the pairing of every quotation after it") +
           found("5", kNoPartner) + kNotPrepared + findings("5 lines, 2 findings"),
       1},
      {"LastLineAlone", "one\r\ntwo\r\nthree\r\n",
       found("3", kNoPartner) + kNotPrepared + findings("3 lines, 1 finding"), 1},
      {"BeyondLine32000", repeated("x\r", 32002),
       found("32001",
             "lines 32001 to 32002 lie beyond line 32000, the last that the draw reaches: they "
             "are never shown; move them to a quote file of their own") +
           kNotPrepared + findings("32002 lines, 1 finding"),
       1},
      {"OneLineBeyond32000", repeated("x\r", 32001),
       found("32001",
             "line 32001 lies beyond line 32000, the last that the draw reaches: it is never "
             "shown; move it to a quote file of their own") +
           kNotPrepared + findings("32001 lines, 1 finding"),
       1},

      // No line at all.
      {"EmptyFile", "", found("", kNoLine) + findings("0 lines, 1 finding"), 1},
      {"CtrlZFirst", "\x1a the rest is never read\r\n",
       found("1", ctrlZ("25 bytes after it (1 line")) + found("", kNoLine) +
           findings("0 lines, 2 findings"),
       1},

      // Data that the rewrite drops or adds without a cut at 79.
      {"CtrlZBetweenQuotations", "One a\r\nOne b\r\n\x1aTwo a\r\nTwo b\r\nThree a\r\nThree b\r\n",
       found("3", ctrlZ("32 bytes after it (4 lines")) + kNotPrepared +
           findings("2 lines, 1 finding"),
       1},
      {"CtrlZInsideALine", "One a\r\nOne\x1a b\r\nTwo a\r\nTwo b",
       found("2", ctrlZ("16 bytes after it (3 lines")) + kNotPrepared +
           findings("2 lines, 1 finding"),
       1},
      {"CtrlZLast", "One a\r\nOne b\r\n\x1a",
       found("3", ctrlZ("0 bytes after it (0 lines")) + kNotPrepared +
           findings("2 lines, 1 finding"),
       1},
      // The spaces and comma after a 255th byte that is a space are eaten.
      {"CutAt255TakesSpacesAndAComma", std::string(254, 'a') + " " + "   ,kept\r\n",
       found("1", "255 bytes, cut at 79: the last 176 go (\"" + std::string(40, 'a') +
                      "...\"); a line holds at most 255 bytes, and a longer one goes on as the "
                      "next line" +
                      kFoldFix) +
           found("1",
                 "its 255th byte is a space, TAB or double quote, so the cut there also takes "
                 "the 4 bytes after it (spaces, TABs, a comma): they are in no line" +
                     kFoldFix) +
           kNotPrepared + findings("2 lines, 2 findings"),
       1},
      // A line of exactly 255 bytes before CR LF gets an empty line after it.
      {"Exactly255AddsAnEmptyLine", std::string(255, 'b') + "\r\nthird\r\nfourth\r\n",
       found("1", "255 bytes, cut at 79: the last 176 go (\"" + std::string(40, 'b') +
                      "...\"); a line holds at most 255 bytes, and a longer one goes on as the "
                      "next line" +
                      kFoldFix) +
           found("2",
                 "an empty line that the cut of line 1 at 255 bytes adds, as its line end comes "
                 "right after the cut: it shifts the pairing of every quotation after it" +
                     kFoldFix) +
           kNotPrepared + findings("4 lines, 2 findings"),
       1},

      // The heading file.
      // Only a note, so that quoteprep --check && quoteprep prepares.
      {"HeadingMissing", prepared("a") + prepared("b"),
       found("", "note: missing: the heading line stays empty" + kHeadingFix, "KV9QUOTE.DAT") +
           summary("2 lines, nothing found"),
       0, std::nullopt},
      {"HeadingEmpty", prepared("a") + prepared("b"),
       found("",
             "no line (the file is empty or starts with Ctrl-Z): the heading line stays empty" +
                 kHeadingFix,
             "KV9QUOTE.DAT") +
           findings("2 lines, 1 finding"),
       1, ""},
      {"HeadingWithLfAlone", prepared("a") + prepared("b"),
       found("1",
             "the line end is LF alone, and only CR ends a line: the heading shows it as \u25D9, "
             "and what follows it on the same row" +
                 kHeadingFix,
             "KV9QUOTE.DAT") +
           findings("2 lines, 1 finding"),
       1, "My quotes\n"},
      {"HeadingLongerThanARow", prepared("a") + prepared("b"),
       found("1", "80 bytes, more than the 79 of a row: the heading takes more than one row",
             "KV9QUOTE.DAT") +
           findings("2 lines, 1 finding"),
       1, std::string(80, 'h') + "\r\n"},
      {"HeadingInUtf8AndControls", prepared("a") + prepared("b"),
       found("1",
             "UTF-8 at byte 8: \u00E9 (U+00E9) shows as the 2 glyphs \u251C\u2310; write it "
             "again in code page 437: quoteprep --heading TEXT",
             "KV9QUOTE.DAT") +
           found("1",
                 "control byte 27 at byte 1: it shows as \u2190 (2 control bytes in the line); "
                 "remove it",
                 "KV9QUOTE.DAT") +
           findings("2 lines, 2 findings"),
       1, "\x1b[1mCaf\xC3\xA9\t\r\n"},
      {"HeadingInCodePage437", prepared("a") + prepared("b"), summary("2 lines, nothing found"), 0,
       "Caf\x82 du jour\r\nsecond line, never read: \xC3\xA9\t\n"},

      // What a stopped run leaves.
      {"WorkFileBesideTheQuoteFile", prepared("a") + prepared("b"),
       found("",
             "a work file (81 bytes) that a run of quoteprep left when it stopped; KV9LOGON.DAT "
             "is the quote file that run did not replace: remove the work file (rm "
             "KV9LOGON.TEM), or run quoteprep again, which writes it anew",
             "KV9LOGON.TEM") +
           findings("2 lines, 1 finding"),
       1, kHeading, prepared("a")},
      {"EmptyQuoteFileAndAFullWorkFile", "",
       found("", kNoLine) +
           found("",
                 "KV9LOGON.DAT is empty, and this work file of a run that stopped holds 162 "
                 "bytes, perhaps only a part of a text: the next quoteprep keeps it as "
                 "KV9LOGON.OLD and goes on; import the text again: quoteprep --import FILE",
                 "KV9LOGON.TEM") +
           findings("0 lines, 2 findings"),
       1, kHeading, prepared("a") + prepared("b")},
  };
}

}  // namespace quoteprep::cases
