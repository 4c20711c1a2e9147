#include "quoteprep/prep.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <string_view>

#include "cli/messages.h"
#include "quoteprep/records.h"
#include "quoteprep/stops.h"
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
  // A network client may still name a file a replace took away, and read
  // its text from its cache: a look that the server answers ends that
  // first (see startAgain).
  program.os.lookAfresh(kQuoteFile);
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

// What a stopped run left under the work file's name, taken away; a live
// run's work file there stops this run.
rt::Leftover takeLeftover(rt::Program& program, Stop& stop) {
  stop.stage = Stage::Leftover;
  try {
    const rt::Leftover found = rt::removeLeftover(program.os, kWorkFile, stop.refusal);
    if (found == rt::Leftover::Held) stopAt(stop, Stage::LeftoverHeld, rt::err::kAccessDenied);
    return found;
  } catch (const rt::RunError&) {
    if (stop.stage == Stage::Leftover) {
      const std::string name = program.os.userName(stop.refusal.owner);
      stop.owner = name.empty() ? "uid " + std::to_string(stop.refusal.owner) : name;
    }
    throw;
  }
}

// Made and noted as the run's own in one step: a signal stop removes it.
void createWorkFile(rt::Program& program, Stop& stop, bool fresh) {
  stop.stage = Stage::OpenWork;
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

// Makes the work file anew, this run's own, once what a stopped run left
// under its name is gone.
void makeWorkFile(rt::Program& program, Stop& stop, bool fresh) {
  const rt::Leftover found = takeLeftover(program, stop);
  try {
    createWorkFile(program, stop, fresh);
    return;
  } catch (const rt::RunError& e) {
    // No name seen, yet the name taken: the look was a cache's (a FUSE
    // client's note that the name was free, kept while another host's run
    // made its work file). The refused create had the cache take in the
    // name, which is judged once more: only a stopped run's file, removed,
    // frees it; one that goes while watched was a live run's, and this run
    // stops as that one made it just now.
    if (found != rt::Leftover::None || e.number() != rt::err::kFileExists) throw;
    const rt::Leftover judged = takeLeftover(program, stop);
    stop.stage = Stage::OpenWork;
    if (judged != rt::Leftover::Removed) throw;
  }
  createWorkFile(program, stop, fresh);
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
    // The disk writes go on while the next records are made, so the sync
    // at the end has little left to wait for.
    out.startWriteback();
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

// The complete work file in the quote file's place, in one step; a first
// quote file takes the name only while no file holds it, so a quote file
// made meanwhile is never overwritten, and stays the user's own, private,
// as it was written.
void installWorkFile(rt::Program& program, Stop& stop, const rt::HeldDirectory& here, bool fresh) {
  const rt::WorkFileInstall install{.work = kWorkChannel,
                                    .replaced = fresh ? std::int16_t{0} : kQuoteChannel,
                                    .name = kQuoteFile,
                                    .workName = kWorkFile,
                                    .program = kProgramName,
                                    .done = fresh ? "KV9LOGON.DAT made" : "KV9LOGON.DAT replaced"};
  rt::InstallStep step = rt::InstallStep::Access;
  rt::Replaced replaced = rt::Replaced::Done;
  try {
    replaced = rt::installWorkFile(program.channels, here, install, step);
  } catch (const rt::RunError&) {
    switch (step) {
      case rt::InstallStep::Access: stop.stage = Stage::Access; break;
      case rt::InstallStep::Finish: stop.stage = Stage::Finish; break;
      case rt::InstallStep::Rename: stop.stage = Stage::Replace; break;
      case rt::InstallStep::DropOld: stop.stage = Stage::DropOld; break;
      case rt::InstallStep::CloseWork: stop.stage = Stage::CloseWork; break;
      case rt::InstallStep::Flush: stop.stage = Stage::Flush; break;
    }
    throw;
  }
  switch (replaced) {
    case rt::Replaced::Done: break;
    case rt::Replaced::Changed: stopAt(stop, Stage::Changed, rt::err::kAccessDenied);
    case rt::Replaced::OpenElsewhere: stopAt(stop, Stage::OpenElsewhere, rt::err::kAccessDenied);
    case rt::Replaced::WorkFileGone: stopAt(stop, Stage::WorkFileGone, rt::err::kAccessDenied);
  }
}

// What a replace puts in the work file, and what it looks at before: the
// quote file's own lines (the rewrite) or an import's records.
class Filling {
 public:
  enum class Start { Replace, MakeFirst, LeaveAsIs };
  Filling() = default;
  Filling(const Filling&) = delete;
  Filling& operator=(const Filling&) = delete;
  Filling(Filling&&) = delete;
  Filling& operator=(Filling&&) = delete;
  virtual ~Filling() = default;
  // Opens the quote file, or finds there is none to replace; `again` once
  // the work file is made, when no leftover is to be kept any more.
  virtual Start start(rt::Program& program, Stop& stop, bool again) = 0;
  // Fills the work file; false to give the replace up.
  virtual bool fill(rt::Program& program, Stop& stop) = 0;
  // Whether what it writes is the quote file's own text: a rewrite of the
  // file there once the run holds the work file loses nothing, whoever
  // put it there; an import in place of another run's file would.
  [[nodiscard]] virtual bool writesTheQuoteFilesText() const = 0;
};

// The rewrite: the quote file's lines, made 79 characters, echoed.
class OldLines final : public Filling {
 public:
  Start start(rt::Program& program, Stop& stop, bool again) override {
    openQuoteFile(program, stop, !again);
    if (lineFeedsOnly(program)) stopAt(stop, Stage::LineFeeds, rt::err::kBadFileMode);
    stop.leftAsIs = leftAsPrepared(program);
    return stop.leftAsIs.empty() ? Start::Replace : Start::LeaveAsIs;
  }
  bool fill(rt::Program& program, Stop& stop) override {
    copyLines(program, stop);
    return true;
  }
  [[nodiscard]] bool writesTheQuoteFilesText() const override { return true; }
};

// The import: records from a text; it may make the first quote file of a
// directory.
class ImportedRecords final : public Filling {
 public:
  explicit ImportedRecords(const RecordFill& fill) : fill_(fill) {}
  Start start(rt::Program& program, Stop& stop, bool again) override {
    if (!again && rt::fileSize(program.os, kQuoteFile) < 0 &&
        !rt::isSymbolicLink(program.os, kQuoteFile)) {
      keepOldWorkFile(program, stop);
      return Start::MakeFirst;
    }
    openQuoteFile(program, stop, !again);
    return Start::Replace;
  }
  bool fill(rt::Program& program, Stop& stop) override {
    return fillWorkFile(program, fill_, stop);
  }
  [[nodiscard]] bool writesTheQuoteFilesText() const override { return false; }

 private:
  const RecordFill& fill_;
};

// How much of the quote file's start is compared when it is opened again:
// enough to hold most quote files whole, two reads of it costing little
// beside the copy.
constexpr std::size_t kComparedStart = std::size_t{64} * 1024;

// The start of the quote file open on its channel, up to kComparedStart.
std::string startOfQuoteFile(rt::Program& program) {
  std::string bytes(kComparedStart, '\0');
  const std::size_t got = rt::findOpenChannel(program.channels, kQuoteChannel)
                              .file()
                              .readAt(0, std::span<char>(bytes.data(), bytes.size()));
  bytes.resize(got);
  return bytes;
}

// How long the quote file is opened again when the file its name reaches
// is gone from the server: 15 tries, 100 ms apart, past a network
// client's entry timeout (a second by default).
constexpr int kGoneTries = 15;
constexpr std::uint32_t kGonePauseMs = 100;

// The second open, through the names the listing put in the client's
// cache. A client may list a name for a file that a replace took from the
// server (GlusterFS's read-ahead of directories keeps such entries, each
// listing naming the gone file again): the open goes through and the first
// read finds no file, or a stale handle. A look at the name that the
// server answers (openQuoteFile makes one before each open) makes the
// kernel look it up afresh, as does the client's entry timeout once
// passed; so the open is tried again, with no listing, at once and then
// for a while.
Filling::Start startAgain(rt::Program& program, Filling& filling, Stop& stop) {
  for (int tries = 1;; ++tries) {
    try {
      return filling.start(program, stop, true);
    } catch (const rt::RunError& error) {
      const bool gone =
          error.number() == rt::err::kFileNotFound || error.number() == rt::err::kFileSystem;
      if (!gone || stop.stage != Stage::OpenQuote || tries >= kGoneTries) throw;
    }
    if (program.channels.find(kQuoteChannel) != nullptr) {
      rt::closeChannel(program.channels, kQuoteChannel);
    }
    if (tries > 1) program.os.pause(kGonePauseMs);
  }
}

// The file first opened, as the second open finds it: the same file, as
// long, its status changed no later than the first look saw. A change time
// behind that is a cache's lag, as a change only moves it on: a GlusterFS
// client showed the file its own last run had renamed into place 11 ms
// behind, and about 1 replace in 1000 stopped for it.
bool asFirstOpened(const rt::FileInfo& now, const rt::FileInfo& first) {
  return now.sameFile(first) && now.size == first.size && now.changed <= first.changed;
}

// The quote file as it is once the work file, made exclusively, keeps
// every other run out: another run may have replaced it since it was first
// opened, and a network file system's look at the name (sshfs keeps inode
// numbers by name, times by the second) cannot say so. So the file judged,
// copied and replaced is the one opened now, checked as the first was; a
// stop here takes away the work file just made. False when the file is
// now one to leave as it is.
bool reopenQuoteFile(rt::Program& program, Filling& filling, Stop& stop) {
  try {
    const rt::FileInfo first = rt::channelFileInfo(program.channels, kQuoteChannel);
    // Where a look at a file goes by its name (sshfs), the file another
    // host's run put in its place looks like it: what they hold tells,
    // where the run would write over it.
    const bool compared = !filling.writesTheQuoteFilesText();
    std::string start;
    if (compared) {
      stop.stage = Stage::OpenQuote;
      start = startOfQuoteFile(program);
    }
    rt::closeChannel(program.channels, kQuoteChannel);
    // A FUSE client's cached look at the name may still reach the file it
    // named before another host's replace, that file kept by this run's
    // open (GlusterFS); the listing, from the server, puts the server's in
    // its place.
    rt::lookUpNamesAgain(program.os, kQuoteFile);
    const bool replace = startAgain(program, filling, stop) == Filling::Start::Replace;
    // Another run's replace between the first open and the exclusion: the
    // two ran at once, and that one, done first, is the one that succeeds.
    if (replace && (!asFirstOpened(rt::inputBaseline(program.channels, kQuoteChannel), first) ||
                    (compared && startOfQuoteFile(program) != start))) {
      stopAt(stop, Stage::ReplacedMeanwhile, rt::err::kAccessDenied);
    }
    if (replace) return true;
  } catch (const rt::RunError&) {
    dropWorkFile(program);
    throw;
  }
  dropWorkFile(program);
  return false;
}

// The run's files, from the quote file opened to the copy in its place.
// False when the replace was given up or the file left as it is.
bool replaceFiles(rt::Program& program, Filling& filling, Stop& stop,
                  const rt::HeldDirectory& here) {
  const Filling::Start start = filling.start(program, stop, false);
  if (start == Filling::Start::LeaveAsIs) return false;
  const bool fresh = start == Filling::Start::MakeFirst;
  makeWorkFile(program, stop, fresh);
  if (!fresh && !reopenQuoteFile(program, filling, stop)) return false;
  if (!filling.fill(program, stop)) {
    discardWorkFile(program, stop);
    return false;
  }
  installWorkFile(program, stop, here, fresh);
  return true;
}

// The one replace both commands make: whatever fails, the program stops
// its work and finishes; the quote file is replaced in one step or not at
// all. Where it stopped, if it did, is in the result.
Stop replaceQuotes(rt::Program& program, Filling& filling, bool& replaced) {
  Stop stop;
  rt::trapped(program, [&] {
    try {
      stop.stage = Stage::Directory;
      const rt::HeldDirectory here(program.os, ".");
      // Done first, as dropping a name changes the file's status.
      stop.stage = Stage::DropName;
      rt::dropSecondName(program.os, kQuoteFile, kWorkFile);
      replaced = replaceFiles(program, filling, stop, here);
    } catch (const rt::RunError& error) {
      stop.error = error.number();
      throw;
    }
  });
  // The finish runs under the trap too: a failed close frees its channel,
  // so going round again ends.
  while (!rt::trapped(program, [&] { rt::closeAll(program.channels); })) {
  }
  return stop;
}

// A run that stopped says where, and ends.
void endIfStopped(rt::Program& program, const Stop& stop) {
  if (stop.error != 0) rt::endProgram(program, stoppedLine(program.os, stop));
}

}  // namespace

void prepareQuotes(rt::Program& program) {
  rt::Console& screen = program.console;
  screen.softKeyLineOff();
  screen.clearScreen();
  OldLines lines;
  bool replaced = false;
  const Stop stop = replaceQuotes(program, lines, replaced);
  screen.clearScreen();
  endIfStopped(program, stop);
  if (!stop.leftAsIs.empty()) rt::endProgramNoting(program, stop.leftAsIs);
  rt::endProgram(program);
}

bool writeImported(rt::Program& program, const RecordFill& fill) {
  ImportedRecords records(fill);
  bool replaced = false;
  endIfStopped(program, replaceQuotes(program, records, replaced));
  return replaced;
}

}  // namespace quoteprep
