// Reading and writing back a full VadiDoda as it travels to and from the API server,
// against a plain parse and serialize of the same text with Boost.JSON.
#include <benchmark/benchmark.h>

#include <boost/json.hpp>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "pkg/api/v1alpha1/vadidoda/vadidoda_types.h"

namespace {

// Reads the file on the first call and keeps the text in a static for the rest of the process, so
// file access stays out of the timed loops. A file that cannot be opened yields an empty text and
// a message on standard error, not an abort.
const std::string& Resource() {
  static const std::string text = [] {
    std::ifstream in(CERT_BENCH_DIR "/vadidoda_2k7.json", std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    // Trailing newlines are dropped because the round-trip check below compares this text with
    // Encode's output byte for byte.
    std::string out = s.str();
    while (!out.empty() && out.back() == '\n') out.pop_back();
    if (out.empty()) std::fprintf(stderr, "missing vadidoda_2k7.json\n");
    return out;
  }();
  return text;
}

void BM_VadiDodaReadWrite(benchmark::State& state) {
  const std::string& text = Resource();
  for (auto _ : state) {
    auto vd = k8s::codec::Decode<vadidoda::VadiDoda>(text);
    std::string out = k8s::codec::Encode(*vd);
    benchmark::DoNotOptimize(out);
  }
  // Output must equal the input, or the comparison means nothing.
  if (k8s::codec::Encode(*k8s::codec::Decode<vadidoda::VadiDoda>(text)) != text) {
    // Reached after the timed loop, so the extra decode and encode do not weigh on the result.
    state.SkipWithError("resource does not round-trip");
  }
  // The text counts once per iteration, though each one both reads and writes it: 1000 iterations
  // over 2000 bytes report 2,000,000 bytes.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_VadiDodaReadWrite);

void BM_VadiDodaRead(benchmark::State& state) {
  const std::string& text = Resource();
  for (auto _ : state) {
    auto vd = k8s::codec::Decode<vadidoda::VadiDoda>(text);
    benchmark::DoNotOptimize(vd);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_VadiDodaRead);

void BM_VadiDodaWrite(benchmark::State& state) {
  // Decoded once ahead of the loop, which leaves only the encoding to be timed.
  const auto vd = *k8s::codec::Decode<vadidoda::VadiDoda>(Resource());
  for (auto _ : state) {
    std::string out = k8s::codec::Encode(vd);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Resource().size()));
}
BENCHMARK(BM_VadiDodaWrite);

// The baseline builds a generic value tree, with no typed resource in between.
void BM_BoostJsonParseSerialize(benchmark::State& state) {
  const std::string& text = Resource();
  for (auto _ : state) {
    boost::json::value v = boost::json::parse(text);
    std::string out = boost::json::serialize(v);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_BoostJsonParseSerialize);

}  // namespace
