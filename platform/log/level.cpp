/*
 * Maps levels to their words and back through one table, whose order must follow the enum because
 * both directions compute with the same offset of one.
 */
#include <string>

#include "platform/log/logger.h"

namespace logging {
namespace {

struct LevelWords {
  std::string_view lower;
  std::string_view upper;
};

// Indexed by level + 1, debug (-1) first.
constexpr LevelWords kLevelWords[] = {
    {"debug", "DEBUG"},   {"info", "INFO"},   {"warn", "WARN"},   {"error", "ERROR"},
    {"dpanic", "DPANIC"}, {"panic", "PANIC"}, {"fatal", "FATAL"},
};

const LevelWords& WordsOf(Level level) {
  // Warn (1) gives index 2; a level of -2 gives -1, which the signed lower bound check catches.
  const int index = static_cast<int>(level) + 1;
  // Out-of-range values read as info, the level a handle starts at.
  return index >= 0 && index < static_cast<int>(std::size(kLevelWords)) ? kLevelWords[index]
                                                                        : kLevelWords[1];
}

}  // namespace

std::string_view LevelWord(Level level) { return WordsOf(level).lower; }

std::string_view LevelWordUpper(Level level) { return WordsOf(level).upper; }

std::expected<Level, errors::Error> LevelFromWord(std::string_view text) {
  for (size_t i = 0; i < std::size(kLevelWords); ++i) {
    // Mixed case such as "Info" matches neither word and ends in the error.
    if (text == kLevelWords[i].lower || text == kLevelWords[i].upper) {
      // Undoes the offset: "dpanic" is found at i = 4 and gives 3, kDPanic.
      return static_cast<Level>(static_cast<int>(i) - 1);
    }
  }
  return std::unexpected(errors::New("unknown level \"" + std::string(text) + "\""));
}

}  // namespace logging
