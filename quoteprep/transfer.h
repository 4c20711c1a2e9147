// A user's text in and out of the quote file. Import turns UTF-8 text, as
// editors write it, into the records quoteprep writes; export turns the
// records back into such text. Both map by the screen's own table, so
// export then import gives every record back byte for byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/platform.h"

namespace quoteprep {

// Byte 0 shows as a blank, as byte 32 does; in a text it is this mark.
inline constexpr char32_t kNullMark = 0x2400;

// At most this many problems are listed; the count says how many more.
inline constexpr std::size_t kShownProblems = 20;

struct ImportProblem {
  std::uint64_t line = 0;    // from 1; 0 for the text as a whole
  std::uint64_t column = 0;  // from 1, where the character would stand; 0 for the line
  std::string what;
};

// A text holds one of two forms: two lines a quotation, or a fortune
// collection, its entries between lines that are exactly "%". The form is
// a fortune collection when such a line comes among the first
// kFortuneWindow lines; the lines until then are held, so nothing is
// written before the form is known.
enum class TextForm { Pairs, Fortune };
inline constexpr std::uint64_t kFortuneWindow = 1000;

struct ImportSettings {
  // Entries that cannot be a quotation (more than two lines, a line over
  // 79 columns, a TAB first) are left out and counted, not problems.
  bool skipUnfit = false;
};

// What the pass found.
struct Imported {
  std::string records;  // importText only: whole records, the width, then CR LF
  std::string head;     // the records the draw can reach, for the count of draws
  TextForm form = TextForm::Pairs;
  std::uint64_t lines = 0;              // of the text
  std::uint64_t written = 0;            // records
  std::uint64_t entries = 0;            // a fortune collection's, come in
  std::uint64_t unfit = 0;              // entries that cannot be a quotation
  std::uint64_t shown = 0;              // quotations that can be shown
  std::uint64_t keptOut = 0;            // quotations whose first five columns are blank
  std::uint64_t beyond = 0;             // quotations past line 32000, which no draw reaches
  bool lastAlone = false;               // two-line form: a last line without its partner
  bool tooLarge = false;                // the quote file would pass 2 GiB: the pass stopped
  std::vector<ImportProblem> problems;  // the first kShownProblems
  std::uint64_t problemCount = 0;
  // Blank lines where a quotation's first line falls: the first
  // kShownProblems of them, and how many.
  std::vector<ImportProblem> gaps;
  std::uint64_t gapCount = 0;
};

// Where the pass puts whole records, in large pieces.
class RecordSink {
 public:
  RecordSink() = default;
  RecordSink(const RecordSink&) = delete;
  RecordSink& operator=(const RecordSink&) = delete;
  RecordSink(RecordSink&&) = delete;
  RecordSink& operator=(RecordSink&&) = delete;
  virtual ~RecordSink() = default;
  virtual void write(std::string_view records) = 0;
};

// One pass over a UTF-8 text with LF or CR LF line ends, the last line's
// end optional, and a byte order mark at the start skipped, fed in pieces
// of any size. Records go to the sink in large pieces until the first
// problem, and none after it: any problem means what the sink got is not
// to be kept. Its memory does not grow with the text.
class TextImport {
 public:
  TextImport(ImportSettings settings, RecordSink& sink);
  TextImport(const TextImport&) = delete;
  TextImport& operator=(const TextImport&) = delete;
  TextImport(TextImport&&) = delete;
  TextImport& operator=(TextImport&&) = delete;
  ~TextImport();

  // False once the pass has stopped: the quote file would pass 2 GiB.
  bool feed(std::string_view bytes);
  // The end of the text.
  const Imported& finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The whole pass over a text held in memory, its records kept.
Imported importText(std::string_view text, ImportSettings settings = {});

// The heading's line for a text of one line by the same rules: its bytes,
// without padding or line end, in `records`; a TAB may start it, and its
// width is the row's. Any problem means it is not to be written.
Imported importHeadingLine(std::string_view text);

// "FILE:LINE:COLUMN: what", "FILE:LINE: what" for a line or an entry, or
// "FILE: what" for the text as a whole, with
// nothing in it that could act on a terminal.
std::string problemLine(std::string_view file, const ImportProblem& problem);

// Whether the bytes are whole records, each ending CR LF.
bool inPreparedLayout(std::string_view file);

// The records as UTF-8 text: each record's trailing spaces dropped, each
// byte as its glyph (byte 0 as kNullMark), an LF after each.
std::string exportText(std::string_view records);
// The same, appended to `out`.
void appendExportText(std::string& out, std::string_view records);

// The name that --import takes for its standard input, and how messages
// name it.
inline constexpr std::string_view kStandardInput = "-";
inline constexpr std::string_view kStandardInputShown = "(standard input)";

}  // namespace quoteprep

namespace quoteprep {

// quoteprep --import FILE (kStandardInput for the standard input): the
// problems on standard error and exit status 1 with nothing changed, else
// the records through quoteprep's replace and one line on the standard
// output that says what was written.
[[noreturn]] void importQuotes(rt::Platform& os, const std::string& file,
                               ImportSettings settings = {});

// quoteprep --export: the quote file's text on the standard output; a line
// on standard error and exit status 1 when it cannot be read or is not in
// the prepared layout.
[[noreturn]] void exportQuotes(rt::Platform& os);

}  // namespace quoteprep
