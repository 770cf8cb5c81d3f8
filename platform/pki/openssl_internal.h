// The OpenSSL library context behind every OpenSSL call of this package, whose random octets
// come from this package's random source (random.h).
#pragma once

#include <openssl/types.h>

#include <memory>

#include "platform/errors/errors.h"

namespace pki::internal {

// Owning handles of OpenSSL objects, each freed by its own function.
template <auto Free>
struct Freer {
  template <typename T>
  void operator()(T* p) const {
    Free(p);
  }
};
template <typename T, auto Free>
using Owned = std::unique_ptr<T, Freer<Free>>;

// A library context of this package's own, made on first use and kept for the life of the
// process. OpenSSL's default provider serves its algorithms; every random octet OpenSSL draws
// in it (key generation, signature nonces) is read from the current RandomSource. A context
// of its own keeps that choice from other users of OpenSSL in the same process.
OSSL_LIB_CTX* Library();

// Notes failures of the random source while OpenSSL draws from it on this thread. OpenSSL
// reports a failed draw only as a failed call, so the caller of a failed call asks this
// watch for the source's own error, which then comes back unchanged.
class RandomWatch {
 public:
  RandomWatch();  // forgets failures from before
  ~RandomWatch();
  RandomWatch(const RandomWatch&) = delete;
  RandomWatch& operator=(const RandomWatch&) = delete;

  // The source's error when it failed within this watch, else `otherwise`. Clears OpenSSL's
  // error queue, which holds the failed call's reasons.
  errors::Error Failure(errors::Error otherwise) const;
};

}  // namespace pki::internal
