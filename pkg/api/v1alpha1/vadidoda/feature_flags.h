// Feature flags: annotations on a VadiDoda whose key is the feature prefix and the flag
// name. Values are read exactly as stored; anything unreadable falls back to the flag's
// default without a word, so a bad annotation never stops the operator.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "pkg/api/v1alpha1/vadidoda/vadidoda_types.h"

namespace vadidoda {

// "feature." + the operator's domain + "/".
inline constexpr std::string_view kFeaturePrefix = "feature." CERT_OPERATOR_DOMAIN "/";

// The full annotation keys of the flags.
extern const std::string kAnnotationFeatureLumiAgentMaxUnavailable;
extern const std::string kAnnotationFeatureEnableWebhookReinvocationPolicy;
extern const std::string kAnnotationFeatureInjectionFailurePolicy;
extern const std::string kAnnotationFeatureLumiAgentPrivileged;

// The pods of the LumiAgent DaemonSet that may be unavailable during an update; default 1.
int64_t FeatureLumiAgentMaxUnavailable(const VadiDoda& dd);
// Whether the webhook asks to be called again after other webhooks changed a pod.
bool FeatureEnableWebhookReinvocationPolicy(const VadiDoda& dd);
// The annotation key of the reinvocation flag (not its value).
std::string GetFeatureEnableWebhookReinvocationPolicy(const VadiDoda& dd);
// "fail" when injection failures are to block the pod, otherwise "silent".
std::string FeatureInjectionFailurePolicy(const VadiDoda& dd);
// Whether the LumiAgent runs privileged.
bool FeatureLumiAgentPrivileged(const VadiDoda& dd);

// The annotation under `key`; empty when it is missing. The view points into the
// resource's annotations and is valid while they stay unchanged.
std::string_view getFeatureFlagRaw(const VadiDoda& dd, const std::string& key);
// The annotation under `key` as a signed decimal number, or `def` when it is missing or
// not such a number.
int64_t getFeatureFlagInt(const VadiDoda& dd, const std::string& key, int64_t def);

}  // namespace vadidoda
