#include "quoteprep/transfer.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <new>
#include <utility>

#include "quoteprep/compose.h"
#include "quoteprep/draws.h"
#include "quoteprep/prep.h"
#include "quoteprep/printable.h"
#include "runtime/glyphs.h"
#include "runtime/os_errors.h"
#include "runtime/program.h"
#include "runtime/quote_layout.h"
#include "runtime/run_error.h"
#include "runtime/utf8.h"

namespace quoteprep {
namespace {

constexpr auto kWidth = static_cast<std::size_t>(rt::quote_layout::kTextWidth);
constexpr auto kRecord = static_cast<std::size_t>(rt::quote_layout::kRecordLength);
constexpr std::size_t kTabStop = 8;
constexpr char32_t kByteOrderMark = 0xFEFF;
constexpr unsigned char kCtrlZ = 26;
constexpr unsigned char kDel = 127;
constexpr std::size_t kReadBlock = std::size_t{1} << 20U;

struct GlyphByte {
  char32_t point;
  unsigned char byte;
};

// Every glyph to its byte, sorted by code point for the search. Byte 0's
// glyph is the blank, which is byte 32; its own mark stands in for it.
const std::array<GlyphByte, 256>& glyphBytes() {
  static const std::array<GlyphByte, 256> table = [] {
    std::array<GlyphByte, 256> t{};
    t[0] = {kNullMark, 0};
    for (std::size_t b = 1; b < t.size(); ++b) {
      t[b] = {rt::glyphs::kCodePoints[b], static_cast<unsigned char>(b)};
    }
    std::sort(t.begin(), t.end(),
              [](const GlyphByte& a, const GlyphByte& b) { return a.point < b.point; });
    return t;
  }();
  return table;
}

// The marks code page 437 lacks that have a plain look-alike; no others.
std::string_view lookAlike(char32_t point) {
  switch (point) {
    case 0x2018:
    case 0x2019: return "'";
    case 0x201C:
    case 0x201D: return "\"";
    case 0x2013:
    case 0x2014: return "-";
    case 0x2026: return "...";
    default: return {};
  }
}

// Why a character as written is none the import can write.
std::string lacked(const compose::Character& written) {
  if (written.markFirst()) {
    return written.marks() == 0
               ? ", a combining mark with no character before it to combine with: write it "
                 "after the character it marks, or remove it"
               : ", combining marks with no character before them to combine with: write "
                 "them after the character they mark, or remove them";
  }
  if (written.marks() != 0) {
    return ", which together make a character code page 437 lacks: write another in its place";
  }
  return ", a character code page 437 lacks: write another in its place";
}

std::string hexByte(unsigned char b) {
  static constexpr std::string_view kDigits = "0123456789ABCDEF";
  std::string out = "0x";
  out += kDigits[b >> 4U];
  out += kDigits[b & 0xFU];
  return out;
}

std::string glyphOf(unsigned char b) {
  std::string out;
  rt::utf8::append(out, rt::glyphs::kCodePoints[b]);
  return out;
}

std::string controlProblem(unsigned char b) {
  if (b == kCtrlZ) return "a Ctrl-Z (byte 26), which is no character of a text; remove it";
  if (b == '\r') {
    return "a CR (byte 13) that ends no line: a line ends with LF or CR LF; remove it, or "
           "write " +
           glyphOf(b) + " to mean its glyph";
  }
  return "control byte " + std::to_string(b) +
         ", which is no character of a text; remove it, or write " + glyphOf(b) +
         " to mean its glyph";
}

// What a line is for: a quotation's, or the heading's, which a TAB may
// start and whose width is the row's.
enum class LineUse { Quotation, Heading };

// One line of the text turned into one record, its problems noted.
class LineImport {
 public:
  LineImport(std::uint64_t line, std::string& records, LineUse use = LineUse::Quotation)
      : line_(line), records_(records), use_(use) {
    start_ = records_.size();
    records_.append(kWidth, ' ');
    records_ += "\r\n";
  }

  void run(std::string_view text, bool skipMark) {
    for (std::size_t i = 0; i < text.size();) {
      const auto b = static_cast<unsigned char>(text[i]);
      if (b >= 0x20 && b < kDel) {
        put(b);
        ++i;
      } else if (b == '\t') {
        if (column_ == 0 && use_ == LineUse::Quotation) {
          note(1,
               "a TAB starts the line, which would hide its quotation as five spaces do: "
               "start it with five spaces to keep it out of the draw, else remove the TAB");
        }
        do put(' ');
        while (column_ % kTabStop != 0);
        ++i;
      } else if (b < 0x80) {
        note(column_ + 1, controlProblem(b));
        step();
        ++i;
      } else {
        i += character(text, i, skipMark && i == 0);
      }
    }
    if (column_ > kWidth) {
      const char* fix = use_ == LineUse::Heading
                            ? " columns, more than the 79 of the heading's row: shorten it"
                            : " columns, more than the 79 of a line; a line is never folded, "
                              "as that would shift every pair after it: shorten it or break it "
                              "into a quotation of its own";
      problems_.insert(problems_.begin() + static_cast<std::ptrdiff_t>(longAt_),
                       {line_, kWidth + 1, std::to_string(column_) + fix});
    }
  }

  [[nodiscard]] std::size_t columns() const { return column_; }

  std::vector<ImportProblem>& problems() { return problems_; }

 private:
  // The UTF-8 character at `at`: its byte, its look-alike or a problem.
  std::size_t character(std::string_view text, std::size_t at, bool mayBeMark) {
    const rt::utf8::Decoded d = rt::utf8::decodeAt(text, at);
    if (d.length == 0) {
      note(column_ + 1, "byte " + hexByte(static_cast<unsigned char>(text[at])) +
                            " is not UTF-8: convert the text to UTF-8 first, a Latin-1 "
                            "text for instance with: iconv -f LATIN1 -t UTF-8");
      step();
      return 1;
    }
    if (d.point == kByteOrderMark && mayBeMark) return d.length;
    // The loop put the plain letter before a mark in a column of its own:
    // take the column back, as the letter and its marks are one character.
    if (at != 0 && compose::isMark(d.point)) {
      const auto before = static_cast<unsigned char>(text[at - 1]);
      if (before >= 0x20 && before < kDel) {
        --column_;
        return character(text, at - 1, false) - 1;
      }
    }
    // A letter and its marks are one character, looked up as it composes.
    compose::Character written(d.point);
    const std::size_t length = d.length + written.addMarks(text.substr(at + d.length));
    const char32_t point = written.composed();
    const auto& table = glyphBytes();
    const auto* found =
        std::lower_bound(table.begin(), table.end(), point,
                         [](const GlyphByte& g, char32_t p) { return g.point < p; });
    if (found != table.end() && found->point == point) {
      put(found->byte);
    } else if (const std::string_view like = lookAlike(point); !like.empty()) {
      for (const char c : like) put(static_cast<unsigned char>(c));
    } else {
      note(column_ + 1, written.written() + lacked(written));
      step();
    }
    return length;
  }

  void put(unsigned char b) {
    if (column_ < kWidth) records_[start_ + column_] = static_cast<char>(b);
    step();
  }

  // One column on; the line's length problem goes where it passes the width.
  void step() {
    ++column_;
    if (column_ == kWidth + 1) longAt_ = problems_.size();
  }

  void note(std::uint64_t column, std::string what) {
    problems_.push_back({line_, column, std::move(what)});
  }

  std::uint64_t line_;
  std::string& records_;
  std::size_t start_ = 0;
  std::size_t column_ = 0;
  std::size_t longAt_ = 0;
  LineUse use_;
  std::vector<ImportProblem> problems_;
};

}  // namespace

Imported importText(std::string_view text) {
  Imported result;
  result.records.reserve(text.size() + text.size() / 4 + kRecord);
  const auto add = [&result](std::vector<ImportProblem>& problems) {
    for (ImportProblem& p : problems) {
      if (result.problems.size() < kShownProblems) result.problems.push_back(std::move(p));
      ++result.problemCount;
    }
  };
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t lf = text.find('\n', at);
    const std::size_t end = lf == std::string_view::npos ? text.size() : lf;
    std::string_view line = text.substr(at, end - at);
    // A CR before the LF is the line end's; so is one that ends the text.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    LineImport import(++result.lines, result.records);
    import.run(line, at == 0);
    add(import.problems());
    at = lf == std::string_view::npos ? text.size() : lf + 1;
  }
  if (result.lines == 0) {
    std::vector<ImportProblem> none{{0, 0, "holds no line: there is nothing to import"}};
    add(none);
  }
  return result;
}

Imported importHeadingLine(std::string_view text) {
  Imported result;
  LineImport import(1, result.records, LineUse::Heading);
  import.run(text, false);
  result.records.resize(std::min(import.columns(), kWidth));
  result.lines = 1;
  result.problemCount = import.problems().size();
  result.problems = std::move(import.problems());
  return result;
}

std::string problemLine(std::string_view file, const ImportProblem& problem) {
  std::string out(file);
  if (problem.line != 0) {
    // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) on a
    // literal added to a temporary string.
    out += ':';
    out += std::to_string(problem.line);
    out += ':';
    out += std::to_string(problem.column);
  }
  out += ": ";
  out += problem.what;
  return escaped(out);
}

bool inPreparedLayout(std::string_view file) {
  if (file.size() % kRecord != 0) return false;
  for (std::size_t at = kWidth; at < file.size(); at += kRecord) {
    if (file[at] != '\r' || file[at + 1] != '\n') return false;
  }
  return true;
}

std::string exportText(std::string_view records) {
  std::string out;
  out.reserve(records.size() + records.size() / 4);
  for (std::size_t at = 0; at + kRecord <= records.size(); at += kRecord) {
    std::string_view text = records.substr(at, kWidth);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    for (const char c : text) {
      const auto b = static_cast<unsigned char>(c);
      if (b >= 0x20 && b < kDel) {
        out += c;
      } else if (b == 0) {
        rt::utf8::append(out, kNullMark);
      } else {
        const rt::glyphs::Utf8Glyph& g = rt::glyphs::kUtf8[b];
        out.append(g.bytes.data(), g.length);
      }
    }
    out += '\n';
  }
  return out;
}

std::string readWholeFile(rt::Platform& os, const std::string& name) {
  int fd = -1;
  if (const int rc = os.open(name, rt::FileAccess::Read, fd); rc != 0) {
    rt::raiseFileError(os, rt::FileCall::Open, rc, name, rt::Where::current());
  }
  std::string bytes;
  std::size_t got = 0;
  do {
    const std::size_t at = bytes.size();
    bytes.resize(at + kReadBlock);
    const int rc =
        os.read(fd, reinterpret_cast<unsigned char*>(bytes.data() + at), kReadBlock, got);
    bytes.resize(at + (rc == 0 ? got : 0));
    if (rc != 0) {
      os.close(fd);
      rt::raiseFileError(os, rt::FileCall::Read, rc, name, rt::Where::current());
    }
  } while (got != 0);
  os.close(fd);
  return bytes;
}

namespace {

const std::string kQuoteFile = rt::quote_layout::kQuoteFile;
constexpr std::size_t kLongestQuoteFile = 0x7FFFFFFF;

// Why a file could not be read, for the line on standard error.
std::string cause(int number) {
  std::string text;
  switch (number) {
    case rt::err::kFileNotFound: text = "there is no such file"; break;
    case rt::err::kPathNotFound: text = "path not found"; break;
    case rt::err::kAccessDenied: text = "access denied"; break;
    case rt::err::kTooManyFiles: text = "too many open files"; break;
    case rt::err::kDiskFull: text = "the disk is full"; break;
    case rt::err::kDeviceFailure:
    case rt::err::kMediaError: text = "the device failed"; break;
    case rt::err::kOutOfMemory:
    case rt::err::kOutOfTextSpace: text = "out of memory"; break;
    default: text = "it is not a regular file, or the system refused it"; break;
  }
  return text + " (error " + std::to_string(number) + ")";
}

[[noreturn]] void stop(rt::Platform& os, const std::string& line) {
  const std::string text = escaped(line) + "\n";
  os.writeErrorOutput(text.data(), text.size());
  os.exitProcess(1);
  std::abort();  // exitProcess does not return; the compiler cannot see it
}

std::string plural(std::uint64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// The import under way: the program's body takes no argument.
struct PendingImport {
  std::string file;
  Imported imported;
};
PendingImport*& pendingImport() {
  static PendingImport* pending = nullptr;
  return pending;
}

void writePending(rt::Program& program) {
  const PendingImport* pending = pendingImport();
  const Imported& imported = pending->imported;
  writeImported(program, imported.records);
  std::string line = "quoteprep: KV9LOGON.DAT written from " + pending->file + ": " +
                     plural(imported.lines, "line", "lines") + ", " +
                     plural(imported.lines / 2, "quotation", "quotations");
  if (imported.lines % 2 == 1) line += " and a last line without its partner, never shown";
  line += drawnSummary(countDrawn({imported.records.size(), imported.records}));
  line = escaped(line) + "\n";
  program.os.writeOutput(line.data(), line.size());
  rt::endProgram(program);
}

}  // namespace

void importQuotes(rt::Platform& os, const std::string& file) {
  PendingImport import{file, {}};
  try {
    import.imported = importText(readWholeFile(os, file));
  } catch (const rt::RunError& error) {
    stop(os, "quoteprep: " + file + " could not be read: " + cause(error.number()) +
                 "; nothing changed");
  } catch (const std::bad_alloc&) {
    stop(os, "quoteprep: " + file + " is too large to import here: " +
                 cause(rt::err::kOutOfMemory) + "; nothing changed");
  }
  // quoteshow reads no quote file past this length (its lengths are 32-bit).
  if (import.imported.records.size() > kLongestQuoteFile && import.imported.problemCount == 0) {
    stop(os, "quoteprep: " + file + " not imported: its " +
                 plural(import.imported.lines, "line", "lines") +
                 " make a quote file over 2 GiB, more than quoteshow reads; nothing changed");
  }
  const Imported& imported = import.imported;
  if (imported.problemCount != 0) {
    std::string text;
    for (const ImportProblem& p : imported.problems) text += problemLine(file, p) + "\n";
    os.writeErrorOutput(text.data(), text.size());
    std::string summary = "quoteprep: " + file +
                          " not imported: " + plural(imported.problemCount, "problem", "problems");
    if (imported.problemCount > imported.problems.size()) {
      summary += ", the first " + std::to_string(imported.problems.size()) + " shown";
    }
    stop(os, summary + "; nothing changed");
  }
  pendingImport() = &import;
  rt::runProgram(os, writePending);
}

void exportQuotes(rt::Platform& os) {
  std::string text;
  try {
    const std::string records = readWholeFile(os, kQuoteFile);
    if (!inPreparedLayout(records)) {
      stop(os, "quoteprep: " + kQuoteFile +
                   " is not in the prepared layout (lines of 79 characters, each ended by CR "
                   "LF), so it is no record file to export; prepare it first: quoteprep");
    }
    text = exportText(records);
  } catch (const rt::RunError& error) {
    stop(os, "quoteprep: " + kQuoteFile + " could not be read: " + cause(error.number()));
  } catch (const std::bad_alloc&) {
    stop(os, "quoteprep: " + kQuoteFile +
                 " is too large to export here: " + cause(rt::err::kOutOfMemory));
  }
  if (const int rc = os.writeOutputChecked(text.data(), text.size()); rc != 0) {
    const int number = rt::fileErrorNumber(os, rt::FileCall::Write, rc, "");
    stop(os, "quoteprep: the text could not all be written to the standard output: " +
                 cause(number) + "; what it got is not the whole quote file");
  }
  os.exitProcess(0);
  std::abort();
}

}  // namespace quoteprep
