#include "tests/e2e_clock.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <thread>

#include <gtest/gtest.h>

#include "runtime/testing/test_support.h"

namespace e2e {

Instant realTimeNow() {
  timespec now{};
  (void)::clock_gettime(CLOCK_REALTIME, &now);
  return {static_cast<long long>(now.tv_sec), now.tv_nsec};
}

std::string tzFor(const Clock& clock, long long now) {
  const long today = static_cast<long>(now % 86400);
  const long want = clock.hours * 3600L + clock.minutes * 60L + clock.seconds;
  long shift = ((want - today) % 86400 + 86400) % 86400;  // local = UTC + shift
  if (shift > 43200) shift -= 86400;
  // POSIX offsets count west of UTC: the sign is the other way round.
  const long west = -shift;
  const long magnitude = west < 0 ? -west : west;
  char tz[32];
  (void)std::snprintf(tz, sizeof tz, "XXX%c%02ld:%02ld:%02ld", west < 0 ? '-' : '+',
                      magnitude / 3600, magnitude / 60 % 60, magnitude % 60);
  return tz;
}

namespace {

constexpr long kEarly = 100'000'000;  // a start this far into a second
constexpr long kHalf = 500'000'000;   // hundredths from 50 on round up
constexpr int kAttempts = 20;

// Waits until early in a second and returns the reading that saw it.
Instant earlyInASecond() {
  for (;;) {
    const Instant now = realTimeNow();
    if (now.nanoseconds < kEarly) return now;
    const long wait = 1'000'000'000 - now.nanoseconds + 1'000'000;
    std::this_thread::sleep_for(std::chrono::nanoseconds(wait));
  }
}

}  // namespace

void atFixedTime(const Clock& clock, const FixedTimeAttempt& attempt) {
  for (int i = 0; i < kAttempts; ++i) {
    Timing timing;
    const std::function<std::string()> fix = [&] {
      timing.start = earlyInASecond();
      return tzFor(clock, timing.start->second);
    };
    attempt(fix, timing);
    if (!timing.start) return;  // it never ran: nothing to judge
    const Instant end = timing.end ? *timing.end : realTimeNow();
    if (end.second == timing.start->second && end.nanoseconds < kHalf) return;
  }
  ADD_FAILURE() << "no run of " << kAttempts
                << " fell within the half second its clock was fixed for";
}

namespace {

// Writes the zone file FIXED into `directory`: one type, at the offset of
// the TZ string `tz` ("XXX+hh:mm:ss"), which is also its footer. The TZ
// that names it.
std::string fixedZoneFile(const std::string& tz, const std::string& directory) {
  const long west =
      (tz[3] == '-' ? -1 : 1) * (std::stol(tz.substr(4, 2)) * 3600 +
                                 std::stol(tz.substr(7, 2)) * 60 + std::stol(tz.substr(10, 2)));
  const auto big = [](std::string& out, long value) {
    for (int shift = 24; shift >= 0; shift -= 8) {
      out += static_cast<char>((static_cast<unsigned long>(value) >> shift) & 0xFFU);
    }
  };
  std::string file;
  for (int block = 0; block < 2; ++block) {
    file += "TZif2" + std::string(15, '\0');
    for (const long count : {0L, 0L, 0L, 0L, 1L, 4L}) big(file, count);
    big(file, -west);
    file += std::string("\0\0XXX\0", 6);
  }
  file += "\n" + tz + "\n";
  rt::test::writeFile(directory + "/FIXED", file);
  return ":FIXED";
}

}  // namespace

Result runAt(const std::string& name, const std::string& dir, const Clock& clock,
             const Options& options) {
  Result result;
  atFixedTime(clock, [&](const std::function<std::string()>& fix, Timing& /*timing*/) {
    std::string tz = fix();
    if (!options.zoneDirectory.empty()) tz = fixedZoneFile(tz, options.zoneDirectory);
    result = runCommand(commandLine(name, options), programEnvironment(tz, options), dir, options);
  });
  return result;
}

}  // namespace e2e
