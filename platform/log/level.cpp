#include "platform/log/logger.h"

namespace logging {

std::string_view LevelWord(Level level) {
  switch (level) {
    case Level::kDebug:
      return "debug";
    case Level::kInfo:
      return "info";
    case Level::kWarn:
      return "warn";
    case Level::kError:
      return "error";
    case Level::kDPanic:
      return "dpanic";
    case Level::kPanic:
      return "panic";
    case Level::kFatal:
      return "fatal";
  }
  return "info";
}

std::string_view LevelWordUpper(Level level) {
  switch (level) {
    case Level::kDebug:
      return "DEBUG";
    case Level::kInfo:
      return "INFO";
    case Level::kWarn:
      return "WARN";
    case Level::kError:
      return "ERROR";
    case Level::kDPanic:
      return "DPANIC";
    case Level::kPanic:
      return "PANIC";
    case Level::kFatal:
      return "FATAL";
  }
  return "INFO";
}

}  // namespace logging
