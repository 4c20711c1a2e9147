#include "quoteprep/prep.h"

#include <cstdint>
#include <limits>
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
  Directory,
  DropName,
  OpenQuote,
  SymbolicLink,
  SecondName,
  TooLong,
  OldWork,
  Leftover,
  LeftoverHeld,
  OpenWork,
  Read,
  Write,
  Access,
  Finish,
  Changed,
  OpenElsewhere,
  WorkFileGone,
  Replace,
  Flush,
};

// Where the run stopped, and what it knew then.
struct Stop {
  Stage stage = Stage::Directory;
  int error = 0;
  long lines = 0;
  rt::LeftoverRefusal refusal;
  std::string owner;  // whose the leftover work file is, for a person
};

std::string leftoverNotRemoved(const Stop& stop) {
  std::string what = "KV9LOGON.TEM, left by a run that stopped, is owned by " + stop.owner +
                     " and could not be removed";
  if (stop.error != rt::err::kAccessDenied) return what;
  if (stop.refusal.directory) return what + ": it is a directory";
  return what + (stop.refusal.sticky
                     ? ": the directory is sticky, and neither it nor the file is yours"
                     : ": you may not write the directory");
}

std::string whatStopped(const Stop& stop) {
  const bool denied = stop.error == rt::err::kAccessDenied;
  switch (stop.stage) {
    case Stage::Directory:
      if (denied) return "the directory could not be opened for reading, as flushing it needs";
      if (stop.error == rt::err::kTooManyFiles) {
        return "the directory could not be opened: too many files are open";
      }
      return "the directory could not be opened";
    case Stage::DropName:
      return "KV9LOGON.TEM, a second name of KV9LOGON.DAT, could not be removed";
    case Stage::OpenQuote: return "KV9LOGON.DAT could not be opened";
    case Stage::SymbolicLink:
      return "KV9LOGON.DAT is a symbolic link, which quoteprep does not follow: prepare the file "
             "where it is";
    case Stage::SecondName:
      return "KV9LOGON.DAT has more than one name (a hard link), which a replace would part: "
             "prepare the file where it is, under one name";
    case Stage::TooLong: return "KV9LOGON.DAT is 2 GiB or longer, more than quoteshow can read";
    case Stage::OldWork:
      return "KV9LOGON.DAT is empty and KV9LOGON.TEM holds data, perhaps the only copy";
    case Stage::Leftover: return leftoverNotRemoved(stop);
    case Stage::LeftoverHeld: return "another quoteprep is running here: it holds KV9LOGON.TEM";
    case Stage::OpenWork:
      if (denied) return "KV9LOGON.TEM could not be created: you may not write the directory";
      if (stop.error == rt::err::kFileExists) {
        return "KV9LOGON.TEM could not be created: another quoteprep made it just now";
      }
      return "KV9LOGON.TEM could not be created";
    case Stage::Read:
      return stop.lines == 0 && stop.error == rt::err::kInputPastEnd
                 ? "KV9LOGON.DAT holds no line"
                 : "KV9LOGON.DAT could not be read";
    case Stage::Write: return "KV9LOGON.TEM could not be written";
    case Stage::Access:
      return "KV9LOGON.TEM could not be given the owner, group, access list and mode of "
             "KV9LOGON.DAT";
    case Stage::Finish: return "KV9LOGON.TEM could not be flushed to the disk and closed";
    case Stage::Changed: return "KV9LOGON.DAT was changed by another program while it was read";
    case Stage::OpenElsewhere:
      return "KV9LOGON.DAT is open for writing in another program, which could go on writing "
             "to the old file: run quoteprep again once it is closed";
    case Stage::WorkFileGone:
      return "KV9LOGON.TEM was removed or replaced by another program while it was written";
    case Stage::Replace: return "KV9LOGON.DAT could not be replaced";
    case Stage::Flush: return "the directory could not be flushed to the disk";
  }
  return {};
}

std::string whatIsOnDisk(const Stop& stop) {
  const std::string written =
      "KV9LOGON.TEM holds the " + std::to_string(stop.lines) + " lines written";
  std::string kept = "KV9LOGON.DAT unchanged; " + written;
  switch (stop.stage) {
    case Stage::OldWork: return "both left as they were";
    case Stage::OpenWork: return "KV9LOGON.DAT unchanged; no work file made";
    case Stage::Read:
    case Stage::Access:
    case Stage::Finish:
    case Stage::OpenElsewhere:
    case Stage::Replace: return kept;
    case Stage::Write: return kept + " and perhaps part of the next";
    case Stage::Changed: return "KV9LOGON.DAT left as it now is; " + written + " from the old one";
    case Stage::WorkFileGone: return "KV9LOGON.DAT unchanged";
    case Stage::Flush:
      return "KV9LOGON.DAT holds the " + std::to_string(stop.lines) +
             " lines written, but a power failure now could still undo that";
    default: return "nothing changed";
  }
}

std::string stoppedLine(const Stop& stop) {
  return "quoteprep: " + whatStopped(stop) + " (error " + std::to_string(stop.error) + "); " +
         whatIsOnDisk(stop);
}

[[noreturn]] void stopAt(Stop& stop, Stage stage, int error) {
  stop.stage = stage;
  rt::raise(error, rt::Where::current());
}

// Opens the quote file and takes what the run may do with it from the one
// status that gave its length.
void openQuoteFile(rt::Program& program, Stop& stop) {
  // A replace puts a new file in place of a link, or under one of several
  // names: the file the link reaches, or the other names, keep the old
  // text, and root's run would leave a copy of a file it reached for
  // another user. Looked at again after the open, which a link put in
  // place meanwhile would have followed.
  stop.stage = Stage::OpenQuote;
  if (rt::isSymbolicLink(program.os, kQuoteFile)) {
    stopAt(stop, Stage::SymbolicLink, rt::err::kAccessDenied);
  }
  rt::openInput(program.channels, kQuoteChannel, kQuoteFile);
  if (rt::isSymbolicLink(program.os, kQuoteFile)) {
    stopAt(stop, Stage::SymbolicLink, rt::err::kAccessDenied);
  }
  const rt::FileInfo opened = rt::inputBaseline(program.channels, kQuoteChannel);
  if (opened.links > 1) stopAt(stop, Stage::SecondName, rt::err::kAccessDenied);
  if (opened.size > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) {
    stopAt(stop, Stage::TooLong, rt::err::kOverflow);
  }
  // A run that deletes the quote file and then renames the work file,
  // stopped between the two, leaves the work file as the only copy: it
  // is not emptied for an empty quote file.
  stop.stage = Stage::OldWork;
  if (opened.size == 0 && rt::fileSize(program.os, kWorkFile) > 0) {
    rt::raise(rt::err::kFileExists, rt::Where::current());
  }
}

// Makes the work file anew, this run's own, once what a stopped run left
// under its name is gone.
void makeWorkFile(rt::Program& program, Stop& stop) {
  stop.stage = Stage::Leftover;
  try {
    if (rt::removeLeftover(program.os, kWorkFile, stop.refusal) == rt::Leftover::Held) {
      stopAt(stop, Stage::LeftoverHeld, rt::err::kAccessDenied);
    }
  } catch (const rt::RunError&) {
    if (stop.stage == Stage::Leftover) {
      const std::string name = program.os.userName(stop.refusal.owner);
      stop.owner = name.empty() ? "uid " + std::to_string(stop.refusal.owner) : name;
    }
    throw;
  }
  stop.stage = Stage::OpenWork;
  rt::openOutputToReplace(program.channels, kWorkChannel, kWorkFile, kQuoteChannel);
}

void copyLines(rt::Program& program, Stop& stop) {
  rt::ChannelTable& channels = program.channels;
  rt::Text input;
  rt::Text output;
  do {
    stop.stage = Stage::Read;
    rt::assignText(output, rt::repeatChar(kLineWidth, kSpace));
    rt::assignText(input, rt::readLine(channels, kQuoteChannel));
    rt::overlay(output, 1, kLineWidth, rt::substring(input, 1, kLineWidth));
    stop.stage = Stage::Write;
    rt::writeLine(channels, kWorkChannel, output);
    ++stop.lines;
    program.console.writeText(output);
    program.console.newLine();
    stop.stage = Stage::Read;
  } while (rt::atEnd(channels, kQuoteChannel) == 0);
}

// Puts the complete copy in the quote file's place in one step.
void replaceQuoteFile(rt::Program& program, Stop& stop, const rt::HeldDirectory& here) {
  rt::ChannelTable& channels = program.channels;
  // Whoever could read the old file may read the new one, no one else;
  // until now it was this run's alone.
  stop.stage = Stage::Access;
  rt::giveReplacedAccess(channels, kWorkChannel, kQuoteChannel);
  // The copy, and whose it is, must be on the disk itself before it
  // replaces the original.
  stop.stage = Stage::Finish;
  rt::syncChannel(channels, kWorkChannel);
  const rt::FileInfo work = rt::channelFileInfo(channels, kWorkChannel);
  rt::closeChannel(channels, kWorkChannel);
  stop.stage = Stage::Replace;
  switch (rt::replaceOpenFile(channels, kQuoteChannel, kQuoteFile, kWorkFile, work)) {
    case rt::Replaced::Done: break;
    case rt::Replaced::Changed: stopAt(stop, Stage::Changed, rt::err::kAccessDenied);
    case rt::Replaced::OpenElsewhere: stopAt(stop, Stage::OpenElsewhere, rt::err::kAccessDenied);
    case rt::Replaced::WorkFileGone: stopAt(stop, Stage::WorkFileGone, rt::err::kAccessDenied);
  }
  // The close lets go of the lease, which holds up every open for writing.
  stop.stage = Stage::Flush;
  rt::closeAll(channels);
  here.flush();
}

}  // namespace

void prepareQuotes(rt::Program& program) {
  rt::Console& screen = program.console;
  rt::ChannelTable& channels = program.channels;
  screen.softKeyLineOff();
  screen.clearScreen();
  Stop stop;
  // Whatever fails, the program stops its work and finishes; the quote
  // file is replaced in one step or not at all.
  rt::trapped(program, [&] {
    try {
      stop.stage = Stage::Directory;
      const rt::HeldDirectory here(program.os, ".");
      // Two names of one file, as a rename made by a second name leaves them
      // when stopped before the old name's removal: the quote file is
      // whole, and the work file's name is all to drop. Done first, as
      // dropping a name changes the file's status.
      stop.stage = Stage::DropName;
      if (rt::namesOneFile(program.os, kQuoteFile, kWorkFile)) {
        rt::deleteFile(program.os, kWorkFile);
      }
      openQuoteFile(program, stop);
      makeWorkFile(program, stop);
      copyLines(program, stop);
      replaceQuoteFile(program, stop, here);
    } catch (const rt::RunError& error) {
      stop.error = error.number();
      throw;
    }
  });
  // The finish runs under the trap too: a failed close frees its channel,
  // so going round again ends.
  while (!rt::trapped(program, [&] { rt::closeAll(channels); })) {
  }
  screen.clearScreen();
  if (stop.error != 0) rt::endProgram(program, stoppedLine(stop));
  rt::endProgram(program);
}

}  // namespace quoteprep
