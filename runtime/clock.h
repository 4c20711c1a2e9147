// The time of day as a text.
#pragma once

#include "runtime/platform.h"
#include "runtime/text.h"

namespace rt {

// "HH:MM:SS" on the 24-hour clock, rounded to the nearest second.
Text timeOfDay(Platform& os);

}  // namespace rt
