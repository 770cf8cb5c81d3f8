// How this package sets up OpenSSL, for a process that uses OpenSSL through it alone.
#pragma once

namespace pki {

// For a short-lived process whose only user of OpenSSL is this package, such as the cert
// command: makes OpenSSL's process-wide start-up skip what nothing here reads, which is most
// of the first use's cost: the configuration file, the error texts and the table of the
// older name-based lookups (EVP_get_cipherbyname and the like then find nothing). It also
// puts OpenSSL's own allocations under the errors package's policy: one that fails ends the
// process with "out of memory" (errors::OutOfMemory) instead of surfacing as some unrelated
// error. Call it before anything else uses OpenSSL; once OpenSSL has started it has no
// effect. A process with other users of OpenSSL (an operator with a TLS client) leaves it
// alone and pays about a millisecond once.
void InitOpenSslAsSoleUser();

}  // namespace pki
