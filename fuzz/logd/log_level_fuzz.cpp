// Any text as "LOG_LEVEL": the level is the one whose word the text spells in any mix of
// letter case, and info for every other text, the empty one included. The reference folds
// ASCII case itself and takes the words from the logging core's own table.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "pkg/logd/internal.h"

namespace {

bool EqualFoldingCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  logging::Level want = logging::Level::kInfo;
  for (int n = -1; n <= 5; ++n) {
    const auto level = static_cast<logging::Level>(n);
    if (EqualFoldingCase(text, logging::LevelWord(level))) want = level;
  }
  const logging::Level got = logd::internal::levelFromText(text);
  if (got != want) std::abort();

  // The environment carries no NUL; any other text reads the same from there.
  if (text.find('\0') == std::string_view::npos) {
    if (setenv("LOG_LEVEL", std::string(text).c_str(), 1) != 0) std::abort();
    if (logd::internal::readLogLevelFromEnv() != got) std::abort();
  }
  return 0;
}
