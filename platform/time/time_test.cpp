/*
 * Checks chronos::Time from the outside: building an instant from fields, counts or text, shifting
 * and comparing it, and writing it back. Most tests walk a table of inputs beside literal expected
 * texts or numbers, so construction is checked against fixed answers and not just against its own
 * inverse. FormatRFC3339 serves as the usual probe; it shows neither the fraction nor overall
 * equality, so tests that care about those compare nanoseconds, offsets or whole Time values as
 * well. The tests share no state, except that the local zone test changes the process's TZ
 * variable through ScopedZone, whose destructor puts it back.
 */
#include "platform/time/time.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <limits>
#include <optional>
#include <string>

namespace {

using chronos::Civil;
using chronos::Time;

// AppendISO8601Millis adds to what the string already holds, so each call starts from an empty one
// and returns a single form that can be compared whole.
std::string ISO8601Millis(const Time& t) {
  std::string out;
  t.AppendISO8601Millis(out);
  return out;
}

// The held count starts at year 1, so a default Time is 0 there while the Unix epoch is
// 62135596800. That distance is why a real timestamp of 0 does not read as "not set".
TEST(TimeTest, ZeroMeansNotSetAndIsYearOne) {
  Time zero;
  EXPECT_TRUE(zero.IsZero());
  EXPECT_EQ(zero.FormatRFC3339(), "0001-01-01T00:00:00Z");
  EXPECT_FALSE(Time::FromUnix(0).IsZero());
  EXPECT_EQ(Time::FromUnix(0).FormatRFC3339(), "1970-01-01T00:00:00Z");
}

// 1600 is a leap century, being divisible by 400, and 2262-04-12 lies just past the last instant
// that a 64-bit nanosecond count since 1970 can reach.
TEST(TimeTest, CivilRoundTripAcrossTheWholeRange) {
  struct Case {
    Civil civil;
    const char* rfc3339;
  } cases[] = {
      {{1, 1, 1, 0, 0, 0, 0}, "0001-01-01T00:00:00Z"},
      {{1600, 2, 29, 12, 0, 0, 0}, "1600-02-29T12:00:00Z"},
      {{1950, 1, 1, 0, 0, 0, 0}, "1950-01-01T00:00:00Z"},
      {{2049, 12, 31, 23, 59, 59, 0}, "2049-12-31T23:59:59Z"},
      {{2262, 4, 12, 0, 0, 0, 0}, "2262-04-12T00:00:00Z"},
      {{9999, 12, 31, 23, 59, 59, 999999999}, "9999-12-31T23:59:59Z"},
  };
  for (const Case& c : cases) {
    Time t = Time::FromCivil(c.civil);
    EXPECT_EQ(t.FormatRFC3339(), c.rfc3339);
    // In and UTC replace only the offset, so going through -01:00 and back must give the same
    // text.
    EXPECT_EQ(t.In(-3600).UTC().FormatRFC3339(), c.rfc3339);
    Civil back = t.ToCivil();
    EXPECT_EQ(back.year, c.civil.year);
    EXPECT_EQ(back.month, c.civil.month);
    EXPECT_EQ(back.day, c.civil.day);
    EXPECT_EQ(back.nanosecond, c.civil.nanosecond);
    auto parsed = Time::ParseRFC3339(c.rfc3339);
    ASSERT_TRUE(parsed.has_value()) << c.rfc3339;
    // The expected texts carry no fraction, so the parsed time can equal t only once t is cut: the
    // last case holds 999999999 ns that its text does not show.
    EXPECT_EQ(*parsed, t.TruncateToSecond());
  }
}

// The resource writer's form: the instant in UTC, whole seconds; years beyond four digits
// keep all of theirs.
TEST(TimeTest, UTCFormOfTheResourceWriter) {
  EXPECT_EQ(Time::FromCivil({10000, 1, 1, 0, 0, 0, 0}).UTC().FormatRFC3339(),
            "10000-01-01T00:00:00Z");
  // The sign is written apart from the number, and the absolute value is padded to four digits, so
  // -1 becomes -0001. Year 0 exists here and takes no sign.
  EXPECT_EQ(Time::FromCivil({-1, 12, 31, 23, 59, 59, 0}).UTC().FormatRFC3339(),
            "-0001-12-31T23:59:59Z");
  EXPECT_EQ(Time::FromCivil({0, 1, 1, 0, 0, 0, 0}).UTC().FormatRFC3339(), "0000-01-01T00:00:00Z");
  // The offset only moves the civil fields; the instant is written in UTC.
  EXPECT_EQ(Time::FromCivil({2024, 1, 1, 0, 30, 0, 999}, 3600).UTC().FormatRFC3339(),
            "2023-12-31T23:30:00Z");
}

// The one range check of the certificate writer and the resource codec: the UTC year decides,
// whatever the offset shows.
TEST(TimeTest, FourDigitYearsRunFromTheZeroTimeToTheEndOf9999) {
  // One nanosecond after this carries into the first second of year 10000, the exclusive upper
  // bound. The two cases with offset 3600 sit half an hour into a year by their own clock but in
  // the previous year by UTC: 10000-01-01 00:30 is 9999-12-31T23:30Z and counts as in, while
  // 0001-01-01 00:30 is 1800 s before the zero time and counts as out.
  const Time last = Time::FromCivil({9999, 12, 31, 23, 59, 59, 999'999'999});
  const struct {
    Time time;
    bool in;
  } cases[] = {
      {Time(), true},
      {Time().Minus(chronos::Duration(1)), false},
      {last, true},
      {last.Add(chronos::Duration(1)), false},
      {Time::FromCivil({10000, 1, 1, 0, 30, 0, 0}, 3600), true},
      {Time::FromCivil({1, 1, 1, 0, 30, 0, 0}, 3600), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.time.InFourDigitYears(), c.in) << c.time.String();
  }
}

// Years outside 1 to 9999 keep every digit and their sign, and the calendar holds beyond
// the years std::chrono's own calendar covers.
TEST(TimeTest, YearsBeyondFourDigits) {
  // 32768 is one more than std::chrono::year can hold. It splits into 81 cycles of 400 years and
  // year 368, and the calendar sees only the 368. Negative years need the cycle rounded down: -1
  // is cycle -1 and year 399.
  const struct {
    Civil civil;
    int64_t unix_seconds;
    const char* rfc3339;
  } cases[] = {
      {{-1, 3, 1, 0, 0, 0, 0}, -62193657600, "-0001-03-01T00:00:00Z"},
      {{10000, 3, 1, 0, 0, 0, 0}, 253407484800, "10000-03-01T00:00:00Z"},
      {{32768, 3, 1, 0, 0, 0, 0}, 971896147200, "32768-03-01T00:00:00Z"},
      {{123456, 3, 1, 0, 0, 0, 0}, 3833733024000, "123456-03-01T00:00:00Z"},
      {{-40000, 3, 1, 0, 0, 0, 0}, -1324440115200, "-40000-03-01T00:00:00Z"},
  };
  for (const auto& c : cases) {
    const Time t = Time::FromCivil(c.civil);
    EXPECT_EQ(t.UnixSeconds(), c.unix_seconds) << c.rfc3339;
    EXPECT_EQ(t.FormatRFC3339(), c.rfc3339);
    EXPECT_EQ(t.ToCivil().year, c.civil.year);
  }
  // The day before: February 29th in the leap years among them.
  EXPECT_EQ(Time::FromCivil({123456, 3, 0, 0, 0, 0, 0}).FormatRFC3339(), "123456-02-29T00:00:00Z");
  // Day 0 is one day before the 1st. -40000 is exactly -100 cycles, so it behaves as year 0, which
  // is a leap year.
  EXPECT_EQ(Time::FromCivil({-40000, 3, 0, 0, 0, 0, 0}).FormatRFC3339(), "-40000-02-29T00:00:00Z");
  // The shift back by 5400 s crosses the year boundary, and the fields follow it. " UTC" is
  // written only for offset 0, so this text ends at -0130.
  EXPECT_EQ(Time::FromCivil({10000, 1, 1, 0, 0, 0, 0}).In(-90 * 60).String(),
            "9999-12-31 22:30:00.000000000 -0130");
}

TEST(TimeTest, FromCivilNormalisesAndFromCivilCheckedRefuses) {
  // Months are counted through from year 0, so month 14 of 2023 is 13 months after January 2023.
  // In the same way month 0 is the December before, and month -11 is a full year before January.
  EXPECT_EQ(Time::FromCivil({2023, 14, 1, 0, 0, 0, 0}).FormatRFC3339(), "2024-02-01T00:00:00Z");
  EXPECT_EQ(Time::FromCivil({2024, 0, 1, 0, 0, 0, 0}).FormatRFC3339(), "2023-12-01T00:00:00Z");
  EXPECT_EQ(Time::FromCivil({2024, -11, 1, 0, 0, 0, 0}).FormatRFC3339(), "2023-01-01T00:00:00Z");
  // Days and hours are added to the first of the month: February 1 plus 29 days is March 1 in a
  // leap year, and hour 24 adds one more day.
  EXPECT_EQ(Time::FromCivil({2024, 2, 30, 24, 0, 0, 0}).FormatRFC3339(), "2024-03-02T00:00:00Z");
  EXPECT_EQ(Time::FromCivil({2024, 1, 1, 0, 0, -1, 0}).FormatRFC3339(), "2023-12-31T23:59:59Z");

  // Each failing row has a single bad field, so the message is unambiguous. The 257s equal 1
  // modulo 256: a check made after narrowing to a byte would accept them. 40000 is beyond
  // std::chrono::year and passes only because its place in the 400-year cycle is used.
  const struct {
    Civil civil;
    const char* error;  // empty when the fields are fine
  } cases[] = {
      {{2024, 2, 29, 23, 59, 59, 999'999'999}, ""},
      {{2000, 2, 29, 0, 0, 0, 0}, ""},
      {{0, 2, 29, 0, 0, 0, 0}, ""},
      {{40000, 2, 29, 0, 0, 0, 0}, ""},
      {{1900, 2, 29, 0, 0, 0, 0}, "day out of range"},
      {{2023, 2, 29, 0, 0, 0, 0}, "day out of range"},
      {{2024, 4, 31, 0, 0, 0, 0}, "day out of range"},
      {{2024, 1, 0, 0, 0, 0, 0}, "day out of range"},
      {{2024, 1, 257, 0, 0, 0, 0}, "day out of range"},
      {{2024, 0, 1, 0, 0, 0, 0}, "month out of range"},
      {{2024, 13, 1, 0, 0, 0, 0}, "month out of range"},
      {{2024, 257, 1, 0, 0, 0, 0}, "month out of range"},
      {{2024, 1, 1, 24, 0, 0, 0}, "hour out of range"},
      {{2024, 1, 1, -1, 0, 0, 0}, "hour out of range"},
      {{2024, 1, 1, 0, 60, 0, 0}, "minute out of range"},
      {{2024, 1, 1, 0, 0, 60, 0}, "second out of range"},
      {{2024, 1, 1, 0, 0, 0, 1'000'000'000}, "nanosecond out of range"},
      {{2024, 1, 1, 0, 0, 0, -1}, "nanosecond out of range"},
  };
  for (const auto& c : cases) {
    const auto t = Time::FromCivilChecked(c.civil, 3600);
    if (*c.error == 0) {
      ASSERT_TRUE(t) << t.error().Message();
      // Equality ignores the offset, so the offset needs its own check below.
      EXPECT_EQ(*t, Time::FromCivil(c.civil, 3600));
      EXPECT_EQ(t->OffsetSeconds(), 3600);
    } else {
      ASSERT_FALSE(t) << c.error;
      EXPECT_EQ(t.error().Message(), c.error);
    }
  }
}

TEST(TimeTest, ComparisonIsOnTheInstantNotTheOffset) {
  Time utc = Time::FromCivil({2024, 1, 2, 3, 4, 5, 0});
  Time plus_one = Time::FromCivil({2024, 1, 2, 4, 4, 5, 0}, 3600);
  EXPECT_EQ(utc, plus_one);
  EXPECT_EQ(plus_one.OffsetSeconds(), 3600);
  // A step of one nanosecond leaves the seconds equal, so the ordering has to reach the nanosecond
  // part.
  EXPECT_LT(utc, utc.Add(chronos::Duration(1)));
}

TEST(TimeTest, ISO8601MillisTruncatesAndShowsOffset) {
  Time t = Time::FromCivil({2024, 1, 2, 3, 4, 5, 678999999});
  // 678999999 / 1000000 is 678; rounding would have given 679.
  EXPECT_EQ(ISO8601Millis(t), "2024-01-02T03:04:05.678Z");
  // The offset is -19800 s, or 330 minutes, written as 05 and 30 after the sign. This form has no
  // colon in the offset, unlike the RFC 3339 form below.
  EXPECT_EQ(ISO8601Millis(t.In(-(5 * 3600 + 30 * 60))), "2024-01-01T21:34:05.678-0530");
  EXPECT_EQ(t.In(3600).FormatRFC3339(), "2024-01-02T04:04:05+01:00");
  EXPECT_EQ(t.FormatRFC3339Nano(), "2024-01-02T03:04:05.678999999Z");
}

// Sets TZ for one test and puts the old value back.
class ScopedZone {
 public:
  // The old value is copied before setenv, which may invalidate the pointer getenv returned. tzset
  // is called because localtime_r need not reread TZ by itself.
  explicit ScopedZone(const char* zone) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~ScopedZone() {
    if (old_) {
      setenv("TZ", old_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  // Holds nothing when TZ was unset, so that the destructor removes the variable instead of
  // leaving it set to an empty value, which is a different setting.
  std::optional<std::string> old_;
};

// Summer time from day 100 at 03:00:07 standard time to day 300 at 02:00:13 summer time: both
// changes fall inside a quarter hour, and each instant must get the offset of its own second,
// also when the second before was just asked for.
TEST(TimeTest, LocalOffsetChangesAtTheSecondTheZoneSays) {
  // In this POSIX notation offsets count westward, so BBB-1 is one hour east of UTC. J days leave
  // out February 29, which makes day 100 April 10 and day 300 October 27 even in leap 2024. The
  // autumn change at 02:00:13 summer time is 01:00:13 UTC.
  ScopedZone zone("AAA0BBB-1,J100/03:00:07,J300/02:00:13");
  struct Case {
    Civil utc;
    int32_t offset;
    const char* ts;
  };
  // The order of rows matters: the last one steps back from 01:00:13 to 01:00:12, so an offset
  // kept over from the previous call would show.
  const Case cases[] = {
      {{2024, 4, 10, 3, 0, 0, 0}, 0, "2024-04-10T03:00:00.000Z"},
      {{2024, 4, 10, 3, 0, 6, 999000000}, 0, "2024-04-10T03:00:06.999Z"},
      {{2024, 4, 10, 3, 0, 7, 0}, 3600, "2024-04-10T04:00:07.000+0100"},
      {{2024, 4, 10, 3, 0, 8, 0}, 3600, "2024-04-10T04:00:08.000+0100"},
      {{2024, 10, 27, 1, 0, 12, 500000000}, 3600, "2024-10-27T02:00:12.500+0100"},
      {{2024, 10, 27, 1, 0, 13, 0}, 0, "2024-10-27T01:00:13.000Z"},
      {{2024, 10, 27, 1, 0, 12, 0}, 3600, "2024-10-27T02:00:12.000+0100"},
  };
  for (const Case& c : cases) {
    Time local = Time::FromCivil(c.utc).Local();
    EXPECT_EQ(local.OffsetSeconds(), c.offset) << c.ts;
    EXPECT_EQ(ISO8601Millis(local), c.ts);
  }
}

TEST(TimeTest, UnixSecondsDoubleRoundsTheNanosecondCountOnce) {
  Time t = Time::FromUnix(1'700'000'000, 500'000'000);
  EXPECT_EQ(t.UnixSecondsDouble(), 1.7000000005e9);
  // Division truncates toward zero, so -1 ns gives quotient 0 and remainder -1. FromUnix then
  // borrows a second, since the nanosecond part must stay in [0, 10^9).
  EXPECT_EQ(Time::FromUnixNanos(-1).UnixSeconds(), -1);
  EXPECT_EQ(Time::FromUnixNanos(-1).Nanosecond(), 999'999'999);
}

TEST(TimeTest, AddAndSubSaturate) {
  Time start = Time::FromUnix(100, 900'000'000);
  Time later = start.Add(chronos::Duration(200'000'000));
  EXPECT_EQ(later.UnixSeconds(), 101);
  EXPECT_EQ(later.Nanosecond(), 100'000'000);
  EXPECT_EQ(later.Sub(start).count(), 200'000'000);
  EXPECT_EQ(start.Add(chronos::Duration(-1'000'000'000)).UnixSeconds(), 99);
  Time far = Time::FromCivil({9999, 12, 31, 0, 0, 0, 0});
  // Nearly 9999 years is about 3.2 * 10^20 ns, far above the 9.2 * 10^18 a Duration holds.
  EXPECT_EQ(far.Sub(Time()), chronos::Duration::max());
  EXPECT_EQ(Time().Sub(far), chronos::Duration::min());
}

TEST(TimeTest, ShiftsByExtremeDurationsAreExact) {
  using chronos::Duration;
  // A nonzero offset shows that shifting keeps it.
  const Time t = Time::FromUnix(1'700'000'000, 5).In(3600);
  // Duration::min() is -9223372036.854775808 s.
  const Time back = t.Add(Duration::min());
  // The nanosecond part, 5 - 854775808, is negative, so one more second is borrowed: 9223372037
  // instead of 9223372036.
  EXPECT_EQ(back.UnixSeconds(), 1'700'000'000 - 9'223'372'037);
  EXPECT_EQ(back.Nanosecond(), 5 + 1'000'000'000 - 854'775'808);
  EXPECT_EQ(back.OffsetSeconds(), 3600);
  const Time ahead = t.Minus(Duration::min());
  // Going the other way, 5 + 854775808 stays below 10^9 and nothing carries.
  EXPECT_EQ(ahead.UnixSeconds(), 1'700'000'000 + 9'223'372'036);
  EXPECT_EQ(ahead.Nanosecond(), 5 + 854'775'808);
  EXPECT_EQ(ahead.OffsetSeconds(), 3600);
  for (Duration d : {Duration::min(), Duration::min() + Duration(1), Duration(-1), Duration(0),
                     Duration(999'999'999), Duration::max()}) {
    SCOPED_TRACE(d.count());
    EXPECT_EQ(t.Add(d).Minus(d), t);
    // Taking the difference must return d itself, also at both extremes, where the result just
    // fits and must not be saturated early.
    EXPECT_EQ(t.Sub(t.Minus(d)), d);
    EXPECT_EQ(t.Add(d).Sub(t), d);
  }
}

TEST(TimeTest, InstantsBeyondTheRangeStopAtItsEnds) {
  // FromUnix first pulls the seconds close to the range, so adding the epoch shift cannot
  // overflow, and then settles on 2^62 s with 999999999 ns. The lower end is -2^62 s with 0 ns.
  const Time last = Time::FromUnix(std::numeric_limits<int64_t>::max(), 999'999'999);
  const Time first = Time::FromUnix(std::numeric_limits<int64_t>::min());
  EXPECT_LT(first, Time());
  EXPECT_GT(last, Time::FromCivil({9999, 12, 31, 23, 59, 59, 999'999'999}));
  // At an end, a shift outward gives back that same end, nanoseconds included, so repeated shifts
  // stay put.
  EXPECT_EQ(last.Add(chronos::kHour), last);
  EXPECT_EQ(last.Minus(chronos::Duration::min()), last);
  EXPECT_EQ(first.Minus(chronos::kHour), first);
  EXPECT_EQ(first.Add(chronos::Duration::min()), first);
  EXPECT_EQ(
      Time::FromUnix(std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::max()),
      last);
  // The ends are 2^63 s apart, one more than int64_t can hold even in seconds, so the difference
  // has to be taken in 128 bits before it is saturated.
  EXPECT_EQ(last.Sub(first), chronos::Duration::max());
  EXPECT_EQ(first.Sub(last), chronos::Duration::min());
  // Their fields and texts are computed without overflow (the sanitizer build checks).
  EXPECT_FALSE(last.FormatRFC3339().empty());
  EXPECT_FALSE(first.In(-3600).String().empty());
  EXPECT_LT(first.UnixSeconds(), 0);
}

TEST(TimeTest, UnixNanosSaturate) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  EXPECT_EQ(Time::FromUnix(1, 5).UnixNanos(), 1'000'000'005);
  EXPECT_EQ(Time::FromUnixNanos(kMax).UnixNanos(), kMax);
  // The most negative count is stored as second -9223372037 with 145224192 ns, and still converts
  // back exactly.
  EXPECT_EQ(Time::FromUnixNanos(kMin).UnixNanos(), kMin);
  // The Time itself holds this instant one nanosecond further on; only the conversion to a count
  // stops at the limit.
  EXPECT_EQ(Time::FromUnixNanos(kMax).Add(chronos::Duration(1)).UnixNanos(), kMax);
  EXPECT_EQ(Time::FromCivil({9999, 12, 31, 0, 0, 0, 0}).UnixNanos(), kMax);
  EXPECT_EQ(Time().UnixNanos(), kMin);
}

TEST(TimeTest, HoursSaturateAtTheDurationRange) {
  using chronos::Duration;
  using chronos::Hours;
  EXPECT_EQ(Hours(0), Duration(0));
  EXPECT_EQ(Hours(-1), -chronos::kHour);
  // This is 9223369200000000000 ns, the last whole hour that fits; one more hour passes the
  // maximum of 9223372036854775807.
  EXPECT_EQ(Hours(2'562'047), Duration(2'562'047 * 3'600'000'000'000));
  EXPECT_EQ(Hours(-2'562'047), Duration(-2'562'047 * 3'600'000'000'000));
  EXPECT_EQ(Hours(2'562'048), Duration::max());
  EXPECT_EQ(Hours(-2'562'048), Duration::min());
  EXPECT_EQ(Hours(std::numeric_limits<int64_t>::max()), Duration::max());
  // The lower bound is tested by negating the limit, not the argument, because the minimum has no
  // positive counterpart.
  EXPECT_EQ(Hours(std::numeric_limits<int64_t>::min()), Duration::min());
}

TEST(TimeTest, ParseRFC3339AcceptsOffsetsAndRejectsGarbage) {
  auto parsed = Time::ParseRFC3339("2024-03-01T10:00:00.25+02:00");
  ASSERT_TRUE(parsed.has_value());
  // The fraction digits are read as 25 and scaled by ten seven times to 250000000 ns; writing
  // trims the zeros again.
  EXPECT_EQ(parsed->UTC().FormatRFC3339Nano(), "2024-03-01T08:00:00.25Z");
  // The rows cover lower-case letters, a comma before the fraction, a tenth digit that is dropped
  // and not rounded, a fraction of zeros that disappears, and an offset whose sign must survive an
  // hour of 00.
  const struct {
    const char* text;
    const char* nano;  // the parsed time as FormatRFC3339Nano writes it
  } good[] = {
      {"2024-03-01t10:00:00,5z", "2024-03-01T10:00:00.5Z"},
      {"2024-03-01T10:00:00.1234567899-00:30", "2024-03-01T10:00:00.123456789-00:30"},
      {"2024-03-01T10:00:00.000000000+23:59", "2024-03-01T10:00:00+23:59"},
      {"0000-02-29T00:00:00Z", "0000-02-29T00:00:00Z"},
      {"9999-12-31T23:59:59.999999999Z", "9999-12-31T23:59:59.999999999Z"},
  };
  for (const auto& c : good) {
    auto t = Time::ParseRFC3339(c.text);
    ASSERT_TRUE(t) << t.error().Message();
    EXPECT_EQ(t->FormatRFC3339Nano(), c.nano);
  }
  // Fields are checked before the fraction and the zone are read.
  const struct {
    // The row with month 13 and an empty fraction breaks two rules and pins down which is
    // reported. The form without a zone is 19 characters, one short of the minimum, so it fails on
    // form and not on the zone.
    const char* text;
    const char* why;
  } bad[] = {
      {"", "not in RFC 3339 form"},
      {"2024-03-01", "not in RFC 3339 form"},
      {"2024-03-01T10:00:00", "not in RFC 3339 form"},
      {"2024-03-01 10:00:00Z", "not in RFC 3339 form"},
      {"+024-03-01T10:00:00Z", "not in RFC 3339 form"},
      {"-024-03-01T10:00:00Z", "not in RFC 3339 form"},
      {"2024-03-0aT10:00:00Z", "not in RFC 3339 form"},
      {"2024-03-01t10:00:0:Z", "not in RFC 3339 form"},
      {"2024-02-30T00:00:00Z", "day out of range"},
      {"2023-02-29T00:00:00Z", "day out of range"},
      {"2024-03-00T00:00:00Z", "day out of range"},
      {"2024-00-01T00:00:00Z", "month out of range"},
      {"2024-13-01T00:00:00.Z", "month out of range"},
      {"2024-03-01T24:00:00Z", "hour out of range"},
      {"2024-03-01T10:60:00Z", "minute out of range"},
      {"2024-03-01T10:00:60Z", "second out of range"},
      {"2024-03-01T10:00:00.Z", "missing fraction digits"},
      {"2024-03-01T10:00:00+0200", "bad time zone"},
      {"2024-03-01T10:00:00Zjunk", "bad time zone"},
      {"2024-03-01T10:00:00+02:0x", "bad time zone"},
      {"2024-03-01T10:00:00+24:00", "time zone offset out of range"},
      {"2024-03-01T10:00:00-02:60", "time zone offset out of range"},
  };
  for (const auto& c : bad) {
    auto t = Time::ParseRFC3339(c.text);
    ASSERT_FALSE(t) << c.text;
    // The message quotes the entire input, not just the part that failed, followed by the reason.
    EXPECT_EQ(t.error().Message(), "parsing time \"" + std::string(c.text) + "\": " + c.why);
  }
  EXPECT_EQ(Time::ParseRFC3339("2024-02-29T23:59:59Z"),
            Time::ParseRFC3339("2024-02-29T23:59:59+00:00"));
  EXPECT_EQ(Time::ParseRFC3339("0000-03-01T00:00:00Z")->UnixSeconds(),
            Time::ParseRFC3339("0000-03-01T00:00:00.0Z")->UnixSeconds());
}

}  // namespace
