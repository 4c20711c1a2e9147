// Text lines on channels and the end-of-file test.
#pragma once

#include <cstdint>

#include "runtime/channels.h"
#include "runtime/text.h"

namespace rt {

inline constexpr std::size_t kMaxLineLength = 255;

// The next line, without its line end: CR ends a line (unless it follows a
// collected LF), the LFs after it are skipped, Ctrl-Z ends the data, and a
// line ends at 255 bytes. 62 when no byte of a line is left; 54 on any
// channel but an Input one.
Text readLine(ChannelTable& table, std::int16_t channel, const Where& where = Where::current());

// A line and what reading it consumed, for a reader that must account for
// every byte of the file.
struct LineRead {
  Text text;
  std::uint64_t consumed = 0;  // the line's bytes, its line end and what a cut took
  std::size_t cutTook = 0;     // the spaces, TABs and comma a 255-byte cut consumed
};

// readLine into `into`, whose storage is reused: a loop over many lines
// makes no allocation for each. On an error `into` keeps its text.
void readLineInto(ChannelTable& table, std::int16_t channel, Text& into,
                  const Where& where = Where::current());

// readLine, with the count of what it consumed.
LineRead readCountedLine(ChannelTable& table, std::int16_t channel,
                         const Where& where = Where::current());

// -1 when an Input channel has no data left (or its next byte is Ctrl-Z),
// or when a Random channel's last record came short; 0 otherwise. Consumes
// nothing. 54 on Output, Append and Binary channels.
std::int16_t atEnd(ChannelTable& table, std::int16_t channel,
                   const Where& where = Where::current());

// The text in one write, then CR LF in a second (an empty text writes the
// line end alone); 61 when the disk has no room for them. 54 on any
// channel but an Output or Append one.
void writeLine(ChannelTable& table, std::int16_t channel, const Text& text,
               const Where& where = Where::current());

}  // namespace rt
