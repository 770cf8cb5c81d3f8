// The cryptographic random source behind key generation and serial numbers. By default it is
// OpenSSL's DRBG; tests replace it to make those operations fail or repeat.
#pragma once

#include <cstdint>
#include <span>

#include "platform/errors/errors.h"

namespace pki {

class RandomSource {
 public:
  virtual ~RandomSource() = default;
  // Fills all of `out`, or returns an error (and then nothing about `out` is promised).
  virtual errors::Error Read(std::span<uint8_t> out) = 0;
};

// OpenSSL's RAND_bytes. Its error reads "crypto/rand: RAND_bytes failed" with OpenSSL's
// reason after a colon when it has one.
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
