// The main of every benchmark binary: Google Benchmark's own, except that the process exits 1
// when a benchmark reported an error (State::SkipWithError) or no benchmark matched, so that
// a benchmark's own check of its result fails a run, CI's among them.
#pragma once

namespace bench {

// Runs the benchmarks that the command line selects, as BENCHMARK_MAIN does; returns the
// process's exit status. A binary with a main of its own (one that re-executes itself, say)
// calls it; the others get a main that does no more (main.cpp).
int Main(int argc, char** argv);

}  // namespace bench
