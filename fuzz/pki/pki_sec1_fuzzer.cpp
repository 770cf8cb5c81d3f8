// Any bytes as a SEC 1 key: no crash, and a key that parses marshals to a form that parses
// to the same key.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/pki/key.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto key = pki::ParseECPrivateKey(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!key) return 0;
  auto der = pki::MarshalECPrivateKey(*key);
  if (!der) std::abort();
  auto again = pki::ParseECPrivateKey(*der);
  if (!again || again->scalar() != key->scalar() || !again->SamePublicKey(key->public_key())) {
    std::abort();
  }
  return 0;
}
