#include "platform/time/time.h"

#include <time.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <iterator>
#include <limits>
#include <mutex>

#include "platform/locks/fork_safe.h"
#include "platform/strings/strings.h"

namespace chronos {
namespace {

namespace chr = std::chrono;

constexpr int64_t kNanosPerSecond = 1'000'000'000;

// The Gregorian calendar repeats every 400 years, which std::chrono::years makes exactly
// 146097 days. Whole cycles set aside let std::chrono's calendar, which holds the years
// -32767 to 32767, serve every year a Time holds.
using Cycles = chr::duration<int64_t, std::ratio_multiply<std::ratio<400>, chr::years::period>>;

// Why fields name no instant: the first one out of range, or null when all are in range.
const char* OutOfRange(const Civil& c) {
  if (c.month < 1 || c.month > 12) return "month out of range";
  // Whether a day exists depends on its year's place in the cycle alone.
  const chr::years year{c.year};
  const chr::year in_cycle(static_cast<int>((year - chr::floor<Cycles>(year)).count()));
  const auto last = (in_cycle / chr::month(static_cast<unsigned>(c.month)) / chr::last).day();
  if (c.day < 1 || static_cast<unsigned>(c.day) > static_cast<unsigned>(last)) {
    return "day out of range";
  }
  if (c.hour < 0 || c.hour > 23) return "hour out of range";
  if (c.minute < 0 || c.minute > 59) return "minute out of range";
  if (c.second < 0 || c.second > 59) return "second out of range";
  if (c.nanosecond < 0 || c.nanosecond >= kNanosPerSecond) return "nanosecond out of range";
  return nullptr;
}

// What the text forms write after the seconds.
enum class Fraction { kNone, kMillis, kNanos, kTrimmedNanos };
enum class Zone {
  kColon,     // Z, or +hh:mm
  kCompact,   // Z, or +hhmm
  kReadable,  // " +hhmm", and " UTC" after it for UTC
};

// `value` in at least `width` digits, zeros in front.
char* PutPadded(char* p, uint64_t value, int width) {
  char digits[20];
  char* end = std::to_chars(digits, std::end(digits), value).ptr;
  for (auto n = end - digits; n < width; ++n) *p++ = '0';
  return std::copy(digits, end, p);
}

// Every text form of a time.
void AppendText(std::string& out, const Time& t, char separator, Fraction fraction, Zone zone) {
  const Civil c = t.ToCivil();
  char text[64];  // at most 51: a year of 11, the rest of date and time 15, fraction 10, zone 15
  char* p = text;
  // Widths are minimums: a year beyond 9999 keeps all its digits, one before 1 its sign.
  if (c.year < 0) *p++ = '-';
  p = PutPadded(p, static_cast<uint64_t>(std::abs(int64_t{c.year})), 4);
  const struct {
    char before;
    int value;
  } fields[] = {
      {'-', c.month}, {'-', c.day}, {separator, c.hour}, {':', c.minute}, {':', c.second}};
  for (const auto& field : fields) {
    *p++ = field.before;
    p = PutPadded(p, static_cast<uint64_t>(field.value), 2);
  }
  int digits = 0;
  int value = c.nanosecond;
  switch (fraction) {
    case Fraction::kNone:
      break;
    case Fraction::kMillis:
      digits = 3;
      value /= 1'000'000;
      break;
    case Fraction::kNanos:
      digits = 9;
      break;
    case Fraction::kTrimmedNanos:
      if (value != 0) {
        for (digits = 9; value % 10 == 0; value /= 10) --digits;
      }
      break;
  }
  if (digits != 0) {
    *p++ = '.';
    p = PutPadded(p, static_cast<uint64_t>(value), digits);
  }
  const int64_t offset = t.OffsetSeconds();
  if (offset == 0 && zone != Zone::kReadable) {
    *p++ = 'Z';
  } else {
    const int64_t minutes = std::abs(offset) / 60;
    if (zone == Zone::kReadable) *p++ = ' ';
    *p++ = offset < 0 ? '-' : '+';
    p = PutPadded(p, static_cast<uint64_t>(minutes / 60), 2);
    if (zone == Zone::kColon) *p++ = ':';
    p = PutPadded(p, static_cast<uint64_t>(minutes % 60), 2);
    if (zone == Zone::kReadable && offset == 0) p = std::copy_n(" UTC", 4, p);
  }
  out.append(text, p);
}

// localtime_r takes the C library's zone lock, which a fork does not free: a child forked
// while another thread converts would wait for it for good. Conversions take turns under a
// lock of ours that a fork waits for (a conversion is short), so none is under way then.
constinit std::mutex g_zone_turn;
[[maybe_unused]] const int g_zone_turn_at_fork = locks::ForkWaitsFor<g_zone_turn>();
}  // namespace

Time Time::Now() { return FromUnixNanos(chr::system_clock::now().time_since_epoch().count()); }

Time Time::Clamped(int64_t seconds, int64_t nanos) {
  Time t;
  if (seconds > kMaxSeconds) {
    t.seconds_ = kMaxSeconds;
    t.nanos_ = static_cast<int32_t>(kNanosPerSecond - 1);
  } else if (seconds < kMinSeconds) {
    t.seconds_ = kMinSeconds;
  } else {
    t.seconds_ = seconds;
    t.nanos_ = static_cast<int32_t>(nanos);
  }
  return t;
}

Time Time::FromUnix(int64_t seconds, int64_t nanoseconds) {
  // Any pair of 64-bit counts: the nanoseconds split without a product that could overflow,
  // and the seconds held to the range, give or take more than the carry and the epoch
  // shift, before they are summed.
  int64_t carry = nanoseconds / kNanosPerSecond;
  int64_t rest = nanoseconds % kNanosPerSecond;
  if (rest < 0) {
    rest += kNanosPerSecond;
    --carry;
  }
  constexpr int64_t kSlack = int64_t{1} << 40;
  seconds = std::clamp(seconds, kMinSeconds - kSlack, kMaxSeconds + kSlack);
  return Clamped(seconds + carry + kUnixToInternal, rest);
}

Time Time::FromUnixNanos(int64_t nanoseconds) { return FromUnix(0, nanoseconds); }

Time Time::FromCivil(const Civil& c, int32_t offset_seconds) {
  // Months since the year 0, whose whole cycles are set aside for std::chrono's calendar;
  // days, hours and the rest carry through the linear count.
  const chr::months month = chr::years(c.year) + chr::months(int64_t{c.month} - 1);
  const Cycles cycles = chr::floor<Cycles>(month);
  const chr::year_month_day first = chr::year(0) / chr::January / 1 + (month - cycles);
  const chr::seconds local = chr::sys_days(first).time_since_epoch() + cycles +
                             chr::days(int64_t{c.day} - 1) + chr::hours(c.hour) +
                             chr::minutes(c.minute) + chr::seconds(c.second);
  Time t = FromUnix((local - chr::seconds(offset_seconds)).count(), c.nanosecond);
  t.offset_ = offset_seconds;
  return t;
}

std::expected<Time, errors::Error> Time::FromCivilChecked(const Civil& civil,
                                                          int32_t offset_seconds) {
  if (const char* why = OutOfRange(civil)) return std::unexpected(errors::New(why));
  return FromCivil(civil, offset_seconds);
}

int64_t Time::UnixNanos() const { return Sub(FromUnix(0)).count(); }

double Time::UnixSecondsDouble() const {
  __int128 nanos = static_cast<__int128>(UnixSeconds()) * kNanosPerSecond + nanos_;
  return static_cast<double>(nanos) / 1e9;
}

Time Time::In(int32_t offset_seconds) const {
  Time t = *this;
  t.offset_ = offset_seconds;
  return t;
}

Time Time::Local() const {
  const time_t t = static_cast<time_t>(UnixSeconds());
  struct tm local {};
  {
    std::lock_guard<std::mutex> turn(g_zone_turn);
    if (localtime_r(&t, &local) == nullptr) return In(0);
  }
  return In(static_cast<int32_t>(local.tm_gmtoff));
}

Civil Time::ToCivil() const {
  const chr::seconds local(UnixSeconds() + offset_);
  const chr::days day = chr::floor<chr::days>(local);
  const Cycles cycles = chr::floor<Cycles>(day);
  const chr::year_month_day date{chr::sys_days(day - cycles)};
  const chr::hh_mm_ss clock(local - day);
  Civil c;
  c.year = static_cast<int>(static_cast<int>(date.year()) + cycles.count() * 400);
  c.month = static_cast<int>(static_cast<unsigned>(date.month()));
  c.day = static_cast<int>(static_cast<unsigned>(date.day()));
  c.hour = static_cast<int>(clock.hours().count());
  c.minute = static_cast<int>(clock.minutes().count());
  c.second = static_cast<int>(clock.seconds().count());
  c.nanosecond = nanos_;
  return c;
}

bool Time::InFourDigitYears() const {
  // From 0001-01-01T00:00:00Z, the zero time, up to 10000-01-01T00:00:00Z.
  constexpr int64_t kYear10000 =
      chr::seconds(chr::sys_days(chr::year(10000) / 1 / 1) - chr::sys_days(chr::year(1) / 1 / 1))
          .count();
  return seconds_ >= 0 && seconds_ < kYear10000;
}

Time Time::Shifted(int64_t seconds, int64_t nanos) const {
  // Within the held range plus a shift below 2^40 s: no overflow before the clamp.
  int64_t s = seconds_ + seconds;
  nanos += nanos_;
  if (nanos < 0) {
    nanos += kNanosPerSecond;
    --s;
  } else if (nanos >= kNanosPerSecond) {
    nanos -= kNanosPerSecond;
    ++s;
  }
  Time t = Clamped(s, nanos);
  t.offset_ = offset_;
  return t;
}

Time Time::Add(Duration d) const {
  return Shifted(d.count() / kNanosPerSecond, d.count() % kNanosPerSecond);
}

Time Time::Minus(Duration d) const {
  // The quotient and remainder are negated, not d: both stay in range for Duration::min().
  return Shifted(-(d.count() / kNanosPerSecond), -(d.count() % kNanosPerSecond));
}

Duration Time::Sub(Time other) const {
  __int128 diff = (static_cast<__int128>(seconds_) - other.seconds_) * kNanosPerSecond +
                  (nanos_ - other.nanos_);
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  if (diff > kMax) return Duration(kMax);
  if (diff < kMin) return Duration(kMin);
  return Duration(static_cast<int64_t>(diff));
}

Time Time::TruncateToSecond() const {
  Time t = *this;
  t.nanos_ = 0;
  return t;
}

void Time::AppendISO8601Millis(std::string& out) const {
  AppendText(out, *this, 'T', Fraction::kMillis, Zone::kCompact);
}

std::string Time::FormatRFC3339() const {
  std::string out;
  AppendText(out, *this, 'T', Fraction::kNone, Zone::kColon);
  return out;
}

std::string Time::FormatRFC3339Nano() const {
  std::string out;
  AppendText(out, *this, 'T', Fraction::kTrimmedNanos, Zone::kColon);
  return out;
}

std::string Time::String() const {
  std::string out;
  AppendText(out, *this, ' ', Fraction::kNanos, Zone::kReadable);
  return out;
}

std::expected<Time, errors::Error> Time::ParseRFC3339(std::string_view text) {
  auto fail = [&](std::string_view why) {
    return std::unexpected(
        errors::New(std::string("parsing time \"").append(text).append("\": ").append(why)));
  };
  // A fixed run of decimal digits.
  auto digits = [&](size_t at, size_t count, int& field) {
    const auto value = strings::ParseUint(text.substr(at, count));
    field = static_cast<int>(value.value_or(0));
    return value.has_value();
  };
  Civil c;
  if (text.size() < 20 || text[4] != '-' || text[7] != '-' ||
      (text[10] != 'T' && text[10] != 't') || text[13] != ':' || text[16] != ':' ||
      !digits(0, 4, c.year) || !digits(5, 2, c.month) || !digits(8, 2, c.day) ||
      !digits(11, 2, c.hour) || !digits(14, 2, c.minute) || !digits(17, 2, c.second)) {
    return fail("not in RFC 3339 form");
  }
  if (const char* why = OutOfRange(c)) return fail(why);
  size_t pos = 19;
  if (text[pos] == '.' || text[pos] == ',') {
    const size_t start = ++pos;
    pos = std::min(text.find_first_not_of("0123456789", start), text.size());
    if (pos == start) return fail("missing fraction digits");
    // Digits beyond the ninth are below a nanosecond.
    const size_t used = std::min<size_t>(pos - start, 9);
    digits(start, used, c.nanosecond);
    for (size_t n = used; n < 9; ++n) c.nanosecond *= 10;
  }
  int32_t offset = 0;
  const std::string_view zone = text.substr(pos);
  if (zone.size() != 1 || (zone[0] != 'Z' && zone[0] != 'z')) {
    int hours = 0;
    int minutes = 0;
    if (zone.size() != 6 || (zone[0] != '+' && zone[0] != '-') || zone[3] != ':' ||
        !digits(pos + 1, 2, hours) || !digits(pos + 4, 2, minutes)) {
      return fail("bad time zone");
    }
    if (hours > 23 || minutes > 59) return fail("time zone offset out of range");
    offset = (hours * 3600 + minutes * 60) * (zone[0] == '-' ? -1 : 1);
  }
  return FromCivil(c, offset);
}

}  // namespace chronos
