/*
 * Tests the zone code in two ways: against answers worked out beforehand, and against the C
 * library's localtime_r from 1900 to 2100. For the first, zone files are assembled in memory as
 * TZif bytes and either parsed directly or served to LocalZone::load by a reader that records the
 * paths asked for. For the second, the zone is loaded in the test process and compared in a forked
 * child, where TZ and TZDIR are set for the C library before its first conversion. The child hands
 * back only its exit status, the number of mismatches, so zero is the one passing result.
 */
#include "runtime/zone.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/testing/test_support.h"

namespace rt::zone {
namespace {

// Reads real files, as the platform does.
class DiskReader final : public FileReader {
 public:
  std::ptrdiff_t read(const char* path, std::span<unsigned char> buffer) override {
    std::error_code error;
    // The overload with an error code does not throw: a missing path or a directory simply gives
    // false, and load goes on to its next source.
    if (!std::filesystem::is_regular_file(path, error)) return -1;
    const std::string bytes = rt::test::readFile(path);
    // A file that fills the buffer exactly is refused too: with 65536 bytes of room the largest
    // file taken has 65535.
    if (bytes.size() >= buffer.size()) return -1;
    std::copy(bytes.begin(), bytes.end(), buffer.begin());
    return static_cast<std::ptrdiff_t>(bytes.size());
  }
};

// Files held in memory; remembers every path asked for.
class MemoryReader final : public FileReader {
 public:
  std::ptrdiff_t read(const char* path, std::span<unsigned char> buffer) override {
    // Noted before the lookup, so a path that is not found is on the list as well; the lookup test
    // compares the whole list, in order.
    asked.emplace_back(path);
    const auto it = files.find(path);
    if (it == files.end() || it->second.size() >= buffer.size()) return -1;
    std::copy(it->second.begin(), it->second.end(), buffer.begin());
    return static_cast<std::ptrdiff_t>(it->second.size());
  }

  std::map<std::string, std::string> files;
  std::vector<std::string> asked;
};

// A compiled zone file, built field by field.
struct ZoneFileSpec {
  // The position of the zone's abbreviation is not kept here, as build points each type at the
  // same one.
  struct Type {
    std::int32_t east;
    bool isDst;
  };
  // A NUL makes build write the block with 4-byte times alone; any other value adds the block with
  // 8-byte times and the footer.
  char version = '2';
  std::vector<std::int64_t> times;
  // One index into types for each entry of times. Only the length of times goes into the header,
  // so lists of different lengths would shift everything read after them.
  std::vector<unsigned char> indexes;
  std::vector<Type> types;
  // The second number is the total correction from that time on, not the step: {100, 1}, {201, 2}
  // means one second counted from 100 and two from 201.
  std::vector<std::pair<std::int64_t, std::int32_t>> leaps;
  // An empty string still writes its two newlines, with nothing between them; no value leaves out
  // the newlines too.
  std::optional<std::string> footer = "";  // without its newlines
};

// Appends the low bytes of value, highest first: 258 in 4 bytes gives 0, 0, 1, 2. Negative numbers
// come in as two's complement, so cutting off the upper bytes keeps them right while they fit:
// -18000 in 4 bytes is FF FF B9 B0.
void putBig(std::string& out, std::uint64_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// Writes the same data once with 4-byte times and, from version 2 on, again with 8-byte times, as
// the format asks. A time beyond 32 bits is cut in the first block and whole only in the second.
std::string build(const ZoneFileSpec& z) {
  const std::string chars = "ZZZ";
  std::string out;
  // The header takes 44 bytes: 4 of magic, 1 of version, 15 unused and 6 counts of 4 bytes. The
  // test that spoils a flag byte relies on this.
  const auto block = [&](int width) {
    out += "TZif";
    out += z.version;
    out += std::string(15, '\0');
    // The format fixes this order: UT indicators, standard time indicators, leap seconds, changes,
    // types, bytes of abbreviations. The first two stay zero, so no such tables follow the data.
    // The last count includes the closing NUL.
    for (const std::size_t count : {std::size_t{0}, std::size_t{0}, z.leaps.size(), z.times.size(),
                                    z.types.size(), chars.size() + 1}) {
      putBig(out, count, 4);
    }
    for (const std::int64_t t : z.times) putBig(out, static_cast<std::uint64_t>(t), width);
    for (const unsigned char i : z.indexes) out += static_cast<char>(i);
    for (const auto& type : z.types) {
      putBig(out, static_cast<std::uint32_t>(type.east), 4);
      out += static_cast<char>(type.isDst ? 1 : 0);
      out += '\0';
    }
    // Added as a char, so the NUL really goes in; a "\0" literal would count as an empty string
    // and add nothing.
    out += chars + '\0';
    // Only the time grows with the block's width. The correction stays at 4 bytes, so a record has
    // 8 bytes in the first block and 12 in the second.
    for (const auto& [at, change] : z.leaps) {
      putBig(out, static_cast<std::uint64_t>(at), width);
      putBig(out, static_cast<std::uint32_t>(change), 4);
    }
  };
  block(4);
  if (z.version != '\0') {
    block(8);
    if (z.footer) out += "\n" + *z.footer + "\n";
  }
  return out;
}

// A view into s, not a copy. ZoneFile reads its bytes in place, so the string must stay alive and
// unchanged as long as the file is asked; the tests keep each one in a named variable.
std::span<const unsigned char> bytesOf(const std::string& s) {
  return {reinterpret_cast<const unsigned char*>(s.data()), s.size()};
}

std::int64_t eastAt(const std::string& tz, std::int64_t t) {
  return offsetAt(parseRule(tz), t).east;
}

// TZ strings count west of UTC as positive, so "XXX-12:34:56" is 12 * 3600 + 34 * 60 + 56 = 45296
// seconds east. Cases one second apart pin a change to its exact second. Minutes and seconds above
// 59 count as 59, which makes "EST5:99:99" 18000 + 3540 + 59 = 21599 seconds west.
TEST(ZoneRule, OffsetsAndChanges) {
  struct Case {
    const char* tz;
    std::int64_t t;
    std::int64_t east;
  };
  // 2026: daylight time from 03-08 07:00 to 11-01 06:00 UTC in the United
  // States, from 03-29 01:00 to 10-25 01:00 UTC in Central Europe.
  const Case cases[] = {
      {"XXX-12:34:56", 1772953200, 45296},
      {"XXX+12:34:56", 1772953200, -45296},
      {"XXX12", 0, -43200},
      {"UTC0", 1772953200, 0},
      {"<+0330>-3:30", 1772953200, 12600},
      {"EST5EDT,M3.2.0,M11.1.0", 1772953199, -18000},
      {"EST5EDT,M3.2.0,M11.1.0", 1772953200, -14400},
      {"EST5EDT,M3.2.0,M11.1.0", 1793512799, -14400},
      {"EST5EDT,M3.2.0,M11.1.0", 1793512800, -18000},
      {"EST5EDT", 1772953200, -14400},  // the default dates of the United States
      {"EST5EDT4,M3.2.0/2:00:00,M11.1.0/2", 1772953200, -14400},
      {"CET-1CEST,M3.5.0,M10.5.0/3", 1774745999, 3600},
      {"CET-1CEST,M3.5.0,M10.5.0/3", 1774746000, 7200},
      {"CET-1CEST,M3.5.0,M10.5.0/3", 1792889999, 7200},
      {"CET-1CEST,M3.5.0,M10.5.0/3", 1792890000, 3600},
      // South of the equator: daylight time over the turn of the year.
      {"AEST-10AEDT,M10.1.0,M4.1.0/3", 1767225600, 39600},  // 2026-01-01
      {"AEST-10AEDT,M10.1.0,M4.1.0/3", 1782864000, 36000},  // 2026-07-01
      // Julian days (February 29 not counted) and days from 0.
      {"EST5EDT,J60,J300", 1772348400 - 1, -18000},  // 2026-03-01 07:00 UTC
      {"EST5EDT,J60,J300", 1772348400, -14400},
      {"EST5EDT,59,299", 1772348400, -14400},
      // In a leap year Jn still skips February 29 (J59 is February 28, J60
      // March 1); a day from 0 counts it (59 is February 29).
      {"EST5EDT,J59,J300", 1835334000 - 1, -18000},  // 2028-02-28 07:00 UTC
      {"EST5EDT,J59,J300", 1835334000, -14400},
      {"EST5EDT,J60,J300", 1835420400, -18000},      // 2028-02-29 07:00 UTC
      {"EST5EDT,J60,J300", 1835506800 - 1, -18000},  // 2028-03-01 07:00 UTC
      {"EST5EDT,J60,J300", 1835506800, -14400},
      {"EST5EDT,59,299", 1835420400 - 1, -18000},
      {"EST5EDT,59,299", 1835420400, -14400},
      // What the C library makes of malformed strings.
      {"EST", 1772953200, 0},
      {"5EST", 1772953200, 0},
      {"EST+", 1772953200, 0},
      {"EST99", 1772953200, -86400},  // hours above 24 count as 24
      {"EST5:99:99", 1772953200, -21599},
      {"EST5 EDT", 1772953200, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(eastAt(c.tz, c.t), c.east) << c.tz << " at " << c.t;
}

TEST(ZoneTimeOfDay, ShiftsAndWrapsTheDay) {
  EXPECT_EQ(timeOfDayAt(1772953200, {45296, 0, 0}).hours, 19);  // 07:00 + 12:34:56
  // One second before the epoch is 23:59:59 of the day before. C++ division rounds toward zero, so
  // a bare remainder would be negative here; the sum checks all three fields at once.
  const LocalTime before = timeOfDayAt(-1, {0, 0, 0});
  EXPECT_EQ(before.hours * 3600 + before.minutes * 60 + before.seconds, 86399);
  // 78796799 is 1972-06-30 23:59:59 UTC. The next instant less the one leap second counted gives
  // 23:59:59 again, and the hit of 1 raises the seconds to 60.
  const LocalTime leap = timeOfDayAt(78796799 + 1, {0, 1, 1});
  EXPECT_EQ(leap.seconds, 60);
}

// One ZoneFile object is parsed again and again, so each parse has to replace all that the one
// before left. A footer kept from the first bytes would give 18000 at 5000 instead of 3600.
TEST(ZoneFileRead, ChangesFooterAndValidity) {
  ZoneFileSpec spec;
  spec.times = {1000, 2000};
  spec.indexes = {1, 0};
  spec.types = {{3600, false}, {7200, true}};
  spec.footer = "XXX-5";
  const std::string bytes = build(spec);
  ZoneFile file;
  ASSERT_TRUE(file.parse(bytesOf(bytes)));
  EXPECT_EQ(file.offsetAt(999).east, 3600);  // before the first change: standard time
  EXPECT_EQ(file.offsetAt(1000).east, 7200);
  EXPECT_EQ(file.offsetAt(1999).east, 7200);
  EXPECT_EQ(file.offsetAt(2000).east, 18000);  // from the last change on, the footer

  spec.footer = "";
  const std::string noFooter = build(spec);
  ASSERT_TRUE(file.parse(bytesOf(noFooter)));
  EXPECT_EQ(file.offsetAt(5000).east, 3600);  // the last change's type

  spec.version = '\0';
  const std::string version1 = build(spec);
  ASSERT_TRUE(file.parse(bytesOf(version1)));
  EXPECT_EQ(file.offsetAt(1500).east, 7200);

  struct Bad {
    const char* what;
    std::string bytes;
  };
  // With two types the valid indexes are 0 and 1, so 2 is the first one out of range.
  ZoneFileSpec badIndex = spec;
  badIndex.indexes = {2, 0};
  const ZoneFileSpec noTypes;
  std::string badFlag = version1;
  // Past the 44 bytes of header lie two changes of 5 bytes each, a 4-byte time and a 1-byte index,
  // then the type's 4-byte offset: the flag is byte 58.
  badFlag[44 + 2 * 5 + 4] = 2;  // the first type's daylight flag
  // spec is at version 1 by now, which has no footer at all, so the version goes back to 2 before
  // the footer and its newlines are left out.
  ZoneFileSpec unterminated = spec;
  unterminated.version = '2';
  unterminated.footer.reset();
  const Bad bad[] = {
      {"no magic", "TZjf" + version1.substr(4)},
      {"cut short", version1.substr(0, version1.size() - 1)},
      {"type index out of range", build(badIndex)},
      {"daylight flag neither 0 nor 1", badFlag},
      {"no types", build(noTypes)},
      {"version 2 without the footer's newlines", build(unterminated)},
      {"empty", ""},
  };
  for (const Bad& b : bad) EXPECT_FALSE(file.parse(bytesOf(b.bytes))) << b.what;

  ZoneFileSpec v2 = spec;
  v2.version = '2';
  v2.footer = "XXX-5";
  std::string text = build(v2);
  // The text ends in a newline, the five characters of XXX-5 and a newline, 7 bytes in all. The
  // parse still succeeds, and times after the last change take that change's type, 3600, not the
  // footer's 18000.
  text[text.size() - 7] = 'x';  // the newline before the footer
  ASSERT_TRUE(file.parse(bytesOf(text))) << "a bad footer is only not used";
  EXPECT_EQ(file.offsetAt(5000).east, 3600);
}

// The instants count the leap seconds themselves: 100 is the inserted second, with a hit of 1 and
// the correction already raised, and 101 is an ordinary second again.
TEST(ZoneFileRead, LeapSeconds) {
  ZoneFileSpec spec;
  spec.types = {{0, false}};
  spec.leaps = {{100, 1}, {201, 2}};
  const std::string bytes = build(spec);
  ZoneFile file;
  ASSERT_TRUE(file.parse(bytesOf(bytes)));
  const Offset before = file.offsetAt(99);
  EXPECT_EQ(before.leapCorrection, 0);
  const Offset at = file.offsetAt(100);
  EXPECT_EQ(at.leapCorrection, 1);
  EXPECT_EQ(at.leapHit, 1);
  EXPECT_EQ(file.offsetAt(101).leapHit, 0);
  EXPECT_EQ(file.offsetAt(300).leapCorrection, 2);
}

// Each source has an offset of its own, so the answer tells which was used: 7200 for the system's
// zone, 10800 for a named file, 14400 for the TZ string, 0 for UTC. The recorded paths show in
// addition that nothing else was tried, which matters most in the privileged cases.
TEST(ZoneLookup, WhereTheRulesComeFrom) {
  ZoneFileSpec plus2;
  plus2.types = {{7200, false}};
  ZoneFileSpec plus3;
  plus3.types = {{10800, false}};
  struct Case {
    const char* what;
    Environment environment;
    std::int64_t east;
    std::vector<std::string> asked;
  };
  // Fields left out of an Environment keep their defaults: {"Here/Zone"} sets TZ alone, with TZDIR
  // unset and no raised privileges.
  const Case cases[] = {
      {"no TZ: the system's zone", {}, 7200, {"/etc/localtime"}},
      {"a zone name", {"Here/Zone"}, 10800, {"/usr/share/zoneinfo/Here/Zone"}},
      {"a leading colon", {":Here/Zone"}, 10800, {"/usr/share/zoneinfo/Here/Zone"}},
      {"TZDIR", {"Zone", "/my"}, 10800, {"/my/Zone"}},
      {"empty TZDIR", {"Here/Zone", ""}, 10800, {"/usr/share/zoneinfo/Here/Zone"}},
      {"an absolute name", {"/etc/localtime"}, 7200, {"/etc/localtime"}},
      {"only a colon: UTC, nothing read", {":"}, 0, {}},
      {"empty: Universal", {""}, 0, {"/usr/share/zoneinfo/Universal"}},
      {"no such file: a TZ string", {"XXX-4"}, 14400, {"/usr/share/zoneinfo/XXX-4"}},
      {"privileged: no file outside the system's", {"/my/Zone", nullptr, true}, 0, {}},
      {"privileged: no way up", {"../my/Zone", nullptr, true}, 0, {}},
      {"privileged: the system's files",
       {"Here/Zone", nullptr, true},
       10800,
       {"/usr/share/zoneinfo/Here/Zone"}},
  };
  for (const Case& c : cases) {
    // A new reader and zone for each case, since the list of paths only grows and would carry
    // over.
    MemoryReader reader;
    reader.files["/etc/localtime"] = build(plus2);
    reader.files["/usr/share/zoneinfo/Here/Zone"] = build(plus3);
    reader.files["/my/Zone"] = build(plus3);
    LocalZone zone;
    zone.load(c.environment, reader);
    EXPECT_EQ(zone.offsetAt(1772953200).east, c.east) << c.what;
    EXPECT_EQ(reader.asked, c.asked) << c.what;
  }

  MemoryReader none;
  LocalZone zone;
  zone.load({}, none);
  EXPECT_EQ(zone.offsetAt(1772953200).east, 0) << "no system zone: UTC";
}

TEST(ZoneLookup, ChangesAtTheEndsOfTimeHoldThereInsteadOfOverflowing) {
  // Default rules whose changes lie at the ends of 64 bits: moved by the
  // rule's offsets, they must stay there, not wrap round to the other end.
  ZoneFileSpec rules;
  // The file's standard time is -18000 and that of ABC-10DEF is 36000, 54000 seconds apart. A
  // shift of that size beyond either end of the range does not fit in 64 bits.
  rules.types = {{-18000, false}, {-14400, true}};
  rules.times = {
      std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::min() + 1,
      std::numeric_limits<std::int64_t>::max() - 1, std::numeric_limits<std::int64_t>::max()};
  // The second change, next to the smallest time, goes to standard time, and the third, next to
  // the largest, leaves it. All present-day instants lie between the two, provided the changes
  // keep their places.
  rules.indexes = {1, 0, 1, 0};
  MemoryReader reader;
  reader.files["/usr/share/zoneinfo/posixrules"] = build(rules);
  LocalZone zone;
  zone.load({"ABC-10DEF"}, reader);
  EXPECT_EQ(zone.offsetAt(0).east, 36000) << "standard time between the far changes";
  EXPECT_EQ(zone.offsetAt(1772953200).east, 36000);
}

// --- The C library as the reference --------------------------------------

// Runs body in a child process and returns what it returned (at most 255).
// The C library's answer depends on the zones it loaded earlier in the
// process, so each comparison starts from a fresh copy of this one.
int inChild(const std::function<int()>& body) {
  (void)std::fflush(nullptr);
  // The flush comes before the fork because the child gets a copy of the stdio buffers; text still
  // waiting in them would be printed by both processes.
  const pid_t pid = ::fork();
  if (pid == 0) {
    // The child must not return into the test runner, or it would run the remaining tests a second
    // time. _exit ends it at once without flushing stdio, hence the flush by hand. An exit status
    // keeps 8 bits, so 256 mismatches would read as 0, a pass, without the cap at 255.
    const int result = body();
    (void)std::fflush(nullptr);
    ::_exit(std::min(result, 255));
  }
  int status = 0;
  // A failed fork or wait, or a child ended by a signal, counts as 255, so a crash during the
  // comparison fails the test. Failures noted inside the child are only printed there; the
  // parent's result rests on this number.
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return 255;
  return WEXITSTATUS(status);
}

// Sets TZ and TZDIR for the C library while it lives.
class LibcZone {
 public:
  // Both old values are saved before either is changed. tzset follows because localtime_r, unlike
  // localtime, need not look at TZ again by itself.
  LibcZone(const char* tz, const char* tzdir) {
    save("TZ", savedTz_);
    save("TZDIR", savedTzdir_);
    set("TZ", tz);
    set("TZDIR", tzdir);
    ::tzset();
  }
  // A copy would put the old environment back a second time, at the wrong moment.
  LibcZone(const LibcZone&) = delete;
  LibcZone& operator=(const LibcZone&) = delete;
  LibcZone(LibcZone&&) = delete;
  LibcZone& operator=(LibcZone&&) = delete;
  ~LibcZone() {
    set("TZ", savedTz_ ? savedTz_->c_str() : nullptr);
    set("TZDIR", savedTzdir_ ? savedTzdir_->c_str() : nullptr);
    ::tzset();
  }

  // Static, as the zone is state of the whole process: the answer holds for the LibcZone alive at
  // the time of the call. The offset comes back separately because equal times of day do not show
  // whether a change has happened.
  static LocalTime at(std::int64_t t, long& east) {
    const std::time_t time = t;
    std::tm parts{};
    (void)::localtime_r(&time, &parts);
    east = parts.tm_gmtoff;
    return {parts.tm_hour, parts.tm_min, parts.tm_sec, 0};
  }

 private:
  static void save(const char* name, std::optional<std::string>& into) {
    // Copied at once, since a later setenv may invalidate what getenv returned. A variable that is
    // unset leaves no value, which is not the same as an empty one: an empty TZ means UTC, an
    // unset one the system's zone.
    if (const char* value = std::getenv(name)) into = value;
  }
  static void set(const char* name, const char* value) {
    if (value == nullptr) {
      ::unsetenv(name);
    } else {
      ::setenv(name, value, 1);
    }
  }
  std::optional<std::string> savedTz_;
  std::optional<std::string> savedTzdir_;
};

// Without leading zeros, as in 7:5:0. Two results give the same text exactly when hours, minutes
// and seconds agree, which the leap second test uses as its comparison.
std::string show(const LocalTime& t) {
  return std::to_string(t.hours) + ":" + std::to_string(t.minutes) + ":" +
         std::to_string(t.seconds);
}

// Compares the time of day with the C library's from 1900 to 2100, and at
// each change it finds, on both sides of it. The count of mismatches.
int compareWithLibc(const LocalZone& zone, const std::string& what, std::int64_t step = 4000037) {
  int mismatches = 0;
  // Compares one instant and returns the C library's offset, by which the loop below notices
  // changes. Three mismatches at most are described, but all are counted.
  const auto check = [&](std::int64_t t) {
    long east = 0;
    const LocalTime expected = LibcZone::at(t, east);
    const LocalTime got = timeOfDayAt(t, zone.offsetAt(t));
    if (got.hours != expected.hours || got.minutes != expected.minutes ||
        got.seconds != expected.seconds) {
      if (++mismatches <= 3) {
        ADD_FAILURE() << what << " at " << t << ": " << show(got) << ", the C library "
                      << show(expected);
      }
    }
    return east;
  };
  constexpr std::int64_t kFrom = -2208988800;  // 1900-01-01
  constexpr std::int64_t kTo = 4102444800;     // 2100-01-01
  long previous = check(kFrom);
  // The default step is 46 days, 7 hours, 7 minutes and 17 seconds, so the samples wander through
  // the hours of the day; there are about 1600 of them. The walk ends after the first step with a
  // mismatch. A change is noticed only when the offsets at the two ends of a step differ.
  for (std::int64_t t = kFrom + step; t < kTo && mismatches == 0; t += step) {
    const long east = check(t);
    if (east != previous) {
      // Narrow down the change and look at both sides of it.
      std::int64_t lo = t - step;
      std::int64_t hi = t;
      // Halves the step while keeping the old offset at lo and another one at hi. When they are
      // neighbours, lo is the last second before a change and hi the first one after it; 4000037
      // seconds take about 22 rounds.
      while (hi - lo > 1) {
        const std::int64_t mid = lo + (hi - lo) / 2;
        long e = 0;
        // Only the offset is wanted here, so the time of day is dropped and nothing is counted as
        // a mismatch.
        LibcZone::at(mid, e);
        (e == previous ? lo : hi) = mid;
      }
      check(lo);
      check(hi);
    }
    previous = east;
  }
  return mismatches;
}

constexpr const char* kZoneInfo = "/usr/share/zoneinfo";

TEST(ZoneAgainstLibc, EveryInstalledZoneFile) {
  if (!std::filesystem::is_directory(kZoneInfo)) GTEST_SKIP() << "no " << kZoneInfo;
  int files = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(kZoneInfo)) {
    // The directory also holds tables and other text, so the four bytes of magic decide what
    // counts as a zone file.
    if (!entry.is_regular_file() || !rt::test::readFile(entry.path()).starts_with("TZif")) {
      continue;
    }
    const std::string path = entry.path().string();
    DiskReader reader;
    LocalZone zone;
    zone.load({path.c_str()}, reader);
    // The fork copies the loaded zone into the child. LibcZone is made inside the body, so the
    // environment of the test process stays as it was.
    EXPECT_EQ(inChild([&] {
                const LibcZone libc(path.c_str(), nullptr);
                return compareWithLibc(zone, path);
              }),
              0)
        << path;
    ++files;
  }
  // If no zone file were found, the loop would compare nothing and the test would pass.
  EXPECT_GT(files, 0);
}

TEST(ZoneAgainstLibc, LeapSecondsOfTheRightZones) {
  const std::string path = std::string(kZoneInfo) + "/right/Europe/Paris";
  if (!std::filesystem::exists(path)) GTEST_SKIP() << "no " << path;
  DiskReader reader;
  LocalZone zone;
  zone.load({path.c_str()}, reader);
  EXPECT_EQ(inChild([&] {
              const LibcZone libc(path.c_str(), nullptr);
              int mismatches = 0;
              // Every second near each midnight of June 30 and December 31, 1972-2017.
              for (int year = 1972; year <= 2017; ++year) {
                for (const int month : {6, 12}) {
                  std::tm date{};
                  date.tm_year = year - 1900;
                  // tm_mon counts from 0, so 6 is July 1, the midnight after June 30, and 0 is
                  // January 1, which belongs to the following year.
                  date.tm_mon = month == 6 ? 6 : 0;
                  date.tm_mday = 1;
                  date.tm_year += month == 12 ? 1 : 0;
                  const std::int64_t midnight = ::timegm(&date);
                  // By 2017 the right/ zones count 27 leap seconds. If midnight is computed
                  // without them, the last inserted second lies 26 seconds after it; if with them,
                  // one second before. The range from 5 before to 39 after holds both.
                  for (std::int64_t t = midnight - 5; t < midnight + 40; ++t) {
                    long east = 0;
                    const LocalTime expected = LibcZone::at(t, east);
                    const LocalTime got = timeOfDayAt(t, zone.offsetAt(t));
                    if (show(got) != show(expected) && ++mismatches <= 3) {
                      ADD_FAILURE() << "at " << t << ": " << show(got) << ", the C library "
                                    << show(expected);
                    }
                  }
                }
              }
              return mismatches;
            }),
            0);
}

TEST(ZoneAgainstLibc, TzStrings) {
  // No zone file can be found, so the C library reads each as a TZ string.
  const char* const strings[] = {
      "XXX-12:34:56",
      "XXX+12:34:56",
      "EST5EDT,M3.2.0,M11.1.0",
      "CET-1CEST,M3.5.0,M10.5.0/3",
      "AEST-10AEDT,M10.1.0,M4.1.0/3",
      "NZST-12NZDT,M9.5.0,M4.1.0/3",
      "<+0330>-3:30",
      "<-03>3<-02>,M3.5.0/-2,M10.5.0/-1",
      "IST-5:30",
      "UTC0",
      "EST5",
      "EST5EDT",
      "EST5EDT,",
      "EST5EDT,M3.2.0",
      "EST5EDT4,M3.2.0/2:00:00,M11.1.0/2",
      "EST5EDT,J60/2,J300/2",
      "EST5EDT,J1,J365",
      "EST5EDT,59,299",
      "EST5EDT,0,365",
      "EST5EDT,M3.5.6/25,M10.1.1/-3:30",
      "EST5EDT,M3.2.0/26,M11.1.0/-1",
      "XXX-24",
      "XXX-25",
      "XXX24:59:59",
      "EST",
      "5EST",
      "EST+",
      "EST5 EDT",
      "EST5EDT-",
      "EST5EDT,M3.2",
      "EST5EDT,X",
      "EST5EDT,J0,J10",
      "EST5EDT,366,1",
      "EST5:99:99",
      "EST 5",
      "EST5:-3",
      "EST5:+3:+4",
      "EST5EDT,M 3.2.0,M11.1.0",
      "EST5EDT,M3.2.0/ 3,M11.1.0",
      "EST5EDT,M3.2.0/,M11.1.0",
      "<AB>5",
      "<ABC",
      "<A+B-C>5<D+E>",
  };
  const std::string nowhere = (std::filesystem::temp_directory_path() / "kv9-no-zones").string();
  for (const char* tz : strings) {
    // With no files in it, this reader answers -1 for every path, matching the directory the C
    // library does not find. Names without dates, such as EST5EDT, therefore get the built-in
    // dates on both sides.
    MemoryReader reader;
    LocalZone zone;
    zone.load({tz, nowhere.c_str()}, reader);
    EXPECT_EQ(inChild([&] {
                const LibcZone libc(tz, nowhere.c_str());
                return compareWithLibc(zone, tz, 600011);
              }),
              0)
        << tz;
  }
}

// The last string ends in a comma with no dates after it, which counts as having none. TZDIR is
// unset on both sides, so a value in the tester's environment cannot lead the two to different
// files.
TEST(ZoneAgainstLibc, DaylightNamesWithoutDatesTakeTheDefaultRulesFile) {
  const std::string rules = std::string(kZoneInfo) + "/posixrules";
  if (!std::filesystem::exists(rules)) GTEST_SKIP() << "no " << rules;
  for (const char* tz : {"ABC3DEF", "ABC-2DEF-3", "<-03>3<-02>", "ABC3DEF,"}) {
    DiskReader reader;
    LocalZone zone;
    zone.load({tz}, reader);
    EXPECT_EQ(inChild([&] {
                const LibcZone libc(tz, nullptr);
                return compareWithLibc(zone, tz, 600011);
              }),
              0)
        << tz;
  }
}

class ZoneDirectory : public rt::test::InTempDir {};

TEST_F(ZoneDirectory, DefaultRulesFromAnotherZone) {
  // Central Europe as the default rules: changes given in UTC and in local
  // standard and daylight time.
  const std::string paris = std::string(kZoneInfo) + "/Europe/Paris";
  if (!std::filesystem::exists(paris)) GTEST_SKIP() << "no " << paris;
  // Under this name, with TZDIR pointing here, the copy becomes the default rules for both
  // readers. The directory has no file called ABC-1DEF or the like, so each TZ is read as a
  // string.
  std::filesystem::copy_file(paris, dir_ / "posixrules");
  const std::string tzdir = dir_.string();
  // ABC-1DEF has the same offsets as Paris, 3600 and 7200, so the changes stay where they are.
  // ABC-3DEF-7 has 10800 and 25200, four hours apart, and ABC1DEF lies west of UTC, so there they
  // have to move.
  for (const char* tz : {"ABC-1DEF", "ABC-3DEF-7", "ABC1DEF", "ABC-1DEF,"}) {
    DiskReader reader;
    LocalZone zone;
    zone.load({tz, tzdir.c_str()}, reader);
    EXPECT_EQ(inChild([&] {
                const LibcZone libc(tz, tzdir.c_str());
                return compareWithLibc(zone, tz, 600011);
              }),
              0)
        << tz;
  }
  // A default rules file with one type is not taken.
  rt::test::writeFile("posixrules", rt::test::readFile(std::string(kZoneInfo) + "/Etc/UTC"));
  // A new zone is loaded now that posixrules holds another file. adoptOffsets returns false for
  // it, having fewer than two types, and the outcome must still agree with the C library's.
  DiskReader reader;
  LocalZone zone;
  zone.load({"ABC-1DEF", tzdir.c_str()}, reader);
  EXPECT_EQ(inChild([&] {
              const LibcZone libc("ABC-1DEF", tzdir.c_str());
              return compareWithLibc(zone, "ABC-1DEF with a one-type default", 600011);
            }),
            0);
}

}  // namespace
}  // namespace rt::zone
