#include "platform/log/timestamp_internal.h"

#include <cstdint>
#include <cstring>
#include <string>

namespace logging::internal {

// "2024-01-02T08:34:05." and "+0530" of the current second are kept per thread: only the
// milliseconds change between most entries. The offset is part of the key, so a change of
// zone rules inside a second is seen by the next entry.
void AppendLocalTimestamp(Line& line, const chronos::Time& time) {
  struct Cache {
    int64_t second = INT64_MIN;
    int32_t offset = 0;
    char text[40];  // prefix, three digits of milliseconds, suffix and quote
    size_t size = 0;
  };
  thread_local Cache cache;
  chronos::Time local = time.Local();
  if (local.UnixSeconds() != cache.second || local.OffsetSeconds() != cache.offset) [[unlikely]] {
    std::string full;
    local.AppendISO8601Millis(full);
    if (full.size() < 24 || full.size() + 1 > sizeof cache.text || full[19] != '.') {
      line.Append(full);
      line.Append('"');
      return;
    }
    std::memcpy(cache.text, full.data(), full.size());
    cache.text[full.size()] = '"';
    cache.size = full.size() + 1;
    cache.second = local.UnixSeconds();
    cache.offset = local.OffsetSeconds();
  }
  int millis = local.Nanosecond() / 1'000'000;
  cache.text[20] = static_cast<char>('0' + millis / 100);
  cache.text[21] = static_cast<char>('0' + millis / 10 % 10);
  cache.text[22] = static_cast<char>('0' + millis % 10);
  line.Append(std::string_view(cache.text, cache.size));
}

}  // namespace logging::internal
