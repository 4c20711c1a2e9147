// Files by name: deleting (with wildcards), renaming, replacing, and
// flushing a directory. None of these takes a channel or changes the channel table.
#pragma once

#include <cstdint>
#include <string_view>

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

// A lock on a directory's files, held from construction to destruction,
// against the other programs that lock the same directory: only one holds
// it, the run that writes there. It does not wait: 75 when another
// program holds it. Where the file system cannot lock, the lock holds
// nothing.
class DirectoryLock {
 public:
  DirectoryLock(Platform& os, const Text& dir, const Where& where = Where::current());
  DirectoryLock(const DirectoryLock&) = delete;
  DirectoryLock& operator=(const DirectoryLock&) = delete;
  DirectoryLock(DirectoryLock&&) = delete;
  DirectoryLock& operator=(DirectoryLock&&) = delete;
  ~DirectoryLock();

 private:
  Platform& os_;
  int handle_ = -1;
};

// The length of the named file in bytes, or -1 when there is none.
std::int64_t fileSize(Platform& os, const Text& name, const Where& where = Where::current());

}  // namespace rt
