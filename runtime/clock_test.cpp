/*
 * Sets the test platform's clock to fixed times and compares the text timeOfDay returns, covering
 * rounding and its carries.
 */
#include "runtime/clock.h"

#include <gtest/gtest.h>

#include "runtime/testing/test_platform.h"

namespace rt {
namespace {

TEST(ClockTimeOfDay, RoundsToTheNearestSecond) {
  struct Case {
    LocalTime now;
    const char* text;
  };
  // In the last row 99 hundredths make second 61; taking off 60 leaves 1, and the carry turns
  // 23:59 into 00:00.
  const Case cases[] = {
      {{9, 5, 7, 0}, "09:05:07"},
      {{0, 0, 0, 0}, "00:00:00"},
      {{23, 59, 59, 49}, "23:59:59"},
      {{23, 59, 59, 50}, "00:00:00"},  // the day wraps; the date plays no part
      {{23, 59, 59, 99}, "00:00:00"},
      {{10, 59, 59, 49}, "10:59:59"},
      {{10, 59, 59, 50}, "11:00:00"},
      {{12, 34, 58, 50}, "12:34:59"},
      {{12, 30, 59, 75}, "12:31:00"},
      {{7, 8, 9, 49}, "07:08:09"},
      {{13, 29, 60, 0}, "13:30:00"},  // a leap second
      {{13, 29, 60, 50}, "13:30:01"},
      {{23, 59, 60, 99}, "00:00:01"},
  };
  TestPlatform os;
  for (const Case& c : cases) {
    // The platform is shared by all rows, so each sets its time before the call.
    os.time = c.now;
    EXPECT_EQ(timeOfDay(os), c.text)
        << c.now.hours << ":" << c.now.minutes << ":" << c.now.seconds << "." << c.now.hundredths;
  }
}

}  // namespace
}  // namespace rt
