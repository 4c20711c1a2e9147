// Files by name: deleting (with wildcards), renaming, and looking at what
// a name stands for. None of these touches the channel table. The one-step
// replace of a file is replace.h's.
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

// What a name to be moved or replaced stands for: a file (a symbolic link
// as itself), else 53.
PathInfo namedFile(Platform& os, const Text& name, const Where& where = Where::current());

// Whether a file name matches a pattern in which ? stands for one byte and
// * for any run of bytes. A pattern ending in ".*" also matches a name
// without a dot that the part before it matches, so "*.*" matches every
// name and "NAME.*" matches "NAME".
bool wildcardMatch(std::string_view pattern, std::string_view name);

// Whether the name itself is a symbolic link.
bool isSymbolicLink(Platform& os, const Text& name, const Where& where = Where::current());

// The length of the named file in bytes, or -1 when there is none.
std::int64_t fileSize(Platform& os, const Text& name, const Where& where = Where::current());

}  // namespace rt
