/*
 * Turns the point where a run stopped into one line for standard error. stoppedLine asks toldAt
 * for the words of the stage; toldAt picks them in its switch, with helpers for stages whose words
 * depend on the error or the refusal. The line then joins what failed, its cause and what the
 * files hold now. The words about the files rest on the Stop alone, so its stage and line count
 * must match what the run has really done on disk.
 */
#include "quoteprep/stops.h"

#include <string>

#include "cli/messages.h"
#include "runtime/os_errors.h"
#include "runtime/quote_layout.h"

namespace quoteprep {
namespace {

// Not a failure of the system: the file is not the text this run reads.
constexpr const char* kLineFeedsOnly =
    "KV9LOGON.DAT has LF line ends and no CR, so a run would cut it into pieces; import it "
    "instead: quoteprep --import KV9LOGON.DAT";

// A host's cache may show a file replaced before the run began, even by
// a run on this host (GlusterFS), as one replaced as it began: the two
// look alike.
constexpr const char* kReplacedAsBegun =
    "KV9LOGON.DAT was replaced as this one began, by another quoteprep or program, or before it "
    "and seen late by this host";

// The refusal is looked at only when access was denied; any other error gets the sentence with the
// owner and no reason. A directory is tested first, because the permission reasons below it would
// not explain that case.
std::string leftoverNotRemoved(const Stop& stop) {
  std::string what = "KV9LOGON.TEM, left by a run that stopped, is owned by " + stop.owner +
                     " and could not be removed";
  if (stop.error != rt::err::kAccessDenied) return what;
  if (stop.refusal.directory) return what + ": it is a directory";
  return what + (stop.refusal.sticky
                     ? ": the directory is sticky, and neither it nor the file is yours"
                     : ": you may not write the directory");
}

std::string directoryNotOpened(const Stop& stop) {
  if (stop.error == rt::err::kAccessDenied) {
    return "the directory could not be opened for reading, as flushing it needs";
  }
  if (stop.error == rt::err::kTooManyFiles) {
    return "the directory could not be opened: too many files are open";
  }
  return "the directory could not be opened";
}

std::string workFileNotCreated(const Stop& stop) {
  if (stop.error == rt::err::kAccessDenied) {
    return "KV9LOGON.TEM could not be created: you may not write the directory";
  }
  // A leftover work file has stages of its own earlier in the run, so a name that exists at this
  // point appeared in between.
  if (stop.error == rt::err::kFileExists) {
    return "KV9LOGON.TEM could not be created: another quoteprep made it just now";
  }
  return "KV9LOGON.TEM could not be created";
}

// A read that found the end: of an empty file, the import makes one.
Told readStopped(rt::Platform& os, const Stop& stop, const std::string& kept) {
  if (stop.error != rt::err::kInputPastEnd) {
    return {"KV9LOGON.DAT could not be read", kept,
            cli::refusalCause(os, rt::quote_layout::kQuoteFile, stop.error)};
  }
  // The end of input with no line counted means an empty file. The same error after, say, 3 lines
  // is told as a plain read failure, without the advice to import.
  if (stop.lines == 0) return {"KV9LOGON.DAT holds no line", kept, std::string(cli::kImportAdvice)};
  return {"KV9LOGON.DAT could not be read", kept};
}

}  // namespace

// The states on disk are worded once, ahead of the switch: `kept` is for a stop before the replace
// with the work file in place, `installed` for a stop after it. With 3 lines, `kept` reads
// "KV9LOGON.DAT unchanged; KV9LOGON.TEM holds the 3 lines written". A new stage must take the
// wording that is true at its point in the run, or the user is told that the wrong file is
// current.
Told toldAt(rt::Platform& os, const Stop& stop) {
  const std::string unchanged = "nothing changed";
  const std::string lines = std::to_string(stop.lines);
  const std::string written = "KV9LOGON.TEM holds the " + lines + " lines written";
  const std::string kept = "KV9LOGON.DAT unchanged; " + written;
  const std::string installed = "KV9LOGON.DAT holds the " + lines + " lines written";
  const std::string cause(cli::causeOf(stop.error));
  switch (stop.stage) {
    case Stage::Directory: return {directoryNotOpened(stop), unchanged};
    case Stage::DropName:
      return {"KV9LOGON.TEM, a second name of KV9LOGON.DAT, could not be removed", unchanged};
    case Stage::OpenQuote:
      return {"KV9LOGON.DAT could not be opened", unchanged, cli::quoteFileCause(os, stop.error)};
    // The false marks this as no system failure, so stoppedLine prints the words without the
    // error.
    case Stage::LineFeeds: return {kLineFeedsOnly, unchanged, {}, false};
    case Stage::SymbolicLink:
      return {
          "KV9LOGON.DAT is a symbolic link, which quoteprep does not follow: prepare the file "
          "where it is",
          unchanged};
    case Stage::SecondName:
      return {
          "KV9LOGON.DAT has more than one name (a hard link), which a replace would part: "
          "prepare the file where it is, under one name",
          unchanged};
    case Stage::TooLong:
      return {"KV9LOGON.DAT is 2 GiB or longer, more than quoteshow can read", unchanged};
    case Stage::OldWork:
      return {
          "KV9LOGON.TEM, left beside an empty or missing KV9LOGON.DAT, could not be kept as "
          "KV9LOGON.OLD",
          "KV9LOGON.DAT and KV9LOGON.TEM left as they were"};
    case Stage::Leftover: return {leftoverNotRemoved(stop), unchanged};
    case Stage::LeftoverHeld:
      return {"another quoteprep is running here: it holds KV9LOGON.TEM", unchanged};
    case Stage::OpenWork:
      // `kept` would be untrue here, as it speaks of lines in a work file that this run never
      // made.
      return {workFileNotCreated(stop), "KV9LOGON.DAT unchanged; no work file made"};
    case Stage::ReplacedMeanwhile:
      return {kReplacedAsBegun, "KV9LOGON.DAT left as it now is; KV9LOGON.TEM removed"};
    case Stage::Read: return readStopped(os, stop, kept);
    case Stage::Write:
      // The count covers whole lines, and a write that failed may have left part of another one
      // after them.
      return {"KV9LOGON.TEM could not be written", kept + " and perhaps part of the next", cause};
    case Stage::Access:
      return {
          "KV9LOGON.TEM could not be given the owner, group, access list and mode of "
          "KV9LOGON.DAT",
          kept};
    case Stage::Finish:
      return {"KV9LOGON.TEM could not be flushed to the disk and closed", kept, cause};
    case Stage::Changed:
      // `kept` does not serve, as the quote file did change; what still holds is `written`, with
      // the note that its lines come from the old content.
      return {"KV9LOGON.DAT was changed by another program while it was read",
              "KV9LOGON.DAT left as it now is; " + written + " from the old one"};
    case Stage::OpenElsewhere:
      return {
          "KV9LOGON.DAT is open for writing in another program, which could go on writing "
          "to the old file: run quoteprep again once it is closed",
          kept};
    case Stage::WorkFileGone:
      // The name no longer leads to this run's work file, so nothing is said of lines held in it.
      return {"KV9LOGON.TEM was removed or replaced by another program while it was written",
              "KV9LOGON.DAT unchanged"};
    case Stage::Replace: return {"KV9LOGON.DAT could not be replaced", kept};
    case Stage::DropOld:
      // The replace leaves the old file under the work file's name, so here KV9LOGON.TEM means the
      // old quotes, not the new lines as in the stages before.
      return {
          "the old KV9LOGON.DAT, under the name KV9LOGON.TEM since the replace, could not be "
          "removed",
          installed + "; KV9LOGON.TEM holds the old file, which the next run removes"};
    case Stage::CloseWork:
      return {"KV9LOGON.TEM, now KV9LOGON.DAT, could not be closed after the replace",
              installed + ", on the disk since its flush"};
    // The new file is in place, but the directory change that put it there may not be on the disk
    // yet, so the line gives both the new lines and the warning.
    case Stage::Flush:
      return {"the directory could not be flushed to the disk",
              installed + ", but a power failure now could still undo that", cause};
    case Stage::Discard:
      return {"KV9LOGON.TEM, this run's work file, could not be removed", "KV9LOGON.DAT unchanged"};
  }
  return {{}, {}};  // not reached: the switch names every stage
}

// A LineFeeds stop gives "quoteprep: ", its words, "; " and "nothing changed". The other stages
// pass their words through cli::failure with the error number and cause. What is on disk comes
// last in both cases.
std::string stoppedLine(rt::Platform& os, const Stop& stop) {
  const Told told = toldAt(os, stop);
  std::string line = "quoteprep: ";
  line += told.failed ? cli::failure(told.doing, stop.error, told.cause) : told.doing;
  line += "; ";
  line += told.onDisk;
  return line;
}

}  // namespace quoteprep
