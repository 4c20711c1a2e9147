// The local time of day under a time zone's rules, found and read the way
// the C library's localtime finds and reads them: a compiled zone file
// (TZif, as in /usr/share/zoneinfo) or a POSIX TZ string ("CET-1CEST,
// M3.5.0,M10.5.0/3"). Nothing here touches a file: the platform hands in
// the environment and a way to read a file.
//
// Why not localtime: the programs run at every login, so their start is
// most of what they cost (about 0.4 ms). The C library reads the zone file
// through stdio, with 7 system calls, a 4 KiB buffer and scanf, which
// links scanf and the whole strtod family into the static programs; this
// reader takes one read of the file, 4 system calls fewer, about 5 % of
// the start and 137 KB of code less (bench/README.md has the measurements).
//
// How it is kept right: zone_test.cpp holds it against the C library's
// localtime on every zone file installed, from 1900 to 2100 and at each
// change the file makes, on the leap seconds of the right/ zones and on a
// list of TZ strings, malformed ones among them; fuzz/zone_fuzz.cpp feeds
// it TZ values and zone files no one vouches for.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "runtime/platform.h"

namespace rt::zone {

// What the rules say about one instant.
struct Offset {
  std::int64_t east = 0;            // seconds east of UTC
  std::int64_t leapCorrection = 0;  // leap seconds counted in the instant
  int leapHit = 0;                  // seconds past 59 when it is a leap second
};

// The time of day at t (seconds since the epoch) under the offset.
LocalTime timeOfDayAt(std::int64_t t, const Offset& offset);

// One of the two changes of a TZ string: when daylight time starts (0) or
// ends (1).
struct Change {
  enum class Kind : std::uint8_t { DayOfYear, JulianDay, MonthWeekDay };
  Kind kind = Kind::DayOfYear;
  unsigned month = 0;
  unsigned week = 0;
  unsigned day = 0;  // day of the year, Julian day or day of the week
  int seconds = 0;   // local time of day of the change
};

// A TZ string as parsed: standard time (0) and daylight time (1).
struct Rule {
  std::int64_t east[2] = {0, 0};
  Change change[2];
  // A daylight name without dates: the C library then takes the dates
  // from the zone file "posixrules", moved to these offsets.
  bool wantsDefaultDates = false;
};

// Parses a TZ string; what cannot be parsed leaves UTC or the defaults in
// its place, as in the C library.
Rule parseRule(std::string_view text);
Offset offsetAt(const Rule& rule, std::int64_t t);

// A compiled zone file, read in place from its bytes, which must outlive
// it.
// The tables of a zone file's data, in place in its bytes.
struct ZoneTables {
  const unsigned char* transitions = nullptr;
  const unsigned char* typeIndexes = nullptr;
  const unsigned char* types = nullptr;
  const unsigned char* leaps = nullptr;
  const unsigned char* isStd = nullptr;
  const unsigned char* isUt = nullptr;
};

class ZoneFile {
 public:
  // False when the bytes are not a zone file the C library would use.
  bool parse(std::span<const unsigned char> bytes);
  // Moves the file's changes to the offsets of a rule that wants default
  // dates; false (the file unchanged) when it has fewer than two types.
  bool adoptOffsets(const Rule& rule);
  [[nodiscard]] Offset offsetAt(std::int64_t t) const;

 private:
  struct Type {
    std::int64_t east = 0;
    bool isDst = false;
    bool isStd = false;
    bool isUt = false;
  };

  [[nodiscard]] std::int64_t transition(std::size_t i) const;
  [[nodiscard]] unsigned typeIndex(std::size_t i) const;
  [[nodiscard]] Type type(unsigned index) const;
  [[nodiscard]] std::int64_t leapTime(std::size_t i) const;
  [[nodiscard]] std::int64_t leapChange(std::size_t i) const;
  [[nodiscard]] Offset withLeaps(std::int64_t east, std::int64_t t) const;

  ZoneTables tables_;
  std::size_t timeWidth_ = 4;
  std::size_t transitionCount_ = 0;
  std::size_t typeCount_ = 0;
  std::size_t leapCount_ = 0;
  std::size_t isStdCount_ = 0;
  std::size_t isUtCount_ = 0;
  std::string_view footer_;  // the TZ string for times after the last change
  std::int64_t ruleStd_ = 0;
  // Set by adoptOffsets.
  bool adopted_ = false;
  std::int64_t adoptedEast_[2] = {0, 0};
};

// What the environment says about the zone.
struct Environment {
  const char* tz = nullptr;     // TZ, nullptr when unset
  const char* tzdir = nullptr;  // TZDIR, nullptr when unset
  bool secure = false;          // running with raised privileges
};

// Reads a whole file.
class FileReader {
 public:
  FileReader() = default;
  FileReader(const FileReader&) = delete;
  FileReader& operator=(const FileReader&) = delete;
  FileReader(FileReader&&) = delete;
  FileReader& operator=(FileReader&&) = delete;
  virtual ~FileReader() = default;

  // The bytes of the file at `path` put in `buffer`: their count, or -1
  // when it cannot be read or does not fit.
  virtual std::ptrdiff_t read(const char* path, std::span<unsigned char> buffer) = 0;
};

// Zone files are a few kilobytes; a larger file is not taken for one.
inline constexpr std::size_t kMaxZoneFile = 65536;

// The local zone: without TZ the zone file /etc/localtime (UTC when it
// cannot be read); with TZ (a leading colon ignored, empty for
// "Universal") the zone file of that name, absolute or in TZDIR (else
// /usr/share/zoneinfo), and else TZ read as a POSIX TZ string. With raised
// privileges only the system's own zone files are read.
class LocalZone {
 public:
  void load(const Environment& environment, FileReader& reader);
  [[nodiscard]] Offset offsetAt(std::int64_t t) const;

 private:
  enum class Kind : std::uint8_t { Utc, File, Rule };

  // `name` ends in a NUL byte: it is TZ or a constant.
  bool readFile(std::string_view name, const Environment& environment, FileReader& reader);
  // Kept out of line: its frame holds a whole path (kMaxPath bytes), which
  // inlined into readFile would take that room on the stack for every
  // lookup, an absolute name or the default zone too, and touch another
  // stack page at each start.
  [[gnu::noinline]] bool readRelative(std::string_view name, const Environment& environment,
                                      FileReader& reader);
  bool readPath(const char* path, FileReader& reader);

  ZoneFile file_;
  Rule rule_;
  Kind kind_ = Kind::Utc;
  // Not cleared: only what a read fills is parsed, and the pages a small
  // zone file does not reach are never touched. Last, so that the fields
  // above share a page with the start of the buffer.
  std::array<unsigned char, kMaxZoneFile> bytes_;
};

}  // namespace rt::zone
