#include "platform/log/sampler_internal.h"

#include <sys/mman.h>

#include "platform/errors/errors.h"

namespace logging::internal {

namespace {
constexpr size_t kTableBytes =
    sizeof(Sampler::Counter) * Sampler::kSampledLevels * Sampler::kCountersPerLevel;
}  // namespace

// The table (about 450 KB) is mapped as fresh zero pages that the kernel only provides once
// touched: a program that makes a logger and never logs through it pays nothing for it, and
// one that logs pays for the pages of its messages. A failed mapping is an allocation failure.
Sampler::Sampler() {
  void* p = mmap(nullptr, kTableBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) errors::OutOfMemory();
  counters_ = static_cast<Counter*>(p);
}

Sampler::~Sampler() { munmap(counters_, kTableBytes); }

}  // namespace logging::internal
