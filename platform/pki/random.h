// The cryptographic random source behind key generation, serial numbers and ECDSA nonces,
// OpenSSL's own draws in this package included. By default it is the kernel's (getrandom(2));
// tests, also those of the packages built on this one, replace it to make those operations
// fail or repeat.
#pragma once

#include <cstdint>
#include <span>

#include "platform/errors/errors.h"

namespace pki {

class RandomSource {
 public:
  virtual ~RandomSource() = default;
  // Fills all of `out`, or returns an error (and then nothing about `out` is promised).
  // When OpenSSL draws, 16 or more octets that are all zero count as a failure as well
  // ("crypto/rand: the random source gave only zero octets"): a source stuck at zero would
  // otherwise keep key generation drawing for ever.
  virtual errors::Error Read(std::span<uint8_t> out) = 0;
};

// getrandom(2), retried after interruptions and short reads. Its error reads
// "crypto/rand: getrandom failed: " and the system's description of the error.
RandomSource& SystemRandom();

// Reads from the current source. Safe from any thread.
errors::Error ReadRandom(std::span<uint8_t> out);

// Replaces the current source for its lifetime and restores the previous one afterwards.
// Meant for tests; the source must outlive the guard. Not nestable across threads.
class ScopedRandomSource {
 public:
  explicit ScopedRandomSource(RandomSource& source);
  ~ScopedRandomSource();
  ScopedRandomSource(const ScopedRandomSource&) = delete;
  ScopedRandomSource& operator=(const ScopedRandomSource&) = delete;

 private:
  RandomSource* previous_;
};

}  // namespace pki
