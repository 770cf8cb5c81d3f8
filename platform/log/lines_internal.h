// The two line forms: one compact JSON object per entry, and the console line of the
// command-line programs. Both write their values through the one value encoder.
#pragma once

#include <span>
#include <string_view>

#include "platform/errors/errors.h"
#include "platform/log/line_internal.h"
#include "platform/log/logger.h"
#include "platform/stacks/stacks.h"
#include "platform/time/time.h"

namespace logging::internal {

struct Entry {
  Level level;
  chronos::Time time;
  std::string_view message;
  std::span<const Value> pairs;  // well-formed: text keys, even count
  const errors::Error* error = nullptr;
  const stacks::CallStack* stack = nullptr;
};

// What a logger adds to every entry: its dotted name and its fixed pairs, encoded once in
// the line's own form, without a leading separator.
struct LoggerContext {
  std::string_view name;
  std::string_view fixed;
};

// {"level":..,"ts":..,"logger":..,"msg":..,<fixed>,<pairs>,"error":..,"stacktrace":..}
void EncodeJsonLine(const Entry& entry, const LoggerContext& context, Buffers& b);

// Epoch seconds, LEVEL and the message, tab-separated, then the pairs as one spaced JSON
// object and the stack on lines of its own.
void EncodeConsoleLine(const Entry& entry, const LoggerContext& context, Buffers& b);

}  // namespace logging::internal
