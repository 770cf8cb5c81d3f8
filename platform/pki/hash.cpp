#include "platform/pki/hash_internal.h"

#include <openssl/evp.h>

#include "platform/pki/openssl_internal.h"

namespace pki {
namespace {

constexpr char kSha1[] = "SHA1", kSha256[] = "SHA2-256", kSha384[] = "SHA2-384",
               kSha512[] = "SHA2-512";

// The digest named kName from the package's library context, fetched on first use.
template <const char* kName>
const EVP_MD* Method() {
  static const EVP_MD* const md =
      errors::CheckAlloc(EVP_MD_fetch(internal::Library(), kName, nullptr));
  return md;
}

std::string Digest(const EVP_MD* md, std::string_view data) {
  std::string out(static_cast<size_t>(EVP_MD_get_size(md)), '\0');
  // A digest fails only when it cannot allocate its context.
  errors::CheckAlloc(EVP_Digest(data.data(), data.size(),
                                reinterpret_cast<unsigned char*>(out.data()), nullptr, md,
                                nullptr) == 1);
  return out;
}

}  // namespace

std::string Sha1(std::string_view data) { return Digest(Method<kSha1>(), data); }
std::string Sha256(std::string_view data) { return Digest(Method<kSha256>(), data); }
std::string Sha384(std::string_view data) { return Digest(Method<kSha384>(), data); }
std::string Sha512(std::string_view data) { return Digest(Method<kSha512>(), data); }

}  // namespace pki
