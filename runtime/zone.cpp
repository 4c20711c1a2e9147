#include "runtime/zone.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <limits>

namespace rt::zone {
namespace {

constexpr std::int64_t kSecondsPerDay = 86400;
constexpr std::int64_t kSecondsPerHour = 3600;
constexpr std::size_t kHeaderSize = 44;
constexpr std::size_t kTypeSize = 6;
constexpr std::string_view kDefaultZone = "/etc/localtime";
constexpr std::string_view kZoneDirectory = "/usr/share/zoneinfo";
constexpr std::size_t kMaxPath = 4096;

// Days before each month, in a common and in a leap year.
constexpr std::array<std::array<unsigned, 13>, 2> kMonthStart{{
    {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365},
    {0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335, 366},
}};

// a + b, held at the ends of the range instead of overflowing: a zone file
// may put a change anywhere in 64 bits.
std::int64_t saturatingAdd(std::int64_t a, std::int64_t b) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  if (b > 0 && a > kMax - b) return kMax;
  if (b < 0 && a < kMin - b) return kMin;
  return a + b;
}

bool isLeap(std::int64_t year) {
  return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

bool isLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The year (proleptic Gregorian) that day d since 1970-01-01 lies in.
std::int64_t yearOfDay(std::int64_t d) {
  // Days from 0000-03-01, counted in 400-year eras of 146097 days.
  const std::int64_t z = d + 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t dayOfEra = z - era * 146097;
  const std::int64_t yearOfEra =
      (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const std::int64_t monthFromMarch = (5 * dayOfYear + 2) / 153;
  return yearOfEra + era * 400 + (monthFromMarch >= 10 ? 1 : 0);
}

std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
  return a / b - (a % b != 0 && (a < 0) != (b < 0) ? 1 : 0);
}

// A text read the way sscanf reads it: the position moves only past what
// a conversion took.
class Scanner {
 public:
  explicit Scanner(std::string_view text, std::size_t at = 0) : text_(text), at_(at) {}

  [[nodiscard]] std::size_t at() const { return at_; }
  [[nodiscard]] char peek(std::size_t ahead = 0) const {
    return at_ + ahead < text_.size() ? text_[at_ + ahead] : '\0';
  }

  // %hu: blanks, a sign, decimal digits; the value as strtoul gives it,
  // cut to 16 bits.
  bool unsignedShort(unsigned& value) {
    std::size_t p = at_;
    while (p < text_.size() && (text_[p] == ' ' || (text_[p] >= '\t' && text_[p] <= '\r'))) ++p;
    bool negative = false;
    if (p < text_.size() && (text_[p] == '+' || text_[p] == '-')) negative = text_[p++] == '-';
    if (p >= text_.size() || !isDigit(text_[p])) return false;
    unsigned long long magnitude = 0;
    bool overflow = false;
    for (; p < text_.size() && isDigit(text_[p]); ++p) {
      const auto digit = static_cast<unsigned long long>(text_[p] - '0');
      if (magnitude > (ULLONG_MAX - digit) / 10) overflow = true;
      magnitude = magnitude * 10 + digit;
    }
    unsigned long long result = ULLONG_MAX;
    if (!overflow) result = negative ? 0 - magnitude : magnitude;
    value = static_cast<unsigned>(result & 0xFFFFU);
    at_ = p;
    return true;
  }

  bool literal(char c) {
    if (peek() != c) return false;
    ++at_;
    return true;
  }

  // "%hu%n:%hu%n:%hu%n": up to three fields; the position after the last
  // one read. The count of fields read.
  int clock(unsigned& hours, unsigned& minutes, unsigned& seconds) {
    if (!unsignedShort(hours)) return 0;
    std::size_t taken = at_;
    int fields = 1;
    if (literal(':') && unsignedShort(minutes)) {
      taken = at_;
      fields = 2;
      if (literal(':') && unsignedShort(seconds)) {
        taken = at_;
        fields = 3;
      }
    }
    at_ = taken;
    return fields;
  }

 private:
  std::string_view text_;
  std::size_t at_;
};

bool parseName(Scanner& in, std::string_view text) {
  std::size_t p = in.at();
  while (p < text.size() && isLetter(text[p])) ++p;
  if (p - in.at() >= 3) {
    in = Scanner(text, p);
    return true;
  }
  p = in.at();
  if (p >= text.size() || text[p] != '<') return false;
  const std::size_t start = ++p;
  while (p < text.size() &&
         (isLetter(text[p]) || isDigit(text[p]) || text[p] == '+' || text[p] == '-')) {
    ++p;
  }
  if (p >= text.size() || text[p] != '>' || p - start < 3) return false;
  in = Scanner(text, p + 1);
  return true;
}

std::int64_t clockOffset(unsigned hours, unsigned minutes, unsigned seconds) {
  return std::min(seconds, 59U) + std::min(minutes, 59U) * 60 +
         std::int64_t{std::min(hours, 24U)} * kSecondsPerHour;
}

// The offset after a name: hours west of UTC in the text, seconds east in
// the rule. False when standard time has none.
bool parseOffset(Scanner& in, Rule& rule, int which) {
  const char first = in.peek();
  if (which == 0 && (first == '\0' || (first != '+' && first != '-' && !isDigit(first)))) {
    return false;
  }
  std::int64_t sign = -1;
  if (first == '+' || first == '-') {
    sign = first == '-' ? 1 : -1;
    in.literal(first);
  }
  unsigned hours = 0;
  unsigned minutes = 0;
  unsigned seconds = 0;
  if (in.clock(hours, minutes, seconds) > 0) {
    rule.east[which] = sign * clockOffset(hours, minutes, seconds);
  } else if (which == 0) {
    rule.east[0] = 0;
    return false;
  } else {
    // Daylight time defaults to one hour ahead of standard time.
    rule.east[1] = rule.east[0] + kSecondsPerHour;
  }
  return true;
}

bool parseChange(Scanner& in, std::string_view text, Change& change, int which) {
  in.literal(',');
  const char first = in.peek();
  if (first == 'J' || isDigit(first)) {
    change.kind = first == 'J' ? Change::Kind::JulianDay : Change::Kind::DayOfYear;
    if (first == 'J') {
      in.literal('J');
      if (!isDigit(in.peek())) return false;
    }
    std::size_t p = in.at();
    unsigned long long day = 0;
    for (; p < text.size() && isDigit(text[p]); ++p) {
      day = std::min<unsigned long long>(day * 10 + static_cast<unsigned>(text[p] - '0'), 1000);
    }
    if (day > 365 || (change.kind == Change::Kind::JulianDay && day == 0)) return false;
    change.day = static_cast<unsigned>(day);
    in = Scanner(text, p);
  } else if (first == 'M') {
    change.kind = Change::Kind::MonthWeekDay;
    in.literal('M');
    // Each field is stored as it is read, also when a later one fails.
    if (!in.unsignedShort(change.month) || !in.literal('.') || !in.unsignedShort(change.week) ||
        !in.literal('.') || !in.unsignedShort(change.day)) {
      return false;
    }
    if (change.month < 1 || change.month > 12 || change.week < 1 || change.week > 5 ||
        change.day > 6) {
      return false;
    }
  } else if (first == '\0') {
    // The dates of the United States since 2007: M3.2.0 and M11.1.0.
    change.kind = Change::Kind::MonthWeekDay;
    change.month = which == 0 ? 3 : 11;
    change.week = which == 0 ? 2 : 1;
    change.day = 0;
  } else {
    return false;
  }

  const char next = in.peek();
  if (next != '\0' && next != '/' && next != ',') return false;
  change.seconds = 2 * static_cast<int>(kSecondsPerHour);
  if (next == '/') {
    in.literal('/');
    if (in.peek() == '\0') return false;
    const bool negative = in.literal('-');
    unsigned hours = 2;
    unsigned minutes = 0;
    unsigned seconds = 0;
    in.clock(hours, minutes, seconds);
    const int magnitude = static_cast<int>(hours * 3600 + minutes * 60 + seconds);
    change.seconds = negative ? -magnitude : magnitude;
  }
  return true;
}

// The day of the week, 0 for Sunday, of the first day of `month` (1 to 12)
// in `year`: a rule "Mm.w.d" counts its weeks from that day. This is
// Zeller's congruence in Gauss's form, which needs no table of years: the
// months are counted from March, so that a leap day is the last day of its
// counting year and January and February belong to the year before; and
// the first of month m (March = 1) lies floor(2.6 m - 0.2) days past whole
// weeks from a fixed point, as months of 31 and 30 days add 3 and 2 days
// beyond four weeks in the pattern 31, 30, 31, 30, 31 that repeats from
// March (13 days over every 5 months: 2.6 a month).
std::int64_t weekdayOfFirstDay(std::int64_t year, unsigned month) {
  constexpr std::int64_t kMonths = 12;
  constexpr std::int64_t kMarch = 3;
  const std::int64_t fromMarch = (month + kMonths - kMarch) % kMonths + 1;
  const std::int64_t y = month < kMarch ? year - 1 : year;
  const std::int64_t century = y / 100;
  const std::int64_t inCentury = y % 100;
  // floor(2.6 m - 0.2) in whole numbers.
  const std::int64_t monthShift = (26 * fromMarch - 2) / 10;
  constexpr std::int64_t kFirstDay = 1;
  const std::int64_t leapShift = inCentury / 4 + century / 4 - 2 * century;
  const std::int64_t weekday = (kFirstDay + monthShift + inCentury + leapShift) % 7;
  return weekday < 0 ? weekday + 7 : weekday;
}

// The instant of the change in `year`, from the change's local time under
// `east`. Years up to 1970 count from 1970, as the C library does.
std::int64_t changeTime(const Change& change, std::int64_t year, std::int64_t east) {
  std::int64_t t = 0;
  if (year > 1970) {
    const std::int64_t leapDays = ((year - 1) / 4 - 1970 / 4) - ((year - 1) / 100 - 1970 / 100) +
                                  ((year - 1) / 400 - 1970 / 400);
    t = ((year - 1970) * 365 + leapDays) * kSecondsPerDay;
  }
  switch (change.kind) {
    case Change::Kind::JulianDay:
      // Jn never counts February 29: J60 is March 1 in every year, so from
      // it on a leap year's day lies one later.
      t += (std::int64_t{change.day} - 1) * kSecondsPerDay;
      if (change.day >= 60 && isLeap(year)) t += kSecondsPerDay;
      break;
    case Change::Kind::DayOfYear: t += std::int64_t{change.day} * kSecondsPerDay; break;
    case Change::Kind::MonthWeekDay: {
      const auto& starts = kMonthStart.at(isLeap(year) ? 1 : 0);
      const unsigned month = std::clamp(change.month, 1U, 12U);
      t += std::int64_t{starts.at(month - 1)} * kSecondsPerDay;
      std::int64_t d = std::int64_t{change.day} - weekdayOfFirstDay(year, month);
      if (d < 0) d += 7;
      const auto monthDays = static_cast<std::int64_t>(starts.at(month) - starts.at(month - 1));
      for (unsigned week = 1; week < change.week; ++week) {
        if (d + 7 >= monthDays) break;
        d += 7;
      }
      t += d * kSecondsPerDay;
      break;
    }
  }
  return t - east + change.seconds;
}

std::uint32_t bigEndian32(const unsigned char* p) {
  return (std::uint32_t{p[0]} << 24U) | (std::uint32_t{p[1]} << 16U) | (std::uint32_t{p[2]} << 8U) |
         std::uint32_t{p[3]};
}

std::int64_t signed32(const unsigned char* p) {
  return static_cast<std::int32_t>(bigEndian32(p));
}

std::int64_t signed64(const unsigned char* p) {
  return static_cast<std::int64_t>((std::uint64_t{bigEndian32(p)} << 32U) | bigEndian32(p + 4));
}

// The bytes of a zone file, taken in order.
class ByteCursor {
 public:
  explicit ByteCursor(std::span<const unsigned char> bytes) : bytes_(bytes) {}

  // The next `count` bytes; nullptr, and nothing taken, when fewer are left.
  const unsigned char* take(std::size_t count) {
    if (count > left()) return nullptr;
    const unsigned char* p = bytes_.data() + at_;
    at_ += count;
    return p;
  }
  // Passes over `count` bytes; false, and nothing passed, when fewer are left.
  bool skip(std::size_t count) {
    if (count > left()) return false;
    at_ += count;
    return true;
  }
  [[nodiscard]] std::size_t left() const { return bytes_.size() - at_; }

 private:
  std::span<const unsigned char> bytes_;
  std::size_t at_ = 0;
};

// A header's counts, in the order the header gives them.
struct Counts {
  std::size_t isUt = 0;   // isutcnt
  std::size_t isStd = 0;  // isstdcnt
  std::size_t leaps = 0;  // leapcnt
  std::size_t times = 0;  // timecnt
  std::size_t types = 0;  // typecnt
  std::size_t chars = 0;  // charcnt
};

// Reads a header, its version byte and its counts; false when it is not
// one or names more flags than types.
bool readHeader(ByteCursor& in, Counts& counts, int& version) {
  const unsigned char* header = in.take(kHeaderSize);
  if (header == nullptr || header[0] != 'T' || header[1] != 'Z' || header[2] != 'i' ||
      header[3] != 'f') {
    return false;
  }
  std::size_t* const fields[] = {&counts.isUt,  &counts.isStd, &counts.leaps,
                                 &counts.times, &counts.types, &counts.chars};
  for (std::size_t i = 0; i < 6; ++i) *fields[i] = bigEndian32(header + 20 + 4 * i);
  version = header[4];
  return counts.isStd <= counts.types && counts.isUt <= counts.types;
}

// The bytes of the 32-bit data that the counts describe.
std::size_t dataSize32(const Counts& c) {
  return c.times * 5 + c.types * kTypeSize + c.chars + c.leaps * 8 + c.isStd + c.isUt;
}

// The length of the footer that follows the 64-bit data in the `rem`
// bytes left after their header; 0 when the data do not leave room for a
// footer between its two newlines.
std::size_t footerLengthAfter(std::size_t rem, const Counts& c) {
  const std::size_t data = c.times * 9 + c.types * kTypeSize + c.chars;
  if (rem < data) return 0;
  rem -= data;
  if (rem < c.leaps * 12) return 0;
  rem -= c.leaps * 12;
  if (rem < c.isStd) return 0;
  rem -= c.isStd;
  if (rem == 0 || rem - 1 < c.isUt) return 0;
  return rem - c.isUt - 1;
}

// Takes the data's tables; false when they do not fit, a change names a
// type that is not there or a type a name beyond the names.
bool takeTables(ByteCursor& in, const Counts& c, std::size_t timeWidth, ZoneTables& t) {
  t.transitions = in.take(c.times * timeWidth);
  t.typeIndexes = in.take(c.times);
  if (t.transitions == nullptr || t.typeIndexes == nullptr) return false;
  for (std::size_t i = 0; i < c.times; ++i) {
    if (t.typeIndexes[i] >= c.types) return false;
  }
  t.types = in.take(c.types * kTypeSize);
  if (t.types == nullptr) return false;
  for (std::size_t i = 0; i < c.types; ++i) {
    const unsigned char* type = t.types + i * kTypeSize;
    if (type[4] > 1 || type[5] > c.chars) return false;
  }
  t.leaps = in.take(c.chars) == nullptr ? nullptr : in.take(c.leaps * (timeWidth + 4));
  t.isStd = t.leaps == nullptr ? nullptr : in.take(c.isStd);
  t.isUt = t.isStd == nullptr ? nullptr : in.take(c.isUt);
  return t.isUt != nullptr;
}

// The TZ string between the footer's newlines, up to a NUL byte; empty
// when the footer does not start with a newline.
std::string_view footerText(const unsigned char* footer, std::size_t length) {
  if (footer == nullptr || footer[0] != '\n') return {};
  const std::string_view text(reinterpret_cast<const char*>(footer + 1), length - 1);
  return text.substr(0, std::min(text.find('\0'), text.size()));
}

}  // namespace

LocalTime timeOfDayAt(std::int64_t t, const Offset& offset) {
  // As the C library: the day's remainder first, then the offset.
  std::int64_t rem = t % kSecondsPerDay + offset.east - offset.leapCorrection;
  rem -= floorDiv(rem, kSecondsPerDay) * kSecondsPerDay;
  LocalTime out;
  out.hours = static_cast<int>(rem / kSecondsPerHour);
  out.minutes = static_cast<int>(rem % kSecondsPerHour / 60);
  out.seconds = static_cast<int>(rem % 60) + offset.leapHit;
  return out;
}

Rule parseRule(std::string_view text) {
  text = text.substr(0, std::min(text.find('\0'), text.size()));
  Rule rule;
  Scanner in(text);
  if (!parseName(in, text) || !parseOffset(in, rule, 0)) return rule;
  if (in.peek() == '\0') {
    rule.east[1] = rule.east[0];  // no daylight time
    return rule;
  }
  if (parseName(in, text)) {
    parseOffset(in, rule, 1);
    if (in.peek() == '\0' || (in.peek() == ',' && in.peek(1) == '\0')) {
      rule.wantsDefaultDates = true;
    }
  }
  if (parseChange(in, text, rule.change[0], 0)) parseChange(in, text, rule.change[1], 1);
  return rule;
}

Offset offsetAt(const Rule& rule, std::int64_t t) {
  // The changes of the year that t falls in, counted in UTC.
  const std::int64_t year = yearOfDay(floorDiv(t, kSecondsPerDay));
  const std::int64_t start = changeTime(rule.change[0], year, rule.east[0]);
  const std::int64_t end = changeTime(rule.change[1], year, rule.east[1]);
  // South of the equator daylight time spans the turn of the year.
  const bool daylight = start > end ? (t < end || t >= start) : (t >= start && t < end);
  return {rule.east[daylight ? 1 : 0], 0, 0};
}

bool ZoneFile::parse(std::span<const unsigned char> bytes) {
  *this = ZoneFile();
  ByteCursor in(bytes);
  Counts counts;
  int version = 0;
  if (!readHeader(in, counts, version)) return false;
  if (version != 0) {
    // The 64-bit data follow the 32-bit data and a second header.
    if (!in.skip(dataSize32(counts)) || !readHeader(in, counts, version)) return false;
    timeWidth_ = 8;
  }
  if (counts.types == 0) return false;

  std::size_t footerLength = 0;
  if (timeWidth_ == 8) {
    footerLength = footerLengthAfter(in.left(), counts);
    if (footerLength == 0) return false;
  }

  ZoneTables tables;
  if (!takeTables(in, counts, timeWidth_, tables)) return false;
  tables_ = tables;
  transitionCount_ = counts.times;
  typeCount_ = counts.types;
  leapCount_ = counts.leaps;
  isStdCount_ = counts.isStd;
  isUtCount_ = counts.isUt;

  if (timeWidth_ == 8) footer_ = footerText(in.take(footerLength), footerLength);

  // The standard offset of the latest change to standard time.
  ruleStd_ = counts.times == 0 ? type(0).east : 0;
  for (std::size_t i = counts.times; i-- > 0;) {
    const Type t = type(typeIndex(i));
    if (!t.isDst) {
      ruleStd_ = t.east;
      break;
    }
  }
  return true;
}

bool ZoneFile::adoptOffsets(const Rule& rule) {
  if (typeCount_ < 2) return false;
  adopted_ = true;
  adoptedEast_[0] = rule.east[0];
  adoptedEast_[1] = rule.east[1];
  return true;
}

ZoneFile::Type ZoneFile::type(unsigned index) const {
  const unsigned char* p = tables_.types + std::size_t{index} * kTypeSize;
  Type t;
  t.east = signed32(p);
  t.isDst = p[4] != 0;
  t.isStd = index < isStdCount_ && tables_.isStd[index] != 0;
  t.isUt = index < isUtCount_ && tables_.isUt[index] != 0;
  return t;
}

unsigned ZoneFile::typeIndex(std::size_t i) const {
  return tables_.typeIndexes[i];
}

std::int64_t ZoneFile::transition(std::size_t i) const {
  const unsigned char* p = tables_.transitions + i * timeWidth_;
  const std::int64_t t = timeWidth_ == 8 ? signed64(p) : signed32(p);
  if (!adopted_) return t;
  // A change given in local time moves with the rule's offsets, as the C
  // library moves it: by the difference of the standard offsets after
  // standard time, by the whole daylight offset after daylight time.
  const Type to = type(typeIndex(i));
  const bool wasDst = i > 0 && type(typeIndex(i - 1)).isDst;
  if (to.isUt) return t;
  if (wasDst && !to.isStd) return saturatingAdd(t, adoptedEast_[1]);
  return saturatingAdd(t, adoptedEast_[0] - ruleStd_);
}

std::int64_t ZoneFile::leapTime(std::size_t i) const {
  const unsigned char* p = tables_.leaps + i * (timeWidth_ + 4);
  return timeWidth_ == 8 ? signed64(p) : signed32(p);
}

std::int64_t ZoneFile::leapChange(std::size_t i) const {
  return signed32(tables_.leaps + i * (timeWidth_ + 4) + timeWidth_);
}

Offset ZoneFile::withLeaps(std::int64_t east, std::int64_t t) const {
  Offset out{east, 0, 0};
  std::size_t i = leapCount_;
  do {
    if (i-- == 0) return out;
  } while (t < leapTime(i));
  out.leapCorrection = leapChange(i);
  if (t == leapTime(i) &&
      ((i == 0 && leapChange(i) > 0) || (i > 0 && leapChange(i) > leapChange(i - 1)))) {
    out.leapHit = 1;
    while (i > 0 && leapTime(i - 1) != std::numeric_limits<std::int64_t>::max() &&
           leapTime(i) == leapTime(i - 1) + 1 && leapChange(i) == leapChange(i - 1) + 1) {
      ++out.leapHit;
      --i;
    }
  }
  return out;
}

Offset ZoneFile::offsetAt(std::int64_t t) const {
  const std::size_t typeCount = adopted_ ? 2 : typeCount_;
  const auto eastOf = [&](unsigned index) {
    return adopted_ ? adoptedEast_[index] : type(index).east;
  };
  const auto mapped = [&](std::size_t i) {
    return adopted_ ? (type(typeIndex(i)).isDst ? 1U : 0U) : typeIndex(i);
  };

  if (transitionCount_ == 0 || t < transition(0)) {
    // Before the first change: the first standard-time type.
    unsigned i = 0;
    while (i < typeCount && (adopted_ ? i == 1 : type(i).isDst)) ++i;
    if (i == typeCount) i = 0;
    return withLeaps(eastOf(i), t);
  }
  const std::size_t last = transitionCount_ - 1;
  if (t >= transition(last)) {
    if (footer_.empty()) return withLeaps(eastOf(mapped(last)), t);
    return withLeaps(zone::offsetAt(parseRule(footer_), t).east, t);
  }
  // The last change at or before t.
  std::size_t lo = 0;
  std::size_t hi = last;
  while (lo + 1 < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    if (t < transition(mid)) {
      hi = mid;
    } else {
      lo = mid;
    }
  }
  return withLeaps(eastOf(mapped(lo)), t);
}

void LocalZone::load(const Environment& environment, FileReader& reader) {
  kind_ = Kind::Utc;
  const char* tz = environment.tz;
  if (tz != nullptr && *tz == '\0') tz = "Universal";
  if (tz != nullptr && *tz == ':') {
    ++tz;
    // A colon alone names no zone: UTC, reading nothing, as the C library.
    if (*tz == '\0') return;
  }
  const std::string_view name = tz == nullptr || *tz == '\0' ? kDefaultZone : std::string_view(tz);
  if (readFile(name, environment, reader)) {
    kind_ = Kind::File;
    return;
  }
  if (name == kDefaultZone) return;
  rule_ = parseRule(name);
  kind_ = Kind::Rule;
  if (rule_.wantsDefaultDates && readFile("posixrules", environment, reader) &&
      file_.adoptOffsets(rule_)) {
    kind_ = Kind::File;
  }
}

bool LocalZone::readFile(std::string_view name, const Environment& environment,
                         FileReader& reader) {
  if (environment.secure) {
    const bool systemFile = name == kDefaultZone || name.starts_with(kZoneDirectory);
    if ((name.starts_with('/') && !systemFile) || name.find("../") != std::string_view::npos) {
      return false;
    }
  }
  // An absolute name needs no copy; only a relative one takes the frame
  // with room for a whole path, which would otherwise touch another page
  // of the stack.
  // Every name here is a whole C string (TZ's value or a literal).
  // NOLINTNEXTLINE(bugprone-suspicious-stringview-data-usage)
  if (name.starts_with('/')) return readPath(name.data(), reader);
  return readRelative(name, environment, reader);
}

bool LocalZone::readRelative(std::string_view name, const Environment& environment,
                             FileReader& reader) {
  std::array<char, kMaxPath> path;  // not cleared: what is used is written
  const char* dir = environment.tzdir;
  const std::string_view parts[] = {
      dir != nullptr && *dir != '\0' ? std::string_view(dir) : kZoneDirectory, "/", name};
  std::size_t length = 0;
  for (const std::string_view part : parts) {
    // Room is kept for the terminating NUL.
    if (part.size() >= path.size() - length) return false;
    std::memcpy(path.data() + length, part.data(), part.size());
    length += part.size();
  }
  path[length] = '\0';
  return readPath(path.data(), reader);
}

bool LocalZone::readPath(const char* path, FileReader& reader) {
  const std::ptrdiff_t got = reader.read(path, bytes_);
  return got >= 0 &&
         file_.parse(std::span<const unsigned char>(bytes_.data(), static_cast<std::size_t>(got)));
}

Offset LocalZone::offsetAt(std::int64_t t) const {
  switch (kind_) {
    case Kind::File: return file_.offsetAt(t);
    case Kind::Rule: return zone::offsetAt(rule_, t);
    case Kind::Utc: break;
  }
  return {};
}

}  // namespace rt::zone
