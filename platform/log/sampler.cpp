#include "platform/log/sampler.h"

#include <sys/mman.h>

namespace logging::internal {

// The table (about 450 KB) is mapped as fresh zero pages that the kernel only provides once
// touched: a program that makes a logger and never logs through it pays nothing for it, and
// one that logs pays for the pages of its messages. Where no mapping is to be had, the
// library's allocation takes over, and its failure ends the process as every allocation's does.
Sampler::Sampler() {
  void* p = mmap(nullptr, sizeof(Counter) * kCounters, PROT_READ | PROT_WRITE,
                 MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p != MAP_FAILED) {
    counters_ = static_cast<Counter*>(p);
    mapped_ = true;
  } else {
    counters_ = new Counter[kCounters]();
  }
}

Sampler::~Sampler() {
  if (mapped_) {
    munmap(counters_, sizeof(Counter) * kCounters);
  } else {
    delete[] counters_;
  }
}

}  // namespace logging::internal
