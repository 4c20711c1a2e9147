// Files by name: deleting (with wildcards), renaming, replacing, and
// flushing a directory. None of these changes the channel table; only the
// replace of a file that is open for reading takes one.
#pragma once

#include <cstdint>
#include <string_view>

#include "runtime/channels.h"
#include "runtime/platform.h"
#include "runtime/run_error.h"
#include "runtime/text.h"

namespace rt {

// Deletes the files that the name matches; ? and * may stand in its last
// part, and a name ending in '/' stands for every file of that directory.
// Directories and hidden files are left aside; 53 when none matches. A
// read-only file (its owner may not write it) is 75, and then none of the
// matches is deleted.
void deleteFile(Platform& os, const Text& name, const Where& where = Where::current());

// Gives oldName the name newName; 58, changing neither, when newName exists.
// Where the file system cannot rename without replacing, the file gets the
// new name as a second name and then loses the old one; 51 when it cannot
// have a second name either.
void renameFile(Platform& os, const Text& oldName, const Text& newName,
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

// Flushes a directory's entries to the disk, so a rename in it survives a
// power failure. An empty text is the current directory.
void syncDirectory(Platform& os, const Text& dir, const Where& where = Where::current());

// Whether a file name matches a pattern in which ? stands for one byte and
// * for any run of bytes. A pattern ending in ".*" also matches a name
// without a dot that the part before it matches, so "*.*" matches every
// name and "NAME.*" matches "NAME".
bool wildcardMatch(std::string_view pattern, std::string_view name);

// What removeLeftover found under the name.
enum class Leftover {
  None,     // nothing
  Removed,  // a file no process holds, now gone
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

// How replaceOpenFile ended. Only Done changed anything.
enum class Replaced {
  Done,
  Changed,        // the file was written, replaced or moved since its baseline
  OpenElsewhere,  // another process has the file open for writing
  WorkFileGone,   // the work file's name no longer names the work file
};

// Replaces the file open for reading on `channel` (`name`) by the work
// file `workName`, which `work` describes, the last checks as close to the
// rename as the system allows: a lease against writers on the file where
// one can be had, then the file, by its descriptor and by its name, must be as it was
// at the channel's baseline, and `workName` still the work file. The lease,
// which makes any open of the file for writing wait, goes when the channel
// is closed. Errors as for replaceFile.
Replaced replaceOpenFile(ChannelTable& table, std::int16_t channel, const Text& name,
                         const Text& workName, const FileInfo& work,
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

// Whether the name itself is a symbolic link.
bool isSymbolicLink(Platform& os, const Text& name, const Where& where = Where::current());

// The length of the named file in bytes, or -1 when there is none.
std::int64_t fileSize(Platform& os, const Text& name, const Where& where = Where::current());

}  // namespace rt
