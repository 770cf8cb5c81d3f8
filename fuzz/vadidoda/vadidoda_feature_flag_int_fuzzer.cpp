// The integer flag reader on arbitrary annotation values, against a slow reference: the grammar
// (an optional sign, then one or more ASCII digits, nothing else) checked byte by byte, and the
// value and its range from strtoll. Anything else must give the default, whichever it is.
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "pkg/api/v1alpha1/vadidoda/feature_flags.h"

namespace {

std::optional<int64_t> Reference(const std::string& text) {
  size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  if (i == text.size()) return std::nullopt;
  for (size_t j = i; j < text.size(); ++j) {
    if (text[j] < '0' || text[j] > '9') return std::nullopt;
  }
  // The grammar holds, so strtoll reads the whole text; only the range is left to it.
  errno = 0;
  char* end = nullptr;
  long long value = std::strtoll(text.c_str(), &end, 10);
  if (errno == ERANGE || end != text.c_str() + text.size()) return std::nullopt;
  return static_cast<int64_t>(value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string value(reinterpret_cast<const char*>(data), size);
  const std::string& key = vadidoda::kAnnotationFeatureLumiAgentMaxUnavailable;
  vadidoda::VadiDoda dd;
  dd.ObjectMeta.Annotations = k8s::metav1::StringMap{{key, value}};
  const std::optional<int64_t> want = Reference(value);
  // Two defaults, so that a number equal to one of them cannot hide a fallback.
  for (int64_t def : {int64_t{1}, INT64_MIN}) {
    if (dd.getFeatureFlagInt(key, def) != want.value_or(def)) std::abort();
  }
  if (dd.FeatureLumiAgentMaxUnavailable() != want.value_or(1)) std::abort();
  return 0;
}
