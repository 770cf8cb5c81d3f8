// Calendar instants with nanosecond resolution and a fixed UTC offset, covering the years
// 0001 to 9999 (certificates in the wild end on 9999-12-31, beyond a 64-bit nanosecond count
// since 1970). The zero value means "not set".
#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "platform/errors/errors.h"

namespace chronos {

// A signed 64-bit count of nanoseconds.
using Duration = std::chrono::nanoseconds;
inline constexpr Duration kSecond = std::chrono::seconds(1);
inline constexpr Duration kHour = std::chrono::hours(1);

// `hours` hours, saturated to the Duration range (about 2562047 hours either way): a
// count given from outside must not wrap into a period of the other sign.
constexpr Duration Hours(int64_t hours) {
  constexpr int64_t kLimit = Duration::max().count() / kHour.count();
  if (hours > kLimit) return Duration::max();
  if (hours < -kLimit) return Duration::min();
  return hours * kHour;
}

// Broken-down fields of an instant in its own offset.
struct Civil {
  int year = 1;
  int month = 1;  // 1-12
  int day = 1;    // 1-31
  int hour = 0;
  int minute = 0;
  int second = 0;
  int nanosecond = 0;
};

class Time {
 public:
  // The zero time, 0001-01-01 00:00:00 UTC: "not set".
  constexpr Time() = default;

  static Time Now();  // the current time, in UTC
  static Time FromUnix(int64_t seconds, int64_t nanoseconds = 0);
  static Time FromUnixNanos(int64_t nanoseconds);
  // Fields read in the given offset (seconds east of UTC). Out-of-range fields are
  // normalised (month 13 is January of the next year), as calendars usually do.
  static Time FromCivil(const Civil& civil, int32_t offset_seconds = 0);
  // The same for fields read from a text, which must each be in range: a month of 1 to 12, a
  // day of that month, hours 0 to 23, minutes and seconds 0 to 59, nanoseconds below 10^9.
  // The error names the first that is not ("month out of range").
  [[nodiscard]] static std::expected<Time, errors::Error> FromCivilChecked(
      const Civil& civil, int32_t offset_seconds = 0);

  constexpr bool IsZero() const { return seconds_ == 0 && nanos_ == 0; }

  int64_t UnixSeconds() const { return seconds_ - kUnixToInternal; }
  // Nanoseconds since the epoch, saturated to the int64 range (which spans the years 1677 to
  // 2262): a time from a caller's clock may lie anywhere.
  int64_t UnixNanos() const;
  int32_t Nanosecond() const { return nanos_; }
  int32_t OffsetSeconds() const { return offset_; }
  // Seconds since the epoch as a double: the nanosecond count rounded once to a double,
  // then divided by 10^9.
  double UnixSecondsDouble() const;

  // The same instant in another offset.
  Time UTC() const { return In(0); }
  Time In(int32_t offset_seconds) const;
  // The same instant in the process's local time zone.
  Time Local() const;

  Civil ToCivil() const;  // in the time's own offset

  // Whether the instant lies in the UTC years 1 to 9999, the years that a four-digit field
  // writes (RFC 3339 in resources, certificate validity), from the zero time on.
  bool InFourDigitYears() const;

  // this + d and this - d, exact for every Duration (Duration::min() included: no
  // negation at the caller). A result beyond the instants a Time holds, some 10^11 years
  // either side of the year 1, stops at that end.
  Time Add(Duration d) const;
  Time Minus(Duration d) const;
  // this - other, saturated to the Duration range.
  Duration Sub(Time other) const;
  // Cut to whole seconds.
  Time TruncateToSecond() const;

  // Comparisons are on the instant; the offset does not take part.
  friend constexpr bool operator==(const Time& a, const Time& b) {
    return a.seconds_ == b.seconds_ && a.nanos_ == b.nanos_;
  }
  friend constexpr std::strong_ordering operator<=>(const Time& a, const Time& b) {
    if (auto c = a.seconds_ <=> b.seconds_; c != 0) return c;
    return a.nanos_ <=> b.nanos_;
  }

  // 2024-01-02T03:04:05.678Z, or +hhmm instead of Z for another offset; milliseconds
  // truncated. Appends to `out`.
  void AppendISO8601Millis(std::string& out) const;
  // 2024-01-02T03:04:05Z or ...+01:00; whole seconds.
  std::string FormatRFC3339() const;
  // Same with the fraction, trailing zeros left out.
  std::string FormatRFC3339Nano() const;
  // A readable form for humans: "2024-01-02 03:04:05.678901234 +0000 UTC".
  std::string String() const;

  // RFC 3339 with "Z" or any "+hh:mm"/"-hh:mm" offset and an optional fraction.
  [[nodiscard]] static std::expected<Time, errors::Error> ParseRFC3339(std::string_view text);

 private:
  // Seconds from 0001-01-01T00:00:00Z to 1970-01-01T00:00:00Z.
  static constexpr int64_t kUnixToInternal = 62135596800;
  // The held seconds stay within these, so that Unix seconds, offsets and shifts by any
  // Duration (under 2^34 s) computed from them never overflow 64 bits.
  static constexpr int64_t kMaxSeconds = int64_t{1} << 62;
  static constexpr int64_t kMinSeconds = -kMaxSeconds;

  // This time moved by seconds and nanoseconds with |nanos| < 10^9 and |seconds| < 2^40,
  // clamped to the range.
  Time Shifted(int64_t seconds, int64_t nanos) const;
  // Seconds since the year 1 within 2^62 + 2^41 either way and nanoseconds in [0, 10^9),
  // clamped to the range.
  static Time Clamped(int64_t seconds, int64_t nanos);

  int64_t seconds_ = 0;  // since 0001-01-01T00:00:00Z
  int32_t nanos_ = 0;    // [0, 1e9)
  int32_t offset_ = 0;   // seconds east of UTC, for display only
};

}  // namespace chronos
