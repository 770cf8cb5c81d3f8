#include "platform/time/time.h"

#include <pthread.h>
#include <time.h>

#include <array>
#include <cstring>
#include <limits>
#include <mutex>

namespace chronos {
namespace {

constexpr int64_t kNanosPerSecond = 1'000'000'000;

// Days since 1970-01-01 of a proleptic Gregorian date (after H. Hinnant's algorithms).
constexpr int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

struct Ymd {
  int64_t year;
  unsigned month;
  unsigned day;
};

constexpr Ymd CivilFromDays(int64_t z) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return {y + (m <= 2), m, d};
}

constexpr int64_t FloorDiv(int64_t a, int64_t b) {
  return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

void AppendDigits(std::string& out, int64_t value, int width) {
  char buf[24];
  int n = 0;
  bool negative = value < 0;
  uint64_t v = negative ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  do {
    buf[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  while (n < width) buf[n++] = '0';
  if (negative) out += '-';
  while (n > 0) out += buf[--n];
}

void AppendDateTime(std::string& out, const Civil& c, char separator) {
  AppendDigits(out, c.year, 4);
  out += '-';
  AppendDigits(out, c.month, 2);
  out += '-';
  AppendDigits(out, c.day, 2);
  out += separator;
  AppendDigits(out, c.hour, 2);
  out += ':';
  AppendDigits(out, c.minute, 2);
  out += ':';
  AppendDigits(out, c.second, 2);
}

void AppendOffset(std::string& out, int32_t offset, bool colon) {
  out += offset < 0 ? '-' : '+';
  int32_t minutes = (offset < 0 ? -offset : offset) / 60;
  AppendDigits(out, minutes / 60, 2);
  if (colon) out += ':';
  AppendDigits(out, minutes % 60, 2);
}

// localtime_r takes the C library's zone lock, which a fork does not free: a child forked
// while another thread converts would wait for it for good. Conversions take turns under a
// lock of ours that a fork waits for (a conversion is short), so none is under way then.
std::mutex g_zone_turn;
void TakeZoneTurn() { g_zone_turn.lock(); }
void GiveZoneTurn() { g_zone_turn.unlock(); }
[[maybe_unused]] const int g_zone_fork_handlers =
    pthread_atfork(TakeZoneTurn, GiveZoneTurn, GiveZoneTurn);

int32_t LocalOffsetAt(int64_t unix_seconds) {
  // A zone's offset may change at any second (a TZ rule can name one), so an answer holds
  // for its second only. localtime_r takes a lock and reads the zone data; callers such as
  // the logger ask for the same second many times over, and each thread keeps the last one.
  thread_local int64_t cached_second = std::numeric_limits<int64_t>::min();
  thread_local int32_t cached_offset = 0;
  if (unix_seconds == cached_second) return cached_offset;
  time_t t = static_cast<time_t>(unix_seconds);
  struct tm local {};
  {
    std::lock_guard<std::mutex> turn(g_zone_turn);
    if (localtime_r(&t, &local) == nullptr) return 0;
  }
  cached_second = unix_seconds;
  cached_offset = static_cast<int32_t>(local.tm_gmtoff);
  return cached_offset;
}

bool ParseFixedDigits(std::string_view text, size_t pos, size_t count, int& value) {
  if (pos + count > text.size()) return false;
  value = 0;
  for (size_t i = pos; i < pos + count; ++i) {
    char ch = text[i];
    if (ch < '0' || ch > '9') return false;
    value = value * 10 + (ch - '0');
  }
  return true;
}

bool IsLeap(int64_t y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); }

int DaysIn(int64_t year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeap(year) ? 29 : kDays[month - 1];
}

}  // namespace

Time Time::Now() {
  struct timespec ts {};
  clock_gettime(CLOCK_REALTIME, &ts);
  return FromUnix(ts.tv_sec, ts.tv_nsec);
}

Time Time::Clamped(__int128 seconds, int64_t nanos) {
  Time t;
  if (seconds > kMaxSeconds) {
    t.seconds_ = kMaxSeconds;
    t.nanos_ = static_cast<int32_t>(kNanosPerSecond - 1);
  } else if (seconds < kMinSeconds) {
    t.seconds_ = kMinSeconds;
  } else {
    t.seconds_ = static_cast<int64_t>(seconds);
    t.nanos_ = static_cast<int32_t>(nanos);
  }
  return t;
}

Time Time::FromUnix(int64_t seconds, int64_t nanoseconds) {
  // Any pair of 64-bit counts: the nanoseconds split without a product that could overflow,
  // the seconds summed in 128 bits and then clamped.
  int64_t carry = nanoseconds / kNanosPerSecond;
  int64_t rest = nanoseconds % kNanosPerSecond;
  if (rest < 0) {
    rest += kNanosPerSecond;
    --carry;
  }
  return Clamped(static_cast<__int128>(seconds) + carry + kUnixToInternal, rest);
}

Time Time::FromUnixNanos(int64_t nanoseconds) { return FromUnix(0, nanoseconds); }

Time Time::FromCivil(const Civil& c, int32_t offset_seconds) {
  // Normalise the month into its year first; days, hours and the rest carry through the
  // linear second count.
  int64_t month0 = c.month - 1;
  int64_t year = c.year + FloorDiv(month0, 12);
  month0 -= FloorDiv(month0, 12) * 12;
  int64_t days = DaysFromCivil(year, static_cast<unsigned>(month0 + 1), 1) + (c.day - 1);
  int64_t unix_seconds =
      days * 86400 + int64_t{c.hour} * 3600 + int64_t{c.minute} * 60 + c.second - offset_seconds;
  Time t = FromUnix(unix_seconds, c.nanosecond);
  t.offset_ = offset_seconds;
  return t;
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

Time Time::Local() const { return In(LocalOffsetAt(UnixSeconds())); }

Civil Time::ToCivil() const {
  int64_t local = UnixSeconds() + offset_;
  int64_t days = FloorDiv(local, 86400);
  int64_t secs = local - days * 86400;
  Ymd ymd = CivilFromDays(days);
  Civil c;
  c.year = static_cast<int>(ymd.year);
  c.month = static_cast<int>(ymd.month);
  c.day = static_cast<int>(ymd.day);
  c.hour = static_cast<int>(secs / 3600);
  c.minute = static_cast<int>(secs / 60 % 60);
  c.second = static_cast<int>(secs % 60);
  c.nanosecond = nanos_;
  return c;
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
  Civil c = ToCivil();
  AppendDateTime(out, c, 'T');
  out += '.';
  AppendDigits(out, c.nanosecond / 1'000'000, 3);
  if (offset_ == 0) {
    out += 'Z';
  } else {
    AppendOffset(out, offset_, false);
  }
}

std::string Time::FormatISO8601Millis() const {
  std::string out;
  out.reserve(28);
  AppendISO8601Millis(out);
  return out;
}

std::string Time::FormatRFC3339() const {
  std::string out;
  out.reserve(25);
  AppendDateTime(out, ToCivil(), 'T');
  if (offset_ == 0) {
    out += 'Z';
  } else {
    AppendOffset(out, offset_, true);
  }
  return out;
}

bool Time::FormatRFC3339UTCSeconds(char (&out)[20]) const {
  const int64_t unix = UnixSeconds();
  const int64_t days = FloorDiv(unix, 86400);
  const auto secs = static_cast<unsigned>(unix - days * 86400);
  const Ymd ymd = CivilFromDays(days);
  if (ymd.year < 0 || ymd.year > 9999) return false;
  // Two digits at a time from a table of "00" to "99".
  static constexpr auto kPairs = [] {
    std::array<char, 200> pairs{};
    for (int i = 0; i < 100; ++i) {
      pairs[2 * i] = static_cast<char>('0' + i / 10);
      pairs[2 * i + 1] = static_cast<char>('0' + i % 10);
    }
    return pairs;
  }();
  auto two = [&](size_t at, unsigned v) { std::memcpy(out + at, &kPairs[2 * v], 2); };
  const auto year = static_cast<unsigned>(ymd.year);
  two(0, year / 100);
  two(2, year % 100);
  out[4] = '-';
  two(5, ymd.month);
  out[7] = '-';
  two(8, ymd.day);
  out[10] = 'T';
  two(11, secs / 3600);
  out[13] = ':';
  two(14, secs / 60 % 60);
  out[16] = ':';
  two(17, secs % 60);
  out[19] = 'Z';
  return true;
}

std::string Time::FormatRFC3339Nano() const {
  std::string out;
  out.reserve(35);
  Civil c = ToCivil();
  AppendDateTime(out, c, 'T');
  if (c.nanosecond != 0) {
    std::string fraction;
    AppendDigits(fraction, c.nanosecond, 9);
    while (fraction.back() == '0') fraction.pop_back();
    out += '.';
    out += fraction;
  }
  if (offset_ == 0) {
    out += 'Z';
  } else {
    AppendOffset(out, offset_, true);
  }
  return out;
}

std::string Time::String() const {
  std::string out;
  Civil c = ToCivil();
  AppendDateTime(out, c, ' ');
  out += '.';
  AppendDigits(out, c.nanosecond, 9);
  out += ' ';
  AppendOffset(out, offset_, false);
  if (offset_ == 0) out += " UTC";
  return out;
}

std::expected<Time, errors::Error> Time::ParseRFC3339(std::string_view text) {
  auto fail = [&](std::string_view why) {
    return std::unexpected(
        errors::New(std::string("parsing time \"").append(text).append("\": ").append(why)));
  };
  // The form servers write, "2006-01-02T15:04:05Z", takes the short way: it is in nearly
  // every object read. Anything else, errors included, goes the general way below.
  if (text.size() == 20 && text[19] == 'Z' && text[4] == '-' && text[7] == '-' && text[10] == 'T' &&
      text[13] == ':' && text[16] == ':') {
    static constexpr uint8_t kDigitAt[] = {0, 1, 2, 3, 5, 6, 8, 9, 11, 12, 14, 15, 17, 18};
    bool digits = true;
    for (uint8_t at : kDigitAt) digits &= static_cast<unsigned char>(text[at] - '0') <= 9;
    auto two = [&](size_t at) { return (text[at] - '0') * 10 + (text[at + 1] - '0'); };
    const int year = two(0) * 100 + two(2), month = two(5), day = two(8);
    const int hour = two(11), minute = two(14), second = two(17);
    if (digits && month >= 1 && month <= 12 && day >= 1 && day <= DaysIn(year, month) &&
        hour <= 23 && minute <= 59 && second <= 59) {
      const int64_t days =
          DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
      return FromUnix(days * 86400 + hour * 3600 + minute * 60 + second);
    }
  }
  Civil c;
  if (text.size() < 20 || text[4] != '-' || text[7] != '-' ||
      (text[10] != 'T' && text[10] != 't') || text[13] != ':' || text[16] != ':' ||
      !ParseFixedDigits(text, 0, 4, c.year) || !ParseFixedDigits(text, 5, 2, c.month) ||
      !ParseFixedDigits(text, 8, 2, c.day) || !ParseFixedDigits(text, 11, 2, c.hour) ||
      !ParseFixedDigits(text, 14, 2, c.minute) || !ParseFixedDigits(text, 17, 2, c.second)) {
    return fail("not in RFC 3339 form");
  }
  if (c.month < 1 || c.month > 12) return fail("month out of range");
  if (c.day < 1 || c.day > DaysIn(c.year, c.month)) return fail("day out of range");
  if (c.hour > 23) return fail("hour out of range");
  if (c.minute > 59) return fail("minute out of range");
  if (c.second > 59) return fail("second out of range");
  size_t pos = 19;
  if (text[pos] == '.' || text[pos] == ',') {
    size_t start = ++pos;
    int64_t nanos = 0;
    int digits = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      if (digits < 9) {
        nanos = nanos * 10 + (text[pos] - '0');
        ++digits;
      }
      ++pos;
    }
    if (pos == start) return fail("missing fraction digits");
    while (digits < 9) {
      nanos *= 10;
      ++digits;
    }
    c.nanosecond = static_cast<int>(nanos);
  }
  int32_t offset = 0;
  std::string_view zone = text.substr(pos);
  if (zone == "Z" || zone == "z") {
    offset = 0;
  } else {
    int hours = 0;
    int minutes = 0;
    if (zone.size() != 6 || (zone[0] != '+' && zone[0] != '-') || zone[3] != ':' ||
        !ParseFixedDigits(zone, 1, 2, hours) || !ParseFixedDigits(zone, 4, 2, minutes)) {
      return fail("bad time zone");
    }
    if (hours > 23 || minutes > 59) return fail("time zone offset out of range");
    offset = (hours * 3600 + minutes * 60) * (zone[0] == '-' ? -1 : 1);
  }
  return FromCivil(c, offset);
}

}  // namespace chronos
