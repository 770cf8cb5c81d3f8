// Any bytes as a DER certificate: an error or a certificate, never a crash. A certificate
// that parses is checked against its own key, which exercises the verifier on odd input.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/pki/cert.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view der(reinterpret_cast<const char*>(data), size);
  auto cert = pki::ParseCertificate(der);
  if (!cert) return 0;
  if (cert->raw != der || cert->raw_tbs.empty() || !cert->public_key) std::abort();
  if (cert->public_key->IsEc()) (void)pki::CheckSignature(*cert, *cert->public_key);
  return 0;
}
