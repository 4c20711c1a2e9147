// Whole runs of quoteprep on small directories: the files before, and the
// exit code, standard error, echo and files after each must give. The unit
// test and the end-to-end test both loop over this one table.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "runtime/quote_layout.h"
#include "runtime/testing/test_support.h"

namespace quoteprep::cases {

inline const std::string kStale = "stale work file\r\n";

// Twelve lines of 9 to 152 bytes (some longer than the width), about 1 KB,
// so the quote file is read in several blocks.
inline std::vector<std::string> sampleLines() {
  std::vector<std::string> lines;
  for (int i = 1; i <= 12; ++i) {
    lines.push_back(
        "Line " + std::to_string(i) + " " +
        std::string(static_cast<std::size_t>(i * 53 % 150), static_cast<char>('a' + i)));
  }
  return lines;
}

inline std::string sampleSource() {
  std::string out;
  for (const std::string& line : sampleLines()) out += line + "\r\n";
  return out;
}

struct RunCase {
  const char* what;
  std::optional<std::string> quote;  // KV9LOGON.DAT before the run, if any
  std::optional<std::string> work;   // KV9LOGON.TEM before the run, if any
  int exitCode;
  std::string errors;  // all of standard error
  std::string echo;    // all of standard output, a stream
  std::optional<std::string> quoteAfter;
  std::optional<std::string> workAfter;
  std::optional<std::string> keptAfter{};  // KV9LOGON.OLD after the run, if any
};

inline const std::vector<RunCase>& runCases() {
  static const std::vector<RunCase> cases = [] {
    using rt::test::echoOf;
    using rt::test::quoteFile;
    const std::vector<std::string> four = {"The first quotation, first line", "and its second line",
                                           std::string(90, 'L'), ""};
    const std::string fourSource = "The first quotation, first line\r\nand its second line\r\n" +
                                   std::string(90, 'L') + "\r\n\r\n";
    std::string longWork;
    for (int i = 0; i < 50; ++i) longWork += "left over from an earlier run\r\n";
    const std::string notOpened =
        "quoteprep: KV9LOGON.DAT could not be opened (error 53); there is no such file; make it: "
        "quoteprep --import FILE; nothing changed\n";
    // A Ctrl-Z at the first byte ends the data before any line.
    const std::string noLine =
        "quoteprep: KV9LOGON.DAT holds no line (error 62); make it: quoteprep --import FILE; "
        "KV9LOGON.DAT unchanged; KV9LOGON.TEM "
        "holds the 0 lines written\n";
    // A work file that holds data beside a quote file of no bytes may be a
    // part of a text, or what another program that deletes and then renames
    // left, the only copy: never installed nor removed, it is kept as
    // KV9LOGON.OLD, and the run goes on with the empty quote file.
    const std::string keptAside =
        "quoteprep: KV9LOGON.TEM, the work file of a run that stopped, held data beside an empty "
        "or missing KV9LOGON.DAT: kept as KV9LOGON.OLD, which may be incomplete; it is no quote "
        "file to put in place: import the text again\n" +
        noLine;
    const std::string copy = quoteFile(four);
    // An editor's text: read by the line rules it would be one line cut
    // into pieces, so it is refused, and named to import.
    const std::string editorText = "Fall seven times,\nstand up eight.\n";
    const std::string lineFeeds =
        "quoteprep: KV9LOGON.DAT has LF line ends and no CR, so a run would cut it into pieces; "
        "import it instead: quoteprep --import KV9LOGON.DAT; nothing changed\n";
    // Past the first block too: a CR anywhere is a file of the line rules.
    const std::string lateCr = std::string(70000, 'x') + "\n" + "last\r\n";
    std::vector<std::string> lateCrLines(274, std::string(255, 'x'));
    lateCrLines.push_back(std::string(130, 'x') + "\nlast");
    // A prepared file of the import's glyphs that the line rules would
    // misread: a rewrite would cut it short, so it is left as it is, with
    // a line that says why. ◙ before ♪ keeps that CR a byte of the line.
    const std::vector<std::string> glyphLines = {"Music \r here", "and \x1a there"};
    const std::string glyphs = quoteFile(glyphLines);
    const std::string glyphsLeft =
        "quoteprep: KV9LOGON.DAT is prepared already and is left as it is: line 1 holds \u266A "
        "(byte 13), which a rewrite by lines would read as a line end; to change the text, edit "
        "it and import it again: quoteprep --import FILE\n";
    const std::string lateGlyph = quoteFile({"first", "second", "x", "\n and"});
    const std::vector<std::string> kept = {"x\n\r kept", "as it was"};
    // Records and then a line that is none: a file for the line rules.
    const std::vector<std::string> mixedLines = {"Music ", " here", "tail"};
    const std::string mixed = quoteFile({"Music \r here"}) + "tail\r\n";
    return std::vector<RunCase>{
        {"LF line ends and no CR are refused", editorText, std::nullopt, 1, lineFeeds, "",
         editorText, std::nullopt},
        {"LF line ends are refused beside a stale work file", editorText, kStale, 1, lineFeeds, "",
         editorText, kStale},
        {"a prepared file of glyphs a rewrite misreads is left as it is", glyphs, std::nullopt, 0,
         glyphsLeft, "", glyphs, std::nullopt},
        {"the same beside a stale work file, which stays", glyphs, kStale, 0, glyphsLeft, "",
         glyphs, kStale},
        {"an LF that starts a later record is named with its line", lateGlyph, std::nullopt, 0,
         "quoteprep: KV9LOGON.DAT is prepared already and is left as it is: line 4 holds \u25D9 "
         "(byte 10), which a rewrite by lines would read as part of a line end; to change the "
         "text, edit it and import it again: quoteprep --import FILE\n",
         "", lateGlyph, std::nullopt},
        {"a CR after an LF is read as it stands: rewritten as ever", quoteFile(kept), std::nullopt,
         0, "", echoOf(kept), quoteFile(kept), std::nullopt},
        {"a file not all records is rewritten by its lines", mixed, std::nullopt, 0, "",
         echoOf(mixedLines), quoteFile(mixedLines), std::nullopt},
        {"one CR after the first block: rewritten as ever", lateCr, std::nullopt, 0, "",
         echoOf(lateCrLines), quoteFile(lateCrLines), std::nullopt},
        {"a complete run over a stale work file", sampleSource(), kStale, 0, "",
         echoOf(sampleLines()), quoteFile(sampleLines()), std::nullopt},
        {"a longer work file is emptied and becomes the quote file", fourSource, longWork, 0, "",
         echoOf(four), copy, std::nullopt},
        {"a missing quote file creates nothing", std::nullopt, std::nullopt, 1, notOpened, "",
         std::nullopt, std::nullopt},
        {"a missing quote file leaves a work file alone", std::nullopt, kStale, 1, notOpened, "",
         std::nullopt, kStale},
        {"a missing quote file leaves a stopped run's copy alone", std::nullopt, copy, 1, notOpened,
         "", std::nullopt, copy},
        {"an empty quote file leaves an empty work file", "", std::nullopt, 1, noLine, "", "", ""},
        {"an empty quote file beside an empty work file", "", "", 1, noLine, "", "", ""},
        {"an empty quote file beside a work file with data", "", kStale, 1, keptAside, "", "", "",
         kStale},
        {"an empty quote file beside a stopped run's copy", "", copy, 1, keptAside, "", "", "",
         copy},
        {"no line before the Ctrl-Z empties the work file", "\x1a more after the end\r\n", kStale,
         1, noLine, "", "\x1a more after the end\r\n", ""},
    };
  }();
  return cases;
}

// The names a case leaves in the directory, sorted.
inline std::vector<std::string> namesAfter(const RunCase& c) {
  std::vector<std::string> names;
  if (c.quoteAfter) names.emplace_back(rt::quote_layout::kQuoteFile);
  if (c.keptAfter) names.emplace_back(rt::quote_layout::kKeptWorkFile);
  if (c.workAfter) names.emplace_back(rt::quote_layout::kWorkFile);
  return names;
}

}  // namespace quoteprep::cases
