// Cost of log entries into a discarding destination, and of the pretty writer's rewrite.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <new>
#include <thread>

#include "pkg/logd/internal.h"
#include "pkg/logd/pretty_log_writer.h"
#include "platform/log/core.h"

// The replaced operator new below is malloc-based; the inlined pairs are matched.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {

// Counts heap allocations, to show whether an entry allocates once warm.
std::atomic<uint64_t> g_allocations{0};

}  // namespace

void* operator new(size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }

namespace {

void ReportAllocations(benchmark::State& state, uint64_t before) {
  state.counters["allocs/op"] = benchmark::Counter(
      static_cast<double>(g_allocations.load() - before) / static_cast<double>(state.iterations()));
}

logging::Logger Production(std::shared_ptr<logging::ByteWriter> out,
                           logging::Level level = logging::Level::kInfo, bool sampling = false) {
  logging::Config config = logging::ProductionConfig(std::move(out), level);
  // Sampling would drop the repeated entry; the entry's own cost is measured without it.
  config.sampling = sampling;
  return logging::New(config);
}

const errors::Error kPlainError = errors::New("connection refused");

void EntryWithFivePairs(benchmark::State& state, const logging::Logger& logger) {
  uint64_t before = g_allocations.load();
  for (auto _ : state) {
    logger.Info("reconciled the resource", "name", "vadidoda-sample", "generation", 42, "ready",
                true, "ratio", 0.75, "error", kPlainError);
  }
  ReportAllocations(state, before);
}

void BM_InfoFivePairsJson(benchmark::State& state) {
  EntryWithFivePairs(state, Production(std::make_shared<logging::DiscardWriter>()));
}
BENCHMARK(BM_InfoFivePairsJson);

void BM_InfoFivePairsJsonPrettyWriter(benchmark::State& state) {
  EntryWithFivePairs(state, Production(std::make_shared<logd::prettyLogWriter>(
                                std::make_shared<logging::DiscardWriter>())));
}
BENCHMARK(BM_InfoFivePairsJsonPrettyWriter);

void BM_InfoFivePairsConsole(benchmark::State& state) {
  EntryWithFivePairs(
      state, logging::New(logging::DevelopmentConfig(std::make_shared<logging::DiscardWriter>())));
}
BENCHMARK(BM_InfoFivePairsConsole);

void BM_BelowLevel(benchmark::State& state) {
  logging::Logger logger =
      Production(std::make_shared<logging::DiscardWriter>(), logging::Level::kInfo);
  const logging::Logger debug = logger.V(1);
  for (auto _ : state) {
    debug.Info("reconciled the resource", "name", "vadidoda-sample", "generation", 42);
  }
}
BENCHMARK(BM_BelowLevel);

void BM_SampledOut(benchmark::State& state) {
  logging::Logger logger =
      Production(std::make_shared<logging::DiscardWriter>(), logging::Level::kInfo, true);
  for (int i = 0; i < 150; ++i) logger.Info("reconciled the resource");
  uint64_t before = g_allocations.load();
  // Within one second nearly every entry is dropped (1 in 100 is written).
  for (auto _ : state) {
    logger.Info("reconciled the resource", "name", "vadidoda-sample", "generation", 42, "ready",
                true, "ratio", 0.75, "error", kPlainError);
  }
  ReportAllocations(state, before);
}
BENCHMARK(BM_SampledOut);

// An error entry: the stack of the logging call is captured and resolved to names, files
// and lines for its "stacktrace".
void BM_ErrorEntryWithStack(benchmark::State& state) {
  logging::Logger logger = Production(std::make_shared<logging::DiscardWriter>());
  for (auto _ : state) {
    logger.Error(kPlainError, "failed to reconcile the resource", "name", "vadidoda-sample",
                 "generation", 42);
  }
}
BENCHMARK(BM_ErrorEntryWithStack);

long ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  long size = 0, resident = 0;
  statm >> size >> resident;
  return resident * sysconf(_SC_PAGESIZE);
}

// A thread pool that churns: each short-lived thread logs one error entry and ends. Shows
// what a thread's first resolved stack costs once the process has resolved one, and how
// much resident memory each ended thread leaves behind.
void BM_ThreadChurnErrorEntry(benchmark::State& state) {
  logging::Logger logger = Production(std::make_shared<logging::DiscardWriter>());
  std::atomic<int64_t> first_ns{0};
  auto log_once = [&] {
    auto start = std::chrono::steady_clock::now();
    logger.Error(kPlainError, "worker failed", "name", "vadidoda-sample");
    first_ns += std::chrono::duration_cast<std::chrono::nanoseconds>(
                    std::chrono::steady_clock::now() - start)
                    .count();
  };
  std::thread(log_once).join();
  first_ns = 0;
  const long before = ResidentBytes();
  for (auto _ : state) std::thread(log_once).join();
  const double threads = static_cast<double>(state.iterations());
  state.counters["first stack us"] = static_cast<double>(first_ns.load()) / threads / 1e3;
  state.counters["rss KB/thread"] =
      static_cast<double>(ResidentBytes() - before) / 1024.0 / threads;
}
BENCHMARK(BM_ThreadChurnErrorEntry)->Iterations(64);

// A typical error line of about 400 bytes with the error's detailed form.
const std::string kErrorLine =
    "{\"level\":\"error\",\"ts\":\"2024-01-02T03:04:05.678Z\",\"logger\":\"vadidoda-api\","
    "\"msg\":\"failed to parse endpoint\",\"url\":\"https://example.com:99999\","
    "\"error\":\"invalid port\",\"errorVerbose\":\"invalid port\\ncvclient::ParseEndpoint("
    "std::basic_string_view<char>)\\n\\t/src/pkg/cvclient/client.cpp:42\\nmain\\n\\t/src/"
    "cmd/x/main.cpp:10\",\"stacktrace\":\"vadidoda::Reconcile()\\n\\t/src/pkg/api/helpers."
    "cpp:77\\nmain\\n\\t/src/cmd/x/main.cpp:12\\n__libc_start_main\\n\\t../csu/libc-start.c:"
    "360\"}\n";

void BM_PrettyWriterRewrite(benchmark::State& state) {
  logd::prettyLogWriter writer(std::make_shared<logging::DiscardWriter>());
  uint64_t before = g_allocations.load();
  for (auto _ : state) benchmark::DoNotOptimize(writer.Write(kErrorLine));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kErrorLine.size()));
  state.counters["line bytes"] = static_cast<double>(kErrorLine.size());
  ReportAllocations(state, before);
}
BENCHMARK(BM_PrettyWriterRewrite);

// A line that passes but must be parsed in full (it holds \u escapes).
void BM_PrettyWriterParsedPassThrough(benchmark::State& state) {
  std::string line = kErrorLine;
  line.replace(line.find("errorVerbose"), 12, "errorDetails");
  line.replace(line.find("invalid port"), 12, "\\u003cport\\u003e");
  logd::prettyLogWriter writer(std::make_shared<logging::DiscardWriter>());
  for (auto _ : state) benchmark::DoNotOptimize(writer.Write(line));
}
BENCHMARK(BM_PrettyWriterParsedPassThrough);

}  // namespace
