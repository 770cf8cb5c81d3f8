#include "pkg/logd/logger.h"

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

logging::Level levelFromText(std::string_view text) {
  if (text.empty()) return logging::Level::kInfo;
  if (auto level = logging::LevelFromWord(text)) return *level;
  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (auto level = logging::LevelFromWord(lower)) return *level;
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
  // call_once is the C library's pthread_once, which a fork child whose parent was inside the
  // creation runs anew, so the guard is never found taken for good.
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
