// OpenSSL 3 routes its one-shot SHA1()/SHA256() and every EVP digest through a provider fetch,
// whose first use in a process (configuration, provider activation, method stores) costs far
// more than the hashing. The deprecated init/update/final functions are the plain
// implementations without that machinery, so they are used on purpose here.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "platform/pki/hash.h"

#include <openssl/sha.h>

namespace pki {
namespace {

template <typename Ctx, int (*Init)(Ctx*), int (*Update)(Ctx*, const void*, size_t),
          int (*Final)(unsigned char*, Ctx*)>
std::string Digest(std::string_view data, size_t size) {
  Ctx ctx;
  std::string out(size, '\0');
  Init(&ctx);
  Update(&ctx, data.data(), data.size());
  Final(reinterpret_cast<unsigned char*>(out.data()), &ctx);
  return out;
}

}  // namespace

std::string Sha1(std::string_view data) {
  return Digest<SHA_CTX, SHA1_Init, SHA1_Update, SHA1_Final>(data, SHA_DIGEST_LENGTH);
}

std::string Sha256(std::string_view data) {
  return Digest<SHA256_CTX, SHA256_Init, SHA256_Update, SHA256_Final>(data, SHA256_DIGEST_LENGTH);
}

std::string Sha384(std::string_view data) {
  return Digest<SHA512_CTX, SHA384_Init, SHA384_Update, SHA384_Final>(data, SHA384_DIGEST_LENGTH);
}

std::string Sha512(std::string_view data) {
  return Digest<SHA512_CTX, SHA512_Init, SHA512_Update, SHA512_Final>(data, SHA512_DIGEST_LENGTH);
}

}  // namespace pki
