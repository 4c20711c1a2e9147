#include "quoteprep/prep.h"

#include <string>

#include "runtime/channels.h"
#include "runtime/files.h"
#include "runtime/lines.h"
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
  OldWork,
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
    case Stage::OldWork:
      what = "KV9LOGON.DAT is empty and KV9LOGON.TEM holds data, perhaps the only copy";
      onDisk = "both left as they were";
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

}  // namespace

void prepareQuotes(rt::Program& program) {
  rt::Console& screen = program.console;
  rt::ChannelTable& channels = program.channels;
  screen.softKeyLineOff();
  screen.clearScreen();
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
      rt::openInput(channels, kQuoteChannel, kQuoteFile);
      const rt::FileInfo opened = rt::channelFileInfo(channels, kQuoteChannel);
      // A run that deletes the quote file and then renames the work file,
      // stopped between the two, leaves the work file as the only copy: it
      // is not emptied for an empty quote file.
      stage = Stage::OldWork;
      if (rt::fileLength(channels, kQuoteChannel) == 0 && rt::fileSize(program.os, kWorkFile) > 0) {
        rt::raise(rt::err::kFileExists, rt::Where::current());
      }
      stage = Stage::OpenWork;
      rt::openOutputToReplace(channels, kWorkChannel, kWorkFile, kQuoteChannel);
      rt::Text input;
      rt::Text output;
      do {
        stage = Stage::Read;
        rt::assignText(output, rt::repeatChar(kLineWidth, kSpace));
        rt::assignText(input, rt::readLine(channels, kQuoteChannel));
        rt::overlay(output, 1, kLineWidth, rt::substring(input, 1, kLineWidth));
        stage = Stage::Write;
        rt::writeLine(channels, kWorkChannel, output);
        ++lines;
        screen.writeText(output);
        screen.newLine();
        stage = Stage::Read;
      } while (rt::atEnd(channels, kQuoteChannel) == 0);
      stage = Stage::Finish;
      // Read to its end as it was opened: nothing was added or rewritten
      // meanwhile that the copy would lose.
      const rt::FileInfo read = rt::channelFileInfo(channels, kQuoteChannel);
      // The copy must be on the disk itself before it replaces the original.
      rt::syncChannel(channels, kWorkChannel);
      rt::closeAll(channels);
      stage = Stage::Replace;
      if (!read.sameFileUnchanged(opened) || !rt::stillSameFile(program.os, kQuoteFile, read)) {
        stage = Stage::Changed;
        rt::raise(rt::err::kAccessDenied, rt::Where::current());
      }
      rt::replaceFile(program.os, kWorkFile, kQuoteFile);
      stage = Stage::Flush;
      rt::syncDirectory(program.os, ".");
    } catch (const rt::RunError& error) {
      stoppedBy = error.number();
      throw;
    }
  });
  // The finish runs under the trap too: a failed close frees its channel,
  // so going round again ends.
  while (!rt::trapped(program, [&] { rt::closeAll(channels); })) {
  }
  screen.clearScreen();
  if (stoppedBy != 0) rt::endProgram(program, stoppedLine(stage, stoppedBy, lines));
  rt::endProgram(program);
}

}  // namespace quoteprep
