#include "pkg/api/v1alpha1/vadidoda/feature_flags.h"

#include <charconv>
#include <system_error>

namespace vadidoda {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A decimal number with an optional sign, in the signed 64-bit range, nothing around it.
bool ParseInt64(std::string_view text, int64_t& out) {
  // from_chars takes a "-" but no "+", so a "+" is dropped here; either sign must be
  // followed by a digit ("+-3" is no number).
  std::string_view digits = text;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  if (digits.empty() || !IsDigit(digits.front())) return false;
  if (text.front() == '+') text = digits;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, out);
  return ec == std::errc() && ptr == end;
}

}  // namespace

// Kept as strings, built once: the annotation map looks keys up by std::string, and a
// flag read should not build its key each time.
const std::string kAnnotationFeatureLumiAgentMaxUnavailable =
    std::string(kFeaturePrefix) + "lumiagent-max-unavailable";
const std::string kAnnotationFeatureEnableWebhookReinvocationPolicy =
    std::string(kFeaturePrefix) + "enable-webhook-reinvocation-policy";
const std::string kAnnotationFeatureInjectionFailurePolicy =
    std::string(kFeaturePrefix) + "injection-failure-policy";
const std::string kAnnotationFeatureLumiAgentPrivileged =
    std::string(kFeaturePrefix) + "lumiagent-privileged";

std::string_view VadiDoda::getFeatureFlagRaw(const std::string& key) const {
  const auto& annotations = ObjectMeta.Annotations;
  if (!annotations) return {};
  auto it = annotations->find(key);
  if (it == annotations->end()) return {};
  return it->second;
}

int64_t VadiDoda::getFeatureFlagInt(const std::string& key, int64_t def) const {
  std::string_view raw = getFeatureFlagRaw(key);
  if (raw.empty()) return def;
  int64_t value = 0;
  return ParseInt64(raw, value) ? value : def;
}

int64_t VadiDoda::FeatureLumiAgentMaxUnavailable() const {
  return getFeatureFlagInt(kAnnotationFeatureLumiAgentMaxUnavailable, 1);
}

bool VadiDoda::FeatureEnableWebhookReinvocationPolicy() const {
  return getFeatureFlagRaw(kAnnotationFeatureEnableWebhookReinvocationPolicy) == "true";
}

std::string VadiDoda::GetFeatureEnableWebhookReinvocationPolicy() const {
  return kAnnotationFeatureEnableWebhookReinvocationPolicy;
}

std::string VadiDoda::FeatureInjectionFailurePolicy() const {
  return getFeatureFlagRaw(kAnnotationFeatureInjectionFailurePolicy) == "fail" ? "fail" : "silent";
}

bool VadiDoda::FeatureLumiAgentPrivileged() const {
  return getFeatureFlagRaw(kAnnotationFeatureLumiAgentPrivileged) == "true";
}

}  // namespace vadidoda
