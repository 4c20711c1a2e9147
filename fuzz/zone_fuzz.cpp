// The zone's rules from bytes no one vouches for: TZ and the zone files it
// leads to. The input's first line is TZ (a TZ string, or a zone file's
// name), and every zone file asked for, the default rules file included,
// holds the rest. Loading raises nothing and overflows nothing, and the
// time of day it gives at any moment is a time of day.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <span>
#include <string>

#include "fuzz/fuzz_support.h"
#include "runtime/zone.h"

namespace {

class OneFile final : public rt::zone::FileReader {
 public:
  explicit OneFile(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  std::ptrdiff_t read(const char* /*path*/, std::span<unsigned char> buffer) override {
    if (bytes_.size() >= buffer.size()) return -1;
    std::memcpy(buffer.data(), bytes_.data(), bytes_.size());
    return static_cast<std::ptrdiff_t>(bytes_.size());
  }

 private:
  std::span<const std::uint8_t> bytes_;
};

void checkAt(const rt::zone::LocalZone& zone, std::int64_t t) {
  const rt::LocalTime local = rt::zone::timeOfDayAt(t, zone.offsetAt(t));
  FUZZ_CHECK(local.hours >= 0 && local.hours <= 23);
  FUZZ_CHECK(local.minutes >= 0 && local.minutes <= 59);
  FUZZ_CHECK(local.seconds >= 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> input(data, size);
  std::size_t end = 0;
  while (end < size && data[end] != '\n') ++end;
  const std::string tz(reinterpret_cast<const char*>(data), end);
  const std::span<const std::uint8_t> file =
      end < size ? input.subspan(end + 1) : input.subspan(size);

  static const auto zone = std::make_unique<rt::zone::LocalZone>();
  OneFile reader(file);
  zone->load({tz.c_str(), "/fuzz"}, reader);
  // The moments the programs meet, and both ends of the range, where a
  // change moved by a rule's offsets must not wrap round.
  for (const std::int64_t t :
       {std::int64_t{-2208988800}, std::int64_t{-1}, std::int64_t{0}, std::int64_t{1772953200},
        std::int64_t{4102444800}, std::numeric_limits<std::int64_t>::min() / 2,
        std::numeric_limits<std::int64_t>::max() / 2}) {
    checkAt(*zone, t);
  }

  // The TZ string alone, as a footer or TZ gives it.
  const rt::zone::Rule rule = rt::zone::parseRule(tz);
  for (const std::int64_t t : {std::int64_t{-2208988800}, std::int64_t{0}, std::int64_t{1772953200},
                               std::int64_t{4102444800}}) {
    const rt::zone::Offset offset = rt::zone::offsetAt(rule, t);
    const rt::LocalTime local = rt::zone::timeOfDayAt(t, offset);
    FUZZ_CHECK(local.hours >= 0 && local.hours <= 23);
  }
  return 0;
}
