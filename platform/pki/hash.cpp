// OpenSSL 3 routes its one-shot SHA1()/SHA256() and every EVP digest through a provider fetch,
// whose first use in a process (configuration, provider activation, method stores) costs far
// more than the hashing. The deprecated init/update/final functions are the plain
// implementations without that machinery, so they are used on purpose here.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "platform/pki/hash.h"

#include <openssl/crypto.h>
#include <openssl/sha.h>

#include <algorithm>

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

std::array<uint8_t, 32> HmacSha256(std::string_view key,
                                   std::initializer_list<std::string_view> parts) {
  constexpr size_t kBlock = SHA256_CBLOCK;
  std::array<uint8_t, kBlock> pad{};
  std::array<uint8_t, 32> inner;
  SHA256_CTX ctx;
  if (key.size() > kBlock) {
    SHA256_Init(&ctx);
    SHA256_Update(&ctx, key.data(), key.size());
    SHA256_Final(pad.data(), &ctx);
  } else {
    std::copy(key.begin(), key.end(), pad.begin());
  }
  for (uint8_t& b : pad) b ^= 0x36;
  SHA256_Init(&ctx);
  SHA256_Update(&ctx, pad.data(), pad.size());
  for (std::string_view part : parts) SHA256_Update(&ctx, part.data(), part.size());
  SHA256_Final(inner.data(), &ctx);
  for (uint8_t& b : pad) b ^= 0x36 ^ 0x5c;
  std::array<uint8_t, 32> out;
  SHA256_Init(&ctx);
  SHA256_Update(&ctx, pad.data(), pad.size());
  SHA256_Update(&ctx, inner.data(), inner.size());
  SHA256_Final(out.data(), &ctx);
  OPENSSL_cleanse(pad.data(), pad.size());
  OPENSSL_cleanse(inner.data(), inner.size());
  OPENSSL_cleanse(&ctx, sizeof ctx);
  return out;
}

}  // namespace pki
