/*
 * Checks that each flag reader turns a raw annotation value into the documented result or its
 * default. Most tests build a VadiDoda with one annotation through WithAnnotation, call a typed
 * reader, and compare; the readers share getFeatureFlagRaw, so the key handling checked for one
 * flag bears on the others. Tables cover the values at the edges of what is accepted, and the
 * remaining tests cover how keys are formed and kept apart. The objects are built afresh in each
 * test, so no order between tests is needed.
 */
#include "pkg/api/v1alpha1/vadidoda/feature_flags.h"

#include <gtest/gtest.h>

#include <string>

namespace vadidoda {
namespace {

// Joined here from the domain rather than taken from kFeaturePrefix, so that a mistake in the
// header's compile-time join shows as a mismatch.
const std::string kPrefix = "feature." + std::string(kOperatorDomain) + "/";

// Takes the bare flag name and adds the prefix itself; a caller that passes a full key would get
// the prefix twice and read only defaults.
VadiDoda WithAnnotation(const std::string& flag, const std::string& value) {
  VadiDoda dd;
  dd.ObjectMeta.Annotations = k8s::metav1::StringMap{{kPrefix + flag, value}};
  return dd;
}

void ExpectDefaults(const VadiDoda& dd) {
  EXPECT_EQ(dd.FeatureLumiAgentMaxUnavailable(), 1);
  EXPECT_FALSE(dd.FeatureEnableWebhookReinvocationPolicy());
  EXPECT_EQ(dd.FeatureInjectionFailurePolicy(), "silent");
  EXPECT_FALSE(dd.FeatureLumiAgentPrivileged());
}

TEST(FeatureFlags, DefaultsWithoutAnnotations) {
  ExpectDefaults(VadiDoda{});
  // The prefix is right but no flag has this name. The value "true" would switch on a boolean flag
  // if the lookup matched by prefix alone.
  ExpectDefaults(WithAnnotation("unrelated", "true"));
}

TEST(FeatureFlags, KeysCarryThePrefix) {
  EXPECT_EQ(std::string(kFeaturePrefix), kPrefix);
  EXPECT_EQ(VadiDoda{}.GetFeatureEnableWebhookReinvocationPolicy(),
            kPrefix + "enable-webhook-reinvocation-policy");
  // The key handed out is the one the flag is read from.
  VadiDoda dd;
  dd.ObjectMeta.Annotations =
      k8s::metav1::StringMap{{dd.GetFeatureEnableWebhookReinvocationPolicy(), "true"}};
  EXPECT_TRUE(dd.FeatureEnableWebhookReinvocationPolicy());
}

TEST(FeatureFlags, FlagUnderAnotherDomainIsIgnored) {
  // Another domain whatever the build's is.
  const std::string other = "feature.not-" + std::string(kOperatorDomain) + "/";
  VadiDoda dd;
  // Each value differs from its flag's default, so a reader that ignored the prefix or took the
  // bare name would be caught.
  dd.ObjectMeta.Annotations = k8s::metav1::StringMap{{other + "lumiagent-privileged", "true"},
                                                     {"lumiagent-privileged", "true"},
                                                     {other + "lumiagent-max-unavailable", "5"}};
  EXPECT_FALSE(dd.FeatureLumiAgentPrivileged());
  EXPECT_EQ(dd.FeatureLumiAgentMaxUnavailable(), 1);
}

TEST(FeatureFlags, MaxUnavailableValues) {
  struct Case {
    std::string value;
    int64_t want;
  };
  // No accepted value is 1, the default, so a wrongly refused number cannot pass. The two 64-bit
  // limits are read, and one step past either gives 1. The last case holds two bytes, a digit and
  // a NUL: a reader that stopped at the NUL would return 3.
  const Case cases[] = {
      {"3", 3},
      {"0", 0},
      {"-2", -2},
      {"+4", 4},
      {"007", 7},
      {"-007", -7},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      // Unreadable values fall back to the default.
      {"", 1},
      {"2.5", 1},
      {" 3", 1},
      {"3 ", 1},
      {"9223372036854775808", 1},
      {"-9223372036854775809", 1},
      {"99999999999999999999999", 1},
      {"+", 1},
      {"-", 1},
      {"+-3", 1},
      {"-+3", 1},
      {"++3", 1},
      {"1_000", 1},
      {"0x10", 1},
      {"1e3", 1},
      {"３", 1},  // full-width digit
      {std::string("3\0", 2), 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WithAnnotation("lumiagent-max-unavailable", c.value).FeatureLumiAgentMaxUnavailable(),
              c.want)
        << "value \"" << c.value << "\"";
  }
}

TEST(FeatureFlags, IntegerReadTakesTheGivenDefault) {
  VadiDoda dd = WithAnnotation("x", "bad");
  // An unreadable value and a missing key end in the same fallback, the caller's default and not
  // the 1 that the max-unavailable flag passes.
  EXPECT_EQ(dd.getFeatureFlagInt(kPrefix + "x", -5), -5);
  EXPECT_EQ(dd.getFeatureFlagInt(kPrefix + "missing", 42), 42);
  EXPECT_EQ(WithAnnotation("x", "12").getFeatureFlagInt(kPrefix + "x", -5), 12);
}

TEST(FeatureFlags, RawReadsValueAsStored) {
  VadiDoda dd = WithAnnotation("x", " Mixed Case ");
  EXPECT_EQ(dd.getFeatureFlagRaw(kPrefix + "x"), " Mixed Case ");
  // A missing key and a missing annotation map both read as empty text, so a caller cannot tell
  // them from an annotation stored with an empty value.
  EXPECT_EQ(dd.getFeatureFlagRaw(kPrefix + "y"), "");
  EXPECT_EQ(VadiDoda{}.getFeatureFlagRaw(kPrefix + "x"), "");
}

TEST(FeatureFlags, BooleanFlagsAreTrueOnlyForExactTrue) {
  struct Case {
    std::string value;
    bool want;
  };
  const Case cases[] = {
      {"true", true}, {"True", false},  {"TRUE", false},  {"1", false},
      {"yes", false}, {"true ", false}, {" true", false}, {"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WithAnnotation("enable-webhook-reinvocation-policy", c.value)
                  .FeatureEnableWebhookReinvocationPolicy(),
              c.want)
        << "reinvocation \"" << c.value << "\"";
    // Each boolean flag makes its own comparison with "true", so the table runs against both.
    EXPECT_EQ(WithAnnotation("lumiagent-privileged", c.value).FeatureLumiAgentPrivileged(), c.want)
        << "privileged \"" << c.value << "\"";
  }
}

TEST(FeatureFlags, InjectionFailurePolicy) {
  struct Case {
    std::string value;
    std::string want;
  };
  // Only the exact text "fail" selects failing; a misspelt, padded or unknown value falls to
  // "silent".
  const Case cases[] = {
      {"fail", "fail"},     {"Fail", "silent"},   {"FAIL", "silent"}, {"fail ", "silent"},
      {"ignore", "silent"}, {"silent", "silent"}, {"", "silent"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WithAnnotation("injection-failure-policy", c.value).FeatureInjectionFailurePolicy(),
              c.want)
        << "value \"" << c.value << "\"";
  }
}

TEST(FeatureFlags, EachFlagReadsItsOwnKey) {
  VadiDoda dd;
  // Two flags are set and two are not, so a reader wired to another flag's key gives a wrong
  // answer here.
  dd.ObjectMeta.Annotations = k8s::metav1::StringMap{
      {kPrefix + "lumiagent-max-unavailable", "4"},
      {kPrefix + "lumiagent-privileged", "true"},
  };
  EXPECT_EQ(dd.FeatureLumiAgentMaxUnavailable(), 4);
  EXPECT_TRUE(dd.FeatureLumiAgentPrivileged());
  EXPECT_FALSE(dd.FeatureEnableWebhookReinvocationPolicy());
  EXPECT_EQ(dd.FeatureInjectionFailurePolicy(), "silent");
}

}  // namespace
}  // namespace vadidoda
