// The time of day as a text.
#pragma once

#include "runtime/platform.h"
#include "runtime/text.h"

namespace rt {

// "HH:MM:SS" on the 24-hour clock, the clock read once and rounded to the
// nearest second: 50 hundredths and more count as the next second, and
// 23:59:59.50 becomes 00:00:00. A leap second (second 60) never shows:
// 13:29:60 reads as 13:30:00, and 13:29:60.50 as 13:30:01.
Text timeOfDay(Platform& os);

}  // namespace rt
