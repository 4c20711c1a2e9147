#include "quoteprep/check.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>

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

const std::string kFoldFix = "; fold long lines at a space first, for instance with: fold -s -w 79";
const std::string kHeadingFix =
    "; write it for instance with: printf '%s\\r\\n' 'Words for the day' > KV9QUOTE.DAT";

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

std::string hex(char32_t point) {
  static constexpr std::string_view kDigits = "0123456789ABCDEF";
  std::string out;
  for (int shift = point > 0xFFFFF ? 20 : point > 0xFFFF ? 16 : 12; shift >= 0; shift -= 4) {
    out += kDigits[(point >> static_cast<unsigned>(shift)) & 0xFU];
  }
  return "U+" + out;
}

// Whether a character can be written out as itself without acting on a
// terminal or hiding what follows: no controls, no format or direction
// marks, nothing private or unassigned.
bool safeToShow(char32_t c) {
  if (c < 0xA0) return false;
  if (c >= 0x200B && c <= 0x200F) return false;
  if (c >= 0x2028 && c <= 0x202E) return false;
  if (c >= 0x2060 && c <= 0x206F) return false;
  if (c >= 0xE000 && c <= 0xF8FF) return false;
  if (c == 0xFEFF || (c >= 0xFFF0 && c <= 0xFFFF)) return false;
  return c < 0xE0000;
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
  if (safeToShow(firstSequence.point)) {
    rt::utf8::append(text, firstSequence.point);
    text += " ";
  }
  // Appended piece by piece: a literal put before a temporary string sets
  // off a false -Wrestrict in GCC 12 at -O3.
  text += "(";
  text += hex(firstSequence.point);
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

void write(rt::Platform& os, const std::string& text) {
  os.writeOutput(text.data(), text.size());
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

void QuoteCheck::addLine(const rt::Text& line, std::size_t cutTook) {
  ++lines_;
  checkLineFeeds(line);
  checkCut(line);
  checkCutTook(cutTook);
  checkAddedEmptyLine(line);
  checkUtf8(line);
  checkTabs(line);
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
    text += "; convert it to code page 437, for instance with: iconv -f UTF-8 -t CP437";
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
    text = "missing: the heading line stays empty";
  } else if (error == rt::err::kInputPastEnd) {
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
  const std::string fix =
      "; to fix it, end every line with CR LF, for instance with: "
      "sed 's/\\r*$/\\r/'";
  const bool endsOfLines = feeds > 1 || line.back() == kLf || line.size() == rt::kMaxLineLength;
  if (endsOfLines) {
    report(lines_,
           "the line ends are LF alone, and only CR ends a line: the file reads as one long "
           "line, cut into lines of at most 255 bytes, each LF shown as " +
               glyphs("\n") + fix);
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
    text +=
        "; the file is in UTF-8: convert it to code page 437, for instance with: "
        "iconv -f UTF-8 -t CP437//TRANSLIT";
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
  report(lines_, text + "; expand TABs to spaces first, for instance with: expand");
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
  check.finish();
  write(os, check.takeReport());
  return check.findings() == 0 ? kNothingFound : kFound;
}

void checkQuotes(rt::Platform& os) {
  os.exitProcess(checkQuoteFile(os));
  std::abort();  // exitProcess does not return; the compiler cannot see it
}

}  // namespace quoteprep
