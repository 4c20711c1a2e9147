#include "quoteprep/prep.h"

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "cli/messages.h"
#include "quoteprep/records.h"
#include "runtime/channels.h"
#include "runtime/files.h"
#include "runtime/glyphs.h"
#include "runtime/lines.h"
#include "runtime/os_errors.h"
#include "runtime/quote_layout.h"
#include "runtime/replace.h"
#include "runtime/text.h"

namespace quoteprep {
namespace {
constexpr std::int16_t kQuoteChannel = 1;
constexpr std::int16_t kWorkChannel = 2;
constexpr std::int16_t kLineWidth = rt::quote_layout::kTextWidth;
constexpr std::int16_t kSpace = 32;
const rt::Text kQuoteFile = rt::quote_layout::kQuoteFile;
const rt::Text kWorkFile = rt::quote_layout::kWorkFile;
const rt::Text kKeptWorkFile = rt::quote_layout::kKeptWorkFile;
constexpr std::string_view kProgramName = "quoteprep";

// What the run was doing, for the line that says where it stopped.
enum class Stage {
  Directory,
  DropName,
  OpenQuote,
  LineFeeds,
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
  DropOld,
  CloseWork,
  Flush,
  Discard,
};

// Where the run stopped, and what it knew then.
struct Stop {
  Stage stage = Stage::Directory;
  int error = 0;
  long lines = 0;
  rt::LeftoverRefusal refusal;
  std::string owner;     // whose the leftover work file is, for a person
  std::string leftAsIs;  // why a prepared file was left as it is, if it was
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
      return "KV9LOGON.TEM, left beside an empty or missing KV9LOGON.DAT, could not be kept as "
             "KV9LOGON.OLD";
    case Stage::LineFeeds: break;  // a line of its own: see stoppedLine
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
    case Stage::DropOld:
      return "the old KV9LOGON.DAT, under the name KV9LOGON.TEM since the replace, could not be "
             "removed";
    case Stage::CloseWork:
      return "KV9LOGON.TEM, now KV9LOGON.DAT, could not be closed after the replace";
    case Stage::Flush: return "the directory could not be flushed to the disk";
    case Stage::Discard: return "KV9LOGON.TEM, this run's work file, could not be removed";
  }
  return {};
}

std::string whatIsOnDisk(const Stop& stop) {
  const std::string written =
      "KV9LOGON.TEM holds the " + std::to_string(stop.lines) + " lines written";
  std::string kept = "KV9LOGON.DAT unchanged; " + written;
  switch (stop.stage) {
    case Stage::OldWork: return "KV9LOGON.DAT and KV9LOGON.TEM left as they were";
    case Stage::OpenWork: return "KV9LOGON.DAT unchanged; no work file made";
    case Stage::Read:
    case Stage::Access:
    case Stage::Finish:
    case Stage::OpenElsewhere:
    case Stage::Replace: return kept;
    case Stage::Write: return kept + " and perhaps part of the next";
    case Stage::Changed: return "KV9LOGON.DAT left as it now is; " + written + " from the old one";
    case Stage::WorkFileGone:
    case Stage::Discard: return "KV9LOGON.DAT unchanged";
    case Stage::DropOld:
      return "KV9LOGON.DAT holds the " + std::to_string(stop.lines) +
             " lines written; KV9LOGON.TEM holds the old file, which the next run removes";
    case Stage::CloseWork:
      return "KV9LOGON.DAT holds the " + std::to_string(stop.lines) +
             " lines written, on the disk since its flush";
    case Stage::Flush:
      return "KV9LOGON.DAT holds the " + std::to_string(stop.lines) +
             " lines written, but a power failure now could still undo that";
    default: return "nothing changed";
  }
}

// The words for the error, where the stage's own do not give them: the
// quote file's refusals as every command says them.
std::string causeOf(rt::Platform& os, const Stop& stop) {
  switch (stop.stage) {
    case Stage::OpenQuote: return cli::quoteFileCause(os, stop.error);
    case Stage::Read:
      if (stop.error == rt::err::kInputPastEnd) {
        return stop.lines == 0 ? std::string(cli::kImportAdvice) : std::string();
      }
      return cli::refusalCause(os, rt::quote_layout::kQuoteFile, stop.error);
    case Stage::Write:
    case Stage::Finish:
    case Stage::Flush: return std::string(cli::causeOf(stop.error));
    default: return {};
  }
}

std::string stoppedLine(rt::Platform& os, const Stop& stop) {
  // Not a failure of the system: the file is not the text this run reads.
  if (stop.stage == Stage::LineFeeds) {
    return "quoteprep: KV9LOGON.DAT has LF line ends and no CR, so a run would cut it into "
           "pieces; import it instead: quoteprep --import KV9LOGON.DAT; nothing changed";
  }
  return "quoteprep: " + cli::failure(whatStopped(stop), stop.error, causeOf(os, stop)) + "; " +
         whatIsOnDisk(stop);
}

[[noreturn]] void stopAt(Stop& stop, Stage stage, int error) {
  stop.stage = stage;
  rt::raise(error, rt::Where::current());
}

// Whether the quote file has an LF and no CR: a text as editors write it,
// which the line rules would read as one long line cut into pieces. Read
// through the channel's own file at offsets of its own, so the look is at
// the very file the copy reads and leaves the copy's place alone; it stops
// at the first CR, so a file with CR line ends costs one block.
bool lineFeedsOnly(rt::Program& program) {
  const rt::ChannelFile& file = rt::findOpenChannel(program.channels, kQuoteChannel).file();
  std::string block(65536, '\0');
  bool lineFeed = false;
  std::uint64_t offset = 0;
  for (;;) {
    const std::size_t got = file.readAt(offset, block);
    const std::string_view part(block.data(), got);
    if (part.find('\r') != std::string_view::npos) return false;
    lineFeed = lineFeed || part.find('\n') != std::string_view::npos;
    if (got == 0) return lineFeed;
    offset += got;
  }
}

// A work file that holds data beside an empty or missing quote file: what
// a stopped first import leaves (perhaps a part of a text), or, by another
// program that deletes the quote file before its rename, the only copy. It
// is never installed, for it may be partial, nor removed, for it may be all
// there is: kept as KV9LOGON.OLD, in place of an older one, and said so;
// the run then goes on. A run at work that holds it stops this one.
void keepOldWorkFile(rt::Program& program, Stop& stop) {
  stop.stage = Stage::OldWork;
  if (rt::fileSize(program.os, kWorkFile) <= 0) return;
  const rt::Leftover kept = rt::keepLeftover(program.os, kWorkFile, kKeptWorkFile);
  if (kept == rt::Leftover::Held) stopAt(stop, Stage::LeftoverHeld, rt::err::kAccessDenied);
  if (kept != rt::Leftover::Removed) return;
  const std::string note =
      "quoteprep: KV9LOGON.TEM, the work file of a run that stopped, held data beside an empty or "
      "missing KV9LOGON.DAT: kept as KV9LOGON.OLD, which may be incomplete; it is no quote file "
      "to put in place: import the text again\n";
  program.os.writeErrorOutput(note.data(), note.size());
}

// A prepared quote file whose records a rewrite by lines would misread (the
// import writes ♪ as byte 13, → as byte 26) is in the state a run makes
// already: a rewrite would only cut its quotations short. The words why it
// is left, or "" for a file to rewrite.
std::string leftAsPrepared(rt::Program& program) {
  const Misread found = findMisread(rt::findOpenChannel(program.channels, kQuoteChannel).file());
  if (found.line == 0) return {};
  const rt::glyphs::Utf8Glyph& glyph = rt::glyphs::kUtf8[found.byte];
  std::string line = "quoteprep: KV9LOGON.DAT is prepared already and is left as it is: line ";
  line += std::to_string(found.line);
  line += " holds ";
  line.append(glyph.bytes.data(), glyph.length);
  line += " (byte ";
  line += std::to_string(found.byte);
  line += "), which a rewrite by lines would read as ";
  line += cli::misreadAs(found.byte);
  line += "; ";
  line += cli::kEditAndImport;
  return line;
}

// Opens the quote file and takes what the run may do with it from the one
// status that gave its length.
void openQuoteFile(rt::Program& program, Stop& stop, bool keepOldWork = true) {
  // A replace puts a new file in place of a link, or under one of several
  // names: the file the link reaches, or the other names, keep the old
  // text, and root's run would leave a copy of a file it reached for
  // another user. The open itself follows no link, so a link put in place
  // after the look is refused too; all else is seen on what was opened.
  stop.stage = Stage::OpenQuote;
  if (rt::isSymbolicLink(program.os, kQuoteFile)) {
    stopAt(stop, Stage::SymbolicLink, rt::err::kAccessDenied);
  }
  try {
    rt::openInputNoFollow(program.channels, kQuoteChannel, kQuoteFile);
  } catch (const rt::RunError& error) {
    // Only the words depend on this second look.
    if (error.number() == rt::err::kAccessDenied && rt::isSymbolicLink(program.os, kQuoteFile)) {
      stop.stage = Stage::SymbolicLink;
    }
    throw;
  }
  const rt::FileInfo opened = rt::inputBaseline(program.channels, kQuoteChannel);
  if (opened.links > 1) stopAt(stop, Stage::SecondName, rt::err::kAccessDenied);
  if (opened.size > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) {
    stopAt(stop, Stage::TooLong, rt::err::kOverflow);
  }
  if (opened.size == 0 && keepOldWork) keepOldWorkFile(program, stop);
}

// Makes the work file anew, this run's own, once what a stopped run left
// under its name is gone.
void makeWorkFile(rt::Program& program, Stop& stop, bool fresh) {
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
  // Made and noted as the run's own in one step: a signal stop removes it.
  const rt::StopSignalsHeld held(program.os);
  if (fresh) {
    rt::openNewOutput(program.channels, kWorkChannel, kWorkFile);
  } else {
    rt::openOutputToReplace(program.channels, kWorkChannel, kWorkFile, kQuoteChannel);
  }
  const std::string before = fresh ? "no KV9LOGON.DAT made" : "KV9LOGON.DAT unchanged";
  rt::removeOnStop(
      program.os, kProgramName, kWorkFile, rt::channelFileInfo(program.channels, kWorkChannel),
      before + "; KV9LOGON.TEM removed", before + "; KV9LOGON.TEM, the work file, was not removed");
}

void copyLines(rt::Program& program, Stop& stop) {
  rt::ChannelTable& channels = program.channels;
  // The blank line is the same every time, so it is made once and copied
  // into the line's own storage; the line read goes into the input's own
  // storage; the overlay takes at most the width of the input itself, so no
  // cut copy of it is made. No line costs an allocation.
  const rt::Text blank = rt::repeatChar(kLineWidth, kSpace);
  rt::Text input;
  rt::Text output;
  do {
    stop.stage = Stage::Read;
    rt::assignText(output, blank);
    rt::readLineInto(channels, kQuoteChannel, input);
    rt::overlay(output, 1, kLineWidth, input);
    stop.stage = Stage::Write;
    rt::writeLine(channels, kWorkChannel, output);
    ++stop.lines;
    program.console.writeText(output);
    program.console.newLine();
    stop.stage = Stage::Read;
  } while (rt::atEnd(channels, kQuoteChannel) == 0);
}

// An import's records, in the large writes its fill hands over: few round
// trips where the file system is across a network. False when the fill
// gave up.
bool fillWorkFile(rt::Program& program, const RecordFill& fill, Stop& stop) {
  constexpr auto kRecord = static_cast<std::size_t>(rt::quote_layout::kRecordLength);
  stop.stage = Stage::Write;
  rt::WritePosition& out = *rt::findOpenChannel(program.channels, kWorkChannel).output();
  const RecordWriter write = [&out, &stop](std::string_view records) {
    out.write(reinterpret_cast<const unsigned char*>(records.data()), records.size(),
              rt::Where::current());
    stop.lines += static_cast<long>(records.size() / kRecord);
  };
  return fill(write);
}

// The work file, this run's own, removed.
void dropWorkFile(rt::Program& program) {
  const rt::FileInfo work = rt::channelFileInfo(program.channels, kWorkChannel);
  rt::closeChannel(program.channels, kWorkChannel);
  if (rt::stillSameFile(program.os, kWorkFile, work)) rt::deleteFile(program.os, kWorkFile);
}

// A work file that is not to replace anything.
void discardWorkFile(rt::Program& program, Stop& stop) {
  stop.stage = Stage::Discard;
  dropWorkFile(program);
}

// A first quote file: the complete copy takes the name only while no file
// holds it, so a quote file made meanwhile is never overwritten. It stays
// the user's own, private, as it was written.
void placeFirstQuoteFile(rt::Program& program, Stop& stop, const rt::HeldDirectory& here) {
  rt::ChannelTable& channels = program.channels;
  stop.stage = Stage::Finish;
  const rt::FileInfo work = rt::finishWorkFile(channels, kWorkChannel);
  stop.stage = Stage::Replace;
  {
    // Once renamed, the work file's name may be another run's.
    const rt::StopSignalsHeld held(program.os);
    if (rt::placeNewFile(program.os, kWorkFile, kQuoteFile, work) == rt::Replaced::WorkFileGone) {
      stopAt(stop, Stage::WorkFileGone, rt::err::kAccessDenied);
    }
    rt::sayOnStop(program.os, kProgramName, "KV9LOGON.DAT made");
  }
  stop.stage = Stage::CloseWork;
  rt::closeChannel(channels, kWorkChannel);
  stop.stage = Stage::Flush;
  here.flush();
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
  const rt::FileInfo work = rt::finishWorkFile(channels, kWorkChannel);
  stop.stage = Stage::Replace;
  rt::Replaced replaced = rt::Replaced::Done;
  bool exchanged = false;
  {
    // Once renamed, the work file's name may be another run's.
    const rt::StopSignalsHeld held(program.os);
    replaced =
        rt::replaceOpenFile(channels, kQuoteChannel, kQuoteFile, kWorkFile, work, &exchanged);
    if (replaced == rt::Replaced::Done) {
      rt::sayOnStop(program.os, kProgramName, "KV9LOGON.DAT replaced");
    }
  }
  switch (replaced) {
    case rt::Replaced::Done: break;
    case rt::Replaced::Changed: stopAt(stop, Stage::Changed, rt::err::kAccessDenied);
    case rt::Replaced::OpenElsewhere: stopAt(stop, Stage::OpenElsewhere, rt::err::kAccessDenied);
    case rt::Replaced::WorkFileGone: stopAt(stop, Stage::WorkFileGone, rt::err::kAccessDenied);
  }
  // After a plain rename the work file's name is free, and may be another
  // run's already.
  stop.stage = Stage::DropOld;
  if (exchanged) rt::dropReplaced(program.os, kWorkFile);
  // The work file's lock, held to here, keeps another run from taking it
  // for a leftover; the quote file's close lets go of the lease, which
  // holds up every open for writing.
  stop.stage = Stage::CloseWork;
  rt::closeChannel(channels, kWorkChannel);
  stop.stage = Stage::Flush;
  rt::closeAll(channels);
  here.flush();
}

// The quote file as it is once the work file, made exclusively, keeps
// every other run out: another run may have replaced it since it was first
// opened, and a network file system's look at the name (sshfs keeps inode
// numbers by name, times by the second) cannot say so. So the file judged,
// copied and replaced is the one opened now, checked as the first was; a
// stop here takes away the work file just made. False when the file is
// now one to leave as it is.
bool reopenQuoteFile(rt::Program& program, bool rewrite, Stop& stop) {
  try {
    rt::closeChannel(program.channels, kQuoteChannel);
    openQuoteFile(program, stop, false);
    if (rewrite && lineFeedsOnly(program)) stopAt(stop, Stage::LineFeeds, rt::err::kBadFileMode);
    if (rewrite) stop.leftAsIs = leftAsPrepared(program);
  } catch (const rt::RunError&) {
    dropWorkFile(program);
    throw;
  }
  if (stop.leftAsIs.empty()) return true;
  dropWorkFile(program);
  return false;
}

// The run's files, from the quote file opened to the copy in its place;
// `imported` records, when given, in place of the lines read. An import may
// make the first quote file of a directory. False when the import gave up.
bool replaceFiles(rt::Program& program, const RecordFill* imported, Stop& stop,
                  const rt::HeldDirectory& here) {
  const bool fresh = imported != nullptr && rt::fileSize(program.os, kQuoteFile) < 0 &&
                     !rt::isSymbolicLink(program.os, kQuoteFile);
  if (fresh) {
    keepOldWorkFile(program, stop);
  } else {
    openQuoteFile(program, stop);
    if (imported == nullptr && lineFeedsOnly(program)) {
      stopAt(stop, Stage::LineFeeds, rt::err::kBadFileMode);
    }
    if (imported == nullptr) {
      stop.leftAsIs = leftAsPrepared(program);
      if (!stop.leftAsIs.empty()) return false;
    }
  }
  makeWorkFile(program, stop, fresh);
  if (!fresh && !reopenQuoteFile(program, imported == nullptr, stop)) return false;
  if (imported != nullptr) {
    if (!fillWorkFile(program, *imported, stop)) {
      discardWorkFile(program, stop);
      return false;
    }
  } else {
    copyLines(program, stop);
  }
  if (fresh) {
    placeFirstQuoteFile(program, stop, here);
  } else {
    replaceQuoteFile(program, stop, here);
  }
  return true;
}

bool replaceQuotes(rt::Program& program, const RecordFill* imported) {
  rt::Console& screen = program.console;
  rt::ChannelTable& channels = program.channels;
  if (imported == nullptr) {
    screen.softKeyLineOff();
    screen.clearScreen();
  }
  Stop stop;
  bool replaced = false;
  // Whatever fails, the program stops its work and finishes; the quote
  // file is replaced in one step or not at all.
  rt::trapped(program, [&] {
    try {
      stop.stage = Stage::Directory;
      const rt::HeldDirectory here(program.os, ".");
      // Done first, as dropping a name changes the file's status.
      stop.stage = Stage::DropName;
      rt::dropSecondName(program.os, kQuoteFile, kWorkFile);
      replaced = replaceFiles(program, imported, stop, here);
    } catch (const rt::RunError& error) {
      stop.error = error.number();
      throw;
    }
  });
  // The finish runs under the trap too: a failed close frees its channel,
  // so going round again ends.
  while (!rt::trapped(program, [&] { rt::closeAll(channels); })) {
  }
  if (imported == nullptr) screen.clearScreen();
  if (stop.error != 0) rt::endProgram(program, stoppedLine(program.os, stop));
  if (!stop.leftAsIs.empty()) rt::endProgramNoting(program, stop.leftAsIs);
  return replaced;
}

}  // namespace

void prepareQuotes(rt::Program& program) {
  replaceQuotes(program, nullptr);
  rt::endProgram(program);
}

bool writeImported(rt::Program& program, const RecordFill& fill) {
  return replaceQuotes(program, &fill);
}

}  // namespace quoteprep
