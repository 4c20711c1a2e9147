// Text lines on channels, the end-of-file test, and deleting and renaming
// files by name.
#pragma once

#include <cstdint>
#include <string_view>

#include "runtime/channels.h"
#include "runtime/text.h"

namespace rt {

inline constexpr std::size_t kMaxLineLength = 255;
inline constexpr unsigned char kCtrlZ = 26;

// The next line, without its line end: CR ends a line (unless it follows a
// collected LF), the LFs after it are skipped, Ctrl-Z ends the data, and a
// line ends at 255 bytes. 62 when no byte of a line is left; 54 on any
// channel but an Input one.
Text readLine(ChannelTable& table, std::int16_t channel, const Where& where = Where::current());

// -1 when an Input channel has no data left (or its next byte is Ctrl-Z),
// or when a Random channel's last record came short; 0 otherwise. Consumes
// nothing. 54 on Output, Append and Binary channels.
std::int16_t atEnd(ChannelTable& table, std::int16_t channel,
                   const Where& where = Where::current());

// The text in one write, then CR LF in a second (an empty text writes the
// line end alone); 61 when fewer bytes are stored than given. 54 on any
// channel but an Output or Append one.
void writeLine(ChannelTable& table, std::int16_t channel, const Text& text,
               const Where& where = Where::current());

// Flushes what the channel's file holds to the disk itself.
void syncChannel(ChannelTable& table, std::int16_t channel, const Where& where = Where::current());

// Flushes a directory's entries to the disk, so a rename in it survives a
// power failure. An empty text is the current directory.
void syncDirectory(Platform& os, const Text& dir, const Where& where = Where::current());

// Deletes the files that the name matches; ? and * may stand in its last
// part, and a name ending in '/' stands for every file of that directory.
// Directories and hidden files are left aside; 53 when none matches.
void deleteFile(Platform& os, const Text& name, const Where& where = Where::current());

// Gives oldName the name newName; 58, changing neither, when newName exists.
void renameFile(Platform& os, const Text& oldName, const Text& newName,
                const Where& where = Where::current());

// Whether a file name matches a pattern in which ? stands for one byte and
// * for any run of bytes. A pattern ending in ".*" also matches a name
// without a dot that the part before it matches, so "*.*" matches every
// name and "NAME.*" matches "NAME".
bool wildcardMatch(std::string_view pattern, std::string_view name);

}  // namespace rt
