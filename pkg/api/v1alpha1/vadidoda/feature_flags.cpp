#include "pkg/api/v1alpha1/vadidoda/feature_flags.h"

#include "platform/strings/strings.h"

namespace vadidoda {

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
  // A decimal number with an optional sign, in the signed 64-bit range, nothing around it.
  auto value = strings::ParseInt(raw);
  return value ? *value : def;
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
