// What the first entry of a fresh process costs: each iteration starts this program anew,
// which writes one entry through the shared logger and ends. The error run's entry carries
// a call stack, named in that process for the first time; the info run's does not. Their
// difference is what an operator's first logged error adds to a reconcile.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string_view>

#include "bench/main/benchmark_main.h"
#include "pkg/cvclient/client.h"
#include "pkg/logd/logger.h"

extern char** environ;

namespace {

constexpr std::string_view kEntryOption = "--first-entry=";

// The child: a reconcile that logs what it did, or the endpoint error it met.
[[gnu::noinline]] void Reconcile(const logging::Logger& log, std::string_view endpoint) {
  auto host = cvclient::ParseEndpoint(endpoint);
  if (host) {
    log.Info("reconciled the resource", "endpoint", endpoint);
  } else {
    log.Error(host.error(), "cannot reach the controller", "endpoint", endpoint);
  }
}

int Child(std::string_view entry) {
  if (entry != "info" && entry != "error") return 2;
  Reconcile(logd::Get(), entry == "info" ? "https://10.0.0.5:8443" : "ftp://10.0.0.5");
  return 0;
}

// Runs this program with `option`, kEntryOption and the entry's kind, once an iteration.
void FreshProcess(benchmark::State& state, const char* option) {
  char* argv[] = {const_cast<char*>("first_error_bench"), const_cast<char*>(option), nullptr};
  // The children's processor time too: on a loaded machine it varies less than the wall clock.
  struct rusage before {};
  getrusage(RUSAGE_CHILDREN, &before);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  for (auto _ : state) {
    pid_t pid = 0;
    if (posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv, environ) != 0) {
      state.SkipWithError("cannot start the child");
      break;
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("the child failed");
      break;
    }
  }
  posix_spawn_file_actions_destroy(&actions);
  struct rusage after {};
  getrusage(RUSAGE_CHILDREN, &after);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec * 1e-6; };
  const double cpu = seconds(after.ru_utime) + seconds(after.ru_stime) - seconds(before.ru_utime) -
                     seconds(before.ru_stime);
  state.counters["child_cpu_ms"] =
      benchmark::Counter(cpu * 1e3 / static_cast<double>(state.iterations()));
}

void BM_FirstInfoEntry(benchmark::State& state) { FreshProcess(state, "--first-entry=info"); }
BENCHMARK(BM_FirstInfoEntry)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FirstErrorEntry(benchmark::State& state) { FreshProcess(state, "--first-entry=error"); }
BENCHMARK(BM_FirstErrorEntry)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  // Started by the benchmark itself: write the one entry and end.
  if (argc == 2 && std::string_view(argv[1]).starts_with(kEntryOption)) {
    return Child(std::string_view(argv[1]).substr(kEntryOption.size()));
  }
  return bench::Main(argc, argv);
}
