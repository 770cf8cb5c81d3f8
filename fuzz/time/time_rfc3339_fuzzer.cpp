// RFC 3339 times both ways, held to the C library's calendar (timegm, gmtime_r) and to a
// grammar written as a regular expression.
// - Text: the parser accepts exactly what the grammar and the field ranges allow, and gives
//   the instant, fraction and offset that timegm gives for the fields. A refusal says which
//   text it refuses. Whatever parses prints, with its fraction and offset, as a text that
//   parses to the same instant and offset, and that print is a fixed point.
// - Instants: one built from the input's first bytes (years 1 to 9998, any nanosecond, an
//   offset of whole minutes) has the fields gmtime_r gives, prints every form as snprintf
//   writes it, and parses back unchanged.
#include <time.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <regex>
#include <string>
#include <string_view>

#include "platform/time/time.h"

namespace {

using chronos::Time;

void Check(bool ok) {
  if (!ok) std::abort();
}

struct Reference {
  int64_t unix_seconds;
  int32_t nanosecond;
  int32_t offset;
};

// The grammar's fields, or nothing for a text it refuses. Long texts are left out: the
// standard library's matcher recurses once per character.
std::optional<Reference> ParseReference(std::string_view text) {
  static const std::regex kDateTime(
      R"(([0-9]{4})-([0-9]{2})-([0-9]{2})[Tt]([0-9]{2}):([0-9]{2}):([0-9]{2}))"
      R"((?:[.,]([0-9]+))?(?:[Zz]|([+-])([0-9]{2}):([0-9]{2})))");
  std::match_results<std::string_view::const_iterator> m;
  if (!std::regex_match(text.begin(), text.end(), m, kDateTime)) return std::nullopt;
  auto field = [&](int i) { return std::atoi(m[i].str().c_str()); };
  struct tm tm {};
  tm.tm_year = field(1) - 1900;
  tm.tm_mon = field(2) - 1;
  tm.tm_mday = field(3);
  tm.tm_hour = field(4);
  tm.tm_min = field(5);
  tm.tm_sec = field(6);
  if (tm.tm_hour > 23 || tm.tm_min > 59 || tm.tm_sec > 59) return std::nullopt;
  const time_t seconds = timegm(&tm);
  // timegm moves fields that name no day, such as February 30th, into range.
  if (tm.tm_mon != field(2) - 1 || tm.tm_mday != field(3)) return std::nullopt;
  Reference r{seconds, 0, 0};
  if (m[7].matched) {
    std::string digits = m[7].str().substr(0, 9);
    digits.resize(9, '0');
    r.nanosecond = std::atoi(digits.c_str());
  }
  if (m[8].matched) {
    if (field(9) > 23 || field(10) > 59) return std::nullopt;
    r.offset = (field(9) * 3600 + field(10) * 60) * (m[8].str() == "-" ? -1 : 1);
    r.unix_seconds -= r.offset;
  }
  return r;
}

void CheckText(std::string_view text) {
  const auto parsed = Time::ParseRFC3339(text);
  if (text.size() <= 128) {
    const auto reference = ParseReference(text);
    Check(parsed.has_value() == reference.has_value());
    Check(!parsed || (parsed->UnixSeconds() == reference->unix_seconds &&
                      parsed->Nanosecond() == reference->nanosecond &&
                      parsed->OffsetSeconds() == reference->offset));
  }
  if (!parsed) {
    Check(parsed.error().Message().starts_with("parsing time \"" + std::string(text) + "\": "));
    return;
  }
  const std::string printed = parsed->FormatRFC3339Nano();
  const auto again = Time::ParseRFC3339(printed);
  Check(again && *again == *parsed && again->OffsetSeconds() == parsed->OffsetSeconds() &&
        again->FormatRFC3339Nano() == printed);
}

std::string Zone(int32_t offset, bool colon) {
  if (offset == 0) return "Z";
  char text[16];
  const int minutes = (offset < 0 ? -offset : offset) / 60;
  std::snprintf(text, sizeof text, colon ? "%c%02d:%02d" : "%c%02d%02d", offset < 0 ? '-' : '+',
                minutes / 60, minutes % 60);
  return text;
}

void CheckInstant(const uint8_t* data) {
  uint64_t raw_seconds;
  uint32_t raw_nanos;
  int16_t raw_minutes;
  std::memcpy(&raw_seconds, data, 8);
  std::memcpy(&raw_nanos, data + 8, 4);
  std::memcpy(&raw_minutes, data + 12, 2);
  // 0001-01-01 up to 9998-12-31 in UTC, so that any offset keeps a four-digit year.
  constexpr int64_t kFirst = -62135596800, kLast = 253370764800;
  const int64_t seconds = kFirst + static_cast<int64_t>(raw_seconds % (kLast - kFirst));
  const int32_t offset = raw_minutes % (24 * 60) * 60;
  const int32_t nanos = static_cast<int32_t>(raw_nanos % 1'000'000'000);
  const Time t = Time::FromUnix(seconds, nanos).In(offset);

  const time_t local = seconds + offset;
  struct tm tm {};
  Check(gmtime_r(&local, &tm) != nullptr);
  const chronos::Civil c = t.ToCivil();
  Check(c.year == tm.tm_year + 1900 && c.month == tm.tm_mon + 1 && c.day == tm.tm_mday &&
        c.hour == tm.tm_hour && c.minute == tm.tm_min && c.second == tm.tm_sec &&
        c.nanosecond == nanos);
  Check(Time::FromCivil(c, offset) == t);

  char date[32];
  std::snprintf(date, sizeof date, "%04d-%02d-%02dT%02d:%02d:%02d", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  char fraction[16];
  std::snprintf(fraction, sizeof fraction, ".%09d", nanos);
  std::string trimmed = fraction;
  trimmed.erase(trimmed.find_last_not_of('0') + 1);
  if (trimmed == ".") trimmed.clear();
  Check(t.FormatRFC3339() == date + Zone(offset, true));
  Check(t.FormatRFC3339Nano() == date + trimmed + Zone(offset, true));
  std::string millis;
  t.AppendISO8601Millis(millis);
  Check(millis == date + std::string(fraction, 4) + Zone(offset, false));
  date[10] = ' ';
  Check(t.String() ==
        date + std::string(fraction) + " " + (offset == 0 ? "+0000 UTC" : Zone(offset, false)));

  const auto nano = Time::ParseRFC3339(t.FormatRFC3339Nano());
  Check(nano && *nano == t && nano->OffsetSeconds() == offset);
  const auto whole = Time::ParseRFC3339(t.FormatRFC3339());
  Check(whole && *whole == t.TruncateToSecond() && whole->OffsetSeconds() == offset);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CheckText(std::string_view(reinterpret_cast<const char*>(data), size));
  if (size >= 14) CheckInstant(data);
  return 0;
}
