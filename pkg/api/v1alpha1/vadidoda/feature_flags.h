// Feature flags: annotations on a VadiDoda whose key is the feature prefix and the flag
// name. The flag reads are members of VadiDoda; this header holds the keys.
#pragma once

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

}  // namespace vadidoda
