#include "quoteprep/prep.h"

#include <string>
#include <string_view>

#include "runtime/channels.h"
#include "runtime/files.h"
#include "runtime/lines.h"
#include "runtime/os_errors.h"
#include "runtime/quote_layout.h"
#include "runtime/text.h"

namespace quoteprep {
namespace {
constexpr std::int16_t kQuoteChannel = 1;
constexpr std::int16_t kWorkChannel = 2;
constexpr std::int16_t kLineWidth = rt::quote_layout::kTextWidth;
constexpr std::int16_t kSpace = 32;
const rt::Text kQuoteFile = rt::quote_layout::kQuoteFile;
const rt::Text kWorkFile = rt::quote_layout::kWorkFile;

// What the run was doing, for the line that says where it stopped.
enum class Stage {
  Lock,
  DropName,
  OpenQuote,
  LineFeeds,
  OldWork,
  OldWorkAlone,
  OpenWork,
  Read,
  Write,
  Finish,
  Changed,
  Replace,
  Flush,
};

std::string stoppedLine(Stage stage, int error, long lines) {
  const std::string written = "KV9LOGON.TEM holds the " + std::to_string(lines) + " lines written";
  const std::string kept = "KV9LOGON.DAT unchanged; " + written;
  std::string what;
  std::string onDisk;
  switch (stage) {
    case Stage::Lock:
      what = "the directory could not be locked (another quoteprep may be running here)";
      onDisk = "nothing changed";
      break;
    case Stage::DropName:
      what = "KV9LOGON.TEM, a second name of KV9LOGON.DAT, could not be removed";
      onDisk = "nothing changed";
      break;
    case Stage::OpenQuote:
      what = "KV9LOGON.DAT could not be opened";
      onDisk = "nothing changed";
      break;
    case Stage::LineFeeds:
      // Not a failure of the system: the file is not the text this run reads.
      return "quoteprep: KV9LOGON.DAT has LF line ends and no CR, so a run would cut it into "
             "pieces; import it instead: quoteprep --import KV9LOGON.DAT; nothing changed";
    case Stage::OldWork:
      what = "KV9LOGON.DAT is empty and KV9LOGON.TEM holds data, perhaps the only copy";
      onDisk = "both left as they were";
      break;
    case Stage::OldWorkAlone:
      what = "there is no KV9LOGON.DAT and KV9LOGON.TEM holds data, perhaps the only copy";
      onDisk = "nothing changed";
      break;
    case Stage::OpenWork:
      what = "KV9LOGON.TEM could not be made ready for writing";
      onDisk = "KV9LOGON.DAT unchanged; nothing written to KV9LOGON.TEM";
      break;
    case Stage::Read:
      what = lines == 0 && error == rt::err::kInputPastEnd ? "KV9LOGON.DAT holds no line"
                                                           : "KV9LOGON.DAT could not be read";
      onDisk = kept;
      break;
    case Stage::Write:
      what = "KV9LOGON.TEM could not be written";
      onDisk = kept + " and perhaps part of the next";
      break;
    case Stage::Finish:
      what = "KV9LOGON.TEM could not be flushed to the disk and closed";
      onDisk = kept;
      break;
    case Stage::Changed:
      what = "KV9LOGON.DAT was changed by another program while it was read";
      onDisk = "KV9LOGON.DAT left as it now is; " + written + " from the old one";
      break;
    case Stage::Replace:
      what = "KV9LOGON.DAT could not be replaced";
      onDisk = kept;
      break;
    case Stage::Flush:
      what = "the directory could not be flushed to the disk";
      onDisk = "KV9LOGON.DAT holds the " + std::to_string(lines) +
               " lines written, but a power failure now could still undo that";
      break;
  }
  return "quoteprep: " + what + " (error " + std::to_string(error) + "); " + onDisk;
}

// Whether the file has an LF and no CR: a text as editors write it, which
// the line rules would read as one long line cut into pieces. The scan
// stops at the first CR, so a file with CR line ends costs one block.
bool lineFeedsOnly(rt::Platform& os) {
  int fd = -1;
  if (const int rc = os.open(kQuoteFile, rt::FileAccess::Read, fd); rc != 0) {
    rt::raiseFileError(os, rt::FileCall::Open, rc, kQuoteFile, rt::Where::current());
  }
  std::string block(65536, '\0');
  bool lineFeed = false;
  std::uint64_t offset = 0;
  for (;;) {
    std::size_t got = 0;
    auto* bytes = reinterpret_cast<unsigned char*>(block.data());
    if (const int rc = os.readAt(fd, offset, bytes, block.size(), got); rc != 0) {
      os.close(fd);
      rt::raiseFileError(os, rt::FileCall::Read, rc, kQuoteFile, rt::Where::current());
    }
    const std::string_view part(block.data(), got);
    if (part.find('\r') != std::string_view::npos) {
      lineFeed = false;
      break;
    }
    lineFeed = lineFeed || part.find('\n') != std::string_view::npos;
    if (got == 0) break;
    offset += got;
  }
  os.close(fd);
  return lineFeed;
}

// The normaliser's copy: each line read made the text width, written and
// echoed.
void copyLines(rt::Console& screen, rt::ChannelTable& channels, Stage& stage, long& lines) {
  // The blank line is the same every time, so it is made once and copied
  // into the line's own storage; the line read goes into the input's own
  // storage; the overlay takes at most the width of the input itself, so no
  // cut copy of it is made. No line costs an allocation.
  const rt::Text blank = rt::repeatChar(kLineWidth, kSpace);
  rt::Text input;
  rt::Text output;
  do {
    stage = Stage::Read;
    rt::assignText(output, blank);
    rt::readLineInto(channels, kQuoteChannel, input);
    rt::overlay(output, 1, kLineWidth, input);
    stage = Stage::Write;
    rt::writeLine(channels, kWorkChannel, output);
    ++lines;
    screen.writeText(output);
    screen.newLine();
    stage = Stage::Read;
  } while (rt::atEnd(channels, kQuoteChannel) == 0);
}

// An import's records, each written as the normaliser writes its lines.
void writeRecords(rt::ChannelTable& channels, std::string_view records, Stage& stage, long& lines) {
  constexpr auto kRecord = static_cast<std::size_t>(rt::quote_layout::kRecordLength);
  stage = Stage::Write;
  rt::Text output;
  for (std::size_t at = 0; at + kRecord <= records.size(); at += kRecord) {
    output.assign(records.substr(at, static_cast<std::size_t>(kLineWidth)));
    rt::writeLine(channels, kWorkChannel, output);
    ++lines;
  }
}

// The work file in the quote file's place in one step, then flushed: over
// the file `opened` described, still unchanged as `read`; or, for a first
// quote file (no `opened`), under the name only while no file holds it.
void putInPlace(rt::Platform& os, const rt::FileInfo* opened, const rt::FileInfo& read,
                Stage& stage) {
  stage = Stage::Replace;
  if (opened == nullptr) {
    rt::renameFile(os, kWorkFile, kQuoteFile);
  } else {
    if (!read.sameFileUnchanged(*opened) || !rt::stillSameFile(os, kQuoteFile, read)) {
      stage = Stage::Changed;
      rt::raise(rt::err::kAccessDenied, rt::Where::current());
    }
    rt::replaceFile(os, kWorkFile, kQuoteFile);
  }
  stage = Stage::Flush;
  rt::syncDirectory(os, ".");
}

// The records of an import, written in place of the lines read, or null.
void replaceQuotes(rt::Program& program, const std::string_view* imported) {
  rt::Console& screen = program.console;
  rt::ChannelTable& channels = program.channels;
  if (imported == nullptr) {
    screen.softKeyLineOff();
    screen.clearScreen();
  }
  Stage stage = Stage::Lock;
  int stoppedBy = 0;
  long lines = 0;
  // Whatever fails, the program stops its work and finishes; the quote
  // file is replaced in one step or not at all.
  rt::trapped(program, [&] {
    try {
      // No other quoteprep works here meanwhile. quoteshow takes no lock:
      // with the replace in one step there is no moment to keep it from.
      const rt::DirectoryLock lock(program.os, ".");
      // Two names of one file, as a rename made by a second name leaves them
      // when stopped before the old name's removal: the quote file is
      // whole, and the work file's name is all to drop. Done first, as
      // dropping a name changes the file's status.
      stage = Stage::DropName;
      if (rt::namesOneFile(program.os, kQuoteFile, kWorkFile)) {
        rt::deleteFile(program.os, kWorkFile);
      }
      stage = Stage::OpenQuote;
      // An import may make the first quote file of a directory.
      const bool fresh = imported != nullptr && rt::fileSize(program.os, kQuoteFile) < 0;
      rt::FileInfo opened;
      if (!fresh) {
        rt::openInput(channels, kQuoteChannel, kQuoteFile);
        opened = rt::channelFileInfo(channels, kQuoteChannel);
        stage = Stage::LineFeeds;
        if (imported == nullptr && lineFeedsOnly(program.os)) {
          rt::raise(rt::err::kBadFileMode, rt::Where::current());
        }
      }
      // A run that deletes the quote file and then renames the work file,
      // stopped between the two, leaves the work file as the only copy: it
      // is not emptied for an empty or missing quote file.
      stage = fresh ? Stage::OldWorkAlone : Stage::OldWork;
      if ((fresh || rt::fileLength(channels, kQuoteChannel) == 0) &&
          rt::fileSize(program.os, kWorkFile) > 0) {
        rt::raise(rt::err::kFileExists, rt::Where::current());
      }
      stage = Stage::OpenWork;
      if (fresh) {
        rt::openOutput(channels, kWorkChannel, kWorkFile);
      } else {
        rt::openOutputToReplace(channels, kWorkChannel, kWorkFile, kQuoteChannel);
      }
      if (imported != nullptr) {
        writeRecords(channels, *imported, stage, lines);
      } else {
        copyLines(screen, channels, stage, lines);
      }
      stage = Stage::Finish;
      // Read to its end as it was opened: nothing was added or rewritten
      // meanwhile that the copy would lose.
      const rt::FileInfo read = fresh ? opened : rt::channelFileInfo(channels, kQuoteChannel);
      // The copy must be on the disk itself before it replaces the original.
      rt::syncChannel(channels, kWorkChannel);
      rt::closeAll(channels);
      putInPlace(program.os, fresh ? nullptr : &opened, read, stage);
    } catch (const rt::RunError& error) {
      stoppedBy = error.number();
      throw;
    }
  });
  // The finish runs under the trap too: a failed close frees its channel,
  // so going round again ends.
  while (!rt::trapped(program, [&] { rt::closeAll(channels); })) {
  }
  if (imported == nullptr) screen.clearScreen();
  if (stoppedBy != 0) rt::endProgram(program, stoppedLine(stage, stoppedBy, lines));
}

}  // namespace

void prepareQuotes(rt::Program& program) {
  replaceQuotes(program, nullptr);
  rt::endProgram(program);
}

void writeImported(rt::Program& program, std::string_view records) {
  replaceQuotes(program, &records);
}

}  // namespace quoteprep
