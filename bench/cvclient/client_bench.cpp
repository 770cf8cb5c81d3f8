// ParseEndpoint on the common endpoint shape, and the cost of an error return whose
// detailed form is never rendered.
#include <benchmark/benchmark.h>

#include "pkg/cvclient/client.h"

namespace {

void BM_ParseEndpoint(benchmark::State& state) {
  std::string_view endpoint = "https://10.0.0.5:8443/ctl?x=1";
  for (auto _ : state) {
    benchmark::DoNotOptimize(endpoint);
    auto host = cvclient::ParseEndpoint(endpoint);
    benchmark::DoNotOptimize(host);
  }
}
BENCHMARK(BM_ParseEndpoint);

void BM_ParseEndpointError(benchmark::State& state) {
  std::string_view endpoint = "ftp://10.0.0.5";
  for (auto _ : state) {
    benchmark::DoNotOptimize(endpoint);
    auto host = cvclient::ParseEndpoint(endpoint);
    benchmark::DoNotOptimize(host);
  }
}
BENCHMARK(BM_ParseEndpointError);

void BM_NewWithStack(benchmark::State& state) {
  for (auto _ : state) {
    errors::Error err = errors::NewWithStack("failed to parse URL");
    benchmark::DoNotOptimize(err);
  }
}
BENCHMARK(BM_NewWithStack);

void BM_CaptureCallStack(benchmark::State& state) {
  for (auto _ : state) {
    errors::CallStack stack = errors::CallStack::Capture();
    benchmark::DoNotOptimize(stack);
  }
  state.counters["frames"] = static_cast<double>(errors::CallStack::Capture().Frames().size());
}
BENCHMARK(BM_CaptureCallStack);

}  // namespace

BENCHMARK_MAIN();
