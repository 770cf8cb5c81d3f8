// The logging core behind the structured logger handle: level threshold, sampling, stack
// traces of the logging call, a JSON and a console line encoder, and the builder that puts
// them together in the two configurations the programs use.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "platform/log/logger.h"
#include "platform/log/writer.h"
#include "platform/time/time.h"

namespace logging {

enum class Encoding {
  kJson,     // one compact JSON object per line
  kConsole,  // epoch seconds, LEVEL, message and the pairs as one spaced JSON object
};

// Gives the time of each entry; sampling windows are measured with it too.
using Clock = std::function<chronos::Time()>;

struct Config {
  std::shared_ptr<ByteWriter> out;
  Encoding encoding = Encoding::kJson;
  // Entries below this level are dropped before anything else; fixed for the logger's life.
  Level level = Level::kInfo;
  // Per level and message: the first 100 entries in a second, then every 100th.
  bool sampling = true;
  // Entries at this level and above carry the stack of the logging call.
  Level stack_level = Level::kError;
  // Empty: the wall clock.
  Clock clock;
  // Optional, beside `clock`: a cheaper clock that never runs ahead of it and lags it by less
  // than `coarse_lag`. Sampling looks at it first and reads `clock` only for the entries it
  // keeps and near the end of a window, so windows still run on each entry's own time. The
  // wall clock's coarse form serves when `clock` is empty.
  Clock coarse_clock;
  chronos::Duration coarse_lag{0};
};

// Fixed level, sampling, stack traces from error, no caller.
Config ProductionConfig(std::shared_ptr<ByteWriter> out, Level level,
                        Encoding encoding = Encoding::kJson);
// Every level from debug, no sampling, stack traces from warn.
Config DevelopmentConfig(std::shared_ptr<ByteWriter> out, Encoding encoding = Encoding::kConsole);

// Building a logger cannot fail and writes nothing.
Logger New(Config config);

// The console logger of the command-line programs, on standard output.
Logger NewDevelopmentConsoleLogger();

namespace internal {
// 32-bit FNV-1a, which picks a message's sampling counter.
inline uint32_t Fnv1a32(std::string_view text) {
  uint32_t hash = 2166136261u;
  for (unsigned char c : text) {
    hash ^= c;
    hash *= 16777619u;
  }
  return hash;
}
}  // namespace internal

}  // namespace logging
