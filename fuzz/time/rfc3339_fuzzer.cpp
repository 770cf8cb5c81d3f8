// RFC 3339 times both ways.
// - Text: whatever parses prints, with its fraction and offset, as a text that parses to the
//   same instant and offset, and that print is a fixed point. The short path for the form
//   servers write ("2006-01-02T15:04:05Z") gives what the general one gives for "+00:00".
//   A refusal says which text it refuses.
// - Instants: one built from the input's first bytes (years 1 to 9998, any nanosecond, an
//   offset of whole minutes) prints and parses back unchanged, in every RFC 3339 form.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/time/time.h"

namespace {

using chronos::Time;

void Check(bool ok) {
  if (!ok) std::abort();
}

bool Same(const std::expected<Time, errors::Error>& a,
          const std::expected<Time, errors::Error>& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a || (*a == *b && a->OffsetSeconds() == b->OffsetSeconds());
}

void CheckText(std::string_view text) {
  const auto parsed = Time::ParseRFC3339(text);
  if (!parsed) {
    Check(parsed.error().Message().starts_with("parsing time \"" + std::string(text) + "\": "));
  } else {
    const std::string printed = parsed->FormatRFC3339Nano();
    const auto again = Time::ParseRFC3339(printed);
    Check(Same(again, parsed) && again->FormatRFC3339Nano() == printed);
  }
  if (text.size() == 20 && text[19] == 'Z') {
    const std::string general = std::string(text.substr(0, 19)) + "+00:00";
    Check(Same(Time::ParseRFC3339(general), parsed));
  }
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
  const Time t = Time::FromUnix(seconds, raw_nanos % 1'000'000'000).In(offset);

  const auto nano = Time::ParseRFC3339(t.FormatRFC3339Nano());
  Check(nano && *nano == t && nano->OffsetSeconds() == offset);
  const auto whole = Time::ParseRFC3339(t.FormatRFC3339());
  Check(whole && *whole == t.TruncateToSecond() && whole->OffsetSeconds() == offset);
  char utc[20];
  Check(t.FormatRFC3339UTCSeconds(utc));
  const auto short_form = Time::ParseRFC3339(std::string_view(utc, sizeof utc));
  Check(short_form && *short_form == t.TruncateToSecond() && short_form->OffsetSeconds() == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CheckText(std::string_view(reinterpret_cast<const char*>(data), size));
  if (size >= 14) CheckInstant(data);
  return 0;
}
