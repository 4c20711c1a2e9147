#include "quoteprep/check.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>

#include "quoteprep/draws.h"
#include "quoteprep/printable.h"
#include "runtime/channels.h"
#include "runtime/glyphs.h"
#include "runtime/lines.h"
#include "runtime/os_errors.h"
#include "runtime/quote_layout.h"
#include "runtime/utf8.h"

namespace quoteprep {
namespace {

using rt::quote_layout::kHeadingFile;
using rt::quote_layout::kQuoteFile;
using rt::quote_layout::kWorkFile;
using rt::quote_layout::startsWithFiveSpaces;

constexpr std::int16_t kQuoteChannel = 1;
// The bytes a line keeps, and the last line the draw reaches.
constexpr auto kWidth = static_cast<std::size_t>(rt::quote_layout::kTextWidth);
constexpr auto kLastDrawn = static_cast<std::uint64_t>(rt::quote_layout::kLastDrawableLine);
constexpr std::size_t kShownLoss = 40;  // glyphs shown of what a cut loses
constexpr std::size_t kFlushAt = 16384;
constexpr std::size_t kTailBlock = 65536;
constexpr char kTab = '\t';
constexpr char kLf = '\n';
constexpr char kCr = '\r';
constexpr char kDel = 127;

const std::string kFoldFix =
    "; shorten it, or break it at a space into a quotation of its own (a fold would shift "
    "every pair after it)";
const std::string kHeadingFix =
    "; write it for instance with: quoteprep --heading 'Words for the day'";
const std::string kImport = "quoteprep --import KV9LOGON.DAT";

std::string glyphs(std::string_view bytes) {
  std::string out;
  for (const char c : bytes) {
    const rt::glyphs::Utf8Glyph& g = rt::glyphs::kUtf8[static_cast<unsigned char>(c)];
    out.append(g.bytes.data(), g.length);
  }
  return out;
}

std::string plural(std::uint64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// A control byte of a line: the ones with findings of their own (TAB, LF)
// aside; CR, Ctrl-Z and LF end lines, so only a CR after an LF is here.
bool controlByte(char c) {
  const auto b = static_cast<unsigned char>(c);
  return (b < 32 && c != kTab && c != kLf) || c == kDel;
}

// A byte that code page 437 shows as a box, a Greek letter or a sign, and
// Latin-1 as a letter, beside a plain letter: a Latin-1 text's accents.
// 225 is left out: it is also code page 437's sharp s.
bool latin1Letter(std::string_view line, std::size_t at) {
  const auto b = static_cast<unsigned char>(line[at]);
  if (b < 0xC0 || b == 0xE1 || b == 0xD7 || b == 0xF7) return false;
  const auto letter = [&](std::size_t i) {
    if (i >= line.size()) return false;
    const auto c = static_cast<unsigned char>(line[i]);
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  };
  return (at > 0 && letter(at - 1)) || letter(at + 1);
}

bool blank(std::string_view line) {
  const std::string_view kept = line.substr(0, kWidth);
  return std::all_of(kept.begin(), kept.end(), [](char c) { return c == ' '; });
}

std::string problem(int number) {
  std::string text;
  switch (number) {
    case rt::err::kFileNotFound: text = "there is no such file in this directory"; break;
    case rt::err::kPathNotFound: text = "path not found"; break;
    case rt::err::kAccessDenied: text = "access denied"; break;
    case rt::err::kTooManyFiles: text = "too many open files"; break;
    case rt::err::kOutOfMemory:
    case rt::err::kOutOfTextSpace: text = "out of memory"; break;
    default: text = "the file cannot be read"; break;
  }
  return text + " (error " + std::to_string(number) + ")";
}

// What the first UTF-8 sequence of a line shows as, or "" when it has none.
std::string utf8Finding(std::string_view line) {
  std::size_t count = 0;
  std::size_t first = 0;
  rt::utf8::Decoded firstSequence;
  for (std::size_t i = 0; i < line.size();) {
    // Only sequences of two bytes or more: plain ASCII is no finding.
    const rt::utf8::Decoded s = rt::utf8::decodeAt(line, i);
    if (s.length < 2) {
      ++i;
      continue;
    }
    if (count++ == 0) {
      first = i;
      firstSequence = s;
    }
    i += s.length;
  }
  if (count == 0) return {};
  const std::string_view bytes = line.substr(first, firstSequence.length);
  std::string text = "UTF-8 at byte " + std::to_string(first + 1) + ": ";
  if (printable(firstSequence.point)) {
    rt::utf8::append(text, firstSequence.point);
    text += " ";
  }
  // Appended piece by piece: a literal put before a temporary string sets
  // off a false -Wrestrict in GCC 12 at -O3.
  text += "(";
  text += codePointName(firstSequence.point);
  text += ") shows as the ";
  text += std::to_string(firstSequence.length);
  text += " glyphs ";
  text += glyphs(bytes);
  if (count > 1) {
    text += " (";
    text += std::to_string(count);
    text += " such sequences in the line)";
  }
  return text;
}

// The lines of bytes no line rule reads: each LF, CR LF or CR ends one,
// as an editor would count them.
std::uint64_t linesIn(std::string_view bytes, bool& afterCr, bool& open) {
  std::uint64_t count = 0;
  for (const char c : bytes) {
    if (c == kLf) {
      if (!afterCr) ++count;
      open = false;
    } else if (c == kCr) {
      ++count;
      open = false;
    } else {
      open = true;
    }
    afterCr = c == kCr;
  }
  return count;
}

// What lies from `offset` to the end of the file, which the line rules
// never read: its bytes and its lines.
void measureTail(rt::Platform& os, std::uint64_t offset, std::uint64_t& bytes,
                 std::uint64_t& lines) {
  int fd = -1;
  if (const int rc = os.open(kQuoteFile, rt::FileAccess::Read, fd); rc != 0) {
    rt::raiseFileError(os, rt::FileCall::Open, rc, kQuoteFile, rt::Where::current());
  }
  std::string block(kTailBlock, '\0');
  bool afterCr = false;
  bool open = false;
  bool first = true;
  bytes = 0;
  lines = 0;
  for (;;) {
    std::size_t got = 0;
    const int rc = os.readAt(fd, offset + bytes, reinterpret_cast<unsigned char*>(block.data()),
                             block.size(), got);
    if (rc != 0) {
      os.close(fd);
      rt::raiseFileError(os, rt::FileCall::Read, rc, kQuoteFile, rt::Where::current());
    }
    if (got == 0) break;
    std::string_view part(block.data(), got);
    bytes += got;
    if (first) part.remove_prefix(1);  // the Ctrl-Z itself
    first = false;
    lines += linesIn(part, afterCr, open);
  }
  os.close(fd);
  if (open) ++lines;
}

// Nothing the report holds may act on the terminal or hide what follows.
void write(rt::Platform& os, const std::string& text) {
  const std::string shown = escaped(text);
  os.writeOutput(shown.data(), shown.size());
}

}  // namespace

void QuoteCheck::report(std::uint64_t line, const std::string& text) {
  reportOn(kQuoteFile, line, text);
}

void QuoteCheck::reportOn(const char* file, std::uint64_t line, const std::string& text) {
  ++findings_;
  report_ += file;
  report_ += ":";
  if (line != 0) report_ += std::to_string(line) + ":";
  report_ += " " + text + "\n";
}

void QuoteCheck::noteOn(const char* file, std::uint64_t line, const std::string& text) {
  report_ += file;
  report_ += ":";
  if (line != 0) report_ += std::to_string(line) + ":";
  report_ += " note: " + text + "\n";
}

void QuoteCheck::lineEnded(std::size_t length, std::uint64_t consumed, std::size_t cutTook) {
  const bool record = length == kWidth && consumed == kWidth + 2;
  if (consumed > length + cutTook) lineEndsSeen_ = true;
  if (lines_ == 1) firstIsRecord_ = record;
  if (!record && otherLine_ == 0) {
    otherLine_ = lines_;
    otherLength_ = length;
  }
}

void QuoteCheck::addLine(const rt::Text& line, std::size_t cutTook) {
  ++lines_;
  checkLineFeeds(line);
  checkCut(line);
  checkCutTook(cutTook);
  checkAddedEmptyLine(line);
  checkUtf8(line);
  checkLatin1(line);
  checkTabs(line);
  checkControls(line);
  if (lines_ <= kLastDrawn && lines_ % 2 == 1) checkFirstOfPair(line);
  lastLength_ = line.size();
}

void QuoteCheck::checkCutTook(std::size_t took) {
  if (took == 0) return;
  report(lines_,
         "its 255th byte is a space, TAB or double quote, so the cut there also takes the " +
             plural(took, "byte", "bytes") +
             " after it (spaces, TABs, a comma): they are in no line" + kFoldFix);
}

void QuoteCheck::checkAddedEmptyLine(const rt::Text& line) {
  // A line end right after a cut at 255 bytes ends a line of its own.
  if (!line.empty() || lines_ == 1 || lastLength_ != rt::kMaxLineLength) return;
  report(lines_, "an empty line that the cut of line " + std::to_string(lines_ - 1) +
                     " at 255 bytes adds, as its line end comes right after the cut: it "
                     "shifts the pairing of every quotation after it" +
                     kFoldFix);
}

void QuoteCheck::dataEndsAtCtrlZ(std::uint64_t bytes, std::uint64_t lines, bool inLine) {
  report(inLine ? lines_ : lines_ + 1,
         "a Ctrl-Z (byte 26) ends the data: it and the " + plural(bytes - 1, "byte", "bytes") +
             " after it (" + plural(lines, "line", "lines") +
             ") are never read, and quoteprep leaves them out; remove it, for instance with: "
             "tr -d '\\032' < KV9LOGON.DAT > quotes.new && mv quotes.new KV9LOGON.DAT");
}

void QuoteCheck::addHeading(const rt::Text& line) {
  if (line.find(kLf) != std::string::npos) {
    reportOn(kHeadingFile, 1,
             "the line end is LF alone, and only CR ends a line: the heading shows it as " +
                 glyphs("\n") + ", and what follows it on the same row" + kHeadingFix);
  }
  if (line.size() > kWidth) {
    reportOn(kHeadingFile, 1,
             std::to_string(line.size()) +
                 " bytes, more than the 79 of a row: the heading takes more than one row");
  }
  if (std::string text = utf8Finding(line); !text.empty()) {
    text += "; write it again in code page 437: quoteprep --heading TEXT";
    reportOn(kHeadingFile, 1, text);
  }
  const auto control = [](char c) {
    return (static_cast<unsigned char>(c) < 32 && c != kLf) || c == kDel;
  };
  const auto at = std::find_if(line.begin(), line.end(), control);
  if (at != line.end()) {
    const auto count = static_cast<std::uint64_t>(std::count_if(line.begin(), line.end(), control));
    std::string text = "control byte " + std::to_string(static_cast<unsigned char>(*at)) +
                       " at byte " + std::to_string(at - line.begin() + 1) + ": it shows as " +
                       glyphs(std::string_view(&*at, 1));
    if (count > 1) text += " (" + plural(count, "control byte", "control bytes") + " in the line)";
    reportOn(kHeadingFile, 1, text + "; remove it");
  }
}

void QuoteCheck::headingMissing(int error) {
  std::string text;
  if (error == rt::err::kFileNotFound) {
    // A directory may do without a heading: quoteshow leaves the line empty.
    noteOn(kHeadingFile, 0, "missing: the heading line stays empty" + kHeadingFix);
    return;
  }
  if (error == rt::err::kInputPastEnd) {
    text = "no line (the file is empty or starts with Ctrl-Z): the heading line stays empty";
  } else {
    text = "cannot be read, " + problem(error) + ": the heading line stays empty";
  }
  reportOn(kHeadingFile, 0, text + kHeadingFix);
}

void QuoteCheck::workFileBeside(std::uint64_t bytes, std::uint64_t quoteBytes) {
  if (quoteBytes == 0 && bytes != 0) {
    reportOn(kWorkFile, 0,
             "KV9LOGON.DAT is empty, and this work file of a run that stopped holds " +
                 plural(bytes, "byte", "bytes") +
                 ": it has the quotations, and quoteprep will not empty it; inspect it (less "
                 "KV9LOGON.TEM) and move it into place: mv KV9LOGON.TEM KV9LOGON.DAT");
  } else {
    reportOn(kWorkFile, 0,
             "a work file (" + plural(bytes, "byte", "bytes") +
                 ") that a run of quoteprep left when it stopped; KV9LOGON.DAT is the quote "
                 "file that run did not replace: remove the work file (rm KV9LOGON.TEM), or "
                 "run quoteprep again, which writes it anew");
  }
}

void QuoteCheck::checkLineFeeds(const rt::Text& line) {
  // Once: every later line of such a file has the same cause and fix.
  if (lineFeedsReported_) return;
  const auto feeds = static_cast<std::size_t>(std::count(line.begin(), line.end(), kLf));
  if (feeds == 0) return;
  lineFeedsReported_ = true;
  const std::string fix = "; import it instead, which takes LF and CR LF line ends: " + kImport;
  const bool endsOfLines = feeds > 1 || line.back() == kLf || line.size() == rt::kMaxLineLength;
  if (endsOfLines) {
    report(lines_,
           "the line ends are LF alone, and only CR ends a line: the file reads as one long "
           "line, cut into lines of at most 255 bytes, each LF shown as " +
               glyphs("\n") + ", and quoteprep refuses it where it has no CR" + fix);
  } else {
    report(lines_,
           "holds an LF alone, and only CR ends a line: the LF stays in the line, "
           "shown as " +
               glyphs("\n") + fix);
  }
}

void QuoteCheck::checkCut(const rt::Text& line) {
  // Past 79 the rewrite drops the bytes; a line of 255 is a piece of a longer one.
  if (line.size() <= kWidth) return;
  const std::string_view lost = std::string_view(line).substr(kWidth);
  std::string text = std::to_string(line.size()) + " bytes, cut at 79: the last " +
                     std::to_string(lost.size()) + " go (\"" + glyphs(lost.substr(0, kShownLoss)) +
                     (lost.size() > kShownLoss ? "...\")" : "\")");
  if (line.size() == rt::kMaxLineLength && line.find(kLf) == std::string::npos) {
    text += "; a line holds at most 255 bytes, and a longer one goes on as the next line";
  }
  report(lines_, text + kFoldFix);
}

void QuoteCheck::checkUtf8(const rt::Text& line) {
  std::string text = utf8Finding(line);
  if (text.empty()) return;
  if (!utf8Reported_) {
    text += "; the file is in UTF-8: import it instead, which maps it to code page 437: " + kImport;
    utf8Reported_ = true;
  }
  report(lines_, text);
}

void QuoteCheck::checkTabs(const rt::Text& line) {
  const std::size_t at = line.find(kTab);
  if (at == std::string::npos) return;
  const auto count = static_cast<std::uint64_t>(std::count(line.begin(), line.end(), kTab));
  std::string text = "TAB at byte " + std::to_string(at + 1) + ": not expanded, it shows as " +
                     glyphs("\t") + " and counts as one of the 79 bytes";
  if (count > 1) text += " (" + plural(count, "TAB", "TABs") + " in the line)";
  report(lines_, text + "; import the text instead, which expands TABs: " + kImport);
}

void QuoteCheck::checkLatin1(const rt::Text& line) {
  for (std::size_t i = 0; i < line.size();) {
    const rt::utf8::Decoded s = rt::utf8::decodeAt(line, i);
    if (s.length >= 2) {
      i += s.length;
      continue;
    }
    if (latin1Letter(line, i)) {
      const auto b = static_cast<unsigned char>(line[i]);
      std::string text = "looks like Latin-1 at byte " + std::to_string(i + 1) + ": byte " +
                         std::to_string(b) + " shows as " + glyphs(line.substr(i, 1)) +
                         ", in Latin-1 it is ";
      rt::utf8::append(text, b);
      if (!latin1Reported_) {
        text +=
            "; if the file is in Latin-1, convert and import it: iconv -f LATIN1 -t UTF-8 "
            "KV9LOGON.DAT > quotes.txt && quoteprep --import quotes.txt";
        latin1Reported_ = true;
      }
      report(lines_, text);
      return;
    }
    ++i;
  }
}

void QuoteCheck::checkControls(const rt::Text& line) {
  const auto at = std::find_if(line.begin(), line.end(), controlByte);
  if (at == line.end()) return;
  const auto count =
      static_cast<std::uint64_t>(std::count_if(line.begin(), line.end(), controlByte));
  std::string text = "control byte " + std::to_string(static_cast<unsigned char>(*at)) +
                     " at byte " + std::to_string(at - line.begin() + 1) + ": it shows as " +
                     glyphs(std::string_view(&*at, 1));
  if (count > 1) text += " (" + plural(count, "control byte", "control bytes") + " in the line)";
  report(lines_, text + "; remove it unless that glyph is meant");
}

void QuoteCheck::checkFirstOfPair(const rt::Text& line) {
  if (!startsWithFiveSpaces(line)) return;
  const std::string pair = "the pair of lines " + std::to_string(lines_) + " and " +
                           std::to_string(lines_ + 1) + " is never shown";
  if (blank(line)) {
    report(lines_, "empty, or only spaces: " + pair +
                       "; an empty line between quotations shifts the pairing of every "
                       "quotation after it");
  } else {
    report(lines_, "starts with five spaces: " + pair +
                       " (the way to keep a quotation out of the draw; to show it, remove a "
                       "space)");
  }
}

void QuoteCheck::endOfQuoteFile() {
  if (quoteEnded_) return;
  quoteEnded_ = true;
  if (lines_ == 0) {
    report(0,
           "no line (the file is empty or starts with Ctrl-Z): quoteprep would leave it as "
           "it is, with an empty KV9LOGON.TEM beside it");
  } else if (lines_ % 2 == 1 && lines_ <= kLastDrawn) {
    report(lines_,
           "the last line has no partner to make a pair: it is never shown; add its second "
           "line, or remove it");
  }
  if (lines_ > kLastDrawn) {
    const std::string range = lines_ == kLastDrawn + 1 ? "line " + std::to_string(lines_)
                                                       : "lines 32001 to " + std::to_string(lines_);
    const bool one = lines_ == kLastDrawn + 1;
    report(kLastDrawn + 1, range + (one ? " lies" : " lie") +
                               " beyond line 32000, the last that the draw reaches: " +
                               (one ? "it is" : "they are") + " never shown; move " +
                               (one ? "it" : "them") + " to a quote file of their own");
  }
  noteLayout();
}

void QuoteCheck::noteLayout() {
  // A file of LF line ends alone is refused, as its finding says.
  if (lines_ == 0 || otherLine_ == 0 || (lineFeedsReported_ && !lineEndsSeen_)) return;
  if (firstIsRecord_) {
    noteOn(kQuoteFile, otherLine_,
           plural(otherLength_, "byte", "bytes") +
               " and not a record of 79 and CR LF as the lines before it: the prepared file "
               "was edited, and quoteprep will prepare it again");
  } else {
    noteOn(kQuoteFile, 0,
           "not yet in the prepared layout (every line 79 characters, ended by CR LF): "
           "quoteprep will prepare it");
  }
}

void QuoteCheck::finish() {
  endOfQuoteFile();
  report_ += kQuoteFile;
  report_ += ": " + plural(lines_, "line", "lines") + ", ";
  if (findings_ == 0) {
    report_ += "nothing found\n";
  } else {
    report_ +=
        plural(findings_, "finding", "findings") + " (see WRITING A QUOTE FILE in quoteprep(1))\n";
  }
}

std::string QuoteCheck::takeReport() {
  std::string out;
  out.swap(report_);
  return out;
}

namespace {

// The size of the work file, or -1 when there is none.
std::int64_t workFileSize(rt::Platform& os) {
  rt::PathInfo info;
  if (os.pathInfo(kWorkFile, info) != 0 || info.kind != rt::PathKind::File) return -1;
  return static_cast<std::int64_t>(info.size);
}

void checkHeadingFile(rt::ChannelTable& channels, QuoteCheck& check) {
  // Read as quoteshow reads it: the first line only.
  try {
    rt::openInput(channels, kQuoteChannel, kHeadingFile);
    const rt::Text line = rt::readLine(channels, kQuoteChannel);
    rt::closeChannel(channels, kQuoteChannel);
    check.addHeading(line);
  } catch (const rt::RunError& error) {
    try {
      rt::closeAll(channels);
    } catch (const rt::RunError&) {
      // Nothing more is read from it.
    }
    check.headingMissing(error.number());
  }
}

}  // namespace

int checkQuoteFile(rt::Platform& os) {
  rt::ChannelTable channels(os);
  QuoteCheck check;
  std::uint64_t read = 0;
  try {
    rt::openInput(channels, kQuoteChannel, kQuoteFile);
    // The lines the rewrite reads. It reads before its first end test, which
    // on an empty file fails; here that is the finding "no line".
    bool endedByData = false;
    while (rt::atEnd(channels, kQuoteChannel) == 0) {
      const rt::LineRead line = rt::readCountedLine(channels, kQuoteChannel);
      read += line.consumed;
      endedByData = line.consumed == line.text.size() && line.text.size() < rt::kMaxLineLength;
      check.addLine(line.text, line.cutTook);
      check.lineEnded(line.text.size(), line.consumed, line.cutTook);
      // Written as it grows, so a large file's report does not pile up.
      if (check.pending() >= kFlushAt) write(os, check.takeReport());
    }
    rt::closeChannel(channels, kQuoteChannel);
    // What the line rules stopped short of lies after a Ctrl-Z.
    std::uint64_t tailBytes = 0;
    std::uint64_t tailLines = 0;
    measureTail(os, read, tailBytes, tailLines);
    if (tailBytes != 0) check.dataEndsAtCtrlZ(tailBytes, tailLines, endedByData);
    check.endOfQuoteFile();
    if (const std::int64_t workBytes = workFileSize(os); workBytes >= 0) {
      check.workFileBeside(static_cast<std::uint64_t>(workBytes), read + tailBytes);
    }
  } catch (const rt::RunError& error) {
    write(os, check.takeReport());
    try {
      rt::closeAll(channels);
    } catch (const rt::RunError&) {
      // The process ends now; the system closes what is left.
    }
    std::string text = "quoteprep: cannot check ";
    text += kQuoteFile;
    if (check.lines() != 0) text += " after line " + std::to_string(check.lines());
    text += ": " + problem(error.number());
    // A run stopped between a delete and a rename left the quotations here.
    const std::int64_t workBytes = error.number() == rt::err::kFileNotFound ? workFileSize(os) : -1;
    if (workBytes > 0) {
      text += "; KV9LOGON.TEM holds " +
              plural(static_cast<std::uint64_t>(workBytes), "byte", "bytes") +
              ": inspect it (less KV9LOGON.TEM) and move it into place: mv KV9LOGON.TEM "
              "KV9LOGON.DAT";
    }
    text += "\n";
    os.writeErrorOutput(text.data(), text.size());
    return kCannotCheck;
  }
  checkHeadingFile(channels, check);
  // How many quotations the time of day can ever draw, before the summary.
  write(os, check.takeReport() + drawnNote(os));
  check.finish();
  write(os, check.takeReport());
  return check.findings() == 0 ? kNothingFound : kFound;
}

void checkQuotes(rt::Platform& os) {
  os.exitProcess(checkQuoteFile(os));
  std::abort();  // exitProcess does not return; the compiler cannot see it
}

}  // namespace quoteprep
