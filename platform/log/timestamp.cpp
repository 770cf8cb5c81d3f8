#include "platform/log/timestamp_internal.h"

#include <cstdint>
#include <limits>
#include <string>

namespace logging::internal {

// The text of the current second is kept per thread, as only the milliseconds change between
// most entries; it also spares each entry a look at the zone data for its offset, which
// holds for a whole second.
void AppendLocalTimestamp(Line& line, const chronos::Time& time) {
  struct Cache {
    int64_t second = std::numeric_limits<int64_t>::min();
    std::string text;   // the time with its closing quote
    size_t millis = 0;  // where the milliseconds stand
  };
  thread_local Cache cache;
  if (time.UnixSeconds() != cache.second) [[unlikely]] {
    cache.text.clear();
    time.Local().AppendISO8601Millis(cache.text);
    cache.millis = cache.text.find('.') + 1;
    cache.text += '"';
    cache.second = time.UnixSeconds();
  }
  const int millis = time.Nanosecond() / 1'000'000;
  char* digits = cache.text.data() + cache.millis;
  digits[0] = static_cast<char>('0' + millis / 100);
  digits[1] = static_cast<char>('0' + millis / 10 % 10);
  digits[2] = static_cast<char>('0' + millis % 10);
  line.Append(cache.text);
}

}  // namespace logging::internal
