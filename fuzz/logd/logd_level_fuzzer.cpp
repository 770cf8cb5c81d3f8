// Any text as "LOG_LEVEL": the level is the one whose word the text spells in any mix of
// letter case, and info for every other text, the empty one included. The reference folds
// ASCII case itself and spells the words itself, so that a misspelt word in the logging core
// shows.
#include <cstdint>
#include <cstdlib>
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

// The words of the levels debug (-1) to fatal (5).
constexpr std::string_view kWords[] = {"debug",  "info",  "warn", "error",
                                       "dpanic", "panic", "fatal"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  logging::Level want = logging::Level::kInfo;
  for (int n = -1; n <= 5; ++n) {
    if (EqualFoldingCase(text, kWords[n + 1])) want = static_cast<logging::Level>(n);
  }
  // The reader of the text itself: the C library keeps every value ever given to setenv, so
  // going through the environment would grow the process for as long as the fuzzer runs. The
  // unit tests hold the environment read to this reader.
  if (logd::internal::levelFromText(text) != want) std::abort();
  return 0;
}
