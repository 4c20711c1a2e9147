// The local time of day fixed for a run: through a POSIX TZ offset (or a
// zone file of that offset) computed for the second the program starts in,
// again until a run fell within that second.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "tests/e2e_process.h"

namespace e2e {

struct Clock {
  int hours = 0;
  int minutes = 0;
  int seconds = 0;
};

// A reading of the clock the programs read (CLOCK_REALTIME).
struct Instant {
  long long second = 0;
  long nanoseconds = 0;
};
Instant realTimeNow();

// The TZ value that makes the local time read `clock` during the second
// `now` (seconds since the epoch).
std::string tzFor(const Clock& clock, long long now);

// Runs the program in `dir` with the local time at `clock` (again, until a
// run fell within one second). For programs that read the clock.
Result runAt(const std::string& name, const std::string& dir, const Clock& clock,
             const Options& options = {});

// What one attempt of a fixed-time run saw of the clock.
struct Timing {
  std::optional<Instant> start;  // set by `fix`; unset when the program never ran
  std::optional<Instant> end;    // a reading after the program's exit, if the attempt has one
};

// Runs `attempt` until the program it starts ran, start to exit, within the
// first half of the second its clock was fixed for (the programs round to the
// nearest second and may read the clock more than once). The attempt keeps
// its own result, and calls `fix()` right before it starts the program: it
// waits until early in a second and returns the TZ that fixes the local time
// at `clock` then.
using FixedTimeAttempt =
    std::function<void(const std::function<std::string()>& fix, Timing& timing)>;
void atFixedTime(const Clock& clock, const FixedTimeAttempt& attempt);

}  // namespace e2e
