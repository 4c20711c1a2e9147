// Files by name: deleting (with wildcards), renaming, and flushing a
// directory. None of these takes a channel or changes the channel table.
#pragma once

#include <string_view>

#include "runtime/platform.h"
#include "runtime/run_error.h"
#include "runtime/text.h"

namespace rt {

// Deletes the files that the name matches; ? and * may stand in its last
// part, and a name ending in '/' stands for every file of that directory.
// Directories and hidden files are left aside; 53 when none matches.
void deleteFile(Platform& os, const Text& name, const Where& where = Where::current());

// Gives oldName the name newName; 58, changing neither, when newName exists.
void renameFile(Platform& os, const Text& oldName, const Text& newName,
                const Where& where = Where::current());

// Flushes a directory's entries to the disk, so a rename in it survives a
// power failure. An empty text is the current directory.
void syncDirectory(Platform& os, const Text& dir, const Where& where = Where::current());

// Whether a file name matches a pattern in which ? stands for one byte and
// * for any run of bytes. A pattern ending in ".*" also matches a name
// without a dot that the part before it matches, so "*.*" matches every
// name and "NAME.*" matches "NAME".
bool wildcardMatch(std::string_view pattern, std::string_view name);

}  // namespace rt
