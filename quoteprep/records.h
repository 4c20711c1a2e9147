// A quote file already in the prepared layout, read as quoteshow reads it:
// record by record, each its text and CR LF. Such a file may hold bytes
// that the line rules of a rewrite do not read as text (the import writes
// ♪ as byte 13, → as byte 26): judged by its lines, it would be cut short.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

#include "runtime/file_objects.h"

namespace quoteprep {

// Each record of the file to `visit`, read at offsets of its own (a
// channel's place stays where it is). False, and no more visits, at
// the first record that does not end with CR LF; false too for an empty
// file or one whose length is no multiple of a record.
bool forEachRecord(const rt::RandomAccessFile& file,
                   const std::function<void(std::string_view)>& visit);

// Where in a record's text the line rules would stop reading text: a
// Ctrl-Z (the end of the data), a CR that ends a line, an LF first (read
// with the line end before it) or last (which makes the record's own CR
// a byte of the line); npos when they read the text as it stands.
std::size_t misreadAt(std::string_view text);

// A prepared file that a rewrite by the line rules would not give back:
// the first such record, from 1, the place in it, from 1, and the byte.
struct Misread {
  std::uint64_t line = 0;  // 0: none, or the file is not prepared
  std::size_t at = 0;
  unsigned char byte = 0;
};
Misread findMisread(const rt::RandomAccessFile& file);

}  // namespace quoteprep
