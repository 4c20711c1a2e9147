/*
 * Turns one finding about the quote file, the heading file or the work file into one finished line
 * of report text. reportLine puts the line together: fileOf picks the file's name from the kind
 * and wordsOf the wording, handing the kinds that concern the quote file's text on to
 * quoteLineWords. The number and text fields of a Finding have no fixed meaning: count may be a
 * length, a byte's value, a line number or an error's number, so a kind's case here and the code
 * that fills that kind must agree. The code keeps no state beyond constant strings.
 */
#include "quoteprep/findings.h"

#include "cli/messages.h"
#include "quoteprep/printable.h"
#include "runtime/lines.h"
#include "runtime/quote_layout.h"
#include "runtime/utf8.h"

namespace quoteprep {
namespace {

using rt::quote_layout::kHeadingFile;
using rt::quote_layout::kQuoteFile;
using rt::quote_layout::kWorkFile;

// The limits as text, made from the layout's own constants so that the messages follow when a
// limit changes.
const std::string kWidth = std::to_string(rt::quote_layout::kTextWidth);
const std::string kLongest = std::to_string(rt::kMaxLineLength);
const std::string kLastDrawn = std::to_string(rt::quote_layout::kLastDrawableLine);
const std::string kFirstBeyond = std::to_string(rt::quote_layout::kLastDrawableLine + 1);

// This string must stay above kLineFeedFix, which is built from it: strings in one source file are
// initialised from top to bottom, and an earlier use would read one not yet constructed.
const std::string kImport = "quoteprep --import KV9LOGON.DAT";
// The fixes start with a semicolon because they are appended to a clause that is already complete
// and has no end mark.
const std::string kFoldFix =
    "; shorten it, or break it at a space into a quotation of its own (a fold would shift "
    "every pair after it)";
const std::string kHeadingFix =
    "; write it for instance with: quoteprep --heading 'Words for the day'";
const std::string kLineFeedFix =
    "; import it instead, which takes LF and CR LF line ends: " + kImport;

// One alone takes the singular, so zero reads as "0 bytes".
std::string plural(std::uint64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string n(std::uint64_t value) {
  return std::to_string(value);
}

// Shared by the quote file's and the heading's UTF-8 findings. Here at is the byte's place, point
// the decoded character, count the number of glyphs in shown, and also the number of such
// sequences in the line, this one included, so it is mentioned from 2 up.
std::string utf8Words(const Finding& f) {
  std::string text = "UTF-8 at byte " + n(f.at) + ": ";
  // The character itself is written only when it is printable; otherwise its name in the brackets
  // has to do, and no raw control character gets into the report.
  if (printable(f.point)) {
    rt::utf8::append(text, f.point);
    text += " ";
  }
  // Appended piece by piece: a literal put before a temporary string sets
  // off a false -Wrestrict in GCC 12 at -O3.
  text += "(";
  text += codePointName(f.point);
  text += ") shows as the ";
  text += n(f.count);
  text += " glyphs ";
  text += f.shown;
  if (f.also > 1) {
    text += " (";
    text += n(f.also);
    text += " such sequences in the line)";
  }
  return text;
}

// Here count is the control byte's value, not a number of bytes; how many the line holds is in
// also.
std::string controlWords(const Finding& f) {
  std::string text =
      "control byte " + n(f.count) + " at byte " + n(f.at) + ": it shows as " + f.shown;
  if (f.also > 1) text += " (" + plural(f.also, "control byte", "control bytes") + " in the line)";
  return text;
}

std::string beyondDrawWords(const Finding& f) {
  const bool one = f.count == f.line;
  const std::string range =
      one ? "line " + n(f.count) : "lines " + kFirstBeyond + " to " + n(f.count);
  return range + (one ? " lies" : " lie") + " beyond line " + kLastDrawn +
         ", the last that the draw reaches: " + (one ? "it is" : "they are") +
         " never shown; move " + (one ? "it" : "them") + " to a quote file of their own";
}

std::string quoteLineWords(const Finding& f) {
  switch (f.kind) {
    case FindingKind::LineFeedLineEnds:
      return "the line ends are LF alone, and only CR ends a line: the file reads as one long "
             "line, cut into lines of at most " +
             kLongest + " bytes, each LF shown as " + f.shown +
             ", and quoteprep refuses it where it has no CR" + kLineFeedFix;
    case FindingKind::LoneLineFeed:
      return "holds an LF alone, and only CR ends a line: the LF stays in the line, shown as " +
             f.shown + kLineFeedFix;
    // Here count is the line's full length, at the number of bytes lost and shown their text: 85
    // bytes at a width of 79 lose the last 6. A nonzero also is a plain flag that adds the words
    // on the longest line.
    case FindingKind::Cut: {
      std::string text = n(f.count) + " bytes, cut at " + kWidth + ": the last " + n(f.at) +
                         " go (\"" + f.shown + "\")";
      if (f.also != 0) {
        text += "; a line holds at most " + kLongest +
                " bytes, and a longer one goes on as the next line";
      }
      return text + kFoldFix;
    }
    case FindingKind::CutTakes:
      return "its " + kLongest +
             "th byte is a space, TAB or double quote, so the cut there also takes the " +
             plural(f.count, "byte", "bytes") +
             " after it (spaces, TABs, a comma): they are in no line" + kFoldFix;
    // Here at is the number of the line that was cut, while the finding's own line is the empty
    // one. Quotations are pairs of lines, so one line more makes each later pair start a line off.
    case FindingKind::CutAddsLine:
      return "an empty line that the cut of line " + n(f.at) + " at " + kLongest +
             " bytes adds, as its line end comes right after the cut: it shifts the pairing of "
             "every "
             "quotation after it" +
             kFoldFix;
    // The advice to import concerns the whole file, so it is added just where first is set and not
    // repeated at every such line.
    case FindingKind::Utf8:
      return utf8Words(f) +
             (f.first
                  ? "; the file is in UTF-8: import it instead, which maps it to code page 437: " +
                        kImport
                  : std::string());
    case FindingKind::Latin1: {
      std::string text = "looks like Latin-1 at byte " + n(f.at) + ": byte " + n(f.count) +
                         " shows as " + f.shown + ", in Latin-1 it is ";
      // A Latin-1 byte has the same number as its Unicode character, so the cast is the whole
      // conversion: byte 233 becomes U+00E9, é, where code page 437 shows Θ.
      rt::utf8::append(text, static_cast<char32_t>(f.count));
      if (f.first) {
        text +=
            "; if the file is in Latin-1, convert and import it: iconv -f LATIN1 -t UTF-8 "
            "KV9LOGON.DAT > quotes.txt && quoteprep --import quotes.txt";
      }
      return text;
    }
    case FindingKind::Tab: {
      std::string text = "TAB at byte " + n(f.at) + ": not expanded, it shows as " + f.shown +
                         " and counts as one of the " + kWidth + " bytes";
      if (f.also > 1) text += " (" + plural(f.also, "TAB", "TABs") + " in the line)";
      return text + "; import the text instead, which expands TABs: " + kImport;
    }
    case FindingKind::Control: return controlWords(f) + "; remove it unless that glyph is meant";
    // Unlike Control, this gives no advice to remove the byte; it says what a rewrite would make
    // of it. The cast needs count to be a byte's value, 0 to 255.
    case FindingKind::Misread: {
      // Appended piece by piece (see utf8Words).
      std::string text = controlWords(f);
      text += ", which a rewrite by lines would read as ";
      text += cli::misreadAs(static_cast<unsigned char>(f.count));
      text += ": quoteprep leaves this prepared file as it is; ";
      text += cli::kEditAndImport;
      return text;
    }
    case FindingKind::BlankFirstLine:
      return "empty, or only spaces: the pair of lines " + n(f.line) + " and " + n(f.line + 1) +
             " is never shown; an empty line between quotations shifts the pairing of every "
             "quotation after it";
    case FindingKind::FiveSpaces:
      return "starts with five spaces: the pair of lines " + n(f.line) + " and " + n(f.line + 1) +
             " is never shown (the way to keep a quotation out of the draw; to show it, remove a "
             "space)";
    // Here count is the number of bytes after the Ctrl-Z and also the number of lines. The doubled
    // backslash prints as one, giving tr the octal 032, which is 26.
    case FindingKind::CtrlZ:
      return "a Ctrl-Z (byte 26) ends the data: it and the " + plural(f.count, "byte", "bytes") +
             " after it (" + plural(f.also, "line", "lines") +
             ") are never read, and quoteprep leaves them out; remove it, for instance with: "
             "tr -d '\\032' < KV9LOGON.DAT > quotes.new && mv quotes.new KV9LOGON.DAT";
    // Not reached from wordsOf, which passes on just the kinds handled above. A kind added to its
    // list but not here would be reported with no words.
    default: return {};
  }
}

// The switch has no default, so that a compiler's switch warning can point out a kind without a
// case.
std::string wordsOf(const Finding& f) {
  switch (f.kind) {
    case FindingKind::LineFeedLineEnds:
    case FindingKind::LoneLineFeed:
    case FindingKind::Cut:
    case FindingKind::CutTakes:
    case FindingKind::CutAddsLine:
    case FindingKind::Utf8:
    case FindingKind::Latin1:
    case FindingKind::Tab:
    case FindingKind::Control:
    case FindingKind::Misread:
    case FindingKind::BlankFirstLine:
    case FindingKind::FiveSpaces:
    case FindingKind::CtrlZ: return quoteLineWords(f);
    case FindingKind::NoLine:
      return "no line (the file is empty or starts with Ctrl-Z): quoteprep would leave it as it "
             "is, with an empty KV9LOGON.TEM beside it";
    case FindingKind::NoPartner:
      return "the last line has no partner to make a pair: it is never shown; add its second "
             "line, or remove it";
    case FindingKind::BeyondDraw: return beyondDrawWords(f);
    case FindingKind::Edited:
      return plural(f.count, "byte", "bytes") + " and not a record of " + kWidth +
             " and CR LF as the lines before it: the prepared file was edited, and quoteprep "
             "will prepare it again";
    case FindingKind::NotPrepared:
      return "not yet in the prepared layout (every line " + kWidth +
             " characters, ended by CR LF): quoteprep will prepare it";
    // Here count carries the error's number and shown its text, as in HeadingUnreadable.
    case FindingKind::QuoteshowRefused:
      return cli::failure("quoteshow could not open it", static_cast<int>(f.count), f.shown);
    case FindingKind::HeadingLineFeed:
      return "the line end is LF alone, and only CR ends a line: the heading shows it as " +
             f.shown + ", and what follows it on the same row" + kHeadingFix;
    case FindingKind::HeadingLong:
      return n(f.count) + " bytes, more than the " + kWidth +
             " of a row: the heading takes more than one row";
    case FindingKind::HeadingUtf8:
      return utf8Words(f) + "; write it again in code page 437: quoteprep --heading TEXT";
    case FindingKind::HeadingControl: return controlWords(f) + "; remove it";
    case FindingKind::HeadingMissing: return "missing: the heading line stays empty" + kHeadingFix;
    case FindingKind::HeadingNoLine:
      return "no line (the file is empty or starts with Ctrl-Z): the heading line stays empty" +
             kHeadingFix;
    case FindingKind::HeadingUnreadable:
      return "cannot be read: the heading line stays empty (" +
             cli::failure("error", static_cast<int>(f.count), f.shown) + ")" + kHeadingFix;
    case FindingKind::WorkFileOnlyCopy:
      return "KV9LOGON.DAT is empty, and this work file of a run that stopped holds " +
             plural(f.count, "byte", "bytes") +
             ", perhaps only a part of a text: the next quoteprep keeps it as KV9LOGON.OLD and "
             "goes on; import the text again: quoteprep --import FILE";
    case FindingKind::WorkFileLeft:
      return "a work file (" + plural(f.count, "byte", "bytes") +
             ") that a run of quoteprep left when it stopped; KV9LOGON.DAT is the quote file that "
             "run did not replace: remove the work file (rm KV9LOGON.TEM), or run quoteprep "
             "again, which writes it anew";
  }
  // Reached only by a kind that no case above names; the function must still return a string then.
  return {};
}

// Whatever is not listed counts as the quote file's, so a new kind for the heading or work file
// must be added here, or its line names the wrong file.
const char* fileOf(FindingKind kind) {
  switch (kind) {
    case FindingKind::HeadingLineFeed:
    case FindingKind::HeadingLong:
    case FindingKind::HeadingUtf8:
    case FindingKind::HeadingControl:
    case FindingKind::HeadingMissing:
    case FindingKind::HeadingNoLine:
    case FindingKind::HeadingUnreadable: return kHeadingFile;
    case FindingKind::WorkFileOnlyCopy:
    case FindingKind::WorkFileLeft: return kWorkFile;
    default: return kQuoteFile;
  }
}

}  // namespace

std::string reportLine(const Finding& finding) {
  std::string out = fileOf(finding.kind);
  out += ":";
  // Lines count from 1; 0 marks a finding about the file as a whole, which gets no number.
  if (finding.line != 0) out += n(finding.line) + ":";
  out += finding.note ? " note: " : " ";
  out += wordsOf(finding);
  out += "\n";
  return out;
}

}  // namespace quoteprep
