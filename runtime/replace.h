// The one-step replace of a file by a work file of this run's own: what a
// stopped run left under the work file's name, the private work file and
// the access it is given when complete, the last checks, the rename and
// the directory's flush. quoteprep's rewrite, import and heading all go this road:
//
//   HeldDirectory here(os, ".");            the directory, to flush it later
//   dropSecondName / removeLeftover         the work file's name made free
//   openOutputToReplace / openNewOutput     the private work file
//   ... writeLine on its channel ...
//   installWorkFile                         the rest, in one call:
//     giveReplacedAccess                    whoever could read the old file
//     finishWorkFile                        on the disk itself
//     replaceOpenFile / placeNewFile        the last checks and the rename
//     dropReplaced, the closes, here.flush()
#pragma once

#include <cstdint>
#include <string_view>

#include "runtime/channels.h"
#include "runtime/platform.h"
#include "runtime/run_error.h"
#include "runtime/text.h"

namespace rt {

class HeldDirectory;

// What removeLeftover found under the name.
enum class Leftover {
  None,     // nothing
  Removed,  // a file no process holds, now gone (or kept: keepLeftover)
  Held,     // the locked file of a run at work, left as it is
};

// Whose the file is that removeLeftover could not remove, and why.
struct LeftoverRefusal {
  std::uint32_t owner = 0;
  bool sticky = false;     // the sticky directory's rule, not its permissions
  bool directory = false;  // a directory under the name, which no removal takes
};

// Clears the name for a new file of this run's own: a file that a run left
// when it stopped, a symbolic link or anything else there goes, unless a
// run at work holds it (its lock, on a file none but its owner may open,
// as such a run's is: on any other file, anyone who may read it could hold
// the lock). A refused removal raises its error (75), with `refusal`
// filled in.
Leftover removeLeftover(Platform& os, const Text& name, LeftoverRefusal& refusal,
                        const Where& where = Where::current());

// Gives the file `name` the name `kept` (in place of what that held), once
// it is known, as removeLeftover knows it, to be no run's at work: a work
// file that may be the only copy of something, kept rather than removed.
// Removed when it went there, None when there is no file under `name` (or
// only a link), Held when a run at work holds it or the lock tells nothing
// (a file others may open).
Leftover keepLeftover(Platform& os, const Text& name, const Text& kept,
                      const Where& where = Where::current());

// Where `work` is a second name of `target` (a rename made by a second
// name leaves them so when stopped before the old name's removal), drops
// it: the target is whole, and the work file's name is all to go.
void dropSecondName(Platform& os, const Text& target, const Text& work,
                    const Where& where = Where::current());

// openOutput for a work file that is to replace the file of channel
// `replaced`: a new file of this run's own, made exclusively (58 when the
// name is taken), private (0600 at most) and locked against every other
// process, so no one else has it open or can read what is written. It
// takes the replaced file's owner, group, ACL and mode only when it is
// complete (giveReplacedAccess).
void openOutputToReplace(ChannelTable& table, std::int16_t channel, const Text& name,
                         std::int16_t replaced, const Where& where = Where::current());

// openOutputToReplace for a file that replaces none, the first of its
// name: made the same way, this run's own and private, and it stays so.
void openNewOutput(ChannelTable& table, std::int16_t channel, const Text& name,
                   const Where& where = Where::current());

// Gives the file of channel `channel` the owner and group of the file of
// channel `replaced` (the owner as far as the process may give files
// away), then its POSIX access ACL, then its mode. A refusal is raised and
// leaves the mode as it was: never readable by more users than before.
void giveReplacedAccess(ChannelTable& table, std::int16_t channel, std::int16_t replaced,
                        const Where& where = Where::current());

// Flushes the work file of `channel` to the disk itself; which file it
// is, for the checks before the rename. It stays open, and locked, until
// the replace is done: closed, its lock would go, and another run could
// take it for a leftover and remove it.
FileInfo finishWorkFile(ChannelTable& table, std::int16_t channel,
                        const Where& where = Where::current());

// How replaceOpenFile or placeNewFile ended. Only Done changed anything.
enum class Replaced {
  Done,
  Changed,        // the file was written, replaced or moved since its baseline
  OpenElsewhere,  // another process has the file open for writing
  WorkFileGone,   // the work file's name no longer names the work file
};

// Replaces the file open for reading on `channel` (`name`) by the work
// file `workName`, which `work` describes, the last checks as close to the
// rename as the system allows: a lease against writers on the file where
// one can be had, then the file, by its descriptor and by its name, must
// be as it was at the channel's baseline, and `workName` still the work
// file. The lease, which makes any open of the file for writing wait, goes
// when the channel is closed. The channel is closed before any rename
// over the file, a network file system (sshfs) turning a rename over an
// open file into two steps; only the exchange of the names, which no file
// system makes two steps, keeps it open, where the file system has one.
// Errors as for replaceFile.
// `exchanged`, when given, says whether the names were exchanged: only
// then is the old file left under `workName` for dropReplaced; after a
// plain rename that name is free, and may be another run's already.
Replaced replaceOpenFile(ChannelTable& table, std::int16_t channel, const Text& name,
                         const Text& workName, const FileInfo& work, bool* exchanged = nullptr,
                         const Where& where = Where::current());

// After replaceOpenFile's Done by an exchange: the replaced file, which the
// exchange of the names left under `workName`, loses that last name.
void dropReplaced(Platform& os, const Text& workName, const Where& where = Where::current());

// Gives the work file `workName`, which `work` describes, the name `name`
// while no file holds it, so a file made there meanwhile is never
// overwritten (58). WorkFileGone, nothing changed, when `workName` no
// longer names the work file.
Replaced placeNewFile(Platform& os, const Text& workName, const Text& name, const FileInfo& work,
                      const Where& where = Where::current());

// The steps of installWorkFile, in their order, for the caller's words on
// a stop: the one under way when an error is raised.
enum class InstallStep { Access, Finish, Rename, DropOld, CloseWork, Flush };

// What installWorkFile puts in place of what.
struct WorkFileInstall {
  std::int16_t work = 0;      // the complete work file's channel
  std::int16_t replaced = 0;  // the replaced file's channel; 0: a first file, replacing none
  Text name;                  // the file's name, the work file's when done
  Text workName;
  std::string_view program;  // for the stop plan's line
  std::string_view done;     // what a stop says is on disk once the rename is made
};

// The rest of a replace, once the work file is complete: the replaced
// file's access given to it (giveReplacedAccess), its flush
// (finishWorkFile), and, with the stop signals held, the rename
// (replaceOpenFile, or placeNewFile for a first file), the stop plan then
// saying `done`; then, where the names were exchanged, the replaced file's
// last name dropped (dropReplaced),
// the work file closed, which frees its name for another run, every
// channel closed, which lets go of the lease, and the directory flushed.
// Anything but Done returns at once, nothing changed. `step` is the step
// under way, also when one raises its error.
Replaced installWorkFile(ChannelTable& table, const HeldDirectory& here,
                         const WorkFileInstall& install, InstallStep& step,
                         const Where& where = Where::current());

// Gives oldName the name newName in one step, replacing the file newName
// names, so that newName never names no file. newName is checked as a
// delete checks it: 53 when it names no file or a directory, 75 when it is
// read-only (its owner may not write it); then nothing changes.
void replaceFile(Platform& os, const Text& oldName, const Text& newName,
                 const Where& where = Where::current());

// Whether the name still reaches the file `was` describes, with the same
// size and change time: no other program has written, replaced or moved
// it since. False when the name reaches no file.
bool stillSameFile(Platform& os, const Text& name, const FileInfo& was,
                   const Where& where = Where::current());

// Whether the two names are two names of one file (not one a symbolic link
// to the other). False when either names no file.
bool namesOneFile(Platform& os, const Text& first, const Text& second,
                  const Where& where = Where::current());

// A directory held open, so that a replace in it can be flushed: one that
// cannot be opened (the user may write it but not read it, no descriptor
// is left) stops a run before it changes anything there.
class HeldDirectory {
 public:
  HeldDirectory(Platform& os, const Text& dir, const Where& where = Where::current());
  HeldDirectory(const HeldDirectory&) = delete;
  HeldDirectory& operator=(const HeldDirectory&) = delete;
  HeldDirectory(HeldDirectory&&) = delete;
  HeldDirectory& operator=(HeldDirectory&&) = delete;
  ~HeldDirectory() = default;

  // Flushes the directory's entries to the disk.
  void flush(const Where& where = Where::current()) const;

 private:
  Platform& os_;
  std::string path_;
  OwnedDescriptor fd_;
};

}  // namespace rt
