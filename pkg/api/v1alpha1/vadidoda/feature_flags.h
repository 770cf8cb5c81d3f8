// Feature flags: annotations on a VadiDoda whose key is the feature prefix and the flag
// name. The flag reads are members of VadiDoda; this header holds the keys.
#pragma once

#include <algorithm>
#include <array>
#include <string>
#include <string_view>

#include "pkg/api/v1alpha1/vadidoda/operator_domain.h"
#include "pkg/api/v1alpha1/vadidoda/vadidoda_types.h"

namespace vadidoda {

namespace internal {
inline constexpr std::string_view kFeatureWord = "feature.";
// The prefix's characters, joined when compiled.
inline constexpr auto kFeaturePrefixText = [] {
  std::array<char, kFeatureWord.size() + kOperatorDomain.size() + 1> text{};
  auto end = std::ranges::copy(kFeatureWord, text.begin()).out;
  end = std::ranges::copy(kOperatorDomain, end).out;
  *end = '/';
  return text;
}();
}  // namespace internal

// "feature." + the operator's domain + "/".
inline constexpr std::string_view kFeaturePrefix{internal::kFeaturePrefixText.data(),
                                                 internal::kFeaturePrefixText.size()};

// The full annotation keys of the flags.
extern const std::string kAnnotationFeatureLumiAgentMaxUnavailable;
extern const std::string kAnnotationFeatureEnableWebhookReinvocationPolicy;
extern const std::string kAnnotationFeatureInjectionFailurePolicy;
extern const std::string kAnnotationFeatureLumiAgentPrivileged;

}  // namespace vadidoda
