// Feature-flag reads on a resource that carries 20 annotations, as a resource managed by
// kubectl and a few controllers does.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <functional>
#include <string>

#include "pkg/api/v1alpha1/vadidoda/feature_flags.h"

// GCC 12 at -O3 reports a false -Wrestrict overlap inside std::string copies when building the
// fixture below (a known compiler fault); the fixture is plain map filling.
#pragma GCC diagnostic ignored "-Wrestrict"

namespace {

using namespace vadidoda;

VadiDoda MakeResource(bool with_flags) {
  VadiDoda dd;
  k8s::metav1::StringMap& a = dd.ObjectMeta.Annotations.emplace();
  const std::string prefix(kFeaturePrefix);
  if (with_flags) {
    a[kAnnotationFeatureLumiAgentMaxUnavailable] = "3";
    a[kAnnotationFeatureEnableWebhookReinvocationPolicy] = "true";
    a[kAnnotationFeatureInjectionFailurePolicy] = "fail";
    a[kAnnotationFeatureLumiAgentPrivileged] = "true";
  }
  // Other flags share the prefix, so lookups compare long common runs.
  for (const char* name :
       {"flag-01", "flag-02", "flag-03", "flag-04", "flag-05", "flag-06", "flag-07", "flag-08"}) {
    a[prefix + name] = "false";
  }
  // What kubectl and the tools that deploy and sync a resource leave on it.
  a["kubectl.kubernetes.io/last-applied-configuration"] = std::string(600, 'x');
  a["tools.example.com/release"] = "lumiagent";
  a["tools.example.com/release-namespace"] = "lumiagent";
  a["sync.example.com/wave"] = "1";
  a["sync.example.com/source"] = "lumiagent/prod";
  a["owner"] = "platform-team";
  a["contact"] = "platform@example.com";
  a["cost-center"] = "1234";
  while (a.size() < 20) {
    // Formatted into a buffer: GCC 12 at -O3 warns falsely on string concatenation here.
    char name[32];
    std::snprintf(name, sizeof name, "filler-%zu", a.size());
    a[name] = "x";
  }
  return dd;
}

template <typename F>
void Run(benchmark::State& state, F read) {
  const VadiDoda dd = MakeResource(state.range(0) != 0);
  if (dd.ObjectMeta.Annotations->size() != 20) state.SkipWithError("expected 20 annotations");
  for (auto _ : state) {
    benchmark::DoNotOptimize(std::invoke(read, dd));
  }
}

void BM_MaxUnavailable(benchmark::State& s) { Run(s, &VadiDoda::FeatureLumiAgentMaxUnavailable); }
void BM_ReinvocationPolicy(benchmark::State& s) {
  Run(s, &VadiDoda::FeatureEnableWebhookReinvocationPolicy);
}
void BM_InjectionFailurePolicy(benchmark::State& s) {
  Run(s, &VadiDoda::FeatureInjectionFailurePolicy);
}
void BM_Privileged(benchmark::State& s) { Run(s, &VadiDoda::FeatureLumiAgentPrivileged); }

// Argument: 1 when the flags are set among the 20, 0 when they are absent.
BENCHMARK(BM_MaxUnavailable)->ArgName("set")->Arg(1)->Arg(0);
BENCHMARK(BM_ReinvocationPolicy)->ArgName("set")->Arg(1)->Arg(0);
BENCHMARK(BM_InjectionFailurePolicy)->ArgName("set")->Arg(1)->Arg(0);
BENCHMARK(BM_Privileged)->ArgName("set")->Arg(1)->Arg(0);

}  // namespace
