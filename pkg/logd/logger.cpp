#include "pkg/logd/logger.h"

#include <array>
#include <cctype>
#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "pkg/logd/internal.h"
#include "pkg/logd/pretty_log_writer.h"
#include "platform/log/core.h"

namespace logd {
namespace internal {
namespace {

struct LevelName {
  std::string_view lower;
  std::string_view upper;
  logging::Level level;
};

constexpr std::array<LevelName, 7> kLevelNames{{
    {"debug", "DEBUG", logging::Level::kDebug},
    {"info", "INFO", logging::Level::kInfo},
    {"warn", "WARN", logging::Level::kWarn},
    {"error", "ERROR", logging::Level::kError},
    {"dpanic", "DPANIC", logging::Level::kDPanic},
    {"panic", "PANIC", logging::Level::kPanic},
    {"fatal", "FATAL", logging::Level::kFatal},
}};

bool MatchLevel(std::string_view text, logging::Level& level) {
  if (text.empty()) {
    level = logging::Level::kInfo;
    return true;
  }
  for (const LevelName& name : kLevelNames) {
    if (text == name.lower || text == name.upper) {
      level = name.level;
      return true;
    }
  }
  return false;
}

}  // namespace

logging::Level levelFromText(std::string_view text) {
  logging::Level level = logging::Level::kInfo;
  if (MatchLevel(text, level)) return level;
  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (MatchLevel(lower, level)) return level;
  // A word that names no level is no reason to stop the program.
  return logging::Level::kInfo;
}

logging::Level readLogLevelFromEnv() {
  const char* env = std::getenv("LOG_LEVEL");
  return levelFromText(env ? env : "");
}

logging::Logger createLogger(std::shared_ptr<logging::ByteWriter> out, logging::Level level) {
  return logging::New(logging::ProductionConfig(std::move(out), level, logging::Encoding::kJson));
}

}  // namespace internal

logging::Logger Get() {
  static std::once_flag once;
  static logging::Logger* logger = nullptr;
  std::call_once(once, [] {
    logging::Level level = internal::readLogLevelFromEnv();
    // Never destroyed: the logger lives until the process ends, also for threads still
    // logging while static objects are torn down.
    logger = new logging::Logger(internal::createLogger(NewPrettyLogWriter(), level));
  });
  return *logger;
}

}  // namespace logd
