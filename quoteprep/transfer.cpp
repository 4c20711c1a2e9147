#include "quoteprep/transfer.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <span>
#include <utility>

#include "cli/messages.h"
#include "quoteprep/compose.h"
#include "quoteprep/draws.h"
#include "quoteprep/prep.h"
#include "quoteprep/printable.h"
#include "runtime/file_objects.h"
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
    // Slot 0 is set apart from the loop below; exportText writes byte 0 as the same mark, so both
    // directions agree.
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
  // An empty result means there is no look-alike. A result may be longer than one byte: U+2026
  // becomes three dots and takes three columns.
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

// What a text writes to mean byte b: its glyph, or for byte 0, whose glyph
// is a blank like byte 32's, its own mark.
std::string glyphOf(unsigned char b) {
  std::string out;
  rt::utf8::append(out, b == 0 ? kNullMark : rt::glyphs::kCodePoints[b]);
  return out;
}

// LF and TAB do not get here, as importText splits at LF and run expands TAB. A CR gets here only
// if importText did not take it as part of a line end, for instance in mid-line or as the first of
// two before an LF.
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

std::string plural(std::uint64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// The words of the import's own problems and notes, together so they read
// alike.
namespace words {
constexpr std::string_view kTabFirst =
    "a TAB starts a quotation's first line: it would fill the first five columns with "
    "blanks, and a quotation whose first five columns are blank is never shown; start it "
    "with five spaces to keep it out of the draw on purpose, else remove the TAB";
constexpr std::string_view kLongLine =
    " columns, more than the 79 of a line; a line is never folded, as that would shift "
    "every pair after it: shorten it or break it into a quotation of its own";
constexpr std::string_view kGap =
    "a blank line where a quotation's first line falls: that quotation is never shown, and "
    "if the line was meant as a gap, every quotation after it pairs with the wrong partner "
    "(five spaces first keep a quotation out on purpose)";
constexpr std::string_view kLateSeparator =
    "a line that is only %, as between the entries of a fortune collection; the text is "
    "read as two lines a quotation, as no such line comes among its first 1000 lines: move "
    "the collection's first % up, or remove this one";
constexpr std::string_view kEntryTail =
    "; a quotation is two lines of at most 79 columns, and an entry is never cut or folded";
constexpr std::string_view kEntryTabFirst =
    "an entry whose first line starts with a TAB: as a quotation it would start with "
    "blanks, and one whose first five columns are blank is never shown";
constexpr std::string_view kNothing = "holds no line: there is nothing to import";
constexpr std::string_view kNoEntry = "holds no entry to import";
constexpr std::string_view kLoneBackspace =
    "a backspace (byte 8) with no character before it to overstrike; remove it";
constexpr std::string_view kBackspaceAtEnd =
    "a backspace (byte 8) with no character after it to overstrike; remove it";
constexpr std::string_view kOverstrike =
    " overstruck by another character: only a character over itself (bold) or over or "
    "under _ (underline) imports, as the character";
}  // namespace words

constexpr unsigned char kBackspace = 8;
constexpr std::size_t kHiddenColumns = 5;  // quoteshow skips a first line blank there

// Whether a record's first five columns are blank: quoteshow never shows
// a quotation that starts so.
bool blankStart(const std::array<char, kRecord>& record) {
  return std::string_view(record.data(), kHiddenColumns).find_first_not_of(' ') ==
         std::string_view::npos;
}

// What one line of the text gave: its record and what the form decides on.
struct LineFacts {
  std::uint64_t line = 0;
  std::array<char, kRecord> record{};
  std::size_t columns = 0;
  bool tabFirst = false;
  bool separator = false;               // exactly "%"
  std::vector<ImportProblem> problems;  // at most kShownProblems...
  std::uint64_t moreProblems = 0;       // ...and how many more
  std::size_t longAt = 0;               // where among them the line passes the width

  [[nodiscard]] bool hiddenStart() const { return blankStart(record); }
};

// The byte of code page 437 for a character, its look-alike, or nothing.
std::string_view codePageBytes(char32_t point, unsigned char& byte) {
  const auto& table = glyphBytes();
  const auto* found = std::lower_bound(table.begin(), table.end(), point,
                                       [](const GlyphByte& g, char32_t p) { return g.point < p; });
  if (found != table.end() && found->point == point) {
    byte = found->byte;
    return {reinterpret_cast<const char*>(&byte), 1};
  }
  return lookAlike(point);
}

// The code page byte of a letter struck over an accent mark (' ` ^ " ~ ,)
// in either order, as typewriters and old collections make them; -1 for
// any other pair.
int accentedLetter(unsigned char a, unsigned char b) {
  struct Accented {
    char mark;
    char letter;
    char32_t point;
  };
  static constexpr Accented kAccented[] = {
      {'\'', 'a', 0xE1}, {'`', 'a', 0xE0}, {'^', 'a', 0xE2}, {'"', 'a', 0xE4}, {'"', 'A', 0xC4},
      {'\'', 'e', 0xE9}, {'`', 'e', 0xE8}, {'^', 'e', 0xEA}, {'"', 'e', 0xEB}, {'\'', 'E', 0xC9},
      {'\'', 'i', 0xED}, {'`', 'i', 0xEC}, {'^', 'i', 0xEE}, {'"', 'i', 0xEF}, {'\'', 'o', 0xF3},
      {'`', 'o', 0xF2},  {'^', 'o', 0xF4}, {'"', 'o', 0xF6}, {'"', 'O', 0xD6}, {'\'', 'u', 0xFA},
      {'`', 'u', 0xF9},  {'^', 'u', 0xFB}, {'"', 'u', 0xFC}, {'"', 'U', 0xDC}, {'"', 'y', 0xFF},
      {'~', 'n', 0xF1},  {'~', 'N', 0xD1}, {',', 'c', 0xE7}, {',', 'C', 0xC7},
  };
  for (const Accented& x : kAccented) {
    const auto mark = static_cast<unsigned char>(x.mark);
    const auto letter = static_cast<unsigned char>(x.letter);
    if ((a == mark && b == letter) || (a == letter && b == mark)) {
      unsigned char byte = 0;
      const std::string_view bytes = codePageBytes(x.point, byte);
      return bytes.size() == 1 ? static_cast<unsigned char>(bytes[0]) : -1;
    }
  }
  return -1;
}

bool plainByte(char c) {
  const auto b = static_cast<unsigned char>(c);
  return b >= 0x20 && b < kDel;
}

// Whether the eight bytes at `bytes` are all printable ASCII (32 to 126),
// tested at once: a byte below 32 or above 126 sets its top bit in one of
// the two words. Which byte is which does not matter, so no byte order is
// assumed.
bool allPlain(const char* bytes) {
  constexpr std::uint64_t kOnes = 0x0101010101010101U;
  constexpr std::uint64_t kTops = 0x8080808080808080U;
  std::uint64_t x = 0;
  std::memcpy(&x, bytes, sizeof x);
  const std::uint64_t below = (x - kOnes * 0x20U) & ~x & kTops;
  const std::uint64_t above = ((x + kOnes * 1U) | x) & kTops;
  return (below | above) == 0;
}

// The code page byte of each two-byte UTF-8 character (U+0080 to U+07FF)
// as it stands alone, found once by the same look-ups the character takes
// (its composition, then its byte); -1 for a mark, for one that composes
// to another character or to none of one byte. Most characters beyond
// ASCII in a text are of these, and one index beats three searches.
const std::array<std::int16_t, 0x800>& twoByteBytes() {
  static const std::array<std::int16_t, 0x800> table = [] {
    std::array<std::int16_t, 0x800> t{};
    for (char32_t point = 0; point < t.size(); ++point) {
      t[point] = -1;
      if (point < 0x80 || compose::isMark(point)) continue;
      const compose::Character alone(point);
      unsigned char byte = 0;
      const std::string_view bytes = codePageBytes(alone.composed(), byte);
      if (bytes.size() == 1) t[point] = static_cast<unsigned char>(bytes[0]);
    }
    return t;
  }();
  return table;
}

// The byte of the two-byte character at `at` when it stands alone (no
// combining mark may follow it in the text), else -1.
int aloneTwoByte(std::string_view text, std::size_t at) {
  if (at + 1 >= text.size()) return -1;
  const auto lead = static_cast<unsigned char>(text[at]);
  const auto next = static_cast<unsigned char>(text[at + 1]);
  if (lead < 0xC2 || lead > 0xDF || (next & 0xC0U) != 0x80U) return -1;
  if (compose::markMayStart(text, at + 2)) return -1;
  return twoByteBytes()[((lead & 0x1FU) << 6U) | (next & 0x3FU)];
}

// The lines of the text, one at a time, from pieces of any size: a
// character with its combining marks, a CR LF or an overstrike cut between
// two pieces is taken whole.
class LineReader {
 public:
  template <typename Done>
  void feed(std::string_view bytes, Done&& done) {
    if (!held_.empty()) {
      // What was held, with this piece's bytes up to its first ASCII one.
      std::size_t first = 0;
      while (first < bytes.size() && !ascii(bytes[first])) ++first;
      held_.append(bytes.substr(0, first));
      bytes.remove_prefix(first);
      if (bytes.empty()) {
        if (held_.size() >= kMostHeld) (void)runLongHeld(done);
        return;
      }
      std::string text;
      text.swap(held_);
      if (!run(text, done)) return;
    }
    // Up to the last ASCII byte, which may be a letter that marks in the
    // next piece belong to; from it on, held.
    std::size_t last = bytes.size();
    while (last > 0 && !ascii(bytes[last - 1])) --last;
    if (last == 0) {
      held_.assign(bytes);
      return;
    }
    if (!run(bytes.substr(0, last - 1), done)) return;
    held_.assign(bytes.substr(last - 1));
  }
  template <typename Done>
  void finish(Done&& done) {
    std::string rest;
    rest.swap(held_);
    if (!run(rest, done)) return;
    if (started_) (void)endLine(done);
  }

 private:
  // A character and the combining marks after it are read whole: a piece
  // is read up to its last ASCII byte, where neither can be cut, and the
  // rest is held for the next piece; so a character that ends a run of
  // bytes unfinished is one that is not UTF-8. At most this much is held:
  // a text of no ASCII at all is read on from the last byte that starts a
  // character (where only a mark would be parted from its letter).
  static constexpr std::size_t kMostHeld = 65536;

  static bool ascii(char c) { return static_cast<unsigned char>(c) < 0x80; }

  // A held run of kMostHeld bytes without ASCII: read up to its last byte
  // that starts a character, the rest held on. False when the pass is to
  // stop.
  template <typename Done>
  bool runLongHeld(Done& done) {
    std::size_t cut = held_.size();
    while (cut > 0 && (static_cast<unsigned char>(held_[cut - 1]) & 0xC0U) == 0x80U) --cut;
    // No byte there starts a character: none of them is UTF-8.
    cut = cut > 0 ? cut - 1 : held_.size();
    const std::string text = held_.substr(0, cut);
    held_.erase(0, cut);
    return run(text, done);
  }

  static std::string notUtf8(unsigned char b) {
    return "byte " + hexByte(b) +
           " is not UTF-8: convert the text to UTF-8 first, a Latin-1 text for instance "
           "with: iconv -f LATIN1 -t UTF-8";
  }

  // False when the pass is to stop.
  template <typename Done>
  bool run(std::string_view text, Done& done) {
    for (std::size_t i = 0; i < text.size();) {
      const auto b = static_cast<unsigned char>(text[i]);
      if (b == '\n' && !oneLine_) {
        pendingCr_ = false;  // the line end's
        if (!endLine(done)) return false;
        ++i;
        continue;
      }
      if (pendingCr_) {
        pendingCr_ = false;
        ++bytes_;
        control('\r');
      }
      started_ = true;
      ++bytes_;
      if (b >= 0x20 && b < kDel) {
        if (bytes_ == 1) firstByte_ = b;
        i = plainRun(text, i);
      } else if (b == '\r' && !oneLine_) {
        --bytes_;  // counted once it is known not to end the line
        pendingCr_ = true;
        ++i;
      } else if (b < 0x80) {
        asciiControl(b);
        ++i;
      } else {
        i += character(text, i);
      }
    }
    return true;
  }

  // A run of printable ASCII from `at`, the bulk of most texts, copied in
  // pieces where nothing is to be overstruck, and on over the two-byte
  // characters that stand alone between them; where the next byte is.
  std::size_t plainRun(std::string_view text, std::size_t at) {
    if (cursor_ != facts_.columns) {
      put(static_cast<unsigned char>(text[at]));
      return at + 1;
    }
    std::size_t end = at;
    std::uint64_t characters = 0;
    for (;;) {
      const std::size_t from = end;
      ++end;  // the byte at `from` is printable
      while (end + sizeof(std::uint64_t) <= text.size() && allPlain(text.data() + end)) {
        end += sizeof(std::uint64_t);
      }
      while (end < text.size() && plainByte(text[end])) ++end;
      append(text.data() + from, end - from);
      characters += end - from;
      const int byte = aloneTwoByte(text, end);
      if (byte < 0) break;
      put(static_cast<unsigned char>(byte));
      ++characters;
      end += 2;
      if (end == text.size() || !plainByte(text[end])) break;
    }
    bytes_ += characters - 1;  // the first was counted
    return end;
  }

  // Plain bytes after the last column written.
  void append(const char* bytes, std::size_t count) {
    if (cursor_ < kWidth) {
      std::copy_n(bytes, std::min(count, kWidth - cursor_), facts_.record.data() + cursor_);
    }
    if (cursor_ <= kWidth && cursor_ + count > kWidth) facts_.longAt = facts_.problems.size();
    cursor_ += count;
    facts_.columns = cursor_;
  }

  void asciiControl(unsigned char b) {
    if (b == '\t') {
      if (cursor_ == 0) facts_.tabFirst = true;
      do put(' ');
      while (cursor_ % kTabStop != 0);
    } else if (b == kBackspace) {
      backspace();
    } else {
      control(b);
    }
  }

  void control(unsigned char b) {
    noteAt(cursor_ + 1, controlProblem(b));
    put(std::nullopt);
  }

  // An old collection's bold and underline: a backspace goes back one
  // column, and what follows is written over what stands there.
  void backspace() {
    if (cursor_ == 0) {
      noteAt(1, std::string(words::kLoneBackspace));
      return;
    }
    --cursor_;
  }

  // The UTF-8 character at `at`: its byte, its look-alike or a problem.
  std::size_t character(std::string_view text, std::size_t at) {
    const rt::utf8::Decoded d = rt::utf8::decodeAt(text, at);
    if (d.length == 0) {
      noteAt(cursor_ + 1, notUtf8(static_cast<unsigned char>(text[at])));
      put(std::nullopt);
      return 1;
    }
    if (d.point == kByteOrderMark && atTextStart_ && bytes_ == 1) {
      bytes_ = 0;
      return d.length;
    }
    // The plain run put the letter before a mark in a column of its own:
    // take the column back, as the letter and its marks are one character.
    if (at != 0 && cursor_ != 0 && compose::isMark(d.point)) {
      const auto before = static_cast<unsigned char>(text[at - 1]);
      if (before >= 0x20 && before < kDel) {
        if (cursor_ == facts_.columns) --facts_.columns;
        --cursor_;
        return character(text, at - 1) - 1;
      }
    }
    // A letter and its marks are one character, looked up as it composes.
    compose::Character written(d.point);
    const std::size_t length = d.length + written.addMarks(text.substr(at + d.length));
    unsigned char byte = 0;
    const std::string_view bytes = codePageBytes(written.composed(), byte);
    if (bytes.empty()) {
      noteAt(cursor_ + 1, written.written() + lacked(written));
      put(std::nullopt);
    } else {
      for (const char c : bytes) put(static_cast<unsigned char>(c));
    }
    return length;
  }

  // One column: the byte there, or none for a problem's place.
  void put(std::optional<unsigned char> b) {
    if (cursor_ < facts_.columns) {
      if (cursor_ < kWidth && b) overstrike(facts_.record[cursor_], *b);
      ++cursor_;
      return;
    }
    if (cursor_ < kWidth && b) facts_.record[cursor_] = static_cast<char>(*b);
    ++cursor_;
    if (cursor_ > facts_.columns) {
      facts_.columns = cursor_;
      if (facts_.columns == kWidth + 1) facts_.longAt = facts_.problems.size();
    }
  }

  // The character that a backspace put over another: the same character
  // (bold), or one with _ (underline), is that character; a letter with an
  // accent mark, as a typewriter made it, is the accented letter.
  void overstrike(char& under, unsigned char over) {
    const auto old = static_cast<unsigned char>(under);
    if (old == '_' || old == over) {
      under = static_cast<char>(over);
    } else if (const int accented = accentedLetter(old, over); accented >= 0) {
      under = static_cast<char>(accented);
    } else if (over != '_') {
      noteAt(cursor_ + 1, glyphOf(old) + std::string(words::kOverstrike));
    }
  }

  void noteAt(std::uint64_t column, std::string what) {
    if (facts_.problems.size() < kShownProblems) {
      facts_.problems.push_back({facts_.line, column, std::move(what)});
    } else {
      ++facts_.moreProblems;
    }
  }

  // False when the pass is to stop here.
  template <typename Done>
  bool endLine(Done& done) {
    pendingCr_ = false;  // a CR that ends the text is the line end's
    if (cursor_ < facts_.columns) noteAt(cursor_ + 1, std::string(words::kBackspaceAtEnd));
    facts_.separator = bytes_ == 1 && firstByte_ == '%';
    const bool more = done(facts_);
    ++facts_.line;
    facts_.record = blankRecord();
    facts_.columns = 0;
    facts_.tabFirst = false;
    facts_.separator = false;
    facts_.problems.clear();
    facts_.moreProblems = 0;
    facts_.longAt = 0;
    cursor_ = 0;
    bytes_ = 0;
    firstByte_ = 0;
    started_ = false;
    atTextStart_ = false;
    return more;
  }

 public:
  // Made once: a line starts from a copy of it.
  static const std::array<char, kRecord>& blankRecord() {
    static const std::array<char, kRecord> blank = [] {
      std::array<char, kRecord> r{};
      std::fill(r.begin(), r.begin() + kWidth, ' ');
      r[kWidth] = '\r';
      r[kWidth + 1] = '\n';
      return r;
    }();
    return blank;
  }

  // `oneLine`: the text is one line, in which a line end is a control
  // byte like any other (the heading's).
  explicit LineReader(bool oneLine = false) : oneLine_(oneLine) {
    facts_.line = 1;
    facts_.record = blankRecord();
  }

 private:
  LineFacts facts_;
  std::size_t cursor_ = 0;
  std::uint64_t bytes_ = 0;  // of the line, but its end and a skipped mark
  unsigned char firstByte_ = 0;
  bool started_ = false;
  bool atTextStart_ = true;
  bool pendingCr_ = false;
  bool oneLine_ = false;
  std::string held_;  // a piece's bytes from its last ASCII one on
};

}  // namespace

// The pass: lines from the reader, read in the text's form, records to the
// sink in large writes.
struct TextImport::State {
  static constexpr std::size_t kWriteBlock = (std::size_t{1} << 20U) / kRecord * kRecord;
  static constexpr std::uint64_t kLongestQuoteFile = 0x7FFFFFFF;
  static constexpr auto kLastDrawable =
      static_cast<std::uint64_t>(rt::quote_layout::kLastDrawableLine);
  static constexpr std::size_t kDrawnBytes = kLastDrawable * kRecord;

  State(ImportSettings s, RecordSink& out) : settings(s), sink(out) { block.reserve(kWriteBlock); }

  ImportSettings settings;
  RecordSink& sink;
  LineReader reader;
  Imported result;
  bool decided = false;
  std::vector<LineFacts> window;  // the lines held until the form is known
  std::string block;              // records not yet written
  bool firstHidden = false;       // of the pair whose second line is next

  // The entry of a fortune collection being read.
  struct Entry {
    std::uint64_t line = 0;
    std::uint64_t lines = 0;
    std::size_t widest = 0;
    bool tabFirst = false;
    std::array<char, kRecord> first{};
    std::array<char, kRecord> second{};
  } entry;

  void problem(std::uint64_t line, std::uint64_t column, std::string what) {
    if (result.problems.size() < kShownProblems) {
      result.problems.push_back({line, column, std::move(what)});
    }
    ++result.problemCount;
  }

  void emit(const std::array<char, kRecord>& record) {
    if (result.tooLarge) return;
    ++result.written;
    if (result.written * kRecord > kLongestQuoteFile) {
      result.tooLarge = true;
      return;
    }
    if (result.problemCount != 0) return;
    if (result.head.size() < kDrawnBytes) result.head.append(record.data(), record.size());
    block.append(record.data(), record.size());
    if (block.size() >= kWriteBlock) flush();
  }

  void flush() {
    if (result.problemCount == 0 && !block.empty()) sink.write(block);
    block.clear();
  }

  // A quotation of two records from record `first`, counted as one that
  // can be shown, kept out, or beyond the draw's reach.
  void quotation(bool hidden, std::uint64_t first) {
    if (first >= kLastDrawable) {
      ++result.beyond;
    } else {
      ++(hidden ? result.keptOut : result.shown);
    }
  }

  // The line's own problems, its length among them where it passes the width.
  void lineProblems(LineFacts& f, bool longIsProblem) {
    const bool tooLong = longIsProblem && f.columns > kWidth;
    for (std::size_t i = 0; i <= f.problems.size(); ++i) {
      if (tooLong && i == f.longAt) {
        problem(f.line, kWidth + 1, std::to_string(f.columns) + std::string(words::kLongLine));
      }
      if (i < f.problems.size())
        problem(f.line, f.problems[i].column, std::move(f.problems[i].what));
    }
    result.problemCount += f.moreProblems;
  }

  void pairsLine(LineFacts& f) {
    const bool first = f.line % 2 == 1;
    if (f.separator) problem(f.line, 1, std::string(words::kLateSeparator));
    if (first && f.tabFirst) problem(f.line, 1, std::string(words::kTabFirst));
    lineProblems(f, true);
    if (first && !f.tabFirst && f.columns < kHiddenColumns && f.hiddenStart()) {
      if (result.gaps.size() < kShownProblems)
        result.gaps.push_back({f.line, 0, std::string(words::kGap)});
      ++result.gapCount;
    }
    if (first) {
      firstHidden = f.hiddenStart();
    } else {
      quotation(firstHidden, result.written);
    }
    emit(f.record);
  }

  void fortuneLine(LineFacts& f) {
    if (f.separator) {
      endEntry();
      return;
    }
    lineProblems(f, false);
    if (entry.lines == 0) {
      entry.line = f.line;
      entry.tabFirst = f.tabFirst;
      entry.first = f.record;
      entry.second = LineReader::blankRecord();
    } else if (entry.lines == 1) {
      entry.second = f.record;
    }
    ++entry.lines;
    entry.widest = std::max(entry.widest, f.columns);
  }

  void endEntry() {
    const Entry e = entry;
    entry = Entry{};
    if (e.lines == 0) return;  // "%" twice, or first: no entry between
    const bool fits = e.lines <= 2 && e.widest <= kWidth;
    if (!fits || e.tabFirst) {
      ++result.unfit;
      if (!settings.skipUnfit) {
        if (!fits) {
          std::string what = "an entry of " + plural(e.lines, "line", "lines");
          if (e.widest > kWidth) {
            what += e.lines == 1 ? ", of " : e.lines == 2 ? ", one of " : ", the longest ";
            what += std::to_string(e.widest) + " columns";
          }
          problem(e.line, 0, what + std::string(words::kEntryTail));
        } else {
          problem(e.line, 0, std::string(words::kEntryTabFirst));
        }
      }
      return;
    }
    ++result.entries;
    quotation(blankStart(e.first), result.written + 1);
    emit(e.first);
    emit(e.second);
  }

  void take(LineFacts& f) {
    ++result.lines;
    if (!decided) {
      if (f.separator) {
        decide(TextForm::Fortune);
      } else if (window.size() < kFortuneWindow) {
        window.push_back(std::move(f));
        return;
      } else {
        decide(TextForm::Pairs);
      }
    }
    line(f);
  }

  void line(LineFacts& f) {
    if (result.form == TextForm::Pairs) {
      pairsLine(f);
    } else {
      fortuneLine(f);
    }
  }

  void decide(TextForm form) {
    decided = true;
    result.form = form;
    for (LineFacts& f : window) line(f);
    window.clear();
    window.shrink_to_fit();
  }

  void end() {
    if (!decided) decide(TextForm::Pairs);
    if (result.form == TextForm::Fortune) {
      endEntry();
      if (result.entries == 0 && result.problemCount == 0)
        problem(0, 0, std::string(words::kNoEntry));
    } else {
      result.lastAlone = result.lines % 2 == 1;
      if (result.lines == 0) problem(0, 0, std::string(words::kNothing));
    }
    flush();
  }
};

TextImport::TextImport(ImportSettings settings, RecordSink& sink)
    : state_(std::make_unique<State>(settings, sink)) {}

TextImport::~TextImport() = default;

bool TextImport::feed(std::string_view bytes) {
  State& s = *state_;
  if (s.result.tooLarge) return false;
  s.reader.feed(bytes, [&s](LineFacts& f) {
    s.take(f);
    return !s.result.tooLarge;
  });
  return !s.result.tooLarge;
}

const Imported& TextImport::finish() {
  State& s = *state_;
  if (!s.result.tooLarge) {
    s.reader.finish([&s](LineFacts& f) {
      s.take(f);
      return true;
    });
    s.end();
  }
  return s.result;
}

Imported importText(std::string_view text, ImportSettings settings) {
  struct Kept : RecordSink {
    std::string records;
    void write(std::string_view r) override { records += r; }
  } kept;
  Imported result;
  {
    TextImport pass(settings, kept);
    pass.feed(text);
    result = pass.finish();
  }
  if (result.problemCount == 0 && !result.tooLarge) result.records = std::move(kept.records);
  return result;
}

Imported importHeadingLine(std::string_view text) {
  LineReader reader(true);
  Imported result;
  const auto take = [&result](LineFacts& f) {
    result.lines = 1;
    for (std::size_t i = 0; i <= f.problems.size(); ++i) {
      if (f.columns > kWidth && i == f.longAt) {
        result.problems.push_back({1, kWidth + 1,
                                   std::to_string(f.columns) +
                                       " columns, more than the 79 of the heading's row: "
                                       "shorten it"});
      }
      if (i < f.problems.size()) result.problems.push_back(std::move(f.problems[i]));
    }
    result.problemCount = result.problems.size() + f.moreProblems;
    if (result.problems.size() > kShownProblems) result.problems.resize(kShownProblems);
    result.records.assign(f.record.data(), std::min(f.columns, kWidth));
    return true;
  };
  reader.feed(text, take);
  reader.finish(take);
  return result;
}

std::string problemLine(std::string_view file, const ImportProblem& problem) {
  std::string out(file);
  if (problem.line != 0) {
    // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) on a
    // literal added to a temporary string.
    out += ':';
    out += std::to_string(problem.line);
    if (problem.column != 0) {
      out += ':';
      out += std::to_string(problem.column);
    }
  }
  out += ": ";
  out += problem.what;
  return escaped(out);
}

bool inPreparedLayout(std::string_view file) {
  // Besides refusing a cut-off record, this keeps file[at + 1] in range below. An empty file
  // passes, and the text inside the records is not looked at.
  if (file.size() % kRecord != 0) return false;
  for (std::size_t at = kWidth; at < file.size(); at += kRecord) {
    if (file[at] != '\r' || file[at + 1] != '\n') return false;
  }
  return true;
}

void appendExportText(std::string& out, std::string_view records) {
  for (std::size_t at = 0; at + kRecord <= records.size(); at += kRecord) {
    std::string_view text = records.substr(at, kWidth);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    // A lone % keeps a space after it: the line would otherwise be a
    // fortune collection's separator, and the text would not import back.
    if (text == "%") text = records.substr(at, 2);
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
}

std::string exportText(std::string_view records) {
  std::string out;
  out.reserve(records.size() + records.size() / 4);
  appendExportText(out, records);
  return out;
}

namespace {

const std::string kQuoteFile = rt::quote_layout::kQuoteFile;

[[noreturn]] void stop(rt::Platform& os, const std::string& line) {
  const std::string text = escaped(line) + "\n";
  os.writeErrorOutput(text.data(), text.size());
  rt::endProcess(os, 1);
}

// The text to import, open, and the length it had when it was opened:
// what is read, so a text that grows meanwhile is never read without end.
struct OpenText {
  rt::SequentialFile file;  // by its name in messages
  bool regular = false;
};

// Whose rights the text is read with: the quote file's owner, or where
// there is none yet the directory's. Root's import in a user's directory
// then reads nothing that user could not.
std::optional<std::uint32_t> readerFor(rt::Platform& os) {
  rt::PathInfo quote;
  if (os.pathInfo(kQuoteFile, quote) == 0 && quote.kind != rt::PathKind::Missing) {
    return quote.owner;
  }
  rt::PathInfo here;
  if (os.pathInfo(".", here) == 0 && here.kind != rt::PathKind::Missing) return here.owner;
  return std::nullopt;
}

std::string ownerName(rt::Platform& os, std::uint32_t uid) {
  const std::string name = os.userName(uid);
  return name.empty() ? "uid " + std::to_string(uid) : name;
}

OpenText openText(rt::Platform& os, const std::string& file) {
  if (file == kStandardInput) {
    return {rt::SequentialFile::standardInput(os, std::string(kStandardInputShown))};
  }
  OpenText text{rt::SequentialFile(os, file)};
  const std::optional<std::uint32_t> reader = readerFor(os);
  bool asOwner = false;
  const int rc = reader ? text.file.openAsOwner(*reader, asOwner) : text.file.open();
  if (rc != 0) {
    const int number = rt::fileErrorNumber(os, rt::FileCall::Open, rc, file);
    std::string why = cli::refusalCause(os, file, number);
    if (number == rt::err::kAccessDenied && asOwner && why == cli::causeOf(number)) {
      why = ownerName(os, *reader) +
            ", whose quote file this is, may not read it, and quoteprep reads the text with "
            "no more rights than theirs";
    }
    stop(os, "quoteprep: " + cli::failure(file + " could not be read", number, why) +
                 "; nothing changed");
  }
  // A named file is a regular one (the platform opens no other kind); the
  // standard input may be a pipe, read to its end.
  text.regular = text.file.openedAs().has_value();
  return text;
}

// The text read through the pass; false with what stopped it in `failure`
// (a read that failed, or the text changed).
bool readThrough(rt::Platform& os, OpenText& text, TextImport& pass, std::string& failure) {
  const std::string& shown = text.file.name();
  std::vector<unsigned char> block(kReadBlock);
  std::uint64_t left = text.regular ? text.file.openedAs()->size : 0;
  for (;;) {
    std::size_t want = block.size();
    if (text.regular) want = static_cast<std::size_t>(std::min<std::uint64_t>(want, left));
    if (want == 0) break;
    std::size_t got = 0;
    if (const int rc = text.file.read(std::span(block).first(want), got); rc != 0) {
      const int number = rt::fileErrorNumber(os, rt::FileCall::Read, rc, shown);
      const std::string why =
          text.regular ? cli::refusalCause(os, shown, number) : std::string(cli::causeOf(number));
      failure = cli::failure(shown + " could not be read", number, why);
      return false;
    }
    if (got == 0) break;
    left -= std::min<std::uint64_t>(left, got);
    if (!pass.feed({reinterpret_cast<const char*>(block.data()), got})) return true;
  }
  if (text.regular && (!text.file.unchangedSinceOpened() || left != 0)) {
    failure = shown +
              " was changed by another program while it was read: import it again once it "
              "is written";
    return false;
  }
  return true;
}

// The import under way.
struct PendingImport {
  OpenText text;
  ImportSettings settings;
  Imported imported;
  std::string failure;
};

// What was written, in one line: built here alone, so every count it
// gives is in one place.
std::string summaryLine(const std::string& shown, const Imported& imported, bool first) {
  std::string line = "quoteprep: KV9LOGON.DAT written from " + shown + ": ";
  if (imported.form == TextForm::Fortune) {
    line += plural(imported.entries, "entry", "entries") + " of a fortune collection, ";
  } else {
    line += plural(imported.lines, "line", "lines") + ", ";
  }
  line += plural(imported.shown, "quotation", "quotations") + " that can be shown";
  if (imported.keptOut != 0) {
    line += " and " + std::to_string(imported.keptOut) + " kept out by five blanks first";
  }
  if (imported.beyond != 0) {
    line +=
        ", " + std::to_string(imported.beyond) + " beyond line 32000, which the draw never reaches";
  }
  if (imported.lastAlone) line += ", and a last line without its partner, never shown";
  line += drawnSummary(countDrawn({imported.written * kRecord, imported.head}));
  // A first quote file is made private; a site's would refuse every login.
  if (first) {
    line +=
        "; the new file may be read by you alone: to let every user's quoteshow read it, "
        "chmod a+r " +
        kQuoteFile;
  }
  return line;
}

// The lines on standard error for a pass that is not to be kept, the last
// one saying so.
std::string refusal(const PendingImport& pending) {
  const std::string& shown = pending.text.file.name();
  const Imported& imported = pending.imported;
  if (!pending.failure.empty()) {
    return escaped("quoteprep: " + pending.failure + "; nothing changed") + "\n";
  }
  std::string text;
  for (const ImportProblem& p : imported.problems) text += problemLine(shown, p) + "\n";
  if (imported.tooLarge) {
    return text +
           escaped("quoteprep: " + shown +
                   " not imported: its lines make a quote file over 2 GiB, more than "
                   "quoteshow reads; nothing changed") +
           "\n";
  }
  if (imported.unfit != 0 && !pending.settings.skipUnfit) {
    text += escaped("quoteprep: " + shown + " holds " +
                    plural(imported.unfit, "entry that cannot", "entries that cannot") +
                    " be a quotation; to import the others and leave these out: quoteprep "
                    "--import " +
                    shown + " --skip-unfit") +
            "\n";
  }
  std::string summary = "quoteprep: " + shown +
                        " not imported: " + plural(imported.problemCount, "problem", "problems");
  if (imported.problemCount > imported.problems.size()) {
    summary += ", the first " + std::to_string(imported.problems.size()) + " shown";
  }
  return text + escaped(summary + "; nothing changed") + "\n";
}

// The notes on standard error for what comes in but may not be meant so.
std::string notes(const PendingImport& pending) {
  const Imported& imported = pending.imported;
  std::string text;
  for (const ImportProblem& g : imported.gaps)
    text += problemLine(pending.text.file.name(), g) + "\n";
  if (imported.gapCount > imported.gaps.size()) {
    text += escaped("quoteprep: " + pending.text.file.name() + ": " +
                    std::to_string(imported.gapCount - imported.gaps.size()) +
                    " more such blank lines") +
            "\n";
  }
  if (imported.unfit != 0) {
    text += escaped("quoteprep: " + pending.text.file.name() + ": " +
                    plural(imported.unfit, "entry", "entries") +
                    " left out, not being two lines of at most 79 columns that can be shown") +
            "\n";
  }
  return text;
}

void writePending(rt::Program& program, PendingImport& pending) {
  const RecordFill fill = [&pending, &program](const RecordWriter& write) {
    struct Writer : RecordSink {
      explicit Writer(const RecordWriter& w) : to(w) {}
      const RecordWriter& to;
      void write(std::string_view records) override { to(records); }
    } sink(write);
    TextImport pass(pending.settings, sink);
    if (!readThrough(program.os, pending.text, pass, pending.failure)) return false;
    pending.imported = pass.finish();
    return pending.imported.problemCount == 0 && !pending.imported.tooLarge;
  };
  rt::PathInfo before;
  const bool first =
      program.os.pathInfo(kQuoteFile, before) == 0 && before.kind == rt::PathKind::Missing;
  const bool replaced = writeImported(program, fill);
  if (!replaced) {
    const std::string text = refusal(pending);
    const std::size_t last = text.rfind('\n', text.size() - 2);
    const std::size_t cut = last == std::string::npos ? 0 : last + 1;
    program.os.writeErrorOutput(text.data(), cut);
    rt::endProgram(program, std::string_view(text).substr(cut, text.size() - cut - 1));
  }
  const std::string warned = notes(pending);
  program.os.writeErrorOutput(warned.data(), warned.size());
  const std::string line =
      escaped(summaryLine(pending.text.file.name(), pending.imported, first)) + "\n";
  program.os.writeOutput(line.data(), line.size());
  rt::endProgram(program);
}

}  // namespace

void importQuotes(rt::Platform& os, const std::string& file, ImportSettings settings) {
  PendingImport import{openText(os, file), settings, {}, {}};
  rt::runProgram(os, [&import](rt::Program& program) { writePending(program, import); });
}

namespace {

// The quote file is exported in blocks of whole records, so memory stays
// the same whatever its length.
constexpr std::size_t kExportBlock = std::size_t{3236} * kRecord;  // about 256 KiB

// The quote file, open to be read through.
rt::SequentialFile openedQuoteFile(rt::Platform& os) {
  rt::SequentialFile file(os, kQuoteFile);
  if (const int rc = file.open(); rc != 0) file.fail(rt::FileCall::Open, rc);
  return file;
}

// The file's next `want` bytes into `block`, or as many as come before its
// end; a RunError when a read fails.
std::size_t readBlock(rt::SequentialFile& file, std::string& block, std::size_t want) {
  block.resize(want);
  std::size_t filled = 0;
  while (filled < want) {
    std::size_t got = 0;
    const int rc =
        file.read({reinterpret_cast<unsigned char*>(block.data()) + filled, want - filled}, got);
    if (rc != 0) file.fail(rt::FileCall::Read, rc);
    if (got == 0) break;
    filled += got;
  }
  block.resize(filled);
  return filled;
}

// A file that another program changed while it was read stops the
// export, as what was written is then no copy of it.
[[noreturn]] void stopChanged(rt::Platform& os) {
  stop(os, "quoteprep: " + kQuoteFile +
               " was changed by another program while it was exported; what was written is "
               "not the whole quote file: export it again");
}

// The length of the quote file once it is read through as records, to the
// length it had at the open (one that grows is never read without end):
// nothing of a file that is not records is written.
std::uint64_t preparedLength(rt::Platform& os, rt::SequentialFile& file, std::string& block) {
  const std::optional<rt::FileInfo>& opened = file.openedAs();
  const std::uint64_t length = opened ? opened->size : 0;
  for (std::uint64_t at = 0; at < length;) {
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(kExportBlock, length - at));
    const std::size_t got = readBlock(file, block, want);
    if (!inPreparedLayout(block)) {
      stop(os, "quoteprep: " + kQuoteFile +
                   " is not in the prepared layout (lines of 79 characters, each ended by CR "
                   "LF), so it is no record file to export; prepare it first: quoteprep");
    }
    if (got != want) stopChanged(os);
    at += got;
  }
  if (!file.unchangedSinceOpened()) stopChanged(os);
  return length;
}

[[noreturn]] void stopWriting(rt::Platform& os, int rc) {
  if (rt::closedDescriptor(rc)) {
    stop(os, "quoteprep: the standard output is closed, so the text could not be written");
  }
  const int number = rt::fileErrorNumber(os, rt::FileCall::Write, rc, "");
  stop(os, "quoteprep: " +
               cli::failure("the text could not all be written to the standard output", number,
                            cli::causeOf(number)) +
               "; what it got is not the whole quote file");
}

// The first `length` bytes of records, read again, as text on the standard
// output block by block; the file must be the one checked, unchanged.
void writeExport(rt::Platform& os, const rt::FileInfo& checked, std::uint64_t length,
                 std::string& block) {
  rt::SequentialFile file = openedQuoteFile(os);
  const std::optional<rt::FileInfo>& opened = file.openedAs();
  if (!opened || !opened->sameFileUnchanged(checked)) stopChanged(os);
  std::string text;
  text.reserve(kExportBlock * 3);  // a glyph takes at most three bytes a column
  std::uint64_t at = 0;
  do {
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(kExportBlock, length - at));
    const std::size_t got = readBlock(file, block, want);
    if (got != want || !inPreparedLayout(block) || !file.unchangedSinceOpened()) stopChanged(os);
    text.clear();
    appendExportText(text, block);
    // Written even when empty: an export to a closed output fails, whatever the file.
    if (const int rc = os.writeOutputChecked(text.data(), text.size()); rc != 0) {
      stopWriting(os, rc);
    }
    at += got;
  } while (at < length);
}

}  // namespace

// Read through twice: once to check that it is all records, then again to
// write its text, so nothing is written of a file that is refused.
void exportQuotes(rt::Platform& os) {
  try {
    std::string block;
    block.reserve(kExportBlock);
    rt::FileInfo checked;
    std::uint64_t length = 0;
    {
      rt::SequentialFile file = openedQuoteFile(os);
      length = preparedLength(os, file, block);
      const std::optional<rt::FileInfo>& opened = file.openedAs();
      if (!opened) stopChanged(os);
      checked = *opened;
    }
    writeExport(os, checked, length, block);
  } catch (const rt::RunError& error) {
    const int number = error.number();
    stop(os, "quoteprep: " + cli::failure(kQuoteFile + " could not be read", number,
                                          cli::quoteFileCause(os, number)));
  } catch (const std::bad_alloc&) {
    stop(os,
         "quoteprep: " + cli::failure(kQuoteFile + " is too large to export here",
                                      rt::err::kOutOfMemory, cli::causeOf(rt::err::kOutOfMemory)));
  }
  rt::endProcess(os, 0);
}

}  // namespace quoteprep
