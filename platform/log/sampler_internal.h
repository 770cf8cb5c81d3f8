// Sampling counters: per level and message, the first 100 entries in a second are written,
// then every 100th. Shared by every logger derived from one New and updated without a lock.
#pragma once

#include <atomic>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string_view>

#include "platform/log/core.h"
#include "platform/log/logger.h"

namespace logging::internal {

// 32-bit FNV-1a is one multiply per byte in a chain; messages are few and repeat, so each
// thread remembers the hashes of recent ones (compared byte for byte, so never wrong).
inline uint32_t MessageHash(std::string_view message) {
  struct Slot {
    uint32_t size = UINT32_MAX;
    uint32_t hash = 0;
    char copy[56];
  };
  thread_local Slot slots[64];
  if (message.size() > sizeof(Slot::copy)) return Fnv1a32(message);
  size_t index = ((reinterpret_cast<uintptr_t>(message.data()) >> 3) ^ message.size()) & 63;
  Slot& slot = slots[index];
  if (slot.size == message.size() && std::memcmp(slot.copy, message.data(), message.size()) == 0) {
    return slot.hash;
  }
  slot.size = static_cast<uint32_t>(message.size());
  std::memcpy(slot.copy, message.data(), message.size());
  slot.hash = Fnv1a32(message);
  return slot.hash;
}

// Each counter holds a count and the instant at which its current one-second window ends.
class Sampler {
 public:
  static constexpr int kSampledLevels = 7;  // debug .. fatal
  static constexpr int kCountersPerLevel = 4096;
  static constexpr uint64_t kFirst = 100;
  static constexpr uint64_t kThereafter = 100;
  static constexpr int64_t kTickNanos = 1'000'000'000;

  Sampler();
  ~Sampler();
  Sampler(const Sampler&) = delete;
  Sampler& operator=(const Sampler&) = delete;

  // Plain integers in zero pages, reached only through atomic references.
  struct Counter {
    int64_t reset_after;  // the end of the current window
    uint64_t count;
  };

  // The entry's counter; null when its level is not sampled.
  Counter* Find(Level level, std::string_view message) {
    int row = static_cast<int>(level) + 1;
    if (row < 0 || row >= kSampledLevels) return nullptr;
    return &counters_[row * kCountersPerLevel + (MessageHash(message) & (kCountersPerLevel - 1))];
  }

  // Counts an entry whose time is below `bound` when that is before the window's end, and
  // returns the count; 0, with nothing counted, when it cannot tell.
  static uint64_t CountIfBefore(Counter& c, int64_t bound) {
    if (std::atomic_ref<int64_t>(c.reset_after).load() <= bound) return 0;
    return std::atomic_ref<uint64_t>(c.count).fetch_add(1) + 1;
  }

  // Counts an entry at time `now`, which starts a new window once the current one has ended.
  static uint64_t Count(Counter& c, int64_t now) {
    std::atomic_ref<int64_t> reset_after_ref(c.reset_after);
    std::atomic_ref<uint64_t> count(c.count);
    int64_t reset_after = reset_after_ref.load();
    if (reset_after > now) return count.fetch_add(1) + 1;
    count.store(1);
    // Another thread that saw the same old deadline lost the race: it counts on instead.
    // A clock at the end of the nanosecond range keeps its deadline there.
    constexpr int64_t kLatest = std::numeric_limits<int64_t>::max();
    const int64_t deadline = now > kLatest - kTickNanos ? kLatest : now + kTickNanos;
    if (!reset_after_ref.compare_exchange_strong(reset_after, deadline)) {
      return count.fetch_add(1) + 1;
    }
    return 1;
  }

  static bool Written(uint64_t n) { return n <= kFirst || (n - kFirst) % kThereafter == 0; }

 private:
  static_assert(alignof(Counter) >= std::atomic_ref<int64_t>::required_alignment &&
                alignof(Counter) >= std::atomic_ref<uint64_t>::required_alignment);

  Counter* counters_ = nullptr;
};

}  // namespace logging::internal
