// The "ts" text of JSON lines.
#pragma once

#include "platform/log/line_internal.h"
#include "platform/time/time.h"

namespace logging::internal {

// Appends the entry's local time as ISO 8601 with milliseconds and the closing quote.
void AppendLocalTimestamp(Line& line, const chronos::Time& time);

}  // namespace logging::internal
