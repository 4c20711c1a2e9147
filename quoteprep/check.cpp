#include "quoteprep/check.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>

#include "cli/messages.h"
#include "quoteprep/draws.h"
#include "quoteprep/findings.h"
#include "quoteprep/printable.h"
#include "quoteprep/records.h"
#include "runtime/channels.h"
#include "runtime/file_objects.h"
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

// Both files are read on this one channel, one after the other, so the quote file must be closed
// before the heading file is opened.
constexpr std::int16_t kQuoteChannel = 1;
// The bytes a line keeps, and the last line the draw reaches.
constexpr auto kWidth = static_cast<std::size_t>(rt::quote_layout::kTextWidth);
// The messages in endOfQuoteFile spell out 32000 and 32001, so they have to change together with
// kLastDrawableLine.
constexpr auto kLastDrawn = static_cast<std::uint64_t>(rt::quote_layout::kLastDrawableLine);
constexpr std::size_t kShownLoss = 40;  // glyphs shown of what a cut loses
// The report is written once it holds this much: a file of many findings
// costs no more memory than a small one, and a report of a few lines is one
// write.
constexpr std::size_t kFlushAt = 16384;
// What follows a Ctrl-Z is only counted, never kept: a block at a time, so
// a long tail costs a few reads and no more memory than one block.
constexpr std::size_t kTailBlock = 65536;
constexpr char kTab = '\t';
constexpr char kLf = '\n';
constexpr char kCr = '\r';
constexpr char kDel = 127;

// Turns code page 437 bytes into UTF-8 for the report, control bytes included. The cast keeps
// bytes of 128 and up from becoming negative indexes where char is signed.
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
  // Compared as unsigned: with a signed char, every byte from 128 up would be negative, pass the
  // test for less than 32 and count as a control byte.
  const auto b = static_cast<unsigned char>(c);
  return (b < 32 && c != kTab && c != kLf) || c == kDel;
}

// A control byte of a record: any but the TAB, which has a note of its own.
bool recordControlByte(char c) {
  return c == kLf || controlByte(c);
}

// A byte that code page 437 shows as a box, a Greek letter or a sign, and
// Latin-1 as a letter, beside a plain letter: a Latin-1 text's accents.
// 225 is left out: it is also code page 437's sharp s.
bool latin1Letter(std::string_view line, std::size_t at) {
  const auto b = static_cast<unsigned char>(line[at]);
  // Below 0xC0 Latin-1 has hardly any letters, and 0xD7 and 0xF7 are its multiplication and
  // division signs. In "caf" followed by byte 0xE9, the byte passes this line and the f before it
  // makes the result true.
  if (b < 0xC0 || b == 0xE1 || b == 0xD7 || b == 0xF7) return false;
  const auto letter = [&](std::size_t i) {
    if (i >= line.size()) return false;
    const auto c = static_cast<unsigned char>(line[i]);
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  };
  return (at > 0 && letter(at - 1)) || letter(at + 1);
}

// Looks only at the 79 bytes that are kept, so text after them does not count. An empty line is
// blank too, as all_of is true for an empty range.
bool blank(std::string_view line) {
  const std::string_view kept = line.substr(0, kWidth);
  return std::all_of(kept.begin(), kept.end(), [](char c) { return c == ' '; });
}

// The first UTF-8 sequence of a line: where, its length, the point and
// its glyphs, and how many the line holds; a count of 0 when it has none.
Finding utf8Finding(std::string_view line) {
  Finding found{.kind = FindingKind::Utf8};
  for (std::size_t i = 0; i < line.size();) {
    // Only sequences of two bytes or more: plain ASCII is no finding.
    const rt::utf8::Decoded s = rt::utf8::decodeAt(line, i);
    if (s.length < 2) {
      ++i;
      continue;
    }
    if (found.also++ == 0) {
      found.at = i + 1;
      found.count = s.length;
      found.point = s.point;
      found.shown = glyphs(line.substr(i, s.length));
    }
    i += s.length;
  }
  return found;
}

// The first byte of a line that `isControl` holds, its place and glyph, and
// how many the line holds; `at` 0 when there is none.
template <class IsControl>
Finding controlFinding(std::string_view line, IsControl isControl) {
  Finding found{.kind = FindingKind::Control};
  const auto at = std::find_if(line.begin(), line.end(), isControl);
  if (at == line.end()) return found;
  found.at = static_cast<std::uint64_t>(at - line.begin()) + 1;
  found.count = static_cast<unsigned char>(*at);
  found.also = static_cast<std::uint64_t>(std::count_if(line.begin(), line.end(), isControl));
  found.shown = glyphs(std::string_view(&*at, 1));
  return found;
}

// The lines of bytes no line rule reads: each LF, CR LF or CR ends one,
// as an editor would count them.
std::uint64_t linesIn(std::string_view bytes, bool& afterCr, bool& open) {
  std::uint64_t count = 0;
  for (const char c : bytes) {
    if (c == kLf) {
      // The CR of a CR LF has already counted the line. "a", CR, LF, "b", LF, LF gives 1 at the
      // CR, nothing at the first LF, then 2 and 3. The caller keeps afterCr and open between
      // blocks, so a CR LF split across two blocks still counts once.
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
  rt::RandomAccessFile file(os, kQuoteFile);
  if (const int rc = file.open(); rc != 0) file.fail(rt::FileCall::Open, rc);
  std::string block(kTailBlock, '\0');
  bool afterCr = false;
  bool open = false;
  bool first = true;
  bytes = 0;
  lines = 0;
  for (;;) {
    const std::size_t got = file.readAt(offset + bytes, block);
    if (got == 0) break;
    std::string_view part(block.data(), got);
    bytes += got;
    if (first) part.remove_prefix(1);  // the Ctrl-Z itself
    first = false;
    lines += linesIn(part, afterCr, open);
  }
  if (open) ++lines;
}

// Nothing the report holds may act on the terminal or hide what follows.
void write(rt::Platform& os, const std::string& text) {
  const std::string shown = escaped(text);
  os.writeOutput(shown.data(), shown.size());
}

}  // namespace

void QuoteCheck::add(const Finding& finding) {
  if (!finding.note) ++findings_;
  report_ += reportLine(finding);
}

// Call after addLine for the same line, as lines_ is taken as its number. A record is 79 bytes of
// text with 81 consumed, the two extra being CR LF; 79 bytes ended by CR alone consume 80 and are
// no record. When more was consumed than the text and what the cut took, a real line end was read.
// Only the first line that is no record is remembered.
void QuoteCheck::lineEnded(std::size_t length, std::uint64_t consumed, std::size_t cutTook) {
  const bool record = length == kWidth && consumed == kWidth + 2;
  if (consumed > length + cutTook) lineEndsSeen_ = true;
  if (lines_ == 1) firstIsRecord_ = record;
  if (!record && otherLine_ == 0) {
    otherLine_ = lines_;
    otherLength_ = length;
  }
}

void QuoteCheck::addLine(const rt::Text& line, std::size_t cutTook, bool record) {
  ++lines_;
  record_ = record;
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
  add({.kind = FindingKind::CutTakes, .line = lines_, .count = took});
}

void QuoteCheck::checkAddedEmptyLine(const rt::Text& line) {
  // A line end right after a cut at the longest line ends a line of its own.
  if (!line.empty() || lines_ == 1 || lastLength_ != rt::kMaxLineLength) return;
  add({.kind = FindingKind::CutAddsLine, .line = lines_, .at = lines_ - 1});
}

void QuoteCheck::dataEndsAtCtrlZ(std::uint64_t bytes, std::uint64_t lines, bool inLine) {
  add({.kind = FindingKind::CtrlZ,
       .line = inLine ? lines_ : lines_ + 1,
       .count = bytes - 1,
       .also = lines});
}

void QuoteCheck::addHeading(const rt::Text& line) {
  if (line.find(kLf) != std::string::npos) {
    add({.kind = FindingKind::HeadingLineFeed, .line = 1, .shown = glyphs("\n")});
  }
  if (line.size() > kWidth)
    add({.kind = FindingKind::HeadingLong, .line = 1, .count = line.size()});
  if (Finding utf8 = utf8Finding(line); utf8.count != 0) {
    utf8.kind = FindingKind::HeadingUtf8;
    utf8.line = 1;
    add(utf8);
  }
  const auto control = [](char c) {
    return (static_cast<unsigned char>(c) < 32 && c != kLf) || c == kDel;
  };
  if (Finding found = controlFinding(line, control); found.count != 0 || found.at != 0) {
    found.kind = FindingKind::HeadingControl;
    found.line = 1;
    add(found);
  }
}

void QuoteCheck::headingMissing(int error, const std::string& cause) {
  if (error == rt::err::kFileNotFound) {
    // A directory may do without a heading: quoteshow leaves the line empty.
    add({.kind = FindingKind::HeadingMissing, .note = true});
  } else if (error == rt::err::kInputPastEnd) {
    add({.kind = FindingKind::HeadingNoLine});
  } else {
    add({.kind = FindingKind::HeadingUnreadable,
         .count = static_cast<std::uint64_t>(error),
         .shown = cause});
  }
}

void QuoteCheck::refusedToQuoteshow(int error, const std::string& cause) {
  add({.kind = FindingKind::QuoteshowRefused,
       .count = static_cast<std::uint64_t>(error),
       .shown = cause});
}

void QuoteCheck::workFileBeside(std::uint64_t bytes, std::uint64_t quoteBytes) {
  const bool onlyCopy = quoteBytes == 0 && bytes != 0;
  add({.kind = onlyCopy ? FindingKind::WorkFileOnlyCopy : FindingKind::WorkFileLeft,
       .count = bytes});
}

void QuoteCheck::checkLineFeeds(const rt::Text& line) {
  // Once: every later line of such a file has the same cause and fix.
  if (lineFeedsReported_ || byRecords_) return;
  const auto feeds = static_cast<std::size_t>(std::count(line.begin(), line.end(), kLf));
  if (feeds == 0) return;
  lineFeedsReported_ = true;
  const bool endsOfLines = feeds > 1 || line.back() == kLf || line.size() == rt::kMaxLineLength;
  add({.kind = endsOfLines ? FindingKind::LineFeedLineEnds : FindingKind::LoneLineFeed,
       .line = lines_,
       .shown = glyphs("\n")});
}

void QuoteCheck::checkCut(const rt::Text& line) {
  // Past the width the rewrite drops the bytes; a line of the longest is a
  // piece of a longer one.
  if (line.size() <= kWidth) return;
  const std::string_view lost = std::string_view(line).substr(kWidth);
  const bool piece = line.size() == rt::kMaxLineLength && line.find(kLf) == std::string::npos;
  add({.kind = FindingKind::Cut,
       .line = lines_,
       .at = lost.size(),
       .count = line.size(),
       .also = piece ? 1U : 0U,
       .shown = glyphs(lost.substr(0, kShownLoss)) + (lost.size() > kShownLoss ? "..." : "")});
}

void QuoteCheck::checkUtf8(const rt::Text& line) {
  Finding found = utf8Finding(line);
  if (found.count == 0) return;
  found.kind = FindingKind::Utf8;
  found.line = lines_;
  found.first = !utf8Reported_;
  found.note = record_;
  utf8Reported_ = true;
  add(found);
}

void QuoteCheck::checkTabs(const rt::Text& line) {
  const std::size_t at = line.find(kTab);
  if (at == std::string::npos) return;
  add({.kind = FindingKind::Tab,
       .line = lines_,
       .at = at + 1,
       .also = static_cast<std::uint64_t>(std::count(line.begin(), line.end(), kTab)),
       .shown = glyphs("\t"),
       .note = record_});
}

void QuoteCheck::checkLatin1(const rt::Text& line) {
  for (std::size_t i = 0; i < line.size();) {
    const rt::utf8::Decoded s = rt::utf8::decodeAt(line, i);
    if (s.length >= 2) {
      i += s.length;
      continue;
    }
    if (latin1Letter(line, i)) {
      add({.kind = FindingKind::Latin1,
           .line = lines_,
           .at = i + 1,
           .count = static_cast<unsigned char>(line[i]),
           .shown = glyphs(line.substr(i, 1)),
           .first = !latin1Reported_,
           .note = record_});
      latin1Reported_ = true;
      return;
    }
    ++i;
  }
}

void QuoteCheck::checkControls(const rt::Text& line) {
  if (byRecords_) {
    if (const std::size_t at = misreadAt(line); at != std::string::npos) {
      add({.kind = FindingKind::Misread,
           .line = lines_,
           .at = at + 1,
           .count = static_cast<unsigned char>(line[at]),
           .shown = glyphs(line.substr(at, 1)),
           .note = true});
      return;
    }
  }
  Finding found = controlFinding(line, byRecords_ ? recordControlByte : controlByte);
  if (found.at == 0) return;
  found.kind = FindingKind::Control;
  found.line = lines_;
  found.note = record_;
  add(found);
}

void QuoteCheck::checkFirstOfPair(const rt::Text& line) {
  if (!startsWithFiveSpaces(line)) return;
  // Five spaces are the way to keep a quotation out on purpose, which the
  // import keeps: a note; an empty line shifts every pair after it.
  const bool empty = blank(line);
  add({.kind = empty ? FindingKind::BlankFirstLine : FindingKind::FiveSpaces,
       .line = lines_,
       .note = !empty});
}

void QuoteCheck::endOfQuoteFile() {
  if (quoteEnded_) return;
  quoteEnded_ = true;
  if (lines_ == 0) {
    add({.kind = FindingKind::NoLine});
  } else if (lines_ % 2 == 1 && lines_ <= kLastDrawn) {
    add({.kind = FindingKind::NoPartner, .line = lines_});
  }
  if (lines_ > kLastDrawn)
    add({.kind = FindingKind::BeyondDraw, .line = kLastDrawn + 1, .count = lines_});
  noteLayout();
}

void QuoteCheck::noteLayout() {
  // A file of LF line ends alone is refused, as its finding says.
  if (lines_ == 0 || otherLine_ == 0 || (lineFeedsReported_ && !lineEndsSeen_)) return;
  if (firstIsRecord_) {
    add({.kind = FindingKind::Edited, .line = otherLine_, .count = otherLength_, .note = true});
  } else {
    add({.kind = FindingKind::NotPrepared, .note = true});
  }
}

// Comes after the heading check, so that the total in the summary includes the heading's findings.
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
  // The swap empties the buffer but leaves lines_ and findings_ alone, so writing the report in
  // pieces does not affect the summary or the result.
  out.swap(report_);
  return out;
}

namespace {

// The size of the work file, or -1 when there is none.
std::int64_t workFileSize(rt::Platform& os) {
  rt::PathInfo info;
  // A failed query, or something other than a plain file under that name, gives -1. A size of 0
  // therefore means that an empty work file exists.
  if (os.pathInfo(kWorkFile, info) != 0 || info.kind != rt::PathKind::File) return -1;
  return static_cast<std::int64_t>(info.size);
}

// quoteshow opens the quote file as its records: a file of the user's own
// that may not be written refuses it.
void checkQuoteshowOpen(rt::Platform& os, QuoteCheck& check) {
  rt::RandomAccessFile file(os, kQuoteFile);
  const int rc = file.open(rt::FileAccess::ReadRecords);
  if (rc == 0) return;
  const int error = rt::fileErrorNumber(os, rt::FileCall::Open, rc, kQuoteFile);
  check.refusedToQuoteshow(error, error == rt::err::kAccessDenied
                                      ? cli::readOnlyCause()
                                      : std::string(cli::causeOf(error)));
}

void checkHeadingFile(rt::Platform& os, rt::ChannelTable& channels, QuoteCheck& check) {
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
    check.headingMissing(error.number(), cli::refusalCause(os, kHeadingFile, error.number()));
  }
}

// A file in the prepared layout, judged by its records: their bytes are
// what quoteshow shows, whatever the line rules would make of them. False,
// and nothing checked, for a file of another layout. `read` its bytes.
bool checkRecords(rt::Platform& os, const rt::RandomAccessFile& file, QuoteCheck& check,
                  std::uint64_t& read) {
  if (!forEachRecord(file, [](std::string_view) {})) return false;
  check.judgeByRecords();
  forEachRecord(file, [&](std::string_view record) {
    check.addLine(rt::Text(record.substr(0, kWidth)), 0, true);
    check.lineEnded(kWidth, record.size(), 0);
    read += record.size();
    if (check.pending() >= kFlushAt) write(os, check.takeReport());
  });
  return true;
}

// The lines the rewrite reads, and the bytes after them that it never
// reads. It reads before its first end test, which on an empty file fails;
// here that is the finding "no line".
void checkLines(rt::Platform& os, rt::ChannelTable& channels, QuoteCheck& check,
                std::uint64_t& read) {
  bool endedByData = false;
  while (rt::atEnd(channels, kQuoteChannel) == 0) {
    const rt::LineRead line = rt::readCountedLine(channels, kQuoteChannel);
    read += line.consumed;
    endedByData = line.consumed == line.text.size() && line.text.size() < rt::kMaxLineLength;
    const bool record = line.text.size() == kWidth && line.consumed == kWidth + 2;
    check.addLine(line.text, line.cutTook, record);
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
  read += tailBytes;
}

}  // namespace

int checkQuoteFile(rt::Platform& os) {
  rt::ChannelTable channels(os);
  QuoteCheck check;
  std::uint64_t read = 0;
  try {
    rt::openInput(channels, kQuoteChannel, kQuoteFile);
    if (checkRecords(os, rt::findOpenChannel(channels, kQuoteChannel).file(), check, read)) {
      rt::closeChannel(channels, kQuoteChannel);
    } else {
      checkLines(os, channels, check, read);
    }
    check.endOfQuoteFile();
    checkQuoteshowOpen(os, check);
    if (const std::int64_t workBytes = workFileSize(os); workBytes >= 0) {
      check.workFileBeside(static_cast<std::uint64_t>(workBytes), read);
    }
  } catch (const rt::RunError& error) {
    write(os, check.takeReport());
    try {
      rt::closeAll(channels);
    } catch (const rt::RunError&) {
      // The process ends now; the system closes what is left.
    }
    const int number = error.number();
    std::string what = kQuoteFile;
    what += " could not be read";
    if (check.lines() != 0) what += " after line " + std::to_string(check.lines());
    // A run stopped between a delete and a rename left the quotations here.
    const std::int64_t workBytes = number == rt::err::kFileNotFound ? workFileSize(os) : -1;
    const std::string cause =
        workBytes > 0 ? std::string(cli::causeOf(number)) : cli::quoteFileCause(os, number);
    std::string text = "quoteprep: " + cli::failure(what, number, cause);
    if (workBytes > 0) {
      text += "; KV9LOGON.TEM holds " +
              plural(static_cast<std::uint64_t>(workBytes), "byte", "bytes") +
              ", perhaps only a part of a text: the next import keeps it as KV9LOGON.OLD; "
              "import the text again: quoteprep --import FILE";
    }
    text += "\n";
    os.writeErrorOutput(text.data(), text.size());
    return kCannotCheck;
  }
  checkHeadingFile(os, channels, check);
  // How many quotations the time of day can ever draw, before the summary.
  write(os, check.takeReport() + drawnNote(os));
  check.finish();
  write(os, check.takeReport());
  return check.findings() == 0 ? kNothingFound : kFound;
}

}  // namespace quoteprep
