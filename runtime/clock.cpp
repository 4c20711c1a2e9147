#include "runtime/clock.h"

#include <array>

namespace rt {

Text timeOfDay(Platform& os) {
  LocalTime now = os.localTime();
  if (now.hundredths >= 50) ++now.seconds;
  // A leap second reads as second 60: it rolls over like the end of a minute.
  if (now.seconds >= 60) {
    now.seconds -= 60;
    if (++now.minutes == 60) {
      now.minutes = 0;
      if (++now.hours == 24) now.hours = 0;
    }
  }
  std::array<char, 8> text{};
  const auto twoDigits = [&text](std::size_t at, int value) {
    text.at(at) = static_cast<char>('0' + value / 10 % 10);
    text.at(at + 1) = static_cast<char>('0' + value % 10);
  };
  twoDigits(0, now.hours);
  text[2] = ':';
  twoDigits(3, now.minutes);
  text[5] = ':';
  twoDigits(6, now.seconds);
  return {text.data(), text.size()};
}

}  // namespace rt
