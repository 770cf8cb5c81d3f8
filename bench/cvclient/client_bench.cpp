// ParseEndpoint on the common endpoint shape, and the cost of an error return whose
// detailed form is never rendered, which takes its stack.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <new>

#include "pkg/cvclient/client.h"

// Counts heap allocations, to show what an iteration allocates. The replaced operators
// pair malloc with free, which the compiler cannot see through.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
namespace {
// Plain: the benchmarks run on one thread, and an atomic would weigh on what is timed.
long allocations = 0;
}  // namespace

void* operator new(std::size_t size) {
  ++allocations;
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

void ReportAllocations(benchmark::State& state, long before) {
  state.counters["allocs_per_iter"] =
      static_cast<double>(allocations - before) / static_cast<double>(state.iterations());
}

void RunParseEndpoint(benchmark::State& state, std::string_view endpoint) {
  long before = allocations;
  for (auto _ : state) {
    benchmark::DoNotOptimize(endpoint);
    auto host = cvclient::ParseEndpoint(endpoint);
    benchmark::DoNotOptimize(host);
  }
  ReportAllocations(state, before);
}

void BM_ParseEndpoint(benchmark::State& state) {
  RunParseEndpoint(state, "https://10.0.0.5:8443/ctl?x=1");
}
BENCHMARK(BM_ParseEndpoint);

// An error return, its detailed form not rendered.
void BM_ParseEndpointError(benchmark::State& state) { RunParseEndpoint(state, "ftp://10.0.0.5"); }
BENCHMARK(BM_ParseEndpointError);

void BM_NewWithStack(benchmark::State& state) {
  for (auto _ : state) {
    errors::Error err = errors::NewWithStack("failed to parse URL");
    benchmark::DoNotOptimize(err);
  }
}
BENCHMARK(BM_NewWithStack);

}  // namespace
